// Routing graphs built from line datasets written through GDAL, against
// RoutingGraph::buildFromPolylines on the same polylines with the speeds and
// names the dataset's fields stand for: speeds and names by field options,
// null and missing fields, parts and skipped geometry, progress, errors, and
// route costs over the North Carolina county boundaries.

#include "formats/gdal/GdalRoutingGraphBuilder.h"

#include "core/routing/NcRoadNetwork.h"
#include "core/routing/RoutingDijkstra.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/RuntimeErrorText.h"
#include "support/TestData.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Tests;
using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Routing::RoutingDijkstra;
using Quillmere::Core::Routing::RoutingDijkstraResult;
using Quillmere::Core::Routing::RoutingEdge;
using Quillmere::Core::Routing::RoutingGraph;
using Quillmere::Core::Routing::RoutingNode;
using Quillmere::Core::Routing::RoutingPoint;

using Attributes = QMap<QString, QVariant>;

// Unlike the graph's own 50 km/h, so that a road left to the graph's
// default shows.
constexpr double kDefaultSpeed = 35.0;

// Fills in what every test here needs and leaves progress and the two field options as the struct
// sets them. Tests that need those take the returned value and change their own copy before the
// build.
GdalRoutingGraphBuildOptions options(double tolerance, bool bidirectional)
{
    GdalRoutingGraphBuildOptions result;
    result.snapTolerance = tolerance;
    result.bidirectional = bidirectional;
    result.defaultSpeed = kDefaultSpeed;
    return result;
}

// The two graphs hold the same nodes and the same edges in the same order;
// speeds and names are compared as the graph reads them (a text field's "80"
// is the number 80).
void expectSameGraph(const RoutingGraph& built, const RoutingGraph& expected)
{
    // The counts are asserted, not just expected, because the loops below index the built edges by
    // the expected graph's positions; a shorter built graph would be read past its end. A failed
    // assert returns from this helper, and the calling test then goes on.
    ASSERT_EQ(built.nodeCount(), expected.nodeCount());
    ASSERT_EQ(built.edgeCount(), expected.edgeCount());
    for (const RoutingNode& node : expected.nodes()) {
        // Nodes are looked up by id, so the ids themselves have to agree, which they do only if
        // both builds meet the line ends in the same order.
        const RoutingNode* found = built.findNode(node.id);
        ASSERT_NE(found, nullptr) << node.id;
        // Locations, lengths and speeds are compared without a tolerance. Both graphs start from
        // the same coordinates, so a difference in the last digit already means that a vertex was
        // changed on its way through the file or that snapping kept another point.
        EXPECT_EQ(found->location, node.location) << node.id;
    }
    for (qsizetype i = 0; i < expected.edgeCount(); ++i) {
        SCOPED_TRACE(testing::Message() << "edge " << i);
        const RoutingEdge& edge = built.edges().at(i);
        const RoutingEdge& want = expected.edges().at(i);
        EXPECT_EQ(edge.id, want.id);
        EXPECT_EQ(edge.from, want.from);
        EXPECT_EQ(edge.to, want.to);
        EXPECT_EQ(edge.length, want.length);
        EXPECT_EQ(edge.speed, want.speed);
        EXPECT_EQ(edge.geometry, want.geometry);
        // Three checks tell apart a missing key, a null name and an empty text. The text alone
        // would not do, since an invalid QVariant also turns into an empty string.
        EXPECT_EQ(edge.attributes.contains("name"), want.attributes.contains("name"));
        EXPECT_EQ(edge.attributes.value("name").isValid(), want.attributes.value("name").isValid());
        EXPECT_EQ(edge.attributes.value("name").toString(), want.attributes.value("name").toString());
    }
}

// Speeds in edge order, so that a whole graph can be compared with one list and a wrong order
// fails as well as a wrong value.
std::vector<double> speedsOf(const RoutingGraph& graph)
{
    std::vector<double> speeds;
    for (const RoutingEdge& edge : graph.edges())
        speeds.push_back(edge.speed);
    return speeds;
}

// "name" of every edge, "-" for an edge without one or with a null one.
std::vector<QString> namesOf(const RoutingGraph& graph)
{
    std::vector<QString> names;
    for (const RoutingEdge& edge : graph.edges()) {
        const QVariant name = edge.attributes.value("name");
        // value() gives an invalid QVariant for a key that is not there, so this one test covers
        // both a missing name and a null one. Tests that must tell the two apart use contains().
        names.push_back(name.isValid() ? name.toString() : QStringLiteral("-"));
    }
    return names;
}

// ---- Speeds, names and parts -------------------------------------------------

struct Road
{
    const char* wkt;
    // Null leaves the field unset.
    const char* speed;
    const char* name;
};

// Both fields are text, so a speed has to be parsed from its string. The order of the field
// definitions must stay that of the values in the loop above: speed first, then name. A multi-part
// road fits the line layer because a shapefile's line type holds several parts.
void writeRoads(const char* driver, const QString& path, const std::vector<Road>& roads)
{
    std::vector<FeatureFixture> features;
    for (const Road& road : roads)
        features.push_back({ road.wkt, { road.speed, road.name } });
    writeVectorLayers(driver, path,
        { { "roads", wkbLineString, { { "SPEED", OFTString }, { "AD", OFTString } }, features } });
}

// Builds the same roads twice, once through the file and once directly, in one and in both
// directions. The literal lists in the cases check the result on its own terms; the comparison
// with the direct graph then covers ids, ends, lengths and geometry.
TEST(GdalRoutingGraphBuilder, SpeedsNamesAndPartsMatchADirectBuild)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("roads.shp");
    writeRoads("ESRI Shapefile", path,
        { { "LINESTRING (0 0,10 0)", "80", "Main" },
            // A null speed takes the default, not the 0 of a value that is no number.
            { "LINESTRING (10 0,10 10)", nullptr, "Side" }, { "LINESTRING (10 10.2,0 10)", "fast", nullptr },
            { "MULTILINESTRING ((0 10,0 5,0.1 5),(0 5,0 0))", "20.5", "Split" },
            // Both ends in one snapping cell: one node, no reverse edge.
            { "LINESTRING (5 5,6 5,5.1 5)", "40", "Loop" } });

    // The polylines as the test wrote them, with the speeds and names they
    // stand for.
    const QList<QList<RoutingPoint>> polylines = { { { 0, 0 }, { 10, 0 } }, { { 10, 0 }, { 10, 10 } },
        { { 10, 10.2 }, { 0, 10 } }, { { 0, 10 }, { 0, 5 }, { 0.1, 5 } }, { { 0, 5 }, { 0, 0 } },
        { { 5, 5 }, { 6, 5 }, { 5.1, 5 } } };
    // One entry per polyline, matched by index, so the two parts of the split road repeat its
    // values. The second road carries the default explicitly, because the direct build knows
    // nothing of the builder's option. The text "fast" stays as it is and reads as speed 0.
    const QList<Attributes> attributes
        = { { { "SPEED", 80 }, { "AD", "Main" } }, { { "SPEED", kDefaultSpeed }, { "AD", "Side" } },
              { { "SPEED", "fast" }, { "AD", QVariant() } }, { { "SPEED", 20.5 }, { "AD", "Split" } },
              { { "SPEED", 20.5 }, { "AD", "Split" } }, { { "SPEED", 40 }, { "AD", "Loop" } } };

    struct Case
    {
        // With both directions a road gives its forward edge and then the reverse one, which has
        // the same speed but no name. Five roads with distinct ends give ten edges and the loop
        // gives one, hence eleven entries against six.
        bool bidirectional;
        std::vector<double> speeds;
        std::vector<QString> names;
    };
    const Case cases[] = {
        { false, { 80, kDefaultSpeed, 0, 20.5, 20.5, 40 },
            { "Main", "Side", "-", "Split", "Split", "Loop" } },
        { true, { 80, 80, kDefaultSpeed, kDefaultSpeed, 0, 0, 20.5, 20.5, 20.5, 20.5, 40 },
            { "Main", "-", "Side", "-", "-", "-", "Split", "-", "Split", "-", "Loop" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bidirectional);
        const GdalRoutingGraphBuildResult result
            = GdalRoutingGraphBuilder::buildFromPath(path, options(0.5, c.bidirectional));
        // Features and polylines are counted separately: the split road is one feature but two
        // parts, so five features give six polylines.
        EXPECT_EQ(result.featuresRead, 5);
        EXPECT_EQ(result.polylinesAccepted, 6);
        EXPECT_EQ(result.skippedNonPolyline, 0);
        EXPECT_EQ(result.skippedInvalidPolyline, 0);
        EXPECT_FALSE(result.isEmpty());
        // At a tolerance of 0.5 the ends (10 10) and (10 10.2) become one node, as do (0 5) and
        // (0.1 5), and (5 5) and (5.1 5). With (0 0), (10 0) and (0 10) that makes six.
        EXPECT_EQ(result.graph.nodeCount(), 6);
        EXPECT_EQ(speedsOf(result.graph), c.speeds);
        EXPECT_EQ(namesOf(result.graph), c.names);

        RoutingGraph direct;
        direct.buildFromPolylines(polylines, attributes, 0.5, c.bidirectional);
        expectSameGraph(result.graph, direct);
    }
}

// A GeoPackage with typed fields and real nulls, built with the speed and
// name taken from different fields.
TEST(GdalRoutingGraphBuilder, FieldOptionsChooseSpeedAndName)
{
    // The three roads step through the fallbacks. With MAXSPEED chosen, the first takes its 30,
    // the second has a null there and takes 90 from SPEED, and the third has neither and ends at
    // the default 35.
    QTemporaryDir folder;
    const QString path = folder.filePath("fields.gpkg");
    writeVectorLayers("GPKG", path,
        { { "roads", wkbLineString,
            { { "MAXSPEED", OFTReal }, { "SPEED", OFTInteger }, { "AD", OFTString },
                { "STREET", OFTString } },
            { { "LINESTRING (0 0,1 0)", { "30", "90", "a", "s0" } },
                { "LINESTRING (1 0,2 0)", { nullptr, "90", "b", nullptr } },
                { "LINESTRING (2 0,3 0)", { nullptr, nullptr, nullptr, "s2" } } } } });

    struct Case
    {
        const char* speedField;
        const char* nameField;
        std::vector<double> speeds;
        std::vector<QString> names;
    };
    const Case cases[] = {
        { "SPEED", "AD", { 90, 90, kDefaultSpeed }, { "a", "b", "-" } },
        // A null in the chosen field falls back to the feature's own SPEED and AD.
        { "MAXSPEED", "STREET", { 30, 90, kDefaultSpeed }, { "s0", "b", "s2" } },
        { "", "", { 90, 90, kDefaultSpeed }, { "a", "b", "-" } },
        { "NOSUCH", "NOSUCH", { 90, 90, kDefaultSpeed }, { "a", "b", "-" } },
        // Names are matched exactly.
        { "maxspeed", "street", { 90, 90, kDefaultSpeed }, { "a", "b", "-" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speedField << " " << c.nameField);
        // One direction only, so edge i belongs to feature i and the expected lists need no
        // entries for reverse edges. The small tolerance keeps the ends, one unit apart, as
        // separate nodes.
        GdalRoutingGraphBuildOptions chosen = options(1e-6, false);
        chosen.speedField = c.speedField;
        chosen.nameField = c.nameField;
        const GdalRoutingGraphBuildResult result = GdalRoutingGraphBuilder::buildFromPath(path, chosen);
        EXPECT_EQ(speedsOf(result.graph), c.speeds);
        EXPECT_EQ(namesOf(result.graph), c.names);
        // Every field of the feature stays with the forward edge.
        for (const RoutingEdge& edge : result.graph.edges())
            EXPECT_TRUE(edge.attributes.contains("MAXSPEED") && edge.attributes.contains("STREET"));
    }
}

// Two roads in both directions give four edges, all at the default speed. A source without a name
// field must leave the "name" key out altogether, not add a null one.
TEST(GdalRoutingGraphBuilder, RoadsWithoutSpeedOrNameFieldsTakeTheDefaultSpeed)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("bare.shp");
    writeVectorLayers("ESRI Shapefile", path,
        { { "bare", wkbLineString, { { "ID", OFTInteger } },
            { { "LINESTRING (0 0,1 1)", { "1" } }, { "LINESTRING (1 1,2 0)", { "2" } } } } });
    const GdalRoutingGraphBuildResult result
        = GdalRoutingGraphBuilder::buildFromPath(path, options(0.1, true));
    EXPECT_EQ(speedsOf(result.graph), std::vector<double>(4, kDefaultSpeed));
    for (const RoutingEdge& edge : result.graph.edges()) {
        EXPECT_FALSE(edge.attributes.contains("name"));
        EXPECT_FALSE(edge.attributes.contains("AD"));
        // Forward and reverse edges have consecutive ids from 0, so edges 0 and 1 come from the
        // feature with ID 1, and edges 2 and 3 from the one with ID 2. The reverse edge thus keeps
        // the feature's own fields although it gets no name.
        EXPECT_EQ(edge.attributes.value("ID").toInt(), edge.id / 2 + 1);
    }
}

// ---- Geometry that gives no road --------------------------------------------

TEST(GdalRoutingGraphBuilder, ShapesOtherThanLinesAndShortPartsAreCounted)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> wkts;
        // The counters need not add up to the features read. In the mixed case five are read, two
        // accepted and one skipped as a point, while the missing geometry and the one-point line
        // appear in no skip counter. A short part inside a multi-line does count as invalid,
        // beside its accepted sibling.
        qint64 featuresRead;
        qint64 accepted;
        qint64 nonPolyline;
        qint64 invalid;
        int edges;
    };
    const Case cases[] = {
        { "points", { "POINT (0 0)", "POINT (1 1)", "MULTIPOINT ((2 2),(3 3))" }, 3, 0, 3, 0, 0 },
        // Rings of polygons are no roads.
        { "polygons", { "POLYGON ((0 0,1 0,1 1,0 0))", "MULTIPOLYGON (((5 5,6 5,6 6,5 5)))" }, 2, 0, 2, 0,
            0 },
        { "short part", { "MULTILINESTRING ((7 7),(0 0,1 0,2 0))" }, 1, 1, 0, 1, 1 },
        // A feature without geometry is read but gives no shape; a line of
        // one point gives no shape either.
        { "mixed",
            { "LINESTRING (0 0,1 0)", nullptr, "POINT (4 4)", "LINESTRING (9 9)", "LINESTRING (1 0,2 0)" }, 5,
            2, 1, 0, 2 },
        { "empty", {}, 0, 0, 0, 0, 0 },
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString("%1.gpkg").arg(c.name).replace(' ', '_'));
        std::vector<FeatureFixture> features;
        for (const char* wkt : c.wkts)
            features.push_back({ wkt, {} });
        // The unknown geometry type lets one table hold points, lines and polygons together, and a
        // null text gives a feature without geometry. The layer has no fields, so the features
        // carry no values.
        writeVectorLayers("GPKG", path, { { "things", wkbUnknown, {}, features } });

        const GdalRoutingGraphBuildResult result
            = GdalRoutingGraphBuilder::buildFromPath(path, options(1e-6, false));
        EXPECT_EQ(result.featuresRead, c.featuresRead);
        EXPECT_EQ(result.polylinesAccepted, c.accepted);
        EXPECT_EQ(result.skippedNonPolyline, c.nonPolyline);
        EXPECT_EQ(result.skippedInvalidPolyline, c.invalid);
        EXPECT_EQ(result.graph.edgeCount(), c.edges);
        EXPECT_EQ(result.isEmpty(), c.edges == 0);
    }
}

// ---- From a layer -----------------------------------------------------------

TEST(GdalRoutingGraphBuilder, FromALayerReadsTheLayersFileOnly)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("roads.shp");
    writeRoads("ESRI Shapefile", path,
        { { "LINESTRING (0 0,10 0)", "80", "Main" }, { "LINESTRING (10 0,10 10)", nullptr, "Side" } });
    GisLayerGdalVector layer(path, "shapefile", QString());
    layer.open();
    // A shape the layer holds in memory is not in the file.
    auto extra = std::make_unique<Quillmere::Core::Shapes::GisShapePolyline>();
    // The extra line starts at (10 10), where the second road ends, so it would join the network
    // if it were used: three polylines and six edges instead of two and four.
    extra->parts().append({ { 10, 10 }, { 20, 20 } });
    // Asserted because the test proves nothing unless the layer really holds the extra shape.
    ASSERT_TRUE(layer.addShape(std::move(extra)));

    const GdalRoutingGraphBuildResult fromLayer
        = GdalRoutingGraphBuilder::buildFromLayer(layer, options(0.5, true));
    const GdalRoutingGraphBuildResult fromPath
        = GdalRoutingGraphBuilder::buildFromPath(path, options(0.5, true));
    EXPECT_EQ(fromLayer.featuresRead, 2);
    EXPECT_EQ(fromLayer.polylinesAccepted, 2);
    EXPECT_EQ(fromLayer.graph.edgeCount(), 4);
    expectSameGraph(fromLayer.graph, fromPath.graph);
}

// ---- Progress ---------------------------------------------------------------

TEST(GdalRoutingGraphBuilder, ProgressMapsReadingThenConversion)
{
    struct Case
    {
        int lines;
        // Reading fills 0 to 70 and conversion 70 to 90, rounded down, with a report at every
        // 256th shape and a final 100. For 600 lines, shape 256 gives 70 + 256 * 20 / 600 = 78 and
        // shape 512 gives 87. For 2500 lines, feature 1000 is 38 percent of the read, which
        // becomes 26. An empty table has no shape 0, so its second 70 is missing.
        std::vector<int> expected;
    };
    const Case cases[] = {
        // The read's 0, 95 and 100 scaled to 0, 66 and 70; shapes 0, 256 and
        // 512 of 600.
        { 600, { 0, 0, 66, 70, 70, 78, 87, 100 } },
        // The read reports at features 1000, 2000 and 2500.
        { 2500, { 0, 0, 26, 53, 66, 70, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 100 } },
        { 257, { 0, 0, 66, 70, 70, 89, 100 } },
        { 1, { 0, 0, 66, 70, 70, 100 } },
        { 0, { 0, 0, 70, 100 } },
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const QString path = folder.filePath(QString("lines%1.gpkg").arg(c.lines));
        {
            // The inner block closes the dataset before the builder opens the path, so that
            // everything written is in the file by then.
            GDALDatasetUniquePtr dataset = createVectorDataset("GPKG", path);
            ASSERT_TRUE(dataset);
            OGRLayer* layer = dataset->CreateLayer("lines", nullptr, wkbLineString, nullptr);
            ASSERT_NE(layer, nullptr);
            // One transaction for all the lines; without it the GeoPackage would commit after each
            // feature, which is slow for 2500 of them.
            ASSERT_EQ(layer->StartTransaction(), OGRERR_NONE);
            for (int i = 0; i < c.lines; ++i) {
                OGRFeature feature(layer->GetLayerDefn());
                OGRLineString line;
                // Neighbouring lines share an end, and their ends lie one unit apart, twice the
                // tolerance. No line collapses into a loop without a reverse edge, so the edge
                // count is exactly twice the number of lines.
                line.addPoint(i, 0);
                line.addPoint(i + 1, 0);
                feature.SetGeometry(&line);
                ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
            }
            ASSERT_EQ(layer->CommitTransaction(), OGRERR_NONE);
        }
        std::vector<int> reported;
        GdalRoutingGraphBuildOptions watched = options(0.5, true);
        watched.progress = [&reported](int percent) { reported.push_back(percent); };
        const GdalRoutingGraphBuildResult result = GdalRoutingGraphBuilder::buildFromPath(path, watched);
        EXPECT_EQ(reported, c.expected);
        EXPECT_EQ(result.graph.edgeCount(), 2 * c.lines);
    }
}

// ---- Errors -----------------------------------------------------------------

TEST(GdalRoutingGraphBuilder, UnreadablePathsThrowTheReadersErrors)
{
    QTemporaryDir folder;
    // A virtual dataset that names no layers can be opened but has nothing to read, which reaches
    // the second error rather than the failure to open.
    const QString noLayers = folder.filePath("none.vrt");
    writeTextFile(noLayers, "<OGRVRTDataSource></OGRVRTDataSource>\n");
    const QString text = folder.filePath("notes.shp");
    writeTextFile(text, "not a shapefile\n");
    struct Case
    {
        QString path;
        const char* error;
    };
    const Case cases[] = {
        { folder.filePath("missing.shp"), "Cannot open vector dataset with GDAL: " },
        { QString(), "Cannot open vector dataset with GDAL: " },
        { text, "Cannot open vector dataset with GDAL: " },
        { noLayers, "Vector dataset has no readable GDAL layer: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        std::vector<int> reported;
        GdalRoutingGraphBuildOptions watched = options(1, true);
        watched.progress = [&reported](int percent) { reported.push_back(percent); };
        EXPECT_EQ(runtimeErrorText([&] { GdalRoutingGraphBuilder::buildFromPath(c.path, watched); }),
            c.error + c.path.toStdString());
        // The two zeros are the same two that start a successful build. Nothing may follow them,
        // so a failed build never reports 100.
        EXPECT_EQ(reported, (std::vector<int> { 0, 0 }));
    }
    EXPECT_EQ(openFilesUnder(folder.path()), 0);
}

// ---- A real network ---------------------------------------------------------

// The county boundary stretches written as a line shapefile with text SPEED and
// AD fields: numbers as text, a text that is no number, and no speed (null
// or never given) as an unset field.
QString writeCountyRoads(const QTemporaryDir& folder, const RoadNetworkInput& roads)
{
    const QString path = folder.filePath("nc_roads.shp");
    GDALDatasetUniquePtr dataset = createVectorDataset("ESRI Shapefile", path);
    EXPECT_TRUE(dataset);
    // The function returns a value, so gtest's ASSERT macros cannot be used in it; a failed
    // creation is recorded above and the function leaves before using the null dataset.
    if (!dataset)
        return path;
    OGRLayer* layer = dataset->CreateLayer("nc_roads", nullptr, wkbLineString, nullptr);
    OGRFieldDefn speed("SPEED", OFTString);
    OGRFieldDefn name("AD", OFTString);
    EXPECT_EQ(layer->CreateField(&speed), OGRERR_NONE);
    EXPECT_EQ(layer->CreateField(&name), OGRERR_NONE);
    for (qsizetype i = 0; i < roads.polylines.size(); ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        const QVariant speedValue = roads.attributes.at(i).value("SPEED");
        // isNull() is true for a null value and for a key that was never there, so both leave the
        // field unset. Writing their empty text instead would blur the difference from a text that
        // is no number.
        if (!speedValue.isNull())
            feature.SetField(0, speedValue.toString().toUtf8().constData());
        feature.SetField(1, roads.attributes.at(i).value("AD").toString().toUtf8().constData());
        OGRLineString line;
        for (const RoutingPoint& point : roads.polylines.at(i))
            line.addPoint(point.x, point.y);
        feature.SetGeometry(&line);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    // The dataset is closed as the function returns, so the caller can open the finished file at
    // once.
    return path;
}

TEST(GdalRoutingGraphBuilder, CountyBoundaryRoadsRouteAsADirectBuild)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    const RoadNetworkInput roads = ncCountyBoundaryRoads();
    ASSERT_GT(roads.polylines.size(), 1000);
    QTemporaryDir folder;
    const QString path = writeCountyRoads(folder, roads);

    // What the builder should hand the graph: the default for every stretch
    // without a speed.
    QList<Attributes> attributes = roads.attributes;
    for (Attributes& map : attributes) {
        // Only nulls are replaced. A text that is no number must stay, because it has to come out
        // as 0 in both graphs and not as the default.
        if (map.value("SPEED").isNull())
            map.insert("SPEED", kDefaultSpeed);
    }
    constexpr double kTolerance = 1e-7;
    RoutingGraph direct;
    // The tolerance must be the one given to the builder, since snapping decides the nodes and
    // their ids, and the routes below use those ids in both graphs.
    direct.buildFromPolylines(roads.polylines, attributes, kTolerance, true);

    const GdalRoutingGraphBuildResult result
        = GdalRoutingGraphBuilder::buildFromPath(path, options(kTolerance, true));
    EXPECT_EQ(result.featuresRead, roads.polylines.size());
    EXPECT_EQ(result.polylinesAccepted, roads.polylines.size());
    expectSameGraph(result.graph, direct);
    const std::vector<double> speeds = speedsOf(result.graph);
    // Makes sure the data really holds both kinds of road, those that took the default and those
    // whose text gave 0; otherwise the comparison above would not cover them.
    EXPECT_NE(std::find(speeds.begin(), speeds.end(), kDefaultSpeed), speeds.end());
    EXPECT_NE(std::find(speeds.begin(), speeds.end(), 0.0), speeds.end());

    // The search's own default differs from the builder's, so a null speed
    // left at 0 would cost differently.
    const double searchDefault = 40;
    const int n = direct.nodeCount();
    // Spreads about eight start nodes over the graph instead of trying all: with 100 nodes the
    // step is 14 and the starts are 0, 14 and so on to 98. The step is a whole-number division, so
    // it needs at least 7 nodes to move forward.
    for (int from = 0; from < n; from += n / 7) {
        for (const RoutingCostMetric metric :
            { RoutingCostMetric::Distance, RoutingCostMetric::TravelTime }) {
            SCOPED_TRACE(testing::Message() << "from " << from << " metric " << int(metric));
            const RoutingDijkstraResult built
                = RoutingDijkstra::run(result.graph, from, -1, metric, searchDefault);
            const RoutingDijkstraResult expected
                = RoutingDijkstra::run(direct, from, -1, metric, searchDefault);
            // Rules out an empty agreement: if the start reached nothing but itself, the two
            // results would match without any road having been compared.
            EXPECT_GT(expected.reachedCount(), 1);
            EXPECT_EQ(built.reachedCount(), expected.reachedCount());
            // Compares the cost to every node, including those no route reaches, and stops at the
            // first difference so that one wrong edge does not print a failure for each node
            // behind it.
            for (int to = 0; to < n; ++to)
                ASSERT_EQ(built.costTo(to), expected.costTo(to)) << to;
        }
    }
}

} // namespace
