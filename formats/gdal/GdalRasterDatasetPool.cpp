#include "formats/gdal/GdalRasterDatasetPool.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <chrono>
#include <utility>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

void GdalRasterDatasetPool::DatasetCloser::operator()(GDALDataset* dataset) const
{
    if (dataset)
        GDALClose(GDALDataset::ToHandle(dataset));
}

GdalRasterDatasetPool::Lease::Lease(GdalRasterDatasetPool* pool, DatasetPtr dataset, quint64 generation)
    : m_pool(pool)
    , m_dataset(std::move(dataset))
    , m_generation(generation)
{
}

GdalRasterDatasetPool::Lease::Lease(Lease&& other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
    , m_dataset(std::move(other.m_dataset))
    , m_generation(other.m_generation)
{
}

GdalRasterDatasetPool::Lease& GdalRasterDatasetPool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        release();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_dataset = std::move(other.m_dataset);
        m_generation = other.m_generation;
    }
    return *this;
}

GdalRasterDatasetPool::Lease::~Lease()
{
    release();
}

void GdalRasterDatasetPool::Lease::release()
{
    if (m_dataset && m_pool)
        m_pool->giveBack(std::move(m_dataset), m_generation);
    m_dataset.reset();
    m_pool = nullptr;
}

namespace {

// The slot a thread went to last, in whichever pool: where it looks first
// for the dataset it gave back, and gives the next one back. Threads start
// at different slots.
std::atomic<std::size_t> nextFirstSlot { 0 };
thread_local std::size_t lastSlot = nextFirstSlot.fetch_add(1, std::memory_order_relaxed);

} // namespace

GdalRasterDatasetPool::GdalRasterDatasetPool()
    : m_slots(std::make_unique<IdleSlot[]>(kMaxIdleDatasets))
{
}

GdalRasterDatasetPool::~GdalRasterDatasetPool() = default;

GdalRasterDatasetPool::DatasetPtr GdalRasterDatasetPool::openDataset(const QString& path, bool quiet)
{
    static std::mutex openMutex;
    std::lock_guard lock(openMutex);
    if (quiet) {
        CPLErrorHandlerPusher silence(CPLQuietErrorHandler);
        return DatasetPtr(GDALDataset::FromHandle(GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly)));
    }
    return DatasetPtr(GDALDataset::FromHandle(GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly)));
}

void GdalRasterDatasetPool::reset(const QString& path, DatasetPtr first)
{
    std::vector<DatasetPtr> closing;
    {
        std::lock_guard lock(m_mutex);
        const quint64 generation = m_generation.fetch_add(1) + 1;
        m_path = path;
        for (std::size_t i = 0; i < kMaxIdleDatasets; ++i) {
            std::lock_guard slotLock(m_slots[i].mutex);
            if (m_slots[i].dataset)
                closing.push_back(std::move(m_slots[i].dataset));
        }
        if (first && !path.isEmpty()) {
            IdleSlot& slot = m_slots[lastSlot % kMaxIdleDatasets];
            std::lock_guard slotLock(slot.mutex);
            slot.dataset = std::move(first);
            slot.generation = generation;
            slot.lastUser = std::this_thread::get_id();
        }
        // Wakes leases waiting for a dataset of the old generation.
        m_returned.notify_all();
    }
    // The old datasets (and `first`, if not kept) close here, after the locks.
}

GdalRasterDatasetPool::DatasetPtr GdalRasterDatasetPool::takeIdle(std::size_t index, bool ownOnly)
{
    IdleSlot& slot = m_slots[index];
    DatasetPtr taken;
    bool current = false;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.dataset || (ownOnly && slot.lastUser != std::this_thread::get_id()))
            return nullptr;
        current = slot.generation == m_generation.load();
        taken = std::move(slot.dataset);
    }
    if (!current)
        taken.reset();
    return taken;
}

GdalRasterDatasetPool::DatasetPtr GdalRasterDatasetPool::takeAnyIdle()
{
    const std::size_t home = lastSlot % kMaxIdleDatasets;
    for (const bool ownOnly : { true, false }) {
        for (std::size_t i = 0; i < kMaxIdleDatasets; ++i) {
            const std::size_t index = (home + i) % kMaxIdleDatasets;
            if (DatasetPtr dataset = takeIdle(index, ownOnly)) {
                lastSlot = index;
                return dataset;
            }
        }
    }
    return nullptr;
}

GdalRasterDatasetPool::Lease GdalRasterDatasetPool::acquire()
{
    const quint64 generation = m_generation.load();
    if (DatasetPtr dataset = takeAnyIdle()) {
        m_leased.fetch_add(1);
        return Lease(this, std::move(dataset), generation);
    }

    QString path;
    quint64 pathGeneration = 0;
    {
        std::lock_guard lock(m_mutex);
        path = m_path;
        pathGeneration = m_generation.load();
    }
    if (path.isEmpty())
        return {};
    // Opened outside the pool's lock: leases of idle datasets do not wait for
    // an open. The first open of the path (by the provider) reported its
    // errors; a second one that fails is not news.
    if (DatasetPtr dataset = openDataset(path, true)) {
        m_leased.fetch_add(1);
        return Lease(this, std::move(dataset), pathGeneration);
    }

    // The file no longer opens; another thread's dataset will do once it is
    // back. A giver that sees a waiter puts its dataset back under m_mutex, so
    // the wake-up cannot fall between a look at the slots and the wait; the
    // timeout covers a giver that looked just before this lease began waiting.
    m_waiting.fetch_add(1);
    std::unique_lock lock(m_mutex);
    Lease lease;
    while (m_generation.load() == pathGeneration) {
        DatasetPtr dataset = takeAnyIdle();
        if (!dataset && m_leased.load() == 0) {
            // A giver puts its dataset back before it stops counting it.
            dataset = takeAnyIdle();
            if (!dataset && m_leased.load() == 0)
                break;
        }
        if (dataset) {
            m_leased.fetch_add(1);
            lease = Lease(this, std::move(dataset), pathGeneration);
            break;
        }
        m_returned.wait_for(lock, std::chrono::milliseconds(10));
    }
    m_waiting.fetch_sub(1);
    return lease;
}

void GdalRasterDatasetPool::giveBack(DatasetPtr dataset, quint64 generation)
{
    std::unique_lock waitLock(m_mutex, std::defer_lock);
    if (m_waiting.load() > 0)
        waitLock.lock();
    const std::size_t home = lastSlot % kMaxIdleDatasets;
    for (std::size_t i = 0; i < kMaxIdleDatasets && dataset; ++i) {
        const std::size_t index = (home + i) % kMaxIdleDatasets;
        IdleSlot& slot = m_slots[index];
        std::lock_guard lock(slot.mutex);
        // Checked under the slot's lock: a reset raises the generation before
        // it empties the slots, so a dataset of an old one is never left here.
        if (generation != m_generation.load())
            break;
        if (slot.dataset)
            continue;
        slot.dataset = std::move(dataset);
        slot.generation = generation;
        slot.lastUser = std::this_thread::get_id();
        lastSlot = index;
    }
    m_leased.fetch_sub(1);
    if (waitLock.owns_lock()) {
        m_returned.notify_all();
        waitLock.unlock();
    }
    // Every slot taken, or a reset came in between: `dataset` closes here.
}

std::size_t GdalRasterDatasetPool::idleCount() const
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < kMaxIdleDatasets; ++i) {
        std::lock_guard lock(m_slots[i].mutex);
        count += m_slots[i].dataset && m_slots[i].generation == m_generation.load() ? 1 : 0;
    }
    return count;
}

} // namespace Quillmere::Formats::Common::Gdal
