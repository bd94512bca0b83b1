#include "viewer/rendering/JobLayerRead.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

namespace Quillmere::Viewer::Rendering {

namespace {

template <typename T>
qint64 vectorBytes(const std::vector<T>& values)
{
    return qint64(values.capacity() * sizeof(T));
}

// What the reads of the process hold, the most they may, and the most they
// have held at once.
std::atomic<qint64> g_memoryInUse { 0 };
std::atomic<qint64> g_memoryBudget { qint64(192) << 20 };
std::atomic<qint64> g_memoryHighWater { 0 };
std::atomic<int> g_rowsPerUnit { 16384 };
std::atomic<qint64> g_memoryWaits { 0 };

// Adds to what the reads hold, and notes a new high-water mark; what they
// hold now.
qint64 holdMemory(qint64 bytes)
{
    const qint64 held = g_memoryInUse.fetch_add(bytes) + bytes;
    qint64 high = g_memoryHighWater.load(std::memory_order_relaxed);
    while (held > high && !g_memoryHighWater.compare_exchange_weak(high, held, std::memory_order_relaxed)) { }
    return held;
}

} // namespace

qint64 JobLayerRead::Unit::bytes() const
{
    qint64 total = vectorBytes(records) + vectorBytes(shapeTypes) + vectorBytes(styleClasses)
        + vectorBytes(firstPart) + vectorBytes(firstPoint) + vectorBytes(slotBases) + vectorBytes(dotPoint)
        + vectorBytes(dots) + vectorBytes(points);
    for (const std::vector<quint32>& window : windows)
        total += vectorBytes(window);
    return total;
}

JobLayerRead::Kind JobLayerRead::kindOf(quint8 shapeType)
{
    switch (shapeType) {
    case kUnreadType:
    case kNotReadType:
        return Kind::Unread;
    case 1:
    case 8:
        return Kind::Points;
    case 3:
    case 13:
        return Kind::Lines;
    case 5:
    case 15:
        return Kind::Polygons;
    default:
        return Kind::Other;
    }
}

JobLayerRead::JobLayerRead(QList<Window> windows, std::function<bool(JobLayerRead&)> plan,
    std::function<UnitOutcome(JobLayerRead&, int, Unit&)> readUnit)
    : m_windows(std::move(windows))
    , m_plan(std::move(plan))
    , m_readUnit(std::move(readUnit))
    , m_windowRecords(new std::atomic<qint64>[std::size_t(m_windows.size())]())
{
}

JobLayerRead::~JobLayerRead()
{
    g_memoryInUse.fetch_sub(m_heldBytes.load());
}

qint64 JobLayerRead::memoryBudget()
{
    return g_memoryBudget.load();
}

void JobLayerRead::setMemoryBudget(qint64 bytes)
{
    g_memoryBudget.store(std::max<qint64>(bytes, 0));
}

qint64 JobLayerRead::memoryInUse()
{
    return g_memoryInUse.load();
}

qint64 JobLayerRead::memoryHighWater()
{
    return g_memoryHighWater.load();
}

void JobLayerRead::resetMemoryHighWater()
{
    g_memoryHighWater.store(g_memoryInUse.load());
}

void JobLayerRead::noteMemoryWait()
{
    g_memoryWaits.fetch_add(1, std::memory_order_relaxed);
}

qint64 JobLayerRead::memoryWaits()
{
    return g_memoryWaits.load(std::memory_order_relaxed);
}

void JobLayerRead::resetMemoryWaits()
{
    g_memoryWaits.store(0, std::memory_order_relaxed);
}

int JobLayerRead::rowsPerUnit()
{
    return g_rowsPerUnit.load();
}

void JobLayerRead::setRowsPerUnit(int rows)
{
    g_rowsPerUnit.store(std::max(rows, 1));
}

JobLayerRead::State JobLayerRead::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void JobLayerRead::setUnitCount(int count)
{
    // Only the planner calls this, before any unit is handed out.
    m_units.assign(std::size_t(std::max(count, 0)), Unit());
    for (Unit& unit : m_units)
        unit.windows.resize(std::size_t(m_windows.size()));
    m_unitHeld.assign(m_units.size(), 0);
    m_unitDone.assign(m_units.size(), 0);
}

bool JobLayerRead::account(const Unit& unit, qint64 partRecords)
{
    const qint64 bytes = unit.bytes();
    for (std::size_t w = 0; w < unit.windows.size() && w < std::size_t(m_windows.size()); ++w) {
        m_windowRecords[w].fetch_add(qint64(unit.windows[w].size()));
        m_allWindowRecords.fetch_add(qint64(unit.windows[w].size()));
    }
    const auto index = std::size_t(&unit - m_units.data());
    if (index < m_unitHeld.size())
        m_unitHeld[index] += bytes;
    const qint64 read = m_bytes.fetch_add(bytes) + bytes;
    const qint64 own = m_heldBytes.fetch_add(bytes) + bytes;
    const qint64 all = holdMemory(bytes);
    m_accountedRecords.fetch_add(std::max<qint64>(partRecords, 0));
    const qint64 projected = std::max(projectedBytes(), read);
    return all - own + projected <= g_memoryBudget.load();
}

void JobLayerRead::releaseUnit(std::size_t unit)
{
    if (unit >= m_units.size() || !m_unitDone[unit])
        return;
    m_units[unit] = Unit();
    const qint64 held = std::exchange(m_unitHeld[unit], 0);
    m_heldBytes.fetch_sub(held);
    g_memoryInUse.fetch_sub(held);
}

qint64 JobLayerRead::projectedBytes() const
{
    const qint64 records = m_accountedRecords.load();
    const qint64 own = m_bytes.load();
    if (records <= 0)
        return own;
    if (records >= m_plannedRecords)
        return own;
    return qint64(double(own) / double(records) * double(m_plannedRecords));
}

qint64 JobLayerRead::projectedWindowBytes(int window) const
{
    const qint64 all = m_allWindowRecords.load();
    if (window < 0 || window >= m_windows.size() || all <= 0)
        return 0;
    return qint64(double(projectedBytes()) * double(m_windowRecords[window].load()) / double(all));
}

JobLayerRead::State JobLayerRead::complete()
{
    std::unique_lock lock(m_mutex);
    if (m_state == State::Unplanned) {
        m_state = State::Planning;
        lock.unlock();
        bool planned = false;
        try {
            planned = m_plan(*this);
        } catch (...) {
            // Whatever went wrong, the others must not wait for a plan.
            planned = false;
        }
        lock.lock();
        m_state = !planned ? State::Failed : (m_units.empty() ? State::Complete : State::Reading);
        if (m_state != State::Reading)
            m_stopping.store(true);
        m_changed.notify_all();
    }
    m_changed.wait(lock, [this] { return m_state != State::Planning; });

    while (m_state == State::Reading) {
        if (m_nextUnit >= int(m_units.size())) {
            // Every unit is taken: the others finish theirs.
            m_changed.wait(lock, [this] { return m_state != State::Reading; });
            break;
        }
        const int unit = m_nextUnit++;
        lock.unlock();
        UnitOutcome outcome = UnitOutcome::Failed;
        try {
            outcome = m_readUnit(*this, unit, m_units[std::size_t(unit)]);
        } catch (...) {
            // Memory ran out, or the source failed in a way it does not
            // report (with anything at all thrown): the read ends, the
            // others are woken, and the passes read as before.
            outcome = UnitOutcome::Failed;
        }
        lock.lock();
        ++m_finishedUnits;
        m_unitDone[std::size_t(unit)] = 1;
        if (m_state == State::Reading) {
            switch (outcome) {
            case UnitOutcome::Read:
                if (m_finishedUnits == int(m_units.size()))
                    m_state = State::Complete;
                break;
            case UnitOutcome::Cancelled:
                m_state = State::Cancelled;
                break;
            case UnitOutcome::Failed:
                m_state = State::Failed;
                break;
            case UnitOutcome::OverBudget:
                m_state = State::OverBudget;
                break;
            }
            if (m_state != State::Reading) {
                m_stopping.store(true);
                m_changed.notify_all();
            }
        }
        if (m_state != State::Reading && m_state != State::Complete) {
            // A read that ended otherwise keeps nothing: the passes that
            // asked for it read as before, and the memory goes back to the
            // budget now, not when the last holder lets go of the read.
            // Units still being read by other threads are theirs until they
            // finish, and given back then.
            for (std::size_t done = 0; done < m_units.size(); ++done)
                releaseUnit(done);
            for (int unit = m_nextUnit; unit < int(m_units.size()); ++unit)
                m_units[std::size_t(unit)] = Unit();
        }
    }
    return m_state;
}

double JobLayerRead::mappingScale(double scale)
{
    // The mantissa cut to 40 bits: the picture moves by far less than a
    // millionth of a pixel, and views one pan apart, whose scales differ in
    // their last bits from the subtraction that makes an extent's width,
    // share it.
    if (!(scale > 0.0) || !std::isfinite(scale))
        return scale;
    int exponent = 0;
    const double mantissa = std::frexp(scale, &exponent);
    return std::ldexp(std::round(std::ldexp(mantissa, 40)), exponent - 40);
}

QPointF JobLayerRead::screenOffset(const RenderContext& context) const
{
    return QPointF((anchorX - context.extent.xMin()) * scale + context.horizontalPadding,
        (context.extent.yMax() - anchorY) * scale + context.verticalPadding);
}

QPointF JobLayerRead::anchorFor(const RenderContext& context)
{
    // A million pixels: stored points stay small enough to keep far more
    // precision than a pixel needs, whatever the view's distance from the
    // map's origin.
    constexpr double Cell = 1048576.0;
    const double scale = mappingScale(context.scale);
    if (!(scale > 0.0) || !std::isfinite(scale) || context.extent.isEmpty())
        return QPointF(0.0, 0.0);
    const double cellX = std::floor(context.extent.xMin() * scale / Cell);
    const double cellY = std::floor(context.extent.yMax() * scale / Cell);
    if (!std::isfinite(cellX) || !std::isfinite(cellY))
        return QPointF(0.0, 0.0);
    return QPointF(cellX * Cell / scale, cellY * Cell / scale);
}

int JobLayerRead::windowOf(const QRect& tile, const Core::Shapes::GisExtent& layerExtent,
    const Core::Shapes::GisExtent& mapExtent, double unitsPerPixel) const
{
    const auto same = [](const Core::Shapes::GisExtent& a, const Core::Shapes::GisExtent& b) {
        if (a.isEmpty() || b.isEmpty())
            return a.isEmpty() && b.isEmpty();
        return a.xMin() == b.xMin() && a.yMin() == b.yMin() && a.xMax() == b.xMax() && a.yMax() == b.yMax();
    };
    for (qsizetype i = 0; i < m_windows.size(); ++i) {
        const Window& window = m_windows.at(i);
        if (window.tile == tile && window.unitsPerPixel == unitsPerPixel
            && same(window.layerExtent, layerExtent) && same(window.mapExtent, mapExtent))
            return static_cast<int>(i);
    }
    return -1;
}

int JobLayerRead::recordCount(int window) const
{
    qint64 count = 0;
    for (const Unit& unit : m_units)
        count += qint64(unit.windows[std::size_t(window)].size());
    return static_cast<int>(count);
}

JobLayerRead::Place JobLayerRead::find(int record) const
{
    // Units hold ascending runs of records, one after the other; any of them
    // may be empty. The search keeps every unit before `low` that holds
    // records ending below the record, and every one from `high` on that
    // holds records ending at it or beyond; an empty unit is judged by the
    // first unit after it that holds records.
    std::size_t low = 0;
    std::size_t high = m_units.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        std::size_t probe = middle;
        while (probe < high && m_units[probe].records.empty())
            ++probe;
        if (probe < high && m_units[probe].records.back() < record)
            low = probe + 1;
        else
            high = middle;
    }
    for (std::size_t u = low; u < m_units.size(); ++u) {
        const std::vector<int>& records = m_units[u].records;
        if (records.empty())
            continue;
        const auto found = std::lower_bound(records.begin(), records.end(), record);
        if (found == records.end() || *found != record)
            return {};
        return { &m_units[u], quint32(found - records.begin()) };
    }
    return {};
}

JobLayerReads::JobLayerReads(RenderContext context, QList<QRect> tiles)
    : m_context(std::move(context))
    , m_tiles(std::move(tiles))
    , m_finished(std::size_t(m_tiles.size()), false)
{
    m_context.layerReads.reset();
}

JobLayerReads::Banding JobLayerReads::bandingOf(int layerIndex, const std::function<Banding()>& decide)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_bandings.find(layerIndex);
        if (found != m_bandings.end())
            return found->second;
    }
    // Decided outside the lock (it may look at other reads); the first
    // decision stays.
    Banding banding = decide();
    banding.version = 0;
    if (banding.bandOfTile.size() != std::size_t(m_tiles.size()))
        banding.bandOfTile.assign(std::size_t(m_tiles.size()), 0);
    banding.count = banding.bandOfTile.empty() ? 1 : banding.bandOfTile.back() + 1;
    std::lock_guard lock(m_mutex);
    return m_bandings.emplace(layerIndex, std::move(banding)).first->second;
}

void JobLayerReads::rebandLayer(
    int layerIndex, int fromVersion, std::vector<int> bandOfTile, std::vector<double> weights)
{
    std::vector<std::shared_ptr<JobLayerRead>> dropped;
    {
        std::lock_guard lock(m_mutex);
        Banding& banding = m_bandings[layerIndex];
        if (banding.version != fromVersion || bandOfTile.size() != std::size_t(m_tiles.size()))
            return;
        banding.version = fromVersion + 1;
        banding.bandOfTile = std::move(bandOfTile);
        banding.weights = std::move(weights);
        banding.count = banding.bandOfTile.empty() ? 1 : banding.bandOfTile.back() + 1;
        for (auto it = m_reads.begin(); it != m_reads.end();) {
            if (it->first.layerIndex == layerIndex && it->first.version == fromVersion) {
                dropped.push_back(std::move(it->second.read));
                it = m_reads.erase(it);
            } else {
                ++it;
            }
        }
    }
}

QList<QRect> JobLayerReads::tilesOfBand(const Banding& banding, int band) const
{
    QList<QRect> tiles;
    for (qsizetype t = 0; t < m_tiles.size(); ++t) {
        if (banding.bandOf(int(t)) == band)
            tiles.append(m_tiles.at(t));
    }
    return tiles;
}

std::vector<int> JobLayerReads::bandsByWeight(const std::vector<double>& weights, double share) const
{
    // Rows of tiles: runs of tiles with the same top.
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    for (std::size_t t = 0; t < weights.size(); ++t) {
        if (t == 0 || t >= std::size_t(m_tiles.size())
            || m_tiles.at(qsizetype(t)).top() != m_tiles.at(qsizetype(t) - 1).top())
            rows.emplace_back(t, t + 1);
        else
            rows.back().second = t + 1;
    }
    std::vector<int> bands(weights.size(), 0);
    int band = -1;
    double held = 0.0;
    // Whether the band being filled is whole rows, which the next whole row
    // may join.
    bool wholeRows = false;
    for (const auto& [first, end] : rows) {
        double row = 0.0;
        for (std::size_t t = first; t < end; ++t)
            row += std::max(weights[t], 0.0);
        if (band >= 0 && wholeRows && held + row <= share) {
            held += row;
        } else if (row <= share) {
            ++band;
            held = row;
            wholeRows = true;
        } else {
            // A row too heavy for one band: runs within it.
            held = 0.0;
            wholeRows = false;
            for (std::size_t t = first; t < end; ++t) {
                const double weight = std::max(weights[t], 0.0);
                if (t == first || (held > 0.0 && held + weight > share)) {
                    ++band;
                    held = 0.0;
                }
                held += weight;
                bands[t] = band;
            }
            continue;
        }
        for (std::size_t t = first; t < end; ++t)
            bands[t] = band;
    }
    return bands;
}

bool JobLayerReads::bandsBeforeDone(const Banding& banding, int band) const
{
    for (std::size_t t = 0; t < m_finished.size(); ++t) {
        if (banding.bandOf(int(t)) < band && !m_finished[t])
            return false;
    }
    return true;
}

std::shared_ptr<JobLayerRead> JobLayerReads::readFor(int layerIndex, const Banding& banding, int band,
    const std::function<std::shared_ptr<JobLayerRead>()>& make, const std::function<bool()>& cancelled)
{
    const Key key { layerIndex, banding.version, band };
    std::unique_lock lock(m_mutex);
    if (banding.count > 1) {
        // One band's read at a time: the tiles of the bands before are
        // drawn by the other workers, which ask nothing of this one. Until
        // they are, this one helps read the band before.
        while (!bandsBeforeDone(banding, band)) {
            if (cancelled())
                return nullptr;
            std::shared_ptr<JobLayerRead> before;
            for (const auto& [other, entry] : m_reads) {
                if (other.layerIndex == layerIndex && other.version == banding.version && other.band < band
                    && entry.read) {
                    const JobLayerRead::State state = entry.read->state();
                    if (state == JobLayerRead::State::Unplanned || state == JobLayerRead::State::Planning
                        || state == JobLayerRead::State::Reading)
                        before = entry.read;
                }
            }
            if (before) {
                lock.unlock();
                before->complete();
                before.reset();
                lock.lock();
                continue;
            }
            m_tileDone.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    bool& made = m_made[key];
    if (!made) {
        made = true;
        Entry& entry = m_reads[key];
        entry.whole = banding.count == 1;
        for (int t = 0; t < int(m_tiles.size()); ++t) {
            if (banding.bandOf(t) == band)
                entry.tiles.push_back(t);
        }
        // Made under the lock: a pass of the band that asks meanwhile waits
        // for it rather than making another.
        entry.read = make();
    }
    const auto found = m_reads.find(key);
    return found != m_reads.end() ? found->second.read : nullptr;
}

void JobLayerReads::tileFinished(int tileIndex)
{
    std::vector<std::shared_ptr<JobLayerRead>> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (tileIndex < 0 || std::size_t(tileIndex) >= m_finished.size())
            return;
        m_finished[std::size_t(tileIndex)] = true;
        for (auto it = m_reads.begin(); it != m_reads.end();) {
            const std::vector<int>& tiles = it->second.tiles;
            const bool done = !it->second.whole && std::all_of(tiles.begin(), tiles.end(), [this](int t) {
                return m_finished[std::size_t(t)];
            });
            if (done) {
                dropped.push_back(std::move(it->second.read));
                it = m_reads.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_tileDone.notify_all();
}

void JobLayerReads::release()
{
    std::map<Key, Entry> dropped;
    std::lock_guard lock(m_mutex);
    dropped.swap(m_reads);
}

qint64 JobLayerReads::heldUntilJobEnds(int exceptLayerIndex) const
{
    std::lock_guard lock(m_mutex);
    qint64 held = 0;
    for (const auto& [key, entry] : m_reads) {
        if (entry.whole && entry.read && key.layerIndex != exceptLayerIndex)
            held += entry.read->bytes();
    }
    return held;
}

std::chrono::steady_clock::time_point JobLayerReads::memoryWaitDeadline(std::chrono::milliseconds allowance)
{
    std::lock_guard lock(m_mutex);
    if (!m_waitDeadline)
        m_waitDeadline = std::chrono::steady_clock::now() + allowance;
    return *m_waitDeadline;
}

void JobLayerReads::forEachRead(
    const std::function<void(int, const std::shared_ptr<JobLayerRead>&)>& visit) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [key, entry] : m_reads) {
        if (entry.whole)
            visit(key.layerIndex, entry.read);
    }
}

} // namespace Quillmere::Viewer::Rendering
