/*
 * Checks how a viewer's list of selected features changes, what it announces, and what hangs on
 * it: the active edit vertex, the zoom extent, the painted highlight and the stored layer
 * positions. A fixture puts two small point layers in a viewer and records the count sent with
 * selectionChanged, so a test can act and then compare both the list and the signals. Hits are
 * made straight from shapes, without mouse events. Tests that compare signals empty the record
 * first, because it grows through the whole test.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Tests::Viewer::expectExtent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::FeatureSources::FeatureHitTestResult;

// The expected names rely on the layer numbering its shapes from 1 in the order they are added:
// the point at row 0 of "top" is listed as "top:1".
std::unique_ptr<GisLayerVector> pointLayer(const QString& name, const QList<GisShapePoint>& points)
{
    auto layer = GisLayerVector::createInMemory(name, GisShapeType::Point, GisExtent(0, 0, 100, 100));
    for (const GisShapePoint& point : points)
        layer->addPoint(point);
    return layer;
}

// The ring repeats its first corner at the end, so five points describe the four sides.
std::unique_ptr<GisShapePolygon> square(double xMin, double yMin, double xMax, double yMax)
{
    auto polygon = std::make_unique<GisShapePolygon>();
    polygon->parts().append(
        { { xMin, yMin }, { xMax, yMin }, { xMax, yMax }, { xMin, yMax }, { xMin, yMin } });
    return polygon;
}

// A hidden 900 × 600 viewer with two point layers, "top" at index 0 and
// "bottom" at index 1, three points each, showing (-25, 0) – (125, 100).
class GisViewerSelection : public ::testing::Test
{
protected:
    // The layer added last takes index 0, which is why bottom goes in before top. The signal is
    // connected last, so nothing sent during the set-up lands in the record.
    void SetUp() override
    {
        // The size must be set before the extent, which is fitted to it: 100 units of height on
        // 600 pixels make 6 pixels per unit, and 900 / 6 = 150 units of width leave 25 on either
        // side of 0 – 100. The pixel positions probed in the overlay test rest on this scale.
        viewer.resize(900, 600);
        viewer.addLayer(bottom.get());
        viewer.addLayer(top.get());
        ASSERT_EQ(viewer.layerCount(), 2);
        viewer.setViewExtent(GisExtent(0, 0, 100, 100));
        // Each signal adds one entry, so comparing the list checks how often the signal came and
        // which count it carried.
        QObject::connect(
            &viewer, &GisViewer::selectionChanged, [this](int count) { emitted << QString::number(count); });
    }

    // The hit a click on the row'th shape of a listed layer makes.
    FeatureHitTestResult hitOn(GisLayerVector& layer, int row)
    {
        // Rows count from 0. The hit refers to the layer's own shape, so two hits on one row share
        // its address; the index is looked up at the time of the call and is right for the order
        // the layers have then.
        GisShape* shape = layer.items().at(row);
        return viewer.createHitTestResult(&layer, shape, viewer.mapLayerIndex(&layer), GisShapePoint());
    }

    // The ids of the selected shapes, named by layer.
    QStringList selectedNames() const
    {
        // Keeps the order of the selection, so a comparison also fails when the right features are
        // listed in the wrong order.
        QStringList names;
        for (const FeatureHitTestResult& hit : viewer.selectedFeatures())
            names << QStringLiteral("%1:%2").arg(hit.layer->name()).arg(hit.featureId);
        return names;
    }

    // Layers a test adds; they outlive the viewer that lists them.
    GisLayerVector* keep(std::unique_ptr<GisLayerVector> layer)
    {
        // The vector holds pointers, so the address returned here stays valid when a later call
        // makes the vector grow.
        extraLayers.push_back(std::move(layer));
        return extraLayers.back().get();
    }

    // Members are destroyed in reverse order of declaration. The layers stand before the viewer so
    // that it goes first, while the layers it was given by plain pointer still exist.
    std::unique_ptr<GisLayerVector> bottom
        = pointLayer(QStringLiteral("bottom"), { { 10, 10 }, { 20, 20 }, { 30, 30 } });
    std::unique_ptr<GisLayerVector> top
        = pointLayer(QStringLiteral("top"), { { 60, 60 }, { 70, 70 }, { 80, 80 } });
    std::vector<std::unique_ptr<GisLayerVector>> extraLayers;
    GisViewer viewer;
    QStringList emitted;
};

TEST_F(GisViewerSelection, ChangesAreAnnouncedOnlyWhenTheListChanges)
{
    // Hits on one feature-source row, decoded twice: the same feature.
    const auto sourceHit = [&](int featureId) {
        // Each call makes a new shape object, so two hits with the same id can only be matched by
        // that id, not by address. The ids used, 7 for instance, lie outside the 1 – 3 of the
        // layer's own points.
        auto shape = std::make_unique<GisShapePoint>(90.0, 90.0);
        shape->setId(featureId);
        return viewer.createHitTestResult(top.get(), std::move(shape), 0, GisShapePoint());
    };
    const FeatureHitTestResult invalid;
    // Taken before the first step, so the comparison at the end covers all the steps together.
    const int generation = GisViewerTestAccess::renderGeneration(viewer);

    struct Step
    {
        // The signals are those of this step alone; the selection is the whole list after it. The
        // steps build on each other, so moving or removing one changes what the later ones must
        // expect.
        const char* name;
        std::function<void()> action;
        QStringList emitted;
        QStringList selection;
    };
    // The calls differ in when they speak. Setting one feature announces even if the list ends as
    // it was: "0" on an empty list, "1" for the feature already set. Clearing an empty list,
    // adding a listed feature, and adding or toggling an invalid hit stay silent.
    const Step steps[] = {
        { "clear an empty selection", [&] { viewer.clearSelectedFeatures(); }, {}, {} },
        { "set nothing on an empty selection", [&] { viewer.setSelectedFeature(invalid); }, { "0" }, {} },
        { "add", [&] { viewer.addSelectedFeature(hitOn(*top, 0)); }, { "1" }, { "top:1" } },
        { "add the same shape again", [&] { viewer.addSelectedFeature(hitOn(*top, 0)); }, {}, { "top:1" } },
        { "add a row", [&] { viewer.addSelectedFeature(sourceHit(7)); }, { "2" }, { "top:1", "top:7" } },
        { "add the row decoded again", [&] { viewer.addSelectedFeature(sourceHit(7)); }, {},
            { "top:1", "top:7" } },
        { "add another layer's shape", [&] { viewer.addSelectedFeature(hitOn(*bottom, 1)); }, { "3" },
            { "top:1", "top:7", "bottom:2" } },
        { "add nothing", [&] { viewer.addSelectedFeature(invalid); }, {}, { "top:1", "top:7", "bottom:2" } },
        { "toggle the middle one off", [&] { viewer.toggleSelectedFeature(sourceHit(7)); }, { "2" },
            { "top:1", "bottom:2" } },
        { "toggle it on again, at the end", [&] { viewer.toggleSelectedFeature(sourceHit(7)); }, { "3" },
            { "top:1", "bottom:2", "top:7" } },
        { "toggle nothing", [&] { viewer.toggleSelectedFeature(invalid); }, {},
            { "top:1", "bottom:2", "top:7" } },
        { "set one", [&] { viewer.setSelectedFeature(hitOn(*bottom, 2)); }, { "1" }, { "bottom:3" } },
        { "set the same one", [&] { viewer.setSelectedFeature(hitOn(*bottom, 2)); }, { "1" },
            { "bottom:3" } },
        { "set nothing", [&] { viewer.setSelectedFeature(invalid); }, { "0" }, {} },
        { "toggle onto an empty selection", [&] { viewer.toggleSelectedFeature(hitOn(*top, 2)); }, { "1" },
            { "top:3" } },
        { "clear", [&] { viewer.clearSelectedFeatures(); }, { "0" }, {} },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        emitted.clear();
        step.action();
        EXPECT_EQ(emitted, step.emitted);
        EXPECT_EQ(selectedNames(), step.selection);
        EXPECT_EQ(viewer.selectedFeatureCount(), step.selection.size());
    }
    // The highlight is painted over the frame; no rendered tile is dropped.
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation);
}

// The calls that take many hits end where the single calls, one hit after
// the other, end (the oracle), in the same order, and are heard once with
// the final count when the single calls would have been heard at all. The
// hits mix the ways sameFeatureHit tells features apart: rows by feature
// id (a row decoded twice is one feature; a row without an id is none),
// shapes by id, and shapes without an id by their address.
TEST_F(GisViewerSelection, ManyHitsAtOnceEndAsTheSingleCallsDoAndAreHeardOnce)
{
    // Unlike the helper of the same name in the test above, this one marks the hit as a provider
    // feature, which makes it a row to be told apart by feature id. Id 0 stands for a row without
    // one.
    const auto sourceHit = [&](int featureId) {
        auto shape = std::make_unique<GisShapePoint>(90.0, 90.0);
        shape->setId(featureId);
        FeatureHitTestResult hit
            = viewer.createHitTestResult(top.get(), std::move(shape), 0, GisShapePoint());
        hit.isProviderFeature = true;
        return hit;
    };
    // Only the hit loses its id; the shape behind it is still the layer's own, so two such hits on
    // one row agree by address.
    const auto withoutId = [&](GisLayerVector& layer, int row) {
        FeatureHitTestResult hit = hitOn(layer, row);
        hit.featureId = 0;
        return hit;
    };
    // The cases below name these entries by position, so the order matters. Repeats are 3 (of 1),
    // 8 (of 0) and 12 (of 7); entry 9 is the invalid hit and entry 6 the row without an id.
    const QList<FeatureHitTestResult> pool { hitOn(*top, 0), sourceHit(7), hitOn(*bottom, 1), sourceHit(7),
        withoutId(*bottom, 1), hitOn(*top, 2), sourceHit(0), withoutId(*top, 1), hitOn(*top, 0),
        FeatureHitTestResult(), sourceHit(9), hitOn(*bottom, 0), withoutId(*top, 1) };
    const auto some = [&](std::initializer_list<int> rows) {
        QList<FeatureHitTestResult> hits;
        for (const int row : rows)
            hits.append(pool.at(row));
        return hits;
    };
    enum Mode
    {
        Set,
        Add,
        Toggle
    };
    // The start is selected with single adds before either run; the hits are then applied in the
    // given mode.
    const struct
    {
        const char* name;
        QList<FeatureHitTestResult> start;
        Mode mode;
        QList<FeatureHitTestResult> hits;
    } cases[] = {
        { "set on nothing", {}, Set, pool },
        { "set nothing on nothing", {}, Set, {} },
        { "set nothing on some", some({ 0, 2 }), Set, some({ 9 }) },
        { "add to nothing", {}, Add, pool },
        { "add what is selected", some({ 0, 1, 2 }), Add, some({ 3, 8, 4, 9 }) },
        { "add some new", some({ 0, 2 }), Add, some({ 1, 5, 3, 12 }) },
        { "toggle on nothing", {}, Toggle, pool },
        { "toggle off and on again", some({ 0, 1, 2, 5 }), Toggle, some({ 1, 5, 3, 10, 0, 8, 7, 12 }) },
        { "toggle only invalid hits", some({ 0 }), Toggle, some({ 9 }) },
    };
    // In "toggle off and on again" the start is top:1, top:7, bottom:2, top:3. Hits 1 and 5 take
    // off top:7 and top:3, 3 brings top:7 back at the end, 10 adds top:9, 0 and 8 move top:1 to
    // the end, and 7 and 12 cancel out. Left are bottom:2, top:7, top:9, top:1, heard once as "4".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both runs need the same starting list. The record is emptied last, so the signals of the
        // clearing and adding here are not counted.
        const auto startOver = [&] {
            viewer.clearSelectedFeatures();
            for (const FeatureHitTestResult& hit : c.start)
                viewer.addSelectedFeature(hit);
            emitted.clear();
        };
        startOver();
        // Setting many is defined as clearing and then adding one by one. On an empty list with no
        // hits this is silent, so the call for many must be silent too; with entries 0 and 2
        // selected and only an invalid hit given, the clearing alone is heard, as "0".
        if (c.mode == Set)
            viewer.clearSelectedFeatures();
        for (const FeatureHitTestResult& hit : c.hits) {
            if (c.mode == Toggle)
                viewer.toggleSelectedFeature(hit);
            else
                viewer.addSelectedFeature(hit);
        }
        const QStringList oracle = selectedNames();
        // The single calls may speak many times; only the last count is kept, as the one signal
        // expected of the call for many. If they never spoke, none is expected.
        const QStringList heard = emitted.isEmpty() ? QStringList() : QStringList { emitted.constLast() };

        startOver();
        if (c.mode == Set)
            viewer.setSelectedFeatures(c.hits);
        else if (c.mode == Add)
            viewer.addSelectedFeatures(c.hits);
        else
            viewer.toggleSelectedFeatures(c.hits);
        EXPECT_EQ(selectedNames(), oracle);
        EXPECT_EQ(emitted, heard);
        // Afterwards a single add still knows what is selected: it adds a
        // hit exactly when no listed entry names its feature.
        for (const FeatureHitTestResult& hit : pool) {
            if (!hit.isValid())
                continue;
            // A copy from before the add, so its size is still the old count when the result is
            // checked. The selection grows through this loop, so the repeats in the pool also meet
            // features added a moment earlier.
            const QList<FeatureHitTestResult> listed = viewer.selectedFeatures();
            const bool selected = std::any_of(listed.cbegin(), listed.cend(),
                [&](const FeatureHitTestResult& entry) { return GisViewer::sameFeatureHit(entry, hit); });
            viewer.addSelectedFeature(hit);
            EXPECT_EQ(viewer.selectedFeatureCount(), listed.size() + (selected ? 0 : 1));
        }
    }
}

// Removing another feature or adding one leaves the vertex alone. It goes when its own feature is
// toggled off, and also when the selection is set or cleared as a whole.
TEST_F(GisViewerSelection, TheActiveEditVertexGoesWithItsFeatureOnly)
{
    viewer.addSelectedFeature(hitOn(*top, 0));
    viewer.addSelectedFeature(hitOn(*top, 1));
    GisViewerTestAccess::setActiveEditVertex(viewer, hitOn(*top, 0));

    viewer.toggleSelectedFeature(hitOn(*top, 1));
    EXPECT_TRUE(GisViewerTestAccess::hasActiveEditVertex(viewer));
    // Adding keeps it too.
    viewer.addSelectedFeature(hitOn(*top, 2));
    EXPECT_TRUE(GisViewerTestAccess::hasActiveEditVertex(viewer));
    viewer.toggleSelectedFeature(hitOn(*top, 0));
    EXPECT_FALSE(GisViewerTestAccess::hasActiveEditVertex(viewer));

    // Here top:3 is the only feature left selected. Setting it again keeps the same list, yet the
    // vertex is dropped.
    GisViewerTestAccess::setActiveEditVertex(viewer, hitOn(*top, 2));
    viewer.setSelectedFeature(hitOn(*top, 2));
    EXPECT_FALSE(GisViewerTestAccess::hasActiveEditVertex(viewer));
    // The vertex has to be put back first; without it the last check would pass whatever clearing
    // does.
    GisViewerTestAccess::setActiveEditVertex(viewer, hitOn(*top, 2));
    viewer.clearSelectedFeatures();
    EXPECT_FALSE(GisViewerTestAccess::hasActiveEditVertex(viewer));
}

TEST_F(GisViewerSelection, ZoomsToTheSelectionWithAMargin)
{
    // With nothing selected the extent is empty, and the zoom reports false and must leave the
    // view where the set-up put it.
    EXPECT_TRUE(viewer.selectedFeaturesExtent().isEmpty());
    EXPECT_FALSE(viewer.zoomToSelectedFeatures());
    expectExtent(viewer.viewExtent(), GisExtent(-25, 0, 125, 100));

    // A single point: a box of no size, shown two map units across (then
    // fitted to the widget).
    viewer.setSelectedFeature(hitOn(*top, 1));
    expectExtent(viewer.selectedFeaturesExtent(), GisExtent(70, 70, 70, 70));
    EXPECT_TRUE(viewer.zoomToSelectedFeatures());
    // Two units around (70, 70) span 69 – 71 each way. The widget is 1.5 times as wide as high, so
    // the height stays 2 and the width becomes 3: 68.5 – 71.5.
    expectExtent(viewer.viewExtent(), GisExtent(68.5, 69, 71.5, 71));

    // Points of both layers: 8 % of the union on each side.
    viewer.addSelectedFeature(hitOn(*bottom, 0));
    // The union of (10, 10) and (70, 70) is 60 wide, and 8 % of that is 4.8, which gives the 5.2
    // and 74.8 below before the fit to the widget.
    expectExtent(viewer.selectedFeaturesExtent(), GisExtent(10, 10, 70, 70));
    EXPECT_TRUE(viewer.zoomToSelectedFeatures());
    expectExtent(viewer.viewExtent(), viewer.adjustExtentToViewport(GisExtent(5.2, 5.2, 74.8, 74.8)));
}

TEST_F(GisViewerSelection, ExtentOfAFeatureInAnotherSystemIsInViewCoordinates)
{
    // A layer in degrees under a Web Mercator view. Web Mercator keeps
    // meridians and parallels straight, so a box in degrees becomes the box
    // of its projected corners.
    GisLayerVector* degrees = keep(GisLayerVector::createInMemory(
        QStringLiteral("degrees"), GisShapeType::Polygon, GisExtent(0, 0, 20, 20)));
    degrees->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    // The square spans longitudes 2 – 12 and latitudes 40 – 50. Since the scale of Web Mercator
    // changes with latitude, an extent left in degrees or scaled by one factor would miss the
    // expected box.
    degrees->addShape(square(2, 40, 12, 50));
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    viewer.addLayer(degrees);
    viewer.setSelectedFeature(hitOn(*degrees, 0));

    // The projection is worked out here by its formula, apart from the viewer's own
    // transformation. Longitude is simply scaled, so 2 degrees give about 222,639 metres; in
    // mercatorY, dividing by 360 instead of 180 gives half the latitude in radians.
    constexpr double radius = 6378137.0;
    const auto mercatorX = [](double lon) { return radius * lon * std::numbers::pi / 180.0; };
    const auto mercatorY = [](double lat) {
        return radius * std::log(std::tan(std::numbers::pi / 4.0 + lat * std::numbers::pi / 360.0));
    };
    expectExtent(viewer.selectedFeaturesExtent(),
        GisExtent(mercatorX(2), mercatorY(40), mercatorX(12), mercatorY(50)), 1e-3);

    // A point stays a point: zooming to it shows two metres around it.
    GisLayerVector* places = keep(pointLayer(QStringLiteral("places"), { { 10, 45 } }));
    places->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    viewer.addLayer(places);
    viewer.setSelectedFeature(hitOn(*places, 0));
    const GisExtent pointBox = viewer.selectedFeaturesExtent();
    expectExtent(pointBox, GisExtent(mercatorX(10), mercatorY(45), mercatorX(10), mercatorY(45)), 1e-3);
    // Compared exactly, without a tolerance: both corners must come out of the projection as the
    // very same point.
    EXPECT_EQ(pointBox.width(), 0.0);
    EXPECT_EQ(pointBox.height(), 0.0);
    ASSERT_TRUE(viewer.zoomToSelectedFeatures());
    // The height is the side to check, because the fit to a widget wider than high only stretches
    // the width.
    EXPECT_NEAR(viewer.viewExtent().height(), 2.0, 1e-6);
}

TEST_F(GisViewerSelection, OverlayHighlightsInTheSelectionColour)
{
    // A small point grows to 10 pixels; an 8-pixel one by 4 to 12.
    GisLayerVector* tiny = keep(pointLayer(QStringLiteral("tiny"), { { 0, 50 } }));
    tiny->style().setPointSize(2.0f);
    GisLayerVector* areas = keep(GisLayerVector::createInMemory(
        QStringLiteral("areas"), GisShapeType::Polygon, GisExtent(0, 0, 100, 100)));
    areas->addShape(square(10, 10, 30, 30));
    // Only this layer gets a selection colour of its own; the two point layers keep the default,
    // so the probes can tell whether each feature is drawn in its own layer's colour.
    areas->style().setSelectedLineColor(QStringLiteral("#0000FF"));
    viewer.addLayer(tiny);
    viewer.addLayer(areas);
    viewer.setSelectedFeature(hitOn(*top, 1)); // (70, 70) → (570, 180)
    viewer.addSelectedFeature(hitOn(*tiny, 0)); // (0, 50) → (150, 300)
    viewer.addSelectedFeature(hitOn(*areas, 0)); // (210, 420) – (330, 540)

    // The image has the size of the widget, so a pixel here is the same pixel in the viewer. The
    // white ground lets the faint fill be worked out exactly.
    QImage image(900, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // A pen the overlay has no use for, set so that a change left behind would show in the
        // check after the drawing.
        painter.setPen(Qt::red);
        viewer.drawSelectionOverlay(
            painter, viewer.createRenderContext(GisViewerTestAccess::renderGeneration(viewer)));
        // The painter comes back as it was given.
        EXPECT_EQ(painter.pen().color(), QColor(Qt::red));
    }

    const QColor amber(0xF5, 0x9E, 0x0B);
    const QColor blue(0, 0, 255);
    const QColor white(Qt::white);
    // 48 of 255 of the colour over white.
    const auto faint = [](const QColor& c) {
        // For blue, red and green become 255 - 48 = 207 while the blue channel stays 255.
        const auto mix = [](int channel) { return int(std::lround(255 + (channel - 255) * 48.0 / 255.0)); };
        return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
    };
    struct Probe
    {
        // A probe reads the pixel whose centre lies half a pixel further on, so 576 is 6.5 from a
        // centre at 570. The polygon's left edge is at x = 210 and its 3-pixel line covers 208.5 –
        // 211.5: pixels 209 and 210 are full line colour, 213 is only fill.
        const char* name;
        QPoint pixel;
        QColor expected;
    };
    // The outline (the selected line width, 3 pixels) adds 1.5 pixels to a
    // point's radius.
    const Probe probes[] = {
        { "point centre", { 570, 180 }, amber },
        { "point, 6.5 px out: inside 6 + 1.5", { 576, 180 }, amber },
        { "point, 8.5 px out", { 578, 180 }, white },
        { "small point, 5.5 px out: inside 5 + 1.5", { 155, 300 }, amber },
        { "small point, 7.5 px out", { 157, 300 }, white },
        { "polygon inside", { 270, 480 }, faint(blue) },
        { "polygon outline", { 209, 480 }, blue },
        { "polygon outline, inner pixel", { 210, 480 }, blue },
        { "polygon inside the outline", { 213, 480 }, faint(blue) },
        { "outside everything", { 450, 300 }, white },
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        const QColor actual = image.pixelColor(probe.pixel);
        // Two steps per channel leave room for rounding when colours are blended in a
        // premultiplied image.
        EXPECT_NEAR(actual.red(), probe.expected.red(), 2);
        EXPECT_NEAR(actual.green(), probe.expected.green(), 2);
        EXPECT_NEAR(actual.blue(), probe.expected.blue(), 2);
    }

    // The layers draw as before.
    EXPECT_EQ(tiny->style().pointSize(), 2.0f);
    // The highlight uses a larger point and a fainter fill than the layer; neither may stay behind
    // in the layer's style.
    EXPECT_EQ(areas->style().fillOpacity(), 215);
    EXPECT_EQ(top->style().pointColor(), QStringLiteral("#2F80C2"));
}

TEST_F(GisViewerSelection, SelectedFeaturesFollowTheirLayerWhenTheListShifts)
{
    // The hits store the positions 0 and 1 now. The list of selected features has to be kept up to
    // date by the viewer, since nothing here looks the positions up again.
    viewer.addSelectedFeature(hitOn(*top, 0));
    viewer.addSelectedFeature(hitOn(*bottom, 0));
    const auto expectPositionsNameTheLayers = [&] {
        for (const FeatureHitTestResult& hit : viewer.selectedFeatures())
            EXPECT_EQ(viewer.mapLayerAt(hit.layerIndex), hit.layer) << hit.layer->name().toStdString();
    };
    expectPositionsNameTheLayers();

    // Insertion at the top shifts both.
    viewer.addLayer(keep(pointLayer(QStringLiteral("third"), { { 5, 5 } })));
    ASSERT_EQ(viewer.layerCount(), 3);
    expectPositionsNameTheLayers();

    // Drops the counts from the two adds, so that the record shows only what the moves and the
    // removal send.
    emitted.clear();
    // The moves follow one another on the same list: to the far end and back, between neighbours
    // both ways, and onto itself, which must also report success.
    const std::pair<int, int> moves[] = { { 0, 2 }, { 2, 0 }, { 1, 2 }, { 0, 1 }, { 2, 1 }, { 1, 1 } };
    for (const auto& [from, to] : moves) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to);
        ASSERT_TRUE(viewer.moveLayer(from, to));
        expectPositionsNameTheLayers();
    }
    // Reordering is no change of the selection.
    EXPECT_TRUE(emitted.isEmpty());
    EXPECT_EQ(viewer.selectedFeatureCount(), 2);

    // Removing a layer still empties the selection.
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_EQ(viewer.selectedFeatureCount(), 0);
    EXPECT_EQ(emitted, QStringList({ QStringLiteral("0") }));
}

} // namespace
