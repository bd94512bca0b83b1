/*
 * Keeps a directed graph as a hash of nodes, a list of edges and, per start node, a chain of
 * positions in that list. Appending extends a chain in place, while a removal shifts positions and
 * so rebuilds the chains. Changes to the edge list also retire the packed table that searches
 * read, which outEdgeTable fills again on demand. A build from polylines empties the graph, merges
 * end points that fall in one snapping cell into a node, and appends its edges through the same
 * path as addEdge.
 */
#include "core/routing/RoutingGraph.h"

#include "core/routing/RoutingOutEdgeTable.h"

#include <QHashFunctions>
#include <QLocale>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

namespace Quillmere::Core::Routing {

namespace {

constexpr double kFallbackTolerance = 1e-9;
// 2^63: rounded quotients strictly inside ±2^63 convert to qint64 exactly.
constexpr double kInt64Range = 9223372036854775808.0;

const QString kSpeedKey = QStringLiteral("SPEED");
const QString kRoadNameKey = QStringLiteral("AD");
const QString kNameKey = QStringLiteral("name");

constexpr double kDefaultSpeed = 50.0;

// NaN fails the first comparison, so it falls back like zero, negative and infinite values, and
// the division in snapAxis never sees a zero divisor.
double usableTolerance(double tolerance)
{
    return tolerance > 0.0 && std::isfinite(tolerance) ? tolerance : kFallbackTolerance;
}

// One axis of a snapping cell: the coordinate divided by the tolerance and
// rounded half away from zero, as long as that fits a signed 64-bit integer.
// Beyond that range (or when the division overflows) a double step is wider
// than the tolerance, so the coordinate itself names a cell of its own; the
// flag keeps the two kinds apart. -0 becomes 0 and every NaN the same NaN, so
// that two axes are equal exactly when their key texts are.
struct SnapAxis
{
    double value;
    bool isCoordinate;
};

// With tolerance 0.5, 1.2 gives 2.4 and cell 2, while 1.3 gives 2.6 and cell 3: points closer than
// the tolerance can still fall in different cells.
SnapAxis snapAxis(double coordinate, double tolerance)
{
    const double rounded = std::round(coordinate / tolerance);
    // Infinite and NaN quotients fail one of these comparisons and go on to the coordinate form.
    if (rounded > -kInt64Range && rounded < kInt64Range)
        return SnapAxis { rounded + 0.0, false };
    if (std::isnan(coordinate))
        return SnapAxis { std::numeric_limits<double>::quiet_NaN(), true };
    return SnapAxis { coordinate + 0.0, true };
}

QString axisText(const SnapAxis& axis)
{
    if (!axis.isCoordinate)
        return QString::number(qint64(axis.value));
    // The shortest form still reads back as the same double, so different coordinates get
    // different texts.
    return QLatin1Char('=') + QString::number(axis.value, 'g', QLocale::FloatingPointShortest);
}

// The snapping cell in binary form; equal exactly when the key texts are, without
// building the text for every end point of a large build.
struct SnapCell
{
    quint64 x;
    quint64 y;
    // Bit 0 is set when x holds a raw coordinate instead of a cell number, bit 1 when y does.
    quint8 coordinateAxes;

    bool operator==(const SnapCell& other) const
    {
        return x == other.x && y == other.y && coordinateAxes == other.coordinateAxes;
    }
};

// Must hash no field that operator== leaves out, or equal cells could miss each other in the
// build's table.
size_t qHash(const SnapCell& cell, size_t seed = 0)
{
    return qHashMulti(seed, cell.x, cell.y, cell.coordinateAxes);
}

SnapCell snapCell(const RoutingPoint& point, double tolerance)
{
    const SnapAxis x = snapAxis(point.x, tolerance);
    const SnapAxis y = snapAxis(point.y, tolerance);
    // Comparing bits works only because snapAxis has already merged -0 with 0 and all NaNs into
    // one; their bit patterns differ otherwise.
    return SnapCell { std::bit_cast<quint64>(x.value), std::bit_cast<quint64>(y.value),
        quint8((x.isCoordinate ? 1 : 0) | (y.isCoordinate ? 2 : 0)) };
}

// Counter rule shared by nodes and edges: a negative id takes the counter's
// value (none is left past INT_MAX), an explicit one lifts the counter above it.
int assignId(int requested, qint64& counter)
{
    // With the counter at 3, a request for 10 returns 10 and moves the counter to 11, which the
    // next negative request gets; a later request for 2 leaves it alone.
    if (requested >= 0) {
        counter = std::max(counter, qint64(requested) + 1);
        return requested;
    }
    if (counter > INT_MAX)
        return -1;
    return int(counter++);
}

} // namespace

int RoutingGraph::addNode(const RoutingNode& node)
{
    const int id = assignId(node.id, m_nextNodeId);
    if (id < 0)
        return -1;
    RoutingNode stored = node;
    stored.id = id;
    m_nodeById.insert(id, std::move(stored));
    return id;
}

int RoutingGraph::addEdge(RoutingEdge edge)
{
    const int id = assignId(edge.id, m_nextEdgeId);
    if (id < 0)
        return -1;
    edge.id = id;
    appendEdge(std::move(edge));
    return id;
}

// An unbuilt table shared with a copy must be replaced too: it would be filled from whichever
// graph searches first, and the two edge lists are about to differ.
void RoutingGraph::edgesChanged()
{
    // A table that is built, or shared with a copy of the graph, stays with
    // whoever holds it; an unbuilt one of this graph alone can be kept.
    if (!m_outEdgeTable || m_outEdgeTable.use_count() > 1 || m_outEdgeTable->isBuilt())
        m_outEdgeTable = std::make_shared<RoutingOutEdgeTable>();
}

std::shared_ptr<const RoutingOutEdgeTable> RoutingGraph::outEdgeTable() const
{
    if (!m_outEdgeTable)
        return nullptr;
    // Fills the shared object in place, so this const member leaves the pointer alone and copies
    // that share the table find it built.
    m_outEdgeTable->ensureBuilt(m_edgeList);
    return m_outEdgeTable;
}

// Adds exactly one entry to m_nextOutEdge, so it must be called once per edge in list order for
// indexes and positions to agree. Edges starting at 7, 4 and 7 give node 7 the chain {0, 2}, node
// 4 {1, 1}, and next positions 2, -1, -1.
void RoutingGraph::linkOutEdge(int from, int position)
{
    m_nextOutEdge.append(-1);
    const auto it = m_adjacency.find(from);
    if (it == m_adjacency.end()) {
        m_adjacency.insert(from, OutEdgeChain { position, position });
        return;
    }
    m_nextOutEdge[it->last] = position;
    it->last = position;
}

template <typename Visit>
void RoutingGraph::forEachOutEdge(int from, Visit&& visit) const
{
    const auto it = m_adjacency.constFind(from);
    if (it == m_adjacency.cend())
        return;
    for (int position = it->first; position >= 0; position = m_nextOutEdge.at(position)) {
        if (!visit(m_edgeList.at(position)))
            return;
    }
}

void RoutingGraph::appendEdge(RoutingEdge&& edge)
{
    edgesChanged();
    // Read first, because the next line moves the edge away.
    const int from = edge.from;
    m_edgeList.append(std::move(edge));
    linkOutEdge(from, int(m_edgeList.size() - 1));
}

bool RoutingGraph::removeNode(int id)
{
    if (!m_nodeById.remove(id))
        return false;
    edgesChanged();
    m_edgeList.removeIf([id](const RoutingEdge& edge) { return edge.from == id || edge.to == id; });
    // Later edges have moved up in the list, so the positions stored in the chains no longer fit.
    rebuildAdjacency();
    return true;
}

bool RoutingGraph::removeEdge(int id)
{
    const auto it = std::find_if(
        m_edgeList.cbegin(), m_edgeList.cend(), [id](const RoutingEdge& edge) { return edge.id == id; });
    if (it == m_edgeList.cend())
        return false;
    m_edgeList.removeAt(it - m_edgeList.cbegin());
    edgesChanged();
    rebuildAdjacency();
    return true;
}

void RoutingGraph::clear()
{
    m_nodeById.clear();
    m_edgeList.clear();
    m_adjacency.clear();
    m_nextOutEdge.clear();
    m_nextNodeId = 0;
    m_nextEdgeId = 0;
    m_coordinates = RoutingCoordinates::Planar;
    // Gives up only this graph's share; copies and search results keep theirs. Until the edge list
    // changes again, outEdgeTable returns null.
    m_outEdgeTable.reset();
}

const RoutingNode* RoutingGraph::findNode(int id) const
{
    const auto it = m_nodeById.constFind(id);
    return it == m_nodeById.cend() ? nullptr : &it.value();
}

// The non-const find detaches a hash shared with a copy of the graph, so writes through the
// pointer stay in this graph. The node's id must not be changed through it, since the hash key
// would not follow.
RoutingNode* RoutingGraph::findNode(int id)
{
    const auto it = m_nodeById.find(id);
    return it == m_nodeById.end() ? nullptr : &it.value();
}

const RoutingEdge* RoutingGraph::findEdge(int id) const
{
    // Ids may repeat and have no index, so the list is scanned from the front, in time linear in
    // the edges.
    for (const RoutingEdge& edge : m_edgeList) {
        if (edge.id == id)
            return &edge;
    }
    return nullptr;
}

const RoutingEdge* RoutingGraph::findEdge(int from, int to) const
{
    const RoutingEdge* found = nullptr;
    forEachOutEdge(from, [&found, to](const RoutingEdge& edge) {
        if (edge.to == to)
            found = &edge;
        // Returning false at the first match ends the walk, so a later parallel edge cannot
        // replace it.
        return found == nullptr;
    });
    return found;
}

QList<const RoutingEdge*> RoutingGraph::outEdges(int nodeId) const
{
    QList<const RoutingEdge*> result;
    forEachOutEdge(nodeId, [&result](const RoutingEdge& edge) {
        // Points into the edge list itself, not at a copy.
        result.append(&edge);
        return true;
    });
    return result;
}

QList<int> RoutingGraph::outEdgeIds(int nodeId) const
{
    QList<int> result;
    for (const RoutingEdge* edge : outEdges(nodeId))
        result.append(edge->id);
    return result;
}

QList<int> RoutingGraph::neighbors(int nodeId) const
{
    QList<int> result;
    for (const RoutingEdge* edge : outEdges(nodeId))
        result.append(edge->to);
    return result;
}

double RoutingGraph::edgeDistance(int from, int to) const
{
    const RoutingEdge* edge = findEdge(from, to);
    return edge ? edge->length : -1.0;
}

double RoutingGraph::straightDistance(int a, int b) const
{
    const RoutingNode* first = findNode(a);
    const RoutingNode* second = findNode(b);
    if (!first || !second)
        return -1.0;
    return segmentLength(first->location, second->location, m_coordinates);
}

bool RoutingGraph::boundingBox(RoutingPoint& min, RoutingPoint& max) const
{
    if (m_nodeById.isEmpty()) {
        min = RoutingPoint {};
        max = RoutingPoint {};
        return false;
    }
    constexpr double kLargest = std::numeric_limits<double>::max();
    // The box starts inverted so that ordinary coordinates replace both corners. If every
    // coordinate is NaN it stays inverted, and the negative span makes
    // RoutingNodeIndex::chooseCellSize return 1.0.
    min = RoutingPoint { kLargest, kLargest };
    max = RoutingPoint { -kLargest, -kLargest };
    for (const RoutingNode& node : m_nodeById) {
        const RoutingPoint& p = node.location;
        // Written as comparisons so that a NaN coordinate changes nothing.
        if (p.x < min.x)
            min.x = p.x;
        if (p.y < min.y)
            min.y = p.y;
        if (p.x > max.x)
            max.x = p.x;
        if (p.y > max.y)
            max.y = p.y;
    }
    return true;
}

// Derives the chains from the list without changing it, so the packed table stays valid and
// edgesChanged is not needed here.
void RoutingGraph::rebuildAdjacency()
{
    m_adjacency.clear();
    m_nextOutEdge.clear();
    m_nextOutEdge.reserve(m_edgeList.size());
    for (qsizetype i = 0; i < m_edgeList.size(); ++i)
        linkOutEdge(m_edgeList.at(i).from, int(i));
}

void RoutingGraph::buildFromPolylines(const QList<QList<RoutingPoint>>& polylines,
    const QList<QMap<QString, QVariant>>& attributes, double tolerance, bool bidirectional,
    RoutingCoordinates coordinates)
{
    clear();
    // Set after clear, which puts the coordinates back to Planar.
    m_coordinates = coordinates;
    const double cellSize = usableTolerance(tolerance);
    QHash<SnapCell, int> cellToNode;
    cellToNode.reserve(polylines.size() + 1);
    m_nodeById.reserve(polylines.size() + 1);
    // An upper bound: short polylines add no edge and closed ones no reverse.
    m_edgeList.reserve(polylines.size() * (bidirectional ? 2 : 1));
    m_nextOutEdge.reserve(m_edgeList.capacity());
    m_adjacency.reserve(polylines.size() + 1);

    // The first point seen in a cell fixes the node's location. Later ones reuse the node without
    // moving it, so an edge's geometry may end slightly away from its node.
    auto nodeOf = [&](const RoutingPoint& point) {
        const SnapCell cell = snapCell(point, cellSize);
        const auto it = cellToNode.constFind(cell);
        if (it != cellToNode.cend())
            return it.value();
        const int id = createNode(point);
        cellToNode.insert(cell, id);
        return id;
    };

    for (qsizetype i = 0; i < polylines.size(); ++i) {
        const QList<RoutingPoint>& points = polylines.at(i);
        // Skipping leaves i in step, so later polylines still find their own attribute map.
        if (points.size() < 2)
            continue;
        const QMap<QString, QVariant> map
            = i < attributes.size() ? attributes.at(i) : QMap<QString, QVariant>();
        // The first point is looked up before the last, which fixes the numbering. In a new
        // bidirectional build, polylines A-B and B-C give nodes 0, 1, 2; edges 0 and 1 join A and
        // B, and edges 2 and 3 join B and C.
        const int u = nodeOf(points.first());
        const int v = nodeOf(points.last());

        RoutingEdge forward;
        forward.id = int(m_nextEdgeId++);
        forward.from = u;
        forward.to = v;
        forward.length = polylineLength(points, coordinates);
        forward.speed = kDefaultSpeed;
        forward.geometry = points;
        forward.attributes = map;
        // A null speed is no speed: it takes the default like a missing one,
        // while a value that does not read as a number still gives 0.
        const auto speed = map.constFind(kSpeedKey);
        if (speed != map.cend() && !speed->isNull())
            forward.speed = speed->toDouble();
        const auto roadName = map.constFind(kRoadNameKey);
        // Inserted after the map was copied, so it overrides a "name" the map already had.
        if (roadName != map.cend())
            forward.attributes.insert(kNameKey, roadName.value());

        const double length = forward.length;
        const double edgeSpeed = forward.speed;
        appendEdge(std::move(forward));

        // A polyline whose ends share a node becomes a single loop edge, whatever bidirectional
        // says.
        if (bidirectional && u != v) {
            RoutingEdge reverse;
            reverse.id = int(m_nextEdgeId++);
            reverse.from = v;
            reverse.to = u;
            reverse.length = length;
            reverse.speed = edgeSpeed;
            reverse.geometry.reserve(points.size());
            std::reverse_copy(points.cbegin(), points.cend(), std::back_inserter(reverse.geometry));
            // Takes the original map, not the forward edge's, so the reverse has a "name" only if
            // the input gave one.
            reverse.attributes = map;
            appendEdge(std::move(reverse));
        }
    }
}

// The key does not record the tolerance, so one keyToNode must serve a single graph and a single
// tolerance: "3_4" names different places at 1 and at 0.5.
int RoutingGraph::findOrCreateNode(
    const RoutingPoint& point, double tolerance, QHash<QString, int>& keyToNode)
{
    const QString key = snapKey(point, tolerance);
    const auto it = keyToNode.constFind(key);
    if (it != keyToNode.cend())
        return it.value();
    const int id = createNode(point);
    // A failed creation is not recorded, so the key is never bound to -1.
    if (id >= 0)
        keyToNode.insert(key, id);
    return id;
}

int RoutingGraph::createNode(const RoutingPoint& location)
{
    // The counter lies above every id given so far, so the insert below cannot replace an existing
    // node.
    const int id = assignId(-1, m_nextNodeId);
    if (id < 0)
        return -1;
    RoutingNode node;
    node.id = id;
    node.location = location;
    m_nodeById.insert(id, std::move(node));
    return id;
}

// Point (1.2, -0.1) with tolerance 0.5 gives quotients 2.4 and -0.2, hence "2_0".
QString RoutingGraph::snapKey(const RoutingPoint& point, double tolerance)
{
    const double cellSize = usableTolerance(tolerance);
    return QStringLiteral("%1_%2").arg(
        axisText(snapAxis(point.x, cellSize)), axisText(snapAxis(point.y, cellSize)));
}

double RoutingGraph::polylineLength(const QList<RoutingPoint>& points, RoutingCoordinates coordinates)
{
    double length = 0.0;
    // Each step pairs a point with the one before it: (0, 0), (3, 4), (3, 10) in the plane add 5
    // and 6 to give 11.
    for (qsizetype i = 1; i < points.size(); ++i)
        length += segmentLength(points.at(i - 1), points.at(i), coordinates);
    return length;
}

} // namespace Quillmere::Core::Routing
