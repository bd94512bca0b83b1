/*
 * Keeps one process-wide count of files held by idle datasets and closes the oldest when it passes
 * a share of the descriptor limit. Holders register, adjust the count themselves, then call
 * closeIfOver, which sets a target and hands over to closeIdleDownTo. That asks each holder for
 * its candidates, sorts them by tick and has the holders close them.
 */
#include "formats/gdal/GdalOpenFileBudget.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <limits>
#include <sys/resource.h>

namespace Quillmere::Formats::Common::Gdal {

GdalOpenFileBudget& GdalOpenFileBudget::instance()
{
    // Never destroyed: pools of static objects may still give datasets back
    // while the process ends.
    static GdalOpenFileBudget* budget = new GdalOpenFileBudget();
    return *budget;
}

int GdalOpenFileBudget::filesHeldBy(GDALDataset& dataset)
{
    // CPLStringList takes ownership of the list GDAL allocates and frees it.
    const CPLStringList files(dataset.GetFileList());
    return std::max(1, files.size());
}

void GdalOpenFileBudget::add(Holder* holder)
{
    std::lock_guard lock(m_holdersMutex);
    m_holders.push_back(holder);
}

void GdalOpenFileBudget::remove(Holder* holder)
{
    std::lock_guard lock(m_holdersMutex);
    // Swapped with the last: the order of holders means nothing, and a
    // project's layers go by the thousand.
    const auto found = std::find(m_holders.rbegin(), m_holders.rend(), holder);
    if (found != m_holders.rend()) {
        *found = m_holders.back();
        m_holders.pop_back();
    }
}

qint64 GdalOpenFileBudget::limit() const
{
    constexpr qint64 kFloor = 16;
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    // A soft limit of 1024 gives 256; one of 40 gives 10, which the floor lifts to 16.
    const auto quarter
        = static_cast<qint64>(std::min<rlim_t>(files.rlim_cur, std::numeric_limits<int>::max()) / 4);
    return std::max(kFloor, quarter);
}

void GdalOpenFileBudget::closeIfOver()
{
    const qint64 budget = limit();
    if (m_idleFiles.load(std::memory_order_relaxed) <= budget)
        return;
    std::unique_lock closing(m_closingMutex, std::try_to_lock);
    if (!closing.owns_lock())
        return; // another return is closing already
    // With a budget of 256, closing starts at 257 idle files and aims for 192.
    closeIdleDownTo(budget - budget / 4);
}

qint64 GdalOpenFileBudget::closeIdleDownTo(qint64 target)
{
    // Held across the calls into holders, so remove() waits for them; a holder calling add() or
    // remove() from listIdle or closeIdle would deadlock.
    std::lock_guard lock(m_holdersMutex);
    if (m_idleFiles.load(std::memory_order_relaxed) <= target)
        return 0;
    std::vector<IdleEntry> idle;
    for (Holder* holder : m_holders)
        holder->listIdle(idle);
    std::sort(
        idle.begin(), idle.end(), [](const IdleEntry& a, const IdleEntry& b) { return a.tick < b.tick; });
    qint64 closed = 0;
    for (const IdleEntry& entry : idle) {
        // Read again each round, since other threads lease and return datasets meanwhile; an entry
        // gone stale adds 0 and the loop moves on.
        if (m_idleFiles.load(std::memory_order_relaxed) <= target)
            break;
        closed += entry.holder->closeIdle(entry.slot, entry.tick);
    }
    return closed;
}

} // namespace Quillmere::Formats::Common::Gdal
