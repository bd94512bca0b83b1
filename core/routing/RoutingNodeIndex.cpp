#include "core/routing/RoutingNodeIndex.h"

#include "core/routing/RoutingGraph.h"

#include <QHashFunctions>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace Quillmere::Core::Routing {

namespace {

constexpr qint64 kCellLimit = qint64(1) << 61;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A box with up to this many cells per node (plus a constant) gets a direct
// cell table; a sparser one a hash of its occupied cells.
constexpr double kDenseCellsPerNode = 4.0;
constexpr double kDenseExtraCells = 1024.0;

bool isFinite(const RoutingPoint& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

qint64 distanceAlong(qint64 value, qint64 low, qint64 high)
{
    if (value < low)
        return low - value;
    if (value > high)
        return value - high;
    return 0;
}

// Keeps the candidate with the smallest distance within the starting bound,
// the smaller node id among equal distances.
struct NearestPick
{
    RoutingPoint query;
    double best;
    RoutingNearestNodeResult result;

    void offer(const RoutingNodeIndex::IndexedNode& entry)
    {
        const double d = query.distanceTo(entry.point);
        if (d > best)
            return;
        if (d != best || !result.found() || entry.nodeId < result.nodeId) {
            result.nodeId = entry.nodeId;
            result.point = entry.point;
            result.distance = d;
            best = d;
        }
    }
};

} // namespace

size_t qHash(const RoutingNodeIndex::CellCoord& cell, size_t seed) noexcept
{
    return qHashMulti(seed, cell.x, cell.y);
}

double RoutingNodeIndex::chooseCellSize(const RoutingGraph& graph)
{
    RoutingPoint min;
    RoutingPoint max;
    if (!graph.boundingBox(min, max))
        return 1.0;
    const double span = std::max(max.x - min.x, max.y - min.y);
    if (!(span > 0.0) || !std::isfinite(span))
        return 1.0;
    const double s = std::sqrt(double(graph.nodeCount()));
    const double cell = s > 1.0 ? span / s : span;
    return std::max(cell, 1e-9);
}

void RoutingNodeIndex::clear()
{
    m_indexedNodes.clear();
    m_gridCellSize = 1.0;
    m_minCellX = m_minCellY = m_maxCellX = m_maxCellY = 0;
    m_built = false;
    m_cells.clear();
    m_cellStart.clear();
    m_cellEntries.clear();
    m_denseSlots.clear();
    m_sparseSlots.clear();
    m_boxColumns = 0;
}

void RoutingNodeIndex::build(const RoutingGraph& graph, double cellSize)
{
    clear();
    if (graph.nodeCount() == 0) {
        m_built = true;
        return;
    }
    const double size = cellSize > 0.0 ? cellSize : chooseCellSize(graph);
    m_gridCellSize = size > 0.0 && std::isfinite(size) ? size : 1.0;

    m_indexedNodes.reserve(graph.nodeCount());
    std::vector<CellCoord> nodeCells;
    nodeCells.reserve(graph.nodeCount());
    bool first = true;
    for (const RoutingNode& node : graph.nodes()) {
        m_indexedNodes.append(IndexedNode { node.id, node.location });
        if (!isFinite(node.location)) {
            nodeCells.push_back(CellCoord {});
            continue;
        }
        const CellCoord cell { cellX(node.location.x), cellY(node.location.y) };
        nodeCells.push_back(cell);
        if (first) {
            m_minCellX = m_maxCellX = cell.x;
            m_minCellY = m_maxCellY = cell.y;
            first = false;
        } else {
            m_minCellX = std::min(m_minCellX, cell.x);
            m_maxCellX = std::max(m_maxCellX, cell.x);
            m_minCellY = std::min(m_minCellY, cell.y);
            m_maxCellY = std::max(m_maxCellY, cell.y);
        }
    }
    m_built = true;
    if (first)
        return;

    // Group the entries by cell, keeping build order inside each cell.
    const double columns = double(m_maxCellX - m_minCellX) + 1.0;
    const double rows = double(m_maxCellY - m_minCellY) + 1.0;
    const bool dense
        = columns * rows <= kDenseCellsPerNode * double(m_indexedNodes.size()) + kDenseExtraCells;
    if (dense) {
        m_boxColumns = qint64(columns);
        m_denseSlots.assign(size_t(columns * rows), -1);
    }
    std::vector<int> nodeSlots(nodeCells.size(), -1);
    std::vector<int> counts;
    for (size_t i = 0; i < nodeCells.size(); ++i) {
        if (!isFinite(m_indexedNodes.at(qsizetype(i)).point))
            continue;
        const CellCoord& cell = nodeCells[i];
        int* slot = nullptr;
        if (dense) {
            slot = &m_denseSlots[size_t((cell.y - m_minCellY) * m_boxColumns + (cell.x - m_minCellX))];
        } else {
            auto it = m_sparseSlots.find(cell);
            if (it == m_sparseSlots.end())
                it = m_sparseSlots.insert(cell, -1);
            slot = &it.value();
        }
        if (*slot < 0) {
            *slot = int(m_cells.size());
            m_cells.push_back(cell);
            counts.push_back(0);
        }
        nodeSlots[i] = *slot;
        ++counts[size_t(*slot)];
    }
    m_cellStart.assign(m_cells.size() + 1, 0);
    for (size_t s = 0; s < m_cells.size(); ++s)
        m_cellStart[s + 1] = m_cellStart[s] + counts[s];
    std::vector<int> fill(m_cellStart.begin(), m_cellStart.end() - 1);
    m_cellEntries.resize(size_t(m_cellStart.back()));
    for (size_t i = 0; i < nodeSlots.size(); ++i) {
        if (nodeSlots[i] >= 0)
            m_cellEntries[size_t(fill[size_t(nodeSlots[i])]++)] = m_indexedNodes.at(qsizetype(i));
    }
}

qint64 RoutingNodeIndex::cellOf(double value) const
{
    const double cell = std::floor(value / m_gridCellSize);
    if (std::isnan(cell))
        return 0;
    if (cell <= -double(kCellLimit))
        return -kCellLimit;
    if (cell >= double(kCellLimit))
        return kCellLimit;
    return qint64(cell);
}

qint64 RoutingNodeIndex::cellX(double x) const
{
    return cellOf(x);
}

qint64 RoutingNodeIndex::cellY(double y) const
{
    return cellOf(y);
}

QString RoutingNodeIndex::cellKey(qint64 cx, qint64 cy)
{
    return QStringLiteral("%1:%2").arg(cx).arg(cy);
}

qint64 RoutingNodeIndex::maximumRing(qint64 cx, qint64 cy) const
{
    // Clamp the arguments like cells, so that the differences fit.
    cx = std::clamp(cx, -kCellLimit, kCellLimit);
    cy = std::clamp(cy, -kCellLimit, kCellLimit);
    const qint64 dx = std::max(cx > m_minCellX ? cx - m_minCellX : m_minCellX - cx,
        cx > m_maxCellX ? cx - m_maxCellX : m_maxCellX - cx);
    const qint64 dy = std::max(cy > m_minCellY ? cy - m_minCellY : m_minCellY - cy,
        cy > m_maxCellY ? cy - m_maxCellY : m_maxCellY - cy);
    return std::max(dx, dy) + 1;
}

int RoutingNodeIndex::maximumRingFrom(qint64 cx, qint64 cy) const
{
    return int(std::min<qint64>(maximumRing(cx, cy), INT_MAX));
}

int RoutingNodeIndex::slotOf(qint64 cx, qint64 cy) const
{
    if (cx < m_minCellX || cx > m_maxCellX || cy < m_minCellY || cy > m_maxCellY)
        return -1;
    if (!m_denseSlots.empty())
        return m_denseSlots[size_t((cy - m_minCellY) * m_boxColumns + (cx - m_minCellX))];
    return m_sparseSlots.value(CellCoord { cx, cy }, -1);
}

template <typename Visit>
void RoutingNodeIndex::forEachCellWithin(qint64 cx, qint64 cy, qint64 ring, Visit&& visit) const
{
    // |cx|, |cy| ≤ 2^61 and ring ≤ 2^62 + 1 here, so none of these overflow.
    const qint64 xFrom = std::max(m_minCellX, cx - ring);
    const qint64 xTo = std::min(m_maxCellX, cx + ring);
    const qint64 yFrom = std::max(m_minCellY, cy - ring);
    const qint64 yTo = std::min(m_maxCellY, cy + ring);
    if (xFrom > xTo || yFrom > yTo)
        return;
    const double area = (double(xTo - xFrom) + 1.0) * (double(yTo - yFrom) + 1.0);
    if (area <= double(walkBudget())) {
        for (qint64 y = yFrom; y <= yTo; ++y) {
            for (qint64 x = xFrom; x <= xTo; ++x) {
                const int slot = slotOf(x, y);
                if (slot >= 0)
                    visit(slot);
            }
        }
        return;
    }
    for (size_t slot = 0; slot < m_cells.size(); ++slot) {
        const CellCoord& cell = m_cells[slot];
        if (cell.x >= xFrom && cell.x <= xTo && cell.y >= yFrom && cell.y <= yTo)
            visit(int(slot));
    }
}

RoutingNearestNodeResult RoutingNodeIndex::nearestNode(const RoutingPoint& point, double maxDistance) const
{
    if (!m_built || m_indexedNodes.isEmpty() || maxDistance < 0.0 || !isFinite(point) || m_cells.empty())
        return RoutingNearestNodeResult {};
    const qint64 cx = cellX(point.x);
    const qint64 cy = cellY(point.y);
    if (!std::isfinite(maxDistance))
        return nearestUnbounded(point, cx, cy);

    // Every ring up to the limit, as far as the occupied cells reach.
    const qint64 reach = maximumRing(cx, cy);
    const double limit = std::ceil(maxDistance / m_gridCellSize);
    const qint64 ring = limit >= double(reach) ? reach : qint64(limit);
    NearestPick pick { point, maxDistance, {} };
    forEachCellWithin(cx, cy, ring, [&](int slot) {
        for (int i = m_cellStart[size_t(slot)]; i < m_cellStart[size_t(slot) + 1]; ++i)
            pick.offer(m_cellEntries[size_t(i)]);
    });
    return pick.result;
}

RoutingNearestNodeResult RoutingNodeIndex::nearestUnbounded(
    const RoutingPoint& point, qint64 cx, qint64 cy) const
{
    NearestPick pick { point, kInfinity, {} };
    const double size = m_gridCellSize;
    // How far a cell's nodes lie at least from the query along one axis, a
    // little short so that rounding in floor(x / size) never rules out a cell
    // that holds a candidate. Clamped cells have no place in the plane: 0.
    auto gap = [size](qint64 cell, double coordinate) {
        if (cell <= -kCellLimit || cell >= kCellLimit)
            return 0.0;
        const double low = double(cell) * size;
        const double high = double(cell + 1) * size;
        const double slack = 1e-9 * (std::abs(low) + std::abs(coordinate) + size);
        return std::max(0.0, std::max(low - coordinate, coordinate - high) - slack);
    };
    // Cells whose nodes all lie farther than the best distance found so far
    // cannot change the answer, ties included.
    auto outOfReach = [&pick](double gx, double gy) { return gx * gx + gy * gy > pick.best * pick.best; };
    auto visitCell = [&](qint64 x, qint64 y) {
        const int slot = slotOf(x, y);
        if (slot < 0)
            return;
        for (int i = m_cellStart[size_t(slot)]; i < m_cellStart[size_t(slot) + 1]; ++i)
            pick.offer(m_cellEntries[size_t(i)]);
    };

    const qint64 budget = walkBudget();
    qint64 visits = 0;
    // One side of a ring, clipped to the box: the cells (along, across) with
    // `along` from `from` to `to`, walked outwards from the one nearest the query
    // and in each direction only as far as a cell can still hold a candidate.
    // False once the walk has spent its budget.
    auto walkSide = [&](bool row, qint64 across, qint64 from, qint64 to) {
        const qint64 acrossMin = row ? m_minCellY : m_minCellX;
        const qint64 acrossMax = row ? m_maxCellY : m_maxCellX;
        if (across < acrossMin || across > acrossMax)
            return true;
        from = std::max(from, row ? m_minCellX : m_minCellY);
        to = std::min(to, row ? m_maxCellX : m_maxCellY);
        if (from > to)
            return true;
        const double acrossGap = gap(across, row ? point.y : point.x);
        const double alongCoordinate = row ? point.x : point.y;
        const qint64 middle = std::clamp(row ? cx : cy, from, to);
        auto step = [&](qint64 along) {
            if (outOfReach(gap(along, alongCoordinate), acrossGap))
                return false;
            ++visits;
            row ? visitCell(along, across) : visitCell(across, along);
            return true;
        };
        for (qint64 along = middle; along >= from && visits <= budget && step(along); --along) { }
        for (qint64 along = middle + 1; along <= to && visits <= budget && step(along); ++along) { }
        return visits <= budget;
    };

    // Rings nearer than the box hold nothing. Every ring counts against the
    // budget as well, so that rings the distance test skips entirely cannot make
    // the walk long either.
    const qint64 firstRing
        = std::max(distanceAlong(cx, m_minCellX, m_maxCellX), distanceAlong(cy, m_minCellY, m_maxCellY));
    const qint64 lastRing = maximumRing(cx, cy);
    for (qint64 r = firstRing; r <= lastRing; ++r) {
        bool within = ++visits <= budget && walkSide(true, cy - r, cx - r, cx + r);
        if (within && r > 0) {
            within = walkSide(true, cy + r, cx - r, cx + r) && walkSide(false, cx - r, cy - r + 1, cy + r - 1)
                && walkSide(false, cx + r, cy - r + 1, cy + r - 1);
        }
        if (!within)
            return nearestUnboundedFromCellList(point, cx, cy);
        // No node beyond ring r can lie closer than r cells.
        if (pick.result.found() && pick.best < double(r) * size)
            break;
    }
    return pick.result;
}

RoutingNearestNodeResult RoutingNodeIndex::nearestUnboundedFromCellList(
    const RoutingPoint& point, qint64 cx, qint64 cy) const
{
    std::vector<std::pair<qint64, int>> byRing;
    byRing.reserve(m_cells.size());
    for (size_t slot = 0; slot < m_cells.size(); ++slot) {
        const CellCoord& cell = m_cells[slot];
        const qint64 ring
            = std::max(cell.x > cx ? cell.x - cx : cx - cell.x, cell.y > cy ? cell.y - cy : cy - cell.y);
        byRing.emplace_back(ring, int(slot));
    }
    std::sort(byRing.begin(), byRing.end());

    // The stopping test of the ring walk, applied where the walk would apply it:
    // after the last empty ring before each occupied one and after each occupied
    // one.
    NearestPick pick { point, kInfinity, {} };
    size_t i = 0;
    while (i < byRing.size()) {
        const qint64 ring = byRing[i].first;
        if (pick.result.found() && pick.best < double(ring - 1) * m_gridCellSize)
            break;
        for (; i < byRing.size() && byRing[i].first == ring; ++i) {
            const size_t slot = size_t(byRing[i].second);
            for (int e = m_cellStart[slot]; e < m_cellStart[slot + 1]; ++e)
                pick.offer(m_cellEntries[size_t(e)]);
        }
        if (pick.result.found() && pick.best < double(ring) * m_gridCellSize)
            break;
    }
    return pick.result;
}

QList<int> RoutingNodeIndex::nodesInRadius(const RoutingPoint& point, double radius) const
{
    QList<int> ids;
    if (!m_built || m_indexedNodes.isEmpty() || !(radius >= 0.0) || !isFinite(point) || m_cells.empty())
        return ids;
    const qint64 cx = cellX(point.x);
    const qint64 cy = cellY(point.y);
    const qint64 reach = maximumRing(cx, cy);
    const double limit = std::ceil(radius / m_gridCellSize);
    const qint64 ring = limit >= double(reach) ? reach : qint64(limit);
    forEachCellWithin(cx, cy, ring, [&](int slot) {
        for (int i = m_cellStart[size_t(slot)]; i < m_cellStart[size_t(slot) + 1]; ++i) {
            const IndexedNode& entry = m_cellEntries[size_t(i)];
            if (point.distanceTo(entry.point) <= radius)
                ids.append(entry.nodeId);
        }
    });
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace Quillmere::Core::Routing
