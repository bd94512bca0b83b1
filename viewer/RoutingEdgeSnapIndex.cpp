#include "viewer/RoutingEdgeSnapIndex.h"

#include "core/routing/RoutingGraph.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillmere::Viewer {

using Core::Routing::RoutingEdge;
using Core::Routing::RoutingGraph;
using Core::Routing::RoutingNode;
using Core::Routing::RoutingPoint;

namespace {

// A segment spread over more cells than this is read by every query instead:
// one very long road must not fill the grid.
constexpr qint64 kMaxCellsPerSegment = 64;
// Room for the grid's cell table, in cells per segment.
constexpr double kCellsPerSegment = 2.0;
// Candidates within this relative distance of the nearest are handed on, so
// that the caller, which applies its own tie order, sees every segment that
// may tie with the nearest.
constexpr double kRelativeSlack = 1e-9;
// The same for squared distances in the subnormal range.
constexpr double kAbsoluteSlack = 1e-300;

bool isFinite(const RoutingPoint& point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

} // namespace

RoutingEdgeSnapIndex::SegmentProjection RoutingEdgeSnapIndex::project(
    const RoutingPoint& p, const RoutingPoint& a, const RoutingPoint& b, double xScale)
{
    const bool reversed = b.x < a.x || (b.x == a.x && b.y < a.y);
    const RoutingPoint& from = reversed ? b : a;
    const RoutingPoint& to = reversed ? a : b;
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    // A scale of 1 leaves every product as it was: the plane's answers are
    // exactly those of an unscaled projection.
    const double sdx = dx * xScale;
    const double length2 = sdx * sdx + dy * dy;
    // A segment that the scale shrinks to nothing (east-west at a pole) is
    // one point.
    const double u = length2 > 0.0
        ? std::clamp(((p.x - from.x) * xScale * sdx + (p.y - from.y) * dy) / length2, 0.0, 1.0)
        : 0.0;
    const RoutingPoint q { from.x + u * dx, from.y + u * dy };
    const double ex = (p.x - q.x) * xScale;
    const double ey = p.y - q.y;
    return SegmentProjection { reversed ? 1.0 - u : u, q, ex * ex + ey * ey };
}

QList<RoutingPoint> RoutingEdgeSnapIndex::edgeLine(const RoutingGraph& graph, const RoutingEdge& edge)
{
    if (edge.geometry.size() >= 2)
        return edge.geometry;
    QList<RoutingPoint> line;
    if (const RoutingNode* from = graph.findNode(edge.from))
        line.append(from->location);
    if (const RoutingNode* to = graph.findNode(edge.to))
        line.append(to->location);
    return line;
}

const QList<RoutingPoint>& RoutingEdgeSnapIndex::lineOf(int edge) const
{
    const RoutingEdge& record = m_edges.at(edge);
    if (record.geometry.size() >= 2)
        return record.geometry;
    return *m_nodeLines.find(edge);
}

double RoutingEdgeSnapIndex::squaredDistance(
    const RoutingPoint& p, const SegmentRef& ref, double xScale) const
{
    const QList<RoutingPoint>& line = lineOf(ref.edge);
    return project(p, line.at(ref.segment), line.at(ref.segment + 1), xScale).distance2;
}

// Clamped while still a double: a far point's quotient does not fit an integer.
qint64 RoutingEdgeSnapIndex::column(double x) const
{
    return qint64(std::clamp(std::floor((x - m_originX) / m_cellSize), 0.0, double(m_columns - 1)));
}

qint64 RoutingEdgeSnapIndex::row(double y) const
{
    return qint64(std::clamp(std::floor((y - m_originY) / m_cellSize), 0.0, double(m_rows - 1)));
}

std::shared_ptr<const RoutingEdgeSnapIndex> RoutingEdgeSnapIndex::build(const RoutingGraph& graph)
{
    auto index = std::make_shared<RoutingEdgeSnapIndex>();
    index->m_edges = graph.edges();

    // The segments and the box of the finite ones, with their mean size.
    double minX = std::numeric_limits<double>::infinity();
    double minY = minX;
    double maxX = -minX;
    double maxY = -minX;
    double sizeSum = 0.0;
    qint64 finiteCount = 0;
    std::vector<char> finite;
    for (int e = 0; e < int(index->m_edges.size()); ++e) {
        const RoutingEdge& edge = index->m_edges.at(e);
        if (edge.geometry.size() < 2)
            index->m_nodeLines.insert(e, edgeLine(graph, edge));
        const QList<RoutingPoint>& line = index->lineOf(e);
        for (int s = 0; s + 1 < int(line.size()); ++s) {
            const RoutingPoint& a = line.at(s);
            const RoutingPoint& b = line.at(s + 1);
            // Snapping skips segments of zero length; NaN ones it reads.
            const double dx = b.x - a.x;
            const double dy = b.y - a.y;
            if (dx * dx + dy * dy == 0.0)
                continue;
            index->m_segments.push_back(SegmentRef { e, s });
            const bool ok = isFinite(a) && isFinite(b);
            finite.push_back(ok ? 1 : 0);
            if (!ok)
                continue;
            minX = std::min({ minX, a.x, b.x });
            minY = std::min({ minY, a.y, b.y });
            maxX = std::max({ maxX, a.x, b.x });
            maxY = std::max({ maxY, a.y, b.y });
            sizeSum += std::max(std::abs(dx), std::abs(dy));
            ++finiteCount;
        }
    }
    // Cells about twice a mean segment, never more of them than the table
    // allows (the area is taken root by root, as coordinates near the limits
    // of a double would overflow it).
    const double width = maxX - minX;
    const double height = maxY - minY;
    const double maxCells = kCellsPerSegment * double(finiteCount) + 1024.0;
    double cellSize = 2.0 * sizeSum / double(std::max<qint64>(finiteCount, 1));
    cellSize = std::max(cellSize, std::sqrt(width) * std::sqrt(height) / std::sqrt(maxCells));
    cellSize = std::max(cellSize, std::max(width, height) / maxCells);
    if (finiteCount == 0 || !std::isfinite(width) || !std::isfinite(height) || !std::isfinite(cellSize)) {
        // No grid fits: every query reads every segment, as a scan would.
        index->m_everywhere.clear();
        for (int i = 0; i < int(index->m_segments.size()); ++i)
            index->m_everywhere.push_back(i);
        return index;
    }
    if (!(cellSize > 0.0))
        cellSize = 1.0;
    index->m_originX = minX;
    index->m_originY = minY;
    index->m_cellSize = cellSize;
    index->m_columns = std::max<qint64>(1, qint64(std::floor(width / cellSize)) + 1);
    index->m_rows = std::max<qint64>(1, qint64(std::floor(height / cellSize)) + 1);
    const std::size_t cellCount = std::size_t(index->m_columns * index->m_rows);

    // Two passes: count per cell, then fill.
    std::vector<std::size_t> counts(cellCount + 1, 0);
    auto forCells = [&index](const SegmentRef& ref, auto&& visit) {
        const QList<RoutingPoint>& line = index->lineOf(ref.edge);
        const RoutingPoint& a = line.at(ref.segment);
        const RoutingPoint& b = line.at(ref.segment + 1);
        const qint64 c0 = index->column(std::min(a.x, b.x));
        const qint64 c1 = index->column(std::max(a.x, b.x));
        const qint64 r0 = index->row(std::min(a.y, b.y));
        const qint64 r1 = index->row(std::max(a.y, b.y));
        if ((c1 - c0 + 1) * (r1 - r0 + 1) > kMaxCellsPerSegment)
            return false;
        for (qint64 r = r0; r <= r1; ++r) {
            for (qint64 c = c0; c <= c1; ++c)
                visit(std::size_t(r * index->m_columns + c));
        }
        return true;
    };
    for (std::size_t i = 0; i < index->m_segments.size(); ++i) {
        if (!finite[i] || !forCells(index->m_segments[i], [&counts](std::size_t cell) { ++counts[cell + 1]; }))
            index->m_everywhere.push_back(int(i));
    }
    index->m_cellStart.assign(cellCount + 1, 0);
    for (std::size_t cell = 0; cell < cellCount; ++cell)
        index->m_cellStart[cell + 1] = index->m_cellStart[cell] + counts[cell + 1];
    index->m_cellEntries.resize(index->m_cellStart[cellCount]);
    std::vector<std::size_t> fill(index->m_cellStart.begin(), index->m_cellStart.end() - 1);
    for (std::size_t i = 0; i < index->m_segments.size(); ++i) {
        if (finite[i])
            forCells(index->m_segments[i],
                [&](std::size_t cell) { index->m_cellEntries[fill[cell]++] = int(i); });
    }
    return index;
}

bool RoutingEdgeSnapIndex::nearestCandidates(
    const RoutingPoint& p, double limitSquared, double xScale, std::vector<SegmentRef>& out) const
{
    out.clear();
    if (!isFinite(p))
        return false;

    struct Seen
    {
        double distance2;
        int segment;
    };
    std::vector<Seen> seen;
    double best = std::numeric_limits<double>::infinity();
    auto threshold = [&best, limitSquared]() {
        return std::min(best * (1.0 + kRelativeSlack) + kAbsoluteSlack, limitSquared);
    };
    auto consider = [&](int i) {
        const double e = squaredDistance(p, m_segments[std::size_t(i)], xScale);
        // NaN never qualifies, as in the scan of every edge.
        if (!(e <= threshold()))
            return;
        best = std::min(best, e);
        seen.push_back(Seen { e, i });
    };
    for (const int i : m_everywhere)
        consider(i);

    if (!m_cellStart.empty()) {
        // Rings of cells around p's cell (p clamped into the grid). A cell r
        // rings away lies at least (r - 1) cells from p, or from the grid's
        // edge when p is outside it, which is farther still; a scale below 1
        // brings it nearer by at most that factor.
        const qint64 pc = column(p.x);
        const qint64 pr = row(p.y);
        const qint64 maxRing = std::max({ pc, m_columns - 1 - pc, pr, m_rows - 1 - pr });
        const double gapScale = std::min(xScale, 1.0);
        for (qint64 ring = 0; ring <= maxRing; ++ring) {
            const double gap = double(std::max<qint64>(ring - 1, 0)) * m_cellSize * gapScale;
            if (gap * gap > threshold())
                break;
            const qint64 r0 = std::max<qint64>(pr - ring, 0);
            const qint64 r1 = std::min<qint64>(pr + ring, m_rows - 1);
            for (qint64 r = r0; r <= r1; ++r) {
                const bool edgeRow = r == pr - ring || r == pr + ring;
                const qint64 step = edgeRow ? 1 : 2 * ring;
                for (qint64 c = pc - ring; c <= pc + ring; c += std::max<qint64>(step, 1)) {
                    if (c < 0 || c >= m_columns)
                        continue;
                    const std::size_t cell = std::size_t(r * m_columns + c);
                    for (std::size_t k = m_cellStart[cell]; k < m_cellStart[cell + 1]; ++k)
                        consider(m_cellEntries[k]);
                }
            }
        }
    }

    const double limit = threshold();
    for (const Seen& s : seen) {
        if (s.distance2 <= limit)
            out.push_back(m_segments[std::size_t(s.segment)]);
    }
    std::sort(out.begin(), out.end(), [](const SegmentRef& x, const SegmentRef& y) {
        return x.edge < y.edge || (x.edge == y.edge && x.segment < y.segment);
    });
    out.erase(std::unique(out.begin(), out.end(),
                  [](const SegmentRef& x, const SegmentRef& y) {
                      return x.edge == y.edge && x.segment == y.segment;
                  }),
        out.end());
    return true;
}

} // namespace Quillmere::Viewer
