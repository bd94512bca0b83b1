/*
 * Pins down how the topology engine finds, extends and cuts polylines against a list of other
 * polylines. One test looks up an arc by its vertices, while two parameterized suites run tables
 * of rows through ArcMakeConnected and ArcSplitOnCross. Each row gives an arc, a network and the
 * parts expected back, and the suites also check that the id and attributes survive. Networks
 * reach the engine as lists of pointers, so the polylines have to outlive the call.
 */
#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Tests::Topology;
using Quillmere::Core::Topology::GisTopology;

using Network = std::vector<GisShapePolyline>;

// Turns the line into plain coordinate lists, one per part, so that the order of parts and of
// vertices both count in a comparison.
std::vector<Coordinates> partsOf(const GisShapePolyline& line)
{
    std::vector<Coordinates> result;
    for (const GisShapePart& p : line.parts())
        result.push_back(coordinatesOf(p));
    return result;
}

// The network as the engine takes it; nullIndexes get null entries in front.
GisTopology::ArcList listOf(const Network& network, int leadingNulls = 0)
{
    GisTopology::ArcList list;
    for (int i = 0; i < leadingNulls; ++i)
        list.append(nullptr);
    // The list takes the addresses of the network's own elements. The network must therefore stay
    // alive and unresized while the list is in use.
    for (const GisShapePolyline& line : network)
        list.append(&line);
    return list;
}

// The id 23 and the road "B7" are the values both suites look for on the result; change them
// together.
GisShapePolyline arcWithIdentity(std::initializer_list<Coordinates> parts)
{
    GisShapePolyline arc = polyline(parts);
    arc.setId(23);
    arc.attributes().insert("road", "B7");
    return arc;
}

TEST(GisTopologyArcs, ArcFindComparesVerticesInOrderAndSkipsNulls)
{
    GisTopology engine;
    const GisShapePolyline arc = polyline({ { { 0, 0 }, { 5, 0 }, { 5, 5 } } });
    // Index 0 is the arc reversed, 1 lacks its last vertex, 2 has the middle vertex 0.3 off and 3
    // is identical. At 1e-9 only index 3 matches; at 0.5 index 2 is close enough and comes first.
    const Network network = { polyline({ { { 5, 5 }, { 5, 0 }, { 0, 0 } } }),
        polyline({ { { 0, 0 }, { 5, 0 } } }), polyline({ { { 0, 0 }, { 5, 0.3 }, { 5, 5 } } }),
        polyline({ { { 0, 0 }, { 5, 0 }, { 5, 5 } } }) };
    const struct
    {
        const char* name;
        GisTopology::ArcList list;
        double tolerance;
        // Position in the list with null entries counted, or -1 when nothing matches.
        int index;
    } rows[] = {
        { "SameArcBehindNulls", GisTopology::ArcList { nullptr, nullptr, &network[3] }, 1e-9, 2 },
        { "ReversedDoesNotMatch", GisTopology::ArcList { &network[0], &network[1] }, 1e-9, -1 },
        { "FirstMatchWins", listOf(network), 1e-9, 3 },
        { "WithinTolerance", listOf(network), 0.5, 2 },
        { "EmptyList", GisTopology::ArcList(), 1e-9, -1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The engine is shared by the rows, so each one sets its own tolerance rather than inherit
        // the last.
        engine.SetTolerance(row.tolerance);
        // 99 is no row's answer, so the check below also proves that a failed search writes -1.
        int index = 99;
        EXPECT_EQ(engine.ArcFind(arc, row.list, index), row.index >= 0);
        EXPECT_EQ(index, row.index);
    }
}

// Serves both suites. The name becomes part of the test's name, so it must be unique within its
// table and made of letters, digits or underscores.
struct ArcRow
{
    const char* name;
    GisShapePolyline arc;
    Network network;
    // The parts of the result in order; coordinates are compared without a tolerance.
    std::vector<Coordinates> expected;
};

// Failures name the row rather than dump its bytes.
void PrintTo(const ArcRow& row, std::ostream* os)
{
    *os << row.name;
}

class ArcMakeConnected : public testing::TestWithParam<ArcRow>
{
};

TEST_P(ArcMakeConnected, ExtendsTheArcAtItsEnds)
{
    const ArcRow& row = GetParam();
    // The leading null puts skipping of null entries into each row, even the one with an empty
    // network.
    const auto result = GisTopology().ArcMakeConnected(row.arc, listOf(row.network, 1));
    EXPECT_EQ(partsOf(*result), row.expected);
    EXPECT_EQ(result->id(), 23);
    EXPECT_EQ(result->attributes().value("road").toString(), "B7");
}

// Has to stand above the table: objects in one source file are initialized in order of definition,
// and the rows copy this one.
const Coordinates kArc = { { 0, 0 }, { 5, 0 } };

// The list is walked once. In ChainOutOfOrderStopsEarly the piece from 10 to 15 comes up while the
// arc still ends at 5, and is not tried again after the next piece extends the arc to 10. In
// TheArcItselfIsJoinedBackOntoIt both ends could join; the result 0, 5, 0 shows the arc's end
// being matched before its start, with the listed part reversed.
const ArcRow connectRows[] = {
    { "EndToStart", arcWithIdentity({ kArc }), { polyline({ { { 5, 0 }, { 10, 0 } } }) },
        { { { 0, 0 }, { 5, 0 }, { 10, 0 } } } },
    { "EndToEnd", arcWithIdentity({ kArc }), { polyline({ { { 10, 0 }, { 5, 0 } } }) },
        { { { 0, 0 }, { 5, 0 }, { 10, 0 } } } },
    { "StartToEnd", arcWithIdentity({ kArc }), { polyline({ { { -5, 0 }, { 0, 0 } } }) },
        { { { -5, 0 }, { 0, 0 }, { 5, 0 } } } },
    { "StartToStart", arcWithIdentity({ kArc }), { polyline({ { { 0, 0 }, { -5, 0 } } }) },
        { { { -5, 0 }, { 0, 0 }, { 5, 0 } } } },
    { "LongerPartsJoinWholly", arcWithIdentity({ kArc }),
        { polyline({ { { 0, 0 }, { -1, 1 }, { -2, 0 } } }), polyline({ { { 7, 7 }, { 6, 6 }, { 5, 0 } } }) },
        { { { -2, 0 }, { -1, 1 }, { 0, 0 }, { 5, 0 }, { 6, 6 }, { 7, 7 } } } },
    { "ChainInOrderGrowsStepByStep", arcWithIdentity({ kArc }),
        { polyline({ { { 5, 0 }, { 10, 0 } } }), polyline({ { { 10, 0 }, { 15, 0 } } }) },
        { { { 0, 0 }, { 5, 0 }, { 10, 0 }, { 15, 0 } } } },
    { "ChainOutOfOrderStopsEarly", arcWithIdentity({ kArc }),
        { polyline({ { { 10, 0 }, { 15, 0 } } }), polyline({ { { 5, 0 }, { 10, 0 } } }) },
        { { { 0, 0 }, { 5, 0 }, { 10, 0 } } } },
    { "DisconnectedArcIsIgnored", arcWithIdentity({ kArc }), { polyline({ { { 7, 7 }, { 8, 8 } } }) },
        { kArc } },
    { "PartJoinsTheFirstArcPartItMeetsOnly", arcWithIdentity({ kArc, { { 5, 0 }, { 5, 5 } } }),
        { polyline({ { { 5, 0 }, { 10, 0 } } }) },
        { { { 0, 0 }, { 5, 0 }, { 10, 0 } }, { { 5, 0 }, { 5, 5 } } } },
    { "EveryPartOfAListedLineIsTried", arcWithIdentity({ kArc }),
        { polyline({ { { 5, 0 }, { 10, 0 } }, { { 9, 9 } }, { { -5, 0 }, { 0, 0 } } }) },
        { { { -5, 0 }, { 0, 0 }, { 5, 0 }, { 10, 0 } } } },
    { "OnePointArcPartIsKeptButNeverJoined", arcWithIdentity({ { { 9, 9 } }, kArc }),
        { polyline({ { { 9, 9 }, { 10, 10 } } }) }, { { { 9, 9 } }, kArc } },
    { "TheArcItselfIsJoinedBackOntoIt", arcWithIdentity({ kArc }), { polyline({ kArc }) },
        { { { 0, 0 }, { 5, 0 }, { 0, 0 } } } },
    { "EmptyNetwork", arcWithIdentity({ kArc }), {}, { kArc } },
};

// The generator replaces the default numeric suffix with the row's name, so a single row can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(GisTopologyArcs, ArcMakeConnected, testing::ValuesIn(connectRows),
    [](const testing::TestParamInfo<ArcRow>& info) { return std::string(info.param.name); });

// A fixture type of its own keeps the tables apart, since a TEST_P runs for all rows instantiated
// on its fixture.
class ArcSplitOnCross : public testing::TestWithParam<ArcRow>
{
};

TEST_P(ArcSplitOnCross, CutsEachSegmentAtItsFirstProperCrossing)
{
    const ArcRow& row = GetParam();
    // As above, one null entry precedes the network.
    const auto result = GisTopology().ArcSplitOnCross(row.arc, listOf(row.network, 1));
    EXPECT_EQ(partsOf(*result), row.expected);
    EXPECT_EQ(result->id(), 23);
    EXPECT_EQ(result->attributes().value("road").toString(), "B7");
}

// A single segment, so a row using it alone expects one cut at most.
const Coordinates kLong = { { 0, 0 }, { 10, 0 } };

// A segment is cut once, by the first listed part that properly crosses it: with crossings at 7
// and then 3 in the list, the cut is at 7 and 3 goes unused. EachSegmentCutOnce cuts the two
// segments at (5, 0) and (10, 5), and the middle piece keeps the corner (10, 0). Arc parts with
// fewer than two points vanish here, whereas ArcMakeConnected keeps a one-point part.
const ArcRow splitRows[] = {
    { "Crossing", arcWithIdentity({ kLong }), { polyline({ { { 5, -5 }, { 5, 5 } } }) },
        { { { 0, 0 }, { 5, 0 } }, { { 5, 0 }, { 10, 0 } } } },
    { "TouchAtTheEndDoesNotCut", arcWithIdentity({ kLong }), { polyline({ { { 10, 0 }, { 10, 5 } } }) },
        { kLong } },
    { "TouchOfAVertexOnTheArcDoesNotCut", arcWithIdentity({ kLong }),
        { polyline({ { { 5, 5 }, { 5, 0 } } }) }, { kLong } },
    { "SecondCrossingOfTheSameSegmentIsNotUsed", arcWithIdentity({ kLong }),
        { polyline({ { { 3, -1 }, { 3, 1 } } }), polyline({ { { 7, -1 }, { 7, 1 } } }) },
        { { { 0, 0 }, { 3, 0 } }, { { 3, 0 }, { 10, 0 } } } },
    { "ListOrderDecidesNotPosition", arcWithIdentity({ kLong }),
        { polyline({ { { 7, -1 }, { 7, 1 } } }), polyline({ { { 3, -1 }, { 3, 1 } } }) },
        { { { 0, 0 }, { 7, 0 } }, { { 7, 0 }, { 10, 0 } } } },
    { "EachSegmentCutOnce", arcWithIdentity({ { { 0, 0 }, { 10, 0 }, { 10, 10 } } }),
        { polyline({ { { 5, -5 }, { 5, 5 } }, { { 5, 5 }, { 15, 5 } } }) },
        { { { 0, 0 }, { 5, 0 } }, { { 5, 0 }, { 10, 0 }, { 10, 5 } }, { { 10, 5 }, { 10, 10 } } } },
    { "ShortArcPartsAreLeftOut", arcWithIdentity({ { { 1, 1 } }, {}, kLong }), {}, { kLong } },
    { "OnePointListPartsAreSkipped", arcWithIdentity({ kLong }),
        { polyline({ { { 5, 0 } }, { { 2, -1 }, { 2, 1 } } }) },
        { { { 0, 0 }, { 2, 0 } }, { { 2, 0 }, { 10, 0 } } } },
};

INSTANTIATE_TEST_SUITE_P(GisTopologyArcs, ArcSplitOnCross, testing::ValuesIn(splitRows),
    [](const testing::TestParamInfo<ArcRow>& info) { return std::string(info.param.name); });

} // namespace
