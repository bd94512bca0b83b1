/*
 * Checks a road graph from the bottom up: the value types, id assignment, removal and lookup, the
 * snapping of coordinates to cells, and building a whole graph from polylines. Most tests fill a
 * fresh graph through small helpers and compare exact ids, because ids follow insertion order and
 * any change in that order shows up at once. Snapping is pinned first as text keys, then through
 * findOrCreateNode, and finally by comparing a built graph with one assembled key by key. The last
 * test runs the shortest-route search over the same roads read as longitude and latitude and as
 * plane coordinates.
 */
#include "core/routing/RoutingGraph.h"

#include "core/routing/RoutingDijkstra.h"
#include "support/WgsGeodesic.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>

namespace {

using Quillmere::Core::Routing::RoutingCoordinates;
using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Routing::RoutingDijkstra;
using Quillmere::Core::Routing::RoutingEdge;
using Quillmere::Core::Routing::RoutingGraph;
using Quillmere::Core::Routing::RoutingNode;
using Quillmere::Core::Routing::RoutingPoint;
using Quillmere::Core::Routing::RoutingTimeWindow;
using Attributes = QMap<QString, QVariant>;
using Polyline = QList<RoutingPoint>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets only the id and the location; the other fields keep their defaults, which the tests rely
// on.
RoutingNode nodeAt(int id, double x, double y)
{
    RoutingNode node;
    node.id = id;
    node.location = RoutingPoint { x, y };
    return node;
}

// Leaving out the id passes -1, which asks the graph to assign the next free one.
RoutingEdge edgeBetween(int from, int to, double length, int id = -1)
{
    RoutingEdge edge;
    edge.id = id;
    edge.from = from;
    edge.to = to;
    edge.length = length;
    return edge;
}

// Dereferences every pointer, so the list has to come from a graph that is still alive and
// unchanged since the call. The order is kept, which lets callers compare against an exact
// sequence.
QList<int> edgeIds(const QList<const RoutingEdge*>& edges)
{
    QList<int> ids;
    for (const RoutingEdge* edge : edges)
        ids.append(edge->id);
    return ids;
}

TEST(RoutingValueTypesTest, PointTimeWindowNodeAndEdgeOperations)
{
    const RoutingPoint a { 1, 2 };
    // The differences are 3 and 4, so the distance is 5.
    EXPECT_DOUBLE_EQ(a.distanceTo(RoutingPoint { 4, 6 }), 5.0);
    EXPECT_TRUE(RoutingPoint {}.isNull());
    // Negative zero compares equal to zero, so a sign left over from arithmetic does not make the
    // origin look like a real position.
    EXPECT_TRUE((RoutingPoint { -0.0, 0.0 }).isNull());
    EXPECT_FALSE(a.isNull());
    EXPECT_EQ(a, (RoutingPoint { 1, 2 }));
    // Equality is exact, with no tolerance; merging points that are merely close is the job of
    // snapping.
    EXPECT_NE(a, (RoutingPoint { 1, 2.0000001 }));
    const RoutingPoint nan { kNaN, 0 };
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);

    RoutingTimeWindow window;
    EXPECT_TRUE(window.isOpen());
    window.openTime = 10;
    window.closeTime = 20;
    EXPECT_FALSE(window.isOpen());
    EXPECT_TRUE(window.contains(10));
    // Both bounds belong to the window. NaN lies outside because no ordered comparison with it
    // holds.
    EXPECT_TRUE(window.contains(20));
    EXPECT_FALSE(window.contains(20.5));
    EXPECT_FALSE(window.contains(kNaN));

    RoutingNode node;
    EXPECT_FALSE(node.isDepot());
    // The flag may arrive as text or as a number. The later insert under the same key replaces
    // this value, so the node stops being a depot.
    node.attributes.insert(QStringLiteral("depot"), QStringLiteral("true"));
    EXPECT_TRUE(node.isDepot());
    node.attributes.insert(QStringLiteral("depot"), 0);
    EXPECT_FALSE(node.isDepot());

    // A speed of 36 km/h is 10 m/s, so 1000 m take 100 s.
    RoutingEdge edge = edgeBetween(0, 1, 1000);
    edge.speed = 36;
    EXPECT_DOUBLE_EQ(edge.travelTime(), 100.0);
    // Without a usable speed the time is 0, not the infinity a plain division would give.
    edge.speed = 0;
    EXPECT_EQ(edge.travelTime(), 0.0);
}

// Shows that an explicit id moves the counter only upwards: after 7 the next assigned id is 8, the
// explicit 3 leaves the counter alone, and the next assigned id is 9. Any negative id asks for
// assignment, not just -1.
TEST(RoutingGraphTest, AssignsIdsAboveEveryIdItWasGiven)
{
    RoutingGraph graph;
    EXPECT_EQ(graph.addNode(nodeAt(7, 0, 0)), 7);
    EXPECT_EQ(graph.addNode(nodeAt(-1, 1, 0)), 8);
    EXPECT_EQ(graph.addNode(nodeAt(3, 2, 0)), 3);
    EXPECT_EQ(graph.addNode(nodeAt(-5, 3, 0)), 9);
    ASSERT_NE(graph.findNode(8), nullptr);
    EXPECT_EQ(graph.findNode(8)->id, 8);

    EXPECT_EQ(graph.addEdge(edgeBetween(7, 8, 1, 4)), 4);
    // Edges count separately from nodes: the explicit 4 makes 5 the next edge id, although node
    // ids have already reached 9.
    EXPECT_EQ(graph.addEdge(edgeBetween(8, 7, 1)), 5);
    // A taken edge id is not refused: the second edge shares it.
    EXPECT_EQ(graph.addEdge(edgeBetween(7, 3, 1, 4)), 4);
    EXPECT_EQ(graph.edgeCount(), 3);
    // With two edges sharing id 4, the lookup returns the one added first, which leads to 8 and
    // not to 3.
    EXPECT_EQ(graph.findEdge(4)->to, 8);

    // Replacing a node keeps its edges.
    EXPECT_EQ(graph.addNode(nodeAt(7, 50, 50)), 7);
    EXPECT_EQ(graph.findNode(7)->location, (RoutingPoint { 50, 50 }));
    EXPECT_EQ(graph.outEdgeIds(7), (QList<int> { 4, 4 }));

    // Clearing also resets both counters, so numbering starts from 0 again.
    graph.clear();
    EXPECT_EQ(graph.nodeCount(), 0);
    EXPECT_EQ(graph.edgeCount(), 0);
    EXPECT_EQ(graph.addNode(nodeAt(-1, 0, 0)), 0);
    EXPECT_EQ(graph.addEdge(edgeBetween(0, 0, 1)), 0);
}

// Once INT_MAX is taken, the next id does not exist. The graph answers -1 and stores nothing,
// while explicit ids keep working.
TEST(RoutingGraphTest, IdOfIntMaxLeavesNoIdToAssignInsteadOfOverflowing)
{
    RoutingGraph graph;
    EXPECT_EQ(graph.addNode(nodeAt(INT_MAX, 0, 0)), INT_MAX);
    EXPECT_EQ(graph.addNode(nodeAt(-1, 1, 1)), -1);
    EXPECT_EQ(graph.nodeCount(), 1);
    EXPECT_EQ(graph.findNode(INT_MAX)->location, (RoutingPoint { 0, 0 }));
    QHash<QString, int> keys;
    EXPECT_EQ(graph.findOrCreateNode(RoutingPoint { 5, 5 }, 1, keys), -1);
    // The failed call leaves no key behind; a stored one would tie the cell to a node that does
    // not exist.
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_EQ(graph.nodeCount(), 1);

    EXPECT_EQ(graph.addEdge(edgeBetween(INT_MAX, INT_MAX, 1, INT_MAX)), INT_MAX);
    EXPECT_EQ(graph.addEdge(edgeBetween(INT_MAX, INT_MAX, 1)), -1);
    EXPECT_EQ(graph.edgeCount(), 1);
}

// Removing node 1 takes edges 0, 1 and 2 with it, since each starts or ends there. The survivors
// 3, 4 and 5 keep their ids and relative order, so position and id no longer agree afterwards.
TEST(RoutingGraphTest, RemovalsDropConnectedEdgesAndKeepTheRestInOrder)
{
    RoutingGraph graph;
    for (int i = 0; i < 4; ++i)
        graph.addNode(nodeAt(i, i, 0));
    graph.addEdge(edgeBetween(0, 1, 1)); // 0
    graph.addEdge(edgeBetween(1, 2, 2)); // 1
    graph.addEdge(edgeBetween(2, 1, 3)); // 2
    graph.addEdge(edgeBetween(0, 3, 4)); // 3
    graph.addEdge(edgeBetween(3, 0, 5)); // 4
    graph.addEdge(edgeBetween(0, 2, 6)); // 5

    // This copy has to stay independent of the changes below; the last checks return to it.
    const RoutingGraph untouched = graph;
    // Unknown ids are reported with false and change nothing.
    EXPECT_FALSE(graph.removeNode(42));
    EXPECT_EQ(graph.edgeCount(), untouched.edgeCount());
    EXPECT_FALSE(graph.removeEdge(42));

    ASSERT_TRUE(graph.removeNode(1));
    EXPECT_EQ(graph.findNode(1), nullptr);
    QList<int> remaining;
    for (const RoutingEdge& edge : graph.edges())
        remaining.append(edge.id);
    EXPECT_EQ(remaining, (QList<int> { 3, 4, 5 }));
    EXPECT_EQ(edgeIds(graph.outEdges(0)), (QList<int> { 3, 5 }));
    // The only edge leaving node 2 led to the removed node, so the node remains with an empty
    // list.
    EXPECT_EQ(graph.outEdges(2), QList<const RoutingEdge*> {});
    // Edge 5 has moved from the sixth place to the third, so finding it by id shows that the
    // lookup followed the shift.
    ASSERT_NE(graph.findEdge(5), nullptr);
    EXPECT_EQ(graph.findEdge(5)->length, 6);

    ASSERT_TRUE(graph.removeEdge(3));
    EXPECT_EQ(edgeIds(graph.outEdges(0)), (QList<int> { 5 }));
    // Lookup by end points respects direction: 0 to 3 is gone while 3 to 0 is still there.
    EXPECT_EQ(graph.findEdge(0, 3), nullptr);
    EXPECT_EQ(graph.findEdge(3, 0)->id, 4);
    // Counters never go down.
    EXPECT_EQ(graph.addEdge(edgeBetween(2, 0, 1)), 6);
    EXPECT_EQ(graph.addNode(nodeAt(-1, 9, 9)), 4);
    // The copy taken before was not touched.
    EXPECT_EQ(untouched.edgeCount(), 6);
    EXPECT_NE(untouched.findNode(1), nullptr);
}

TEST(RoutingGraphTest, LookupsDistancesAndBoundingBox)
{
    RoutingGraph graph;
    RoutingPoint min { 9, 9 };
    RoutingPoint max { 9, 9 };
    // An empty graph has no box, so the call returns false and also resets both outputs to the
    // origin, overwriting the 9s.
    EXPECT_FALSE(graph.boundingBox(min, max));
    EXPECT_TRUE(min.isNull() && max.isNull());

    graph.addNode(nodeAt(0, -1, 5));
    graph.addNode(nodeAt(1, 3, -2));
    graph.addNode(nodeAt(2, 0, 0));
    graph.addEdge(edgeBetween(0, 1, 10));
    graph.addEdge(edgeBetween(0, 1, 5));
    graph.addEdge(edgeBetween(0, 2, 1));
    graph.addEdge(edgeBetween(1, 0, 7));

    // Of parallel edges the first added wins, not the shortest: the distance from 0 to 1 is 10
    // although the second edge has length 5.
    EXPECT_EQ(graph.findEdge(0, 1)->id, 0);
    EXPECT_EQ(graph.edgeDistance(0, 1), 10);
    EXPECT_EQ(graph.edgeDistance(1, 0), 7);
    // -1 stands for "no such edge". The edge from 0 to 2 does not count in the other direction.
    EXPECT_EQ(graph.edgeDistance(2, 0), -1);
    // Node 1 appears twice because two edges lead to it; callers that need distinct neighbours
    // have to remove repeats themselves.
    EXPECT_EQ(graph.neighbors(0), (QList<int> { 1, 1, 2 }));
    EXPECT_EQ(graph.outEdgeIds(0), (QList<int> { 0, 1, 2 }));
    EXPECT_TRUE(graph.neighbors(42).isEmpty());
    // From (3, -2) to (0, 0) the squares are 9 and 4, hence the root of 13.
    EXPECT_DOUBLE_EQ(graph.straightDistance(1, 2), std::sqrt(13.0));
    EXPECT_EQ(graph.straightDistance(1, 42), -1);

    ASSERT_TRUE(graph.boundingBox(min, max));
    // Each corner is put together per axis: -1 comes from node 0 and -2 from node 1, so no node
    // needs to sit on the corner.
    EXPECT_EQ(min, (RoutingPoint { -1, -2 }));
    EXPECT_EQ(max, (RoutingPoint { 3, 5 }));

    // The pointer from the non-const lookup refers to the stored node, so a write through it shows
    // in later lookups.
    RoutingNode* node = graph.findNode(2);
    ASSERT_NE(node, nullptr);
    node->label = QStringLiteral("depot");
    EXPECT_EQ(std::as_const(graph).findNode(2)->label, QStringLiteral("depot"));
}

// One snapping example: a point, the cell size and the expected key, written as column,
// underscore, row.
struct SnapKeyCase
{
    double x;
    double y;
    double tolerance;
    const char* key;
};

class RoutingSnapKeyTest : public testing::TestWithParam<SnapKeyCase>
{
};

// Each coordinate is divided by the tolerance and rounded, with halves going away from zero: 25 /
// 10 = 2.5 gives 3, and -2.5 gives -3. A small negative such as -0.3 gives "0", not "-0", so both
// sides of zero share one cell.
TEST_P(RoutingSnapKeyTest, RoundsHalvesAwayFromZero)
{
    const SnapKeyCase& c = GetParam();
    EXPECT_EQ(RoutingGraph::snapKey(RoutingPoint { c.x, c.y }, c.tolerance), QString::fromLatin1(c.key));
}

// Each axis chooses its form by itself, so a key can mix both: with 1e-9, 1.5 becomes cell
// 1500000000, while 1e12 would need cell 1e21, above the 64-bit limit of about 9.2e18, and is
// written as "=" and the coordinate.
INSTANTIATE_TEST_SUITE_P(Keys, RoutingSnapKeyTest,
    testing::Values(SnapKeyCase { 0.4, 0, 1, "0_0" }, SnapKeyCase { 0.6, 0, 1, "1_0" },
        SnapKeyCase { 0.5, 1.4, 1, "1_1" }, SnapKeyCase { -0.5, 2.5, 1, "-1_3" },
        SnapKeyCase { -0.3, -0.2, 1, "0_0" }, SnapKeyCase { 25, -25, 10, "3_-3" },
        // Tolerances that are not positive finite numbers snap with 1e-9.
        SnapKeyCase { 3e-9, 0, 0, "3_0" }, SnapKeyCase { 3e-9, 0, -1, "3_0" },
        SnapKeyCase { 3e-9, 0, kNaN, "3_0" }, SnapKeyCase { 3e-9, 0, kInf, "3_0" },
        SnapKeyCase {
            4611686018427387904.0, -4611686018427387904.0, 1, "4611686018427387904_-4611686018427387904" },
        // Beyond the 64-bit range the coordinate names its own cell.
        SnapKeyCase { 1e12, 0, 1e-9, "=1e+12_0" }, SnapKeyCase { 1.5, -1e300, 1e-9, "1500000000_=-1e+300" },
        SnapKeyCase { kNaN, kInf, 1, "=nan_=inf" }, SnapKeyCase { 1, 1e10, 1e-300, "=1_=1e+10" }));

// Takes a large value and the very next double. Their keys have to differ, so the text must carry
// enough digits to tell neighbouring doubles apart; rounding it shorter would merge them.
TEST(RoutingGraphTest, LargeQuotientsKeepDistinctPointsApart)
{
    for (const double x : { 1e12, -3e15, 1e300 }) {
        const double next = std::nextafter(x, kInf);
        EXPECT_NE(RoutingGraph::snapKey(RoutingPoint { x, 0 }, 1e-9),
            RoutingGraph::snapKey(RoutingPoint { next, 0 }, 1e-9))
            << x;
    }
}

TEST(RoutingGraphTest, FindOrCreateNodeSharesTheNodeOfACell)
{
    RoutingGraph graph;
    QHash<QString, int> keys;
    EXPECT_EQ(graph.findOrCreateNode(RoutingPoint { 0.5, 0 }, 1, keys), 0);
    EXPECT_EQ(graph.findOrCreateNode(RoutingPoint { 1.4, 0 }, 1, keys), 0);
    EXPECT_EQ(graph.findOrCreateNode(RoutingPoint { 0.4, 0 }, 1, keys), 1);
    EXPECT_EQ(keys.value(QStringLiteral("1_0")), 0);
    EXPECT_EQ(keys.value(QStringLiteral("0_0")), 1);
    // The node sits where its cell was first met.
    const RoutingNode* node = graph.findNode(0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->location, (RoutingPoint { 0.5, 0 }));
    EXPECT_TRUE(node->label.isEmpty());
    EXPECT_TRUE(node->attributes.isEmpty());
    EXPECT_EQ(node->reservedValue1, 0);
    EXPECT_TRUE(node->timeWindow.isOpen());
}

// Polylines with fewer than two points create neither nodes nor edges, yet still use up their
// place in the attribute list: the fourth line takes "Fourth", not "Skipped". Only end points
// become nodes, so (3, 4) survives just in the geometry, and the fourth line starts at the node
// where the first ended.
TEST(RoutingGraphTest, BuildSkipsShortPolylinesAndAlignsAttributesByPosition)
{
    const QList<Polyline> polylines { { { 0, 0 }, { 3, 4 }, { 3, 10 } }, { { 5, 5 } }, {},
        { { 3, 10 }, { 20, 10 } } };
    const QList<Attributes> attributes { { { "AD", "First" } }, { { "AD", "Skipped" } },
        { { "AD", "Empty" } }, { { "AD", "Fourth" }, { "SPEED", 80 } } };
    RoutingGraph graph;
    graph.buildFromPolylines(polylines, attributes, 0.5, true);

    ASSERT_EQ(graph.nodeCount(), 3);
    EXPECT_EQ(graph.findNode(0)->location, (RoutingPoint { 0, 0 }));
    EXPECT_EQ(graph.findNode(1)->location, (RoutingPoint { 3, 10 }));
    EXPECT_EQ(graph.findNode(2)->location, (RoutingPoint { 20, 10 }));

    ASSERT_EQ(graph.edgeCount(), 4);
    const QList<RoutingEdge>& edges = graph.edges();
    // The reverse edge directly follows its forward edge, so the two usable lines yield ids 0 and
    // 1, then 2 and 3.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(edges.at(i).id, i);
    EXPECT_EQ(edges.at(0).from, 0);
    EXPECT_EQ(edges.at(0).to, 1);
    EXPECT_EQ(edges.at(1).from, 1);
    EXPECT_EQ(edges.at(1).to, 0);
    // The segments measure 5 and 6.
    EXPECT_DOUBLE_EQ(edges.at(0).length, 11.0);
    EXPECT_EQ(edges.at(1).length, edges.at(0).length);
    EXPECT_EQ(edges.at(0).geometry, polylines.at(0));
    EXPECT_EQ(edges.at(1).geometry, (Polyline { { 3, 10 }, { 3, 4 }, { 0, 0 } }));
    EXPECT_EQ(edges.at(0).attributes.value("name").toString(), "First");
    EXPECT_EQ(edges.at(0).attributes.value("AD").toString(), "First");
    // The reverse edge carries the source attributes but not the derived "name".
    EXPECT_FALSE(edges.at(1).attributes.contains("name"));
    EXPECT_EQ(edges.at(1).attributes.value("AD").toString(), "First");
    EXPECT_EQ(edges.at(2).attributes.value("name").toString(), "Fourth");
    EXPECT_EQ(edges.at(2).speed, 80);
    EXPECT_EQ(edges.at(3).speed, 80);
    // The first line has no SPEED attribute and falls back to 50.
    EXPECT_EQ(edges.at(0).speed, 50);

    // A second build replaces the first and numbers from 0 again.
    graph.buildFromPolylines({ { { 100, 100 }, { 101, 100 } } }, {}, 0.5, false);
    EXPECT_EQ(graph.nodeCount(), 2);
    EXPECT_EQ(graph.edgeCount(), 1);
    EXPECT_EQ(graph.edges().first().id, 0);
    EXPECT_NE(graph.findNode(0), nullptr);
    EXPECT_EQ(graph.findNode(0)->location, (RoutingPoint { 100, 100 }));
}

// The last point (0.2, 0.1) rounds to the cell of (0, 0), so both ends are node 0. No reverse edge
// is added even though the build asks for both directions.
TEST(RoutingGraphTest, BuildGivesALoopOneNodeAndNoReverseEdge)
{
    RoutingGraph graph;
    graph.buildFromPolylines({ { { 0, 0 }, { 5, 5 }, { 0.2, 0.1 } } }, {}, 1, true);
    EXPECT_EQ(graph.nodeCount(), 1);
    ASSERT_EQ(graph.edgeCount(), 1);
    EXPECT_EQ(graph.edges().first().from, 0);
    EXPECT_EQ(graph.edges().first().to, 0);
}

// With the fallback of 1e-9, 1 + 4e-10 rounds back to the cell of 1 and reuses node 1, while 1 +
// 6e-10 falls into the next cell and becomes node 3. Counting 0, 1, 2, the split point and 3 gives
// five nodes.
TEST(RoutingGraphTest, BuildWithoutUsableToleranceSnapsWithTheFallback)
{
    for (const double tolerance : { 0.0, -1.0, kNaN, kInf }) {
        RoutingGraph graph;
        graph.buildFromPolylines(
            { { { 0, 0 }, { 1, 0 } }, { { 1 + 4e-10, 0 }, { 2, 0 } }, { { 1 + 6e-10, 0 }, { 3, 0 } } }, {},
            tolerance, false);
        EXPECT_EQ(graph.nodeCount(), 5) << tolerance;
        EXPECT_EQ(graph.edges().at(1).from, 1) << tolerance;
        EXPECT_EQ(graph.edges().at(2).from, 3) << tolerance;
    }
}

// One build input with its expected speed; the name appears in failure messages to tell the cases
// apart.
struct SpeedCase
{
    const char* name;
    QList<Attributes> attributes;
    double speed;
};

// A missing key, a missing attribute entry and a null value all count as "not given" and yield 50.
// Text that is present but not numeric yields 0 instead, so the two situations stay
// distinguishable.
TEST(RoutingGraphTest, SpeedComesFromTheSpeedAttribute)
{
    const QList<SpeedCase> cases {
        { "number", { { { "SPEED", 80 } } }, 80 },
        { "numeric text", { { { "SPEED", "65.5" } } }, 65.5 },
        { "text that is not a number", { { { "SPEED", "fast" } } }, 0 },
        { "no key", { { { "AD", "Main" } } }, 50 },
        { "attribute list too short", {}, 50 },
        { "null value", { { { "SPEED", QVariant() } } }, 50 },
        { "typed null value", { { { "SPEED", QVariant(QMetaType::fromType<double>()) } } }, 50 },
    };
    for (const SpeedCase& c : cases) {
        RoutingGraph graph;
        graph.buildFromPolylines({ { { 0, 0 }, { 1, 0 } } }, c.attributes, 0.1, true);
        ASSERT_EQ(graph.edgeCount(), 2) << c.name;
        EXPECT_EQ(graph.edges().at(0).speed, c.speed) << c.name;
        EXPECT_EQ(graph.edges().at(1).speed, c.speed) << c.name;
    }
}

// The build keys its cells without text; it must join and separate end points
// exactly as findOrCreateNode with text keys does.
TEST(RoutingGraphTest, BuildSnapsLikeTextKeys)
{
    // The fixed seed repeats the same points on every run, so a failing index can be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> cell(-6, 6);
    std::uniform_int_distribution<int> offset(0, 6);
    // Offsets on and around the rounding boundaries of the cells.
    const double offsets[] = { 0.0, 0.5, -0.5, 0.4999999999, -0.4999999999, 0.25, -0.0 };
    // A power of two, so multiplying by it here and dividing by it while snapping loses no bits;
    // the offsets stay exactly on the rounding boundaries.
    const double tolerance = 0.5;
    QList<Polyline> polylines;
    // The 800 end points fall on at most 15 by 15 cells, so many of them must share a node.
    for (int i = 0; i < 400; ++i) {
        Polyline line;
        for (int end = 0; end < 2; ++end) {
            line.append(RoutingPoint { (cell(random) + offsets[offset(random)]) * tolerance,
                (cell(random) + offsets[offset(random)]) * tolerance });
        }
        polylines.append(line);
    }
    // Beyond the 64-bit range neighbouring doubles get cells of their own, a
    // coordinate that equals another point's cell number does not share its
    // cell, and all NaNs share one.
    polylines.append(Polyline { { 1e19, -1e19 }, { std::nextafter(1e19, kInf), -1e19 } });
    // 2.5e18 / 0.5 is cell 5e18, which still fits 64 bits. 5e18 / 0.5 = 1e19 does not, so that
    // point is named by its coordinate, the same number 5e18. The two must stay apart.
    polylines.append(Polyline { { 2.5e18, 0 }, { 5e18, 0 } });
    polylines.append(Polyline { { kNaN, 0 }, { -kNaN, 0 } });

    RoutingGraph built;
    built.buildFromPolylines(polylines, {}, tolerance, false);
    RoutingGraph reference;
    QHash<QString, int> keys;
    // First point before last, line by line: node ids depend on the order in which cells are met,
    // and the comparison below expects identical ids.
    for (const Polyline& line : polylines) {
        const int u = reference.findOrCreateNode(line.first(), tolerance, keys);
        const int v = reference.findOrCreateNode(line.last(), tolerance, keys);
        // The length is left at 0 because only the end points are compared.
        reference.addEdge(edgeBetween(u, v, 0));
    }
    ASSERT_EQ(built.nodeCount(), reference.nodeCount());
    ASSERT_EQ(built.edgeCount(), reference.edgeCount());
    for (int i = 0; i < built.edgeCount(); ++i) {
        EXPECT_EQ(built.edges().at(i).from, reference.edges().at(i).from) << i;
        EXPECT_EQ(built.edges().at(i).to, reference.edges().at(i).to) << i;
    }
    // The last three edges are the special lines appended above. They are checked directly as
    // well, since agreement alone would also hold if both ways of snapping were wrong alike.
    const qsizetype n = built.edges().size();
    EXPECT_NE(built.edges().at(n - 3).from, built.edges().at(n - 3).to);
    EXPECT_NE(built.edges().at(n - 2).from, built.edges().at(n - 2).to);
    EXPECT_EQ(built.edges().at(n - 1).from, built.edges().at(n - 1).to);
}

// Fewer than two points have no segment and measure 0 in either reading. The three-point line adds
// 5 and 4.
TEST(RoutingGraphTest, PolylineLength)
{
    EXPECT_EQ(RoutingGraph::polylineLength({}), 0);
    EXPECT_EQ(RoutingGraph::polylineLength({ { 1, 1 } }), 0);
    EXPECT_DOUBLE_EQ(RoutingGraph::polylineLength({ { 0, 0 }, { 3, 4 }, { 3, 0 } }), 9.0);
    EXPECT_EQ(RoutingGraph::polylineLength({ { 1, 1 } }, RoutingCoordinates::Geographic), 0);
}

// Longitude and latitude: edge lengths, the straight distance between nodes
// and the routes found by them are metres on the ground, within 1 % of the
// WGS 84 geodesics, where the plane measures degrees. Roads at 60° N, where
// a degree of longitude is half a degree of latitude on the ground: from
// (15, 60) to (15.01, 60.01) the way round by the east (0.03° of which 0.02°
// east-west) is shorter on the ground than the way by the north (0.026° of
// which 0.01° east-west), the opposite of their lengths in degrees.
TEST(RoutingGraphTest, GeographicBuildMeasuresMetresOnTheGround)
{
    // The first two roads form the northern way and the last two the eastern way; both join (15,
    // 60) to (15.01, 60.01).
    const QList<Polyline> roads {
        { { 15, 60 }, { 15, 60.013 }, { 15.01, 60.013 } },
        { { 15.01, 60.013 }, { 15.01, 60.01 } },
        { { 15, 60 }, { 15.015, 60 }, { 15.015, 60.01 } },
        { { 15.015, 60.01 }, { 15.01, 60.01 } },
    };
    const Quillmere::Tests::WgsGeodesic geodesic;
    // Measures a line with the separate geodesic helper, giving a reference that does not depend
    // on the graph's own formula. x is passed as longitude and y as latitude.
    auto onTheGround = [&geodesic](const Polyline& line) {
        std::vector<Quillmere::Tests::LonLat> points;
        for (const RoutingPoint& point : line)
            points.push_back({ point.x, point.y });
        return geodesic.lineLength(points);
    };

    RoutingGraph graph;
    graph.buildFromPolylines(roads, {}, 1e-6, true, RoutingCoordinates::Geographic);
    EXPECT_EQ(graph.coordinates(), RoutingCoordinates::Geographic);
    ASSERT_EQ(graph.edgeCount(), 8);
    for (const RoutingEdge& edge : graph.edges()) {
        SCOPED_TRACE(edge.id);
        // Comparing the ratio with 1 makes the 0.01 a relative limit, whatever the length of the
        // road.
        EXPECT_NEAR(edge.length / onTheGround(edge.geometry), 1.0, 0.01);
        // Exact equality is intended: the stored length has to match the public length function,
        // for reversed geometry too.
        EXPECT_EQ(edge.length, RoutingGraph::polylineLength(edge.geometry, RoutingCoordinates::Geographic));
    }
    // Nodes 0 (15, 60) and 1 (15.01, 60.013), 1.2 km apart.
    EXPECT_NEAR(graph.straightDistance(0, 1) / onTheGround({ { 15, 60 }, { 15.01, 60.013 } }), 1.0, 0.01);

    const int from = 0;
    // Edge 2 is the forward edge of the second road, as each road adds two edges, so its end is
    // the node at (15.01, 60.01).
    const int to = graph.edges().at(2).to;
    const auto route = RoutingDijkstra::shortestRoute(graph, from, to, RoutingCostMetric::Distance, 50);
    ASSERT_TRUE(route.found);
    // This point lies only on the eastern way. Expressed in degrees of latitude, that way is about
    // 0.01 + 0.02 / 2 = 0.020 and the northern one 0.016 + 0.01 / 2 = 0.021.
    EXPECT_TRUE(route.geometry.contains(RoutingPoint { 15.015, 60 }));
    // Joining the two lists repeats (15.015, 60.01), which adds a segment of length zero and
    // leaves the sum unchanged.
    EXPECT_NEAR(route.distance / onTheGround(roads[2] + roads[3]), 1.0, 0.01);
    // Dividing by 3.6 turns 50 km/h into metres per second, so metres give seconds.
    EXPECT_NEAR(route.time, route.distance / (50 / 3.6), 1e-9 * route.time);

    // The same roads in the plane: degrees, and the other way round.
    RoutingGraph plane;
    plane.buildFromPolylines(roads, {}, 1e-6, true);
    EXPECT_EQ(plane.coordinates(), RoutingCoordinates::Planar);
    EXPECT_NEAR(plane.edges().at(0).length, 0.023, 1e-12);
    EXPECT_NEAR(plane.straightDistance(0, 1), std::hypot(0.01, 0.013), 1e-12);
    // The node ids from the first graph still apply, because the same roads with the same
    // tolerance are numbered in the same order.
    const auto inDegrees = RoutingDijkstra::shortestRoute(plane, from, to, RoutingCostMetric::Distance, 50);
    EXPECT_TRUE(inDegrees.geometry.contains(RoutingPoint { 15, 60.013 }));

    // Clearing forgets how the graph read its points.
    graph.clear();
    EXPECT_EQ(graph.coordinates(), RoutingCoordinates::Planar);
}

} // namespace
