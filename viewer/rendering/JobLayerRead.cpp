#include "viewer/rendering/JobLayerRead.h"

#include <cmath>
#include <exception>
#include <utility>

namespace Quillmere::Viewer::Rendering {

namespace {

template <typename T>
qint64 vectorBytes(const std::vector<T>& values)
{
    return qint64(values.capacity() * sizeof(T));
}

} // namespace

qint64 JobLayerRead::Unit::bytes() const
{
    qint64 total = vectorBytes(records) + vectorBytes(shapeTypes) + vectorBytes(styleKeys)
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

quint16 JobLayerRead::StyleTable::keyFor(
    const QByteArray& text, const std::function<Core::Layers::GisLayerStyle()>& style)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_keys.constFind(text);
    if (found != m_keys.cend())
        return found.value();
    if (m_styles.size() >= kNoStyleKey)
        return kNoStyleKey;
    const auto key = static_cast<quint16>(m_styles.size());
    m_styles.append(style());
    m_keys.insert(text, key);
    return key;
}

Core::Layers::GisLayerStyle JobLayerRead::StyleTable::style(quint16 key) const
{
    std::lock_guard lock(m_mutex);
    return key < m_styles.size() ? m_styles.at(key) : Core::Layers::GisLayerStyle();
}

int JobLayerRead::StyleTable::size() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_styles.size());
}

void JobLayerRead::StyleTable::copyFrom(const StyleTable& other)
{
    if (&other == this)
        return;
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_keys = other.m_keys;
    m_styles = other.m_styles;
}

JobLayerRead::JobLayerRead(QList<Window> windows, std::function<bool(JobLayerRead&)> plan,
    std::function<UnitOutcome(JobLayerRead&, int, Unit&)> readUnit)
    : m_windows(std::move(windows))
    , m_plan(std::move(plan))
    , m_readUnit(std::move(readUnit))
{
}

JobLayerRead::~JobLayerRead() = default;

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
}

bool JobLayerRead::account(qint64 bytes)
{
    const qint64 total = m_bytes.fetch_add(bytes) + bytes;
    return m_budget <= 0 || total <= m_budget;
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
        } catch (const std::exception&) {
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
        } catch (const std::exception&) {
            // Memory ran out, or the source failed in a way it does not
            // report: the read ends, and the passes read as before.
            outcome = UnitOutcome::Failed;
        }
        lock.lock();
        ++m_finishedUnits;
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
    }
    const State state = m_state;
    if (state != State::Complete) {
        // A read that ended otherwise keeps nothing: the passes that asked
        // for it read as before. Units still being read by other threads are
        // theirs until they finish; the rest is freed now.
        for (int unit = m_nextUnit; unit < int(m_units.size()); ++unit)
            m_units[std::size_t(unit)] = Unit();
    }
    return state;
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

JobLayerReads::JobLayerReads(RenderContext context, QList<QRect> tiles)
    : m_context(std::move(context))
    , m_tiles(std::move(tiles))
{
    m_context.layerReads.reset();
}

std::shared_ptr<JobLayerRead> JobLayerReads::readFor(
    int layerIndex, const std::function<std::shared_ptr<JobLayerRead>()>& make)
{
    std::lock_guard lock(m_mutex);
    if (!m_made[layerIndex]) {
        m_made[layerIndex] = true;
        m_reads[layerIndex] = make();
    }
    return m_reads[layerIndex];
}

void JobLayerReads::forEachRead(
    const std::function<void(int, const std::shared_ptr<JobLayerRead>&)>& visit) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [layerIndex, read] : m_reads)
        visit(layerIndex, read);
}

} // namespace Quillmere::Viewer::Rendering
