/*
 * Exercises the layer list of GisViewer: the order of its signals, the indexes kept into the list,
 * who owns a layer, lookups and display names, loading from a path, and the settings passed on to
 * layers. The helpers build small in-memory vector layers, rasters with a chosen size and image,
 * layers that report their destruction, and point shapefiles. SignalLog turns viewer signals into
 * texts, and a test drains it with take() after a step so that the next comparison starts empty.
 * GisViewerTestAccess sets or reads viewer state such as the selection, the routing index, the
 * render flag and the list entries. Index 0 is the top of the list and a newly added layer goes
 * there, so layers added as A then B are listed as B, A.
 */
#include "viewer/GisViewer.h"

#include "GisViewerTestAccess.h"
#include "support/OgrTestFiles.h"

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerRaster.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/symbology/GisDefaultSymbolStyles.h"
#include "formats/gdal/GisLayerGdalRaster.h"
#include "formats/vector/dxf/GisLayerDXF.h"
#include "formats/vector/geojson/GisLayerGeoJSON.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerWMS.h"
#include "formats/web/GisLayerWMTS.h"
#include "formats/web/GisLayerXYZ.h"
#include "formats/web/PredefinedXyzLayers.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerRaster;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::FeatureSources::FeatureHitTestResult;

using Log = std::vector<std::string>;

// Records the layer-list, view and selection signals of one viewer as
// "name(arguments)" texts, layers by name, so a sequence compares as a table.
class SignalLog
{
public:
    // Connects without a context object, so Qt ends these connections when the viewer dies or when
    // the destructor here disconnects them. Declare the log after its viewer: it then goes first,
    // while the viewer is still there.
    explicit SignalLog(GisViewer& viewer)
    {
        // The slots copy this lambda and with it the pointer to the log, so the log must stay at
        // one address for as long as the connections live.
        auto add = [this](QString text) { entries.push_back(text.toStdString()); };
        // A null layer is written as "null", so an unexpected null shows up as a mismatch in the
        // compared list instead of a crash.
        auto layerName = [](GisLayer* layer) { return layer ? layer->name() : QStringLiteral("null"); };
        connections = {
            QObject::connect(&viewer, &GisViewer::layerAdding,
                [add](const QString& name) { add(QStringLiteral("layerAdding(%1)").arg(name)); }),
            QObject::connect(&viewer, &GisViewer::layerAdded,
                [add, layerName](GisLayer* layer) { add(QStringLiteral("layerAdded(%1)").arg(layerName(layer))); }),
            QObject::connect(&viewer, &GisViewer::layerRemoving,
                [add, layerName](
                    GisLayer* layer) { add(QStringLiteral("layerRemoving(%1)").arg(layerName(layer))); }),
            QObject::connect(&viewer, &GisViewer::layerRemoved,
                [add](const QString& name) { add(QStringLiteral("layerRemoved(%1)").arg(name)); }),
            QObject::connect(&viewer, &GisViewer::layersChanged, [add] { add(QStringLiteral("layersChanged()")); }),
            QObject::connect(
                &viewer, &GisViewer::layerOrderChanged, [add] { add(QStringLiteral("layerOrderChanged()")); }),
            QObject::connect(&viewer, &GisViewer::layerVisibilityChanged,
                [add, layerName](GisLayer* layer, bool visible) {
                    // The two-argument form of arg fills both places in one pass, so a layer name
                    // that itself contains "%2" would stay as it is.
                    add(QStringLiteral("layerVisibilityChanged(%1,%2)")
                            .arg(layerName(layer), visible ? QStringLiteral("true") : QStringLiteral("false")));
                }),
            QObject::connect(&viewer, &GisViewer::visibleExtentChanged,
                [add](const GisExtent& extent) {
                    // Just the emptiness of the extent is recorded, because its numbers depend on
                    // the widget size and the fitting, which these sequences don't test.
                    add(extent.isEmpty() ? QStringLiteral("visibleExtentChanged(empty)")
                                         : QStringLiteral("visibleExtentChanged(extent)"));
                }),
            QObject::connect(&viewer, &GisViewer::zoomChanged,
                [add](double scale) {
                    // Exactly 0 is the value sent when the view is reset, and a finite positive
                    // scale is folded into ">0". A negative, infinite or NaN scale is written with
                    // its value, so it can't match an expected entry.
                    if (scale == 0.0)
                        add(QStringLiteral("zoomChanged(0)"));
                    else if (std::isfinite(scale) && scale > 0.0)
                        add(QStringLiteral("zoomChanged(>0)"));
                    else
                        add(QStringLiteral("zoomChanged(%1)").arg(scale));
                }),
            QObject::connect(&viewer, &GisViewer::viewChanged, [add] { add(QStringLiteral("viewChanged()")); }),
            QObject::connect(&viewer, &GisViewer::selectionChanged,
                [add](int count) { add(QStringLiteral("selectionChanged(%1)").arg(count)); }),
            QObject::connect(&viewer, &GisViewer::indexCreating,
                [add](const QString& name) { add(QStringLiteral("indexCreating(%1)").arg(name)); }),
            QObject::connect(&viewer, &GisViewer::indexCreated,
                [add](const QString& name) { add(QStringLiteral("indexCreated(%1)").arg(name)); }),
            QObject::connect(&viewer, &GisViewer::indexLoaded,
                [add](const QString& name) { add(QStringLiteral("indexLoaded(%1)").arg(name)); }),
        };
    }

    // Without this, a signal sent after the log is gone, for instance while the viewer is torn
    // down, would append to a destroyed vector.
    ~SignalLog()
    {
        for (const auto& connection : connections)
            QObject::disconnect(connection);
    }

    // A copy would hold the connections of the first log, whose slots still write to that first
    // object, and its destructor would cut them.
    SignalLog(const SignalLog&) = delete;
    SignalLog& operator=(const SignalLog&) = delete;

    // Hands over the texts gathered since the last call and leaves the list empty, so two
    // successive calls with no signal in between give an empty second result.
    Log take() { return std::exchange(entries, {}); }

private:
    // Kept in the order of emission; the tests compare the order as well as the contents.
    Log entries;
    std::vector<QMetaObject::Connection> connections;
};

// An in-memory layer with one point per coordinate pair.
std::unique_ptr<GisLayerVector> pointLayer(
    const QString& name, const std::vector<std::pair<double, double>>& points, int epsg = 4326)
{
    // The empty path marks a layer with no file behind it; what the viewer shows comes from the
    // points added below.
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->setName(name);
    layer->setShapeType(GisShapeType::Point);
    layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(epsg));
    for (const auto& [x, y] : points)
        layer->addPoint(GisShapePoint(x, y));
    layer->open();
    return layer;
}

// Shorthand for tests that don't care about the place: two different points in EPSG:4326, which
// span an extent of one degree by one degree.
std::unique_ptr<GisLayerVector> pointLayer(const QString& name)
{
    return pointLayer(name, { { 10.0, 50.0 }, { 11.0, 51.0 } });
}

// A raster that is neither a GDAL file nor a tile service: it shows only
// what its image holds.
class ImageRaster : public GisLayerRaster
{
public:
    // The raster size and the image are set independently, so a test can make a raster with pixels
    // but no size (0 by 0 with a 4 by 4 image) or with a size but a null image.
    ImageRaster(const QString& name, int width, int height, QImage image)
        : m_image(std::move(image))
    {
        setName(name);
        setRasterSize(width, height);
    }
    // Opening reads nothing and just sets the flag, since the image is already in memory.
    void open() override { setIsOpen(true); }
    void close() override { setIsOpen(false); }
    const QImage& image() const override { return m_image; }

private:
    QImage m_image;
};

// Notes its own destruction, so that tests see who destroys a layer when.
class ProbeLayer : public GisLayerVector
{
public:
    // The flag behind the pointer must outlive the layer, and therefore also any viewer that takes
    // the layer over. With withContent false the layer has no shapes, which makes the viewer
    // refuse it.
    explicit ProbeLayer(bool* destroyed, bool withContent = true)
        : GisLayerVector(QString())
        , m_destroyed(destroyed)
    {
        setName(QStringLiteral("Probe"));
        if (withContent)
            addPoint(GisShapePoint(1.0, 2.0));
    }
    // Writes through the pointer as the layer goes, which is why the tests declare their flags
    // ahead of the viewer or outside its scope.
    ~ProbeLayer() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

// A selected feature on the given layer, as a hit test would make it.
FeatureHitTestResult hitOn(GisLayerVector& layer, int index)
{
    FeatureHitTestResult hit;
    hit.layer = &layer;
    // Takes the first shape; value() gives a default item when the layer has none, where at()
    // would assert.
    hit.shape = layer.items().value(0);
    hit.featureId = 1;
    // Must be the layer's present position in the viewer's list. It is a plain number that nothing
    // here updates if the list changes later.
    hit.layerIndex = index;
    return hit;
}

// A point shapefile in EPSG:4326 with the given points.
QString writePointShapefile(const QDir& folder, const QString& fileName, const std::vector<std::pair<double, double>>& points)
{
    const QString path = folder.filePath(fileName);
    // The unique pointer closes the dataset when this function returns, and closing is what
    // completes the file on disk. The path is therefore ready to be opened by the time the caller
    // gets it.
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("ESRI Shapefile", path);
    // An empty result means failure; callers assert that the path is not empty before they use it.
    if (!dataset)
        return {};
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    // Since GDAL 3, EPSG:4326 follows the authority's order of latitude before longitude. The
    // traditional order keeps x as longitude and y as latitude, as the point pairs are given.
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // The layer is named after the file without its extension, so "towns.shp" gets the layer
    // "towns". The temporary strings live until the call has ended, which is long enough for the
    // name pointer.
    OGRLayer* layer = dataset->CreateLayer(QFileInfo(fileName).completeBaseName().toUtf8().constData(), &wgs84, wkbPoint, nullptr);
    if (!layer) {
        // The fatal ASSERT macros can't be used in a function that returns a value, so the failure
        // is recorded here and the function returns by hand.
        ADD_FAILURE() << "cannot create layer in " << path.toStdString();
        return {};
    }
    OGRFieldDefn nameField("NAME", OFTString);
    layer->CreateField(&nameField);
    int row = 0;
    for (const auto& [x, y] : points) {
        OGRFeature feature(layer->GetLayerDefn());
        // Counts from 1, so two points become rows named "p1" and "p2".
        feature.SetField("NAME", QStringLiteral("p%1").arg(++row).toUtf8().constData());
        OGRPoint point(x, y);
        // SetGeometry stores a clone, so the point may live on the stack and end with this pass of
        // the loop. SetGeometryDirectly would take ownership and must not be given this address.
        feature.SetGeometry(&point);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    return path;
}

// ---- Signal sequences ----

TEST(GisViewerLayerSignals, AddingFirstLayerFitsTheViewAndFurtherLayersOnlyRepaint)
{
    GisViewer viewer;
    // Gives the fit a fixed canvas, because the zoom that results from fitting an extent depends
    // on the widget's size.
    viewer.resize(900, 600);
    auto a = pointLayer(QStringLiteral("A"));
    auto b = pointLayer(QStringLiteral("B"), { { 12.0, 52.0 }, { 13.0, 53.0 } });
    SignalLog log(viewer);

    // The view is fitted between the two layer signals: receivers of layersChanged and layerAdded
    // already see the new extent and zoom.
    viewer.addLayer(*a);
    EXPECT_EQ(log.take(),
        (Log { "layerAdding(A)", "visibleExtentChanged(extent)", "zoomChanged(>0)", "viewChanged()", "layersChanged()",
            "layerAdded(A)" }));
    // An assertion that stops the test, because the next line dereferences the pointer.
    ASSERT_NE(viewer.coordinateSystem(), nullptr);
    EXPECT_EQ(viewer.coordinateSystem()->epsgCode(), 4326);
    const GisExtent viewAfterFirst = viewer.viewExtent();
    EXPECT_FALSE(viewAfterFirst.isEmpty());

    // B spans 12 to 13 by 52 to 53 and lies wholly outside A's extent of 10 to 11 by 50 to 51. The
    // view still stays, so adding a second layer doesn't send the user elsewhere.
    viewer.addLayer(*b);
    EXPECT_EQ(log.take(), (Log { "layerAdding(B)", "layersChanged()", "layerAdded(B)" }));
    EXPECT_EQ(viewer.layerCount(), 2);
    // The newcomer takes index 0 and pushes A to index 1. Code that stores a list index has to
    // allow for this shift.
    EXPECT_EQ(viewer.mapLayerAt(0), b.get());
    EXPECT_EQ(viewer.mapLayerAt(1), a.get());
    // Compared exactly rather than within a tolerance, since the extent must be left alone and not
    // computed again.
    EXPECT_EQ(viewer.viewExtent().xMin(), viewAfterFirst.xMin());
    EXPECT_EQ(viewer.viewExtent().yMax(), viewAfterFirst.yMax());
}

TEST(GisViewerLayerSignals, LayersWithNothingToShowAreSkippedSilently)
{
    GisViewer viewer;
    SignalLog log(viewer);

    auto emptyVector = std::make_unique<GisLayerVector>(QString());
    emptyVector->setName(QStringLiteral("Empty"));
    // A path that no feature source can open leaves only the layer's own
    // (empty) extent to go by.
    auto unreadableVector = std::make_unique<GisLayerVector>(QStringLiteral("/nonexistent/folder/roads.shp"));
    // These two rasters each lack one half of what is needed: the first has pixels but a raster
    // size of 0 by 0, the second has a size but a null image.
    ImageRaster noExtent(QStringLiteral("NoExtent"), 0, 0, QImage(4, 4, QImage::Format_ARGB32));
    ImageRaster noImage(QStringLiteral("NoImage"), 4, 4, QImage());
    // Typed null pointers pick the pointer overloads of addLayer. A bare nullptr could also
    // convert to a unique_ptr and would not name the overload under test.
    const GisLayer* nullLayer = nullptr;
    const GisLayerVector* nullVector = nullptr;

    viewer.addLayer(*emptyVector);
    viewer.addLayer(*unreadableVector);
    viewer.addLayer(noExtent);
    viewer.addLayer(noImage);
    viewer.addLayer(nullLayer);
    viewer.addLayer(nullVector);
    std::unique_ptr<GisLayer> nullOwned;
    viewer.addLayer(std::move(nullOwned));
    // Refusal comes before the first signal: not even layerAdding is sent, so receivers never have
    // to undo an announcement.
    EXPECT_EQ(log.take(), Log {});
    EXPECT_EQ(viewer.layerCount(), 0);
    EXPECT_EQ(viewer.coordinateSystem(), nullptr);

    // The same raster with pixels is shown.
    ImageRaster withImage(QStringLiteral("Image"), 4, 4, QImage(4, 4, QImage::Format_ARGB32));
    // Differs from the two refused rasters in having both a size and an image. The pixel values
    // are uninitialised and play no part.
    viewer.addLayer(withImage);
    EXPECT_EQ(viewer.layerCount(), 1);
    // A vector layer whose source cannot be made is listed when it has shapes.
    auto shapesOnly = pointLayer(QStringLiteral("Shapes"));
    // The path is set after the points were added, so the layer brings its own shapes although no
    // source can be opened from that path.
    shapesOnly->setPath(QStringLiteral("/nonexistent/folder/points.shp"));
    viewer.addLayer(*shapesOnly);
    EXPECT_EQ(viewer.layerCount(), 2);
    // Entry 0 is the layer just added. A listed vector layer may thus have a null feature source,
    // and code that walks the entries must check for it.
    EXPECT_EQ(GisViewerTestAccess::layerEntries(viewer).at(0).featureSource, nullptr);
}

TEST(GisViewerLayerSignals, RemovingLayersAnnouncesThemAndResetsTheViewWithTheLast)
{
    GisViewer viewer;
    viewer.resize(900, 600);
    auto a = pointLayer(QStringLiteral("A"));
    auto b = pointLayer(QStringLiteral("B"));
    viewer.addLayer(*a);
    viewer.addLayer(*b);
    // B was added last and sits at 0, so A is at index 1, which is the index the hit is given.
    GisViewerTestAccess::appendSelection(viewer, hitOn(*a, 1));
    SignalLog log(viewer);

    // The valid indexes are 0 and 1 here, so -1 and the count itself, 2, are both refused. The
    // name lookup is case-sensitive and an empty name matches nothing. None of the four calls may
    // emit a signal.
    EXPECT_FALSE(viewer.removeLayer(-1));
    EXPECT_FALSE(viewer.removeLayer(2));
    EXPECT_FALSE(viewer.removeLayerByName(QString()));
    EXPECT_FALSE(viewer.removeLayerByName(QStringLiteral("a")));
    EXPECT_EQ(log.take(), Log {});

    // Removes B, yet the selection on A is dropped too and announced first. The hit stored index 1
    // for A, which moves to 0 with this removal.
    EXPECT_TRUE(viewer.removeLayer(0));
    EXPECT_EQ(log.take(), (Log { "selectionChanged(0)", "layerRemoving(B)", "layersChanged()", "layerRemoved(B)" }));
    EXPECT_EQ(viewer.selectedFeatureCount(), 0);

    // With the last layer gone the view is reset to an empty extent and a zoom of 0. This happens
    // before layersChanged, so its receivers find the view already cleared.
    EXPECT_TRUE(viewer.removeLayerByName(QStringLiteral("A")));
    EXPECT_EQ(log.take(),
        (Log { "layerRemoving(A)", "visibleExtentChanged(empty)", "zoomChanged(0)", "viewChanged()", "layersChanged()",
            "layerRemoved(A)" }));
    EXPECT_EQ(viewer.layerCount(), 0);
    EXPECT_TRUE(viewer.viewExtent().isEmpty());
    EXPECT_EQ(viewer.coordinateSystem(), nullptr);
}

TEST(GisViewerLayerSignals, MovingAndShowingLayers)
{
    GisViewer viewer;
    auto a = pointLayer(QStringLiteral("A"));
    auto b = pointLayer(QStringLiteral("B"));
    viewer.addLayer(*a);
    viewer.addLayer(*b);
    SignalLog log(viewer);

    // Moving a layer to its own place succeeds but changes nothing, so it stays silent. A target
    // equal to the layer count is refused: the target is an index in the list, not a gap between
    // entries.
    EXPECT_TRUE(viewer.moveLayer(1, 1));
    EXPECT_FALSE(viewer.moveLayer(0, viewer.layerCount()));
    EXPECT_FALSE(viewer.moveLayer(-1, 0));
    EXPECT_EQ(log.take(), Log {});

    EXPECT_TRUE(viewer.moveLayer(1, 0));
    EXPECT_EQ(log.take(), (Log { "layersChanged()", "layerOrderChanged()" }));
    EXPECT_EQ(viewer.mapLayerAt(0), a.get());

    // Asking for the state a layer already has counts as success without a signal, while an index
    // past the end is a failure.
    EXPECT_TRUE(viewer.setLayerVisible(0, true));
    EXPECT_FALSE(viewer.setLayerVisible(2, false));
    EXPECT_EQ(log.take(), Log {});

    EXPECT_TRUE(viewer.setLayerVisible(0, false));
    EXPECT_EQ(log.take(), (Log { "layerVisibilityChanged(A,false)", "layersChanged()" }));
    // The visibility is stored in the layer itself, so it can also be read there without the
    // viewer.
    EXPECT_FALSE(a->visible());
    EXPECT_TRUE(viewer.setLayerVisible(0, true));
    EXPECT_EQ(log.take(), (Log { "layerVisibilityChanged(A,true)", "layersChanged()" }));

    // These calls pass the given name on as a signal, one for each call, with no change to the
    // layer list.
    viewer.notifyIndexCreating(QStringLiteral("A"));
    viewer.notifyIndexCreated(QStringLiteral("A"));
    viewer.notifyIndexLoaded(QStringLiteral("B"));
    EXPECT_EQ(log.take(), (Log { "indexCreating(A)", "indexCreated(A)", "indexLoaded(B)" }));
}

TEST(GisViewerLayerSignals, ClearingAnnouncesEveryLayerFromTheTopWhileTheListIsIntact)
{
    // Both ways of clearing must give the same signals and the same end state where layers are
    // concerned, so one body checks them in turn with a new viewer each.
    for (const bool everything : { false, true }) {
        SCOPED_TRACE(everything ? "clearAll" : "clearLayers");
        GisViewer viewer;
        viewer.resize(900, 600);
        auto a = pointLayer(QStringLiteral("A"));
        auto b = pointLayer(QStringLiteral("B"));
        viewer.addLayer(*a);
        viewer.addLayer(*b);
        GisViewerTestAccess::appendSelection(viewer, hitOn(*b, 0));
        // Points at A, the lower of the two layers, so that the clear has a kept index to reset to
        // -1.
        GisViewerTestAccess::setRoutingLayerIndex(viewer, 1);
        SignalLog log(viewer);

        // Receivers see the whole list while the layers are announced.
        std::vector<int> countsSeen;
        // Notes the layer count at each removal signal. The expected 2 and 2 show that the list is
        // emptied after the last announcement and not entry by entry.
        QObject::connect(&viewer, &GisViewer::layerRemoved, &viewer,
            [&] { countsSeen.push_back(viewer.layerCount()); });

        if (everything)
            viewer.clearAll();
        else
            viewer.clearLayers();
        // Unlike the removal of a single last layer, layersChanged comes once for both layers and
        // ahead of the view signals. Receivers that depend on one order would fail with the other.
        EXPECT_EQ(log.take(),
            (Log { "selectionChanged(0)", "layerRemoving(B)", "layerRemoved(B)", "layerRemoving(A)",
                "layerRemoved(A)", "layersChanged()", "visibleExtentChanged(empty)", "zoomChanged(0)",
                "viewChanged()" }));
        EXPECT_EQ(countsSeen, (std::vector<int> { 2, 2 }));
        EXPECT_EQ(viewer.layerCount(), 0);
        EXPECT_EQ(viewer.routingGraphLayerIndex(), -1);
        EXPECT_EQ(viewer.coordinateSystem(), nullptr);
        EXPECT_TRUE(viewer.viewExtent().isEmpty());

        // An empty map clears without a selection signal.
        if (everything)
            viewer.clearAll();
        else
            viewer.clearLayers();
        // Clearing an empty map is not silent: the list and view signals are sent again, but there
        // is no layer to announce.
        EXPECT_EQ(log.take(),
            (Log { "layersChanged()", "visibleExtentChanged(empty)", "zoomChanged(0)", "viewChanged()" }));
    }
}

// Removing the top layer adopts the next layer's coordinate system; the view
// extent must follow into it, or the map shows an unrelated place (nothing).
TEST(GisViewerLayerSignals, RemovingTopLayerInAnotherSystemMovesTheViewIntoTheNewSystem)
{
    GisViewer viewer;
    viewer.resize(900, 600);
    auto mercatorBottom = pointLayer(QStringLiteral("X"), { { 1.0e6, 6.0e6 }, { 1.2e6, 6.2e6 } }, 3857);
    auto geographic = pointLayer(QStringLiteral("B"), { { 10.0, 50.0 }, { 11.0, 51.0 } }, 4326);
    auto mercatorTop = pointLayer(QStringLiteral("A"), { { 1.0e6, 6.0e6 }, { 1.1e6, 6.1e6 } }, 3857);
    viewer.addLayer(*mercatorBottom);
    viewer.addLayer(*geographic);
    viewer.addLayer(*mercatorTop);
    // The list is A, B, X from the top, so this takes out X. It leaves a layer in EPSG:3857
    // directly above one in EPSG:4326, the situation the test needs.
    ASSERT_TRUE(viewer.removeLayer(2));
    ASSERT_NE(viewer.coordinateSystem(), nullptr);
    ASSERT_EQ(viewer.coordinateSystem()->epsgCode(), 3857);
    // Kept for its width, which is in metres and is compared below with the width of the new view
    // in degrees.
    const GisExtent mercatorView = viewer.viewExtent();
    SignalLog log(viewer);

    // B remains, so this is not the reset of an empty map. The view signals are sent because the
    // coordinate system changes, and they carry a filled extent and a positive zoom.
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_EQ(log.take(),
        (Log { "layerRemoving(A)", "visibleExtentChanged(extent)", "zoomChanged(>0)", "viewChanged()",
            "layersChanged()", "layerRemoved(A)" }));
    ASSERT_NE(viewer.coordinateSystem(), nullptr);
    EXPECT_EQ(viewer.coordinateSystem()->epsgCode(), 4326);
    const GisExtent view = viewer.viewExtent();
    // The extent of B in the viewer's current system, so it can be compared directly with the view
    // extent.
    const GisExtent remaining = viewer.layerProjectedExtent(0);
    ASSERT_FALSE(view.isEmpty());
    ASSERT_FALSE(remaining.isEmpty());
    // The four comparisons together require the view to contain the remaining layer completely;
    // touching edges are allowed.
    EXPECT_LE(view.xMin(), remaining.xMin());
    EXPECT_LE(view.yMin(), remaining.yMin());
    EXPECT_GE(view.xMax(), remaining.xMax());
    EXPECT_GE(view.yMax(), remaining.yMax());
    // An extent left in metres would have the same width as before and fail this strict
    // comparison.
    EXPECT_LT(view.width(), mercatorView.width());

    // Within one system the view the user chose stays.
    auto geographicTop = pointLayer(QStringLiteral("C"), { { 30.0, 10.0 }, { 31.0, 11.0 } }, 4326);
    // C lies at 30 to 31 by 10 to 11, far from B, but shares its system. The log is not drained
    // before the removal, so the next comparison covers both the adding and the removing.
    viewer.addLayer(*geographicTop);
    const GisExtent before = viewer.viewExtent();
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_EQ(log.take(), (Log { "layerAdding(C)", "layersChanged()", "layerAdded(C)", "layerRemoving(C)",
                              "layersChanged()", "layerRemoved(C)" }));
    // Exact equality again: as the system stays the same, the extent must not even make a round
    // trip through a transformation.
    EXPECT_EQ(viewer.viewExtent().xMin(), before.xMin());
    EXPECT_EQ(viewer.viewExtent().xMax(), before.xMax());
}

// ---- Indexes kept into the list ----

TEST(GisViewerLayerIndexes, RoutingIndexFollowsItsLayerThroughAddMoveAndRemove)
{
    GisViewer viewer;
    std::vector<std::unique_ptr<GisLayerVector>> layers;
    // Added from the bottom up, so that L0 ends at index 0, L1 at 1 and L2 at 2, matching their
    // names.
    for (const char* name : { "L2", "L1", "L0" }) {
        layers.push_back(pointLayer(QString::fromLatin1(name)));
        viewer.addLayer(*layers.back());
    }
    // Marks L2 as the routing layer. Adding a layer on top then shifts it from 2 to 3, and the
    // index has to follow.
    GisViewerTestAccess::setRoutingLayerIndex(viewer, 2);
    auto added = pointLayer(QStringLiteral("New"));
    viewer.addLayer(*added);
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 3);
    // Turns New, L0, L1, L2 into L2, New, L0, L1. The routing index goes with its layer to 0.
    ASSERT_TRUE(viewer.moveLayer(3, 0));
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 0);
    // Takes out New, which is below the routing layer, so the index must stay. A rule that lowers
    // the index at each removal would give -1 here.
    ASSERT_TRUE(viewer.removeLayer(1));
    EXPECT_EQ(viewer.routingGraphLayerIndex(), 0);
    // Removes L2 itself, so the index becomes -1 and doesn't slide on to the layer that takes its
    // place.
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_EQ(viewer.routingGraphLayerIndex(), -1);
    EXPECT_FALSE(viewer.hasRoutingGraph());
}

// Random adds, moves and removes, checked against a plain model of the list:
// after every step the list holds the model's layers, and the routing and
// active edit indexes name their layers (or -1 once the layer left).
TEST(GisViewerLayerIndexes, KeptIndexesMatchTheirLayersUnderRandomEdits)
{
    GisViewer viewer;
    // The fixed seed makes a failing step repeatable. The standard defines the numbers of this
    // engine, and taking the remainder avoids the library distributions, whose results may differ
    // between platforms.
    std::mt19937 random(29);
    // Keeps removed layers alive to the end of the test. No address is used twice, so comparing
    // pointers is enough to tell the layers apart.
    std::vector<std::unique_ptr<GisLayerVector>> hostLayers;
    // The expected list, with index 0 as the top, updated next to the viewer after each operation.
    std::vector<GisLayer*> model;
    GisLayer* routingLayer = nullptr;
    GisLayer* editLayer = nullptr;
    // The count must not be zero, as it is the divisor; callers check for an empty model or draw
    // from at least two layers.
    auto pick = [&](std::size_t count) { return int(random() % count); };
    // Gives -1 for a null layer and for one that has left the list, the same value the viewer
    // reports for an index without a layer.
    auto indexInModel = [&](const GisLayer* layer) {
        const auto found = std::find(model.begin(), model.end(), layer);
        return layer && found != model.end() ? int(found - model.begin()) : -1;
    };
    // Inserts at the front of the model because the viewer lists a new layer on top.
    auto addNew = [&] {
        hostLayers.push_back(pointLayer(QStringLiteral("L%1").arg(hostLayers.size())));
        viewer.addLayer(*hostLayers.back());
        model.insert(model.begin(), hostLayers.back().get());
    };
    for (int i = 0; i < 4; ++i)
        addNew();

    int removals = 0;
    int moves = 0;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        // Chosen again some steps after the previous routing layer was removed, so the run covers
        // several lifetimes of the index and also stretches with none set.
        if (!routingLayer && !model.empty() && pick(3) == 0) {
            const int index = pick(model.size());
            GisViewerTestAccess::setRoutingLayerIndex(viewer, index);
            routingLayer = model[std::size_t(index)];
        }
        // Works like the routing choice but separately from it, so the two indexes can name
        // different layers or the same one. The layer is put into edit mode before it is made
        // active.
        if (!editLayer && !model.empty() && pick(3) == 0) {
            const int index = pick(model.size());
            GisLayer* layer = model[std::size_t(index)];
            if (!layer->isEditing())
                ASSERT_TRUE(layer->beginEdit());
            ASSERT_TRUE(viewer.setActiveEditLayerIndex(index));
            editLayer = layer;
        }

        // Below two layers an add is forced, above eight a removal. From the four layers at the
        // start, the list thus stays between one and nine entries, and a move has at least two to
        // work with.
        int operation = pick(3);
        if (model.size() < 2)
            operation = 0;
        else if (model.size() > 8)
            operation = 2;
        if (operation == 0) {
            addNew();
        } else if (operation == 1) {
            // Both ends may be the same index; the viewer then reports success and the model is
            // left as it was.
            const int from = pick(model.size());
            const int to = pick(model.size());
            ASSERT_TRUE(viewer.moveLayer(from, to));
            GisLayer* moved = model[std::size_t(from)];
            // The insert position counts in the list that is already one shorter, so the layer
            // ends at exactly index "to". Moving 0 to 2 in a, b, c, d gives b, c, a, d.
            model.erase(model.begin() + from);
            model.insert(model.begin() + to, moved);
            ++moves;
        } else {
            const int index = pick(model.size());
            ASSERT_TRUE(viewer.removeLayer(index));
            // Compared before the erase below, after which the same index would name the next
            // layer.
            if (model[std::size_t(index)] == routingLayer)
                routingLayer = nullptr;
            if (model[std::size_t(index)] == editLayer)
                editLayer = nullptr;
            model.erase(model.begin() + index);
            ++removals;
        }

        // Checked at each step with assertions that end the test, so the first mismatch is
        // reported with its step number and no follow-on errors.
        ASSERT_EQ(viewer.layerCount(), int(model.size()));
        for (std::size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(viewer.mapLayerAt(int(i)), model[i]) << "entry " << i;
        ASSERT_EQ(viewer.routingGraphLayerIndex(), indexInModel(routingLayer));
        ASSERT_EQ(viewer.activeEditLayerIndex(), indexInModel(editLayer));
    }
    // Guards the test itself: a run that hardly removed or moved anything would pass without
    // having tried the index rules.
    EXPECT_GT(removals, 20);
    EXPECT_GT(moves, 20);
}

// ---- Ownership ----

TEST(GisViewerLayerOwnership, RefusedLayerStaysWithTheCaller)
{
    GisViewer viewer;
    bool destroyed = false;
    // A layer without shapes, so the viewer refuses it in the four calls below, which cover a
    // moved and a plain unique_ptr, with and without a feature source.
    std::unique_ptr<GisLayer> empty = std::make_unique<ProbeLayer>(&destroyed, false);
    viewer.addLayer(std::move(empty));
    // std::move is just a cast. The pointer is emptied when the viewer actually takes the layer,
    // so after a refusal the caller still owns it and may go on using it.
    EXPECT_TRUE(empty);
    viewer.addLayer(std::move(empty), nullptr);
    EXPECT_TRUE(empty);
    viewer.addLayer(empty);
    EXPECT_TRUE(empty);
    viewer.addLayer(empty, nullptr);
    EXPECT_TRUE(empty);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(viewer.layerCount(), 0);
    // The layer dies here and not earlier, which shows that the viewer kept no share in it.
    empty.reset();
    EXPECT_TRUE(destroyed);
}

TEST(GisViewerLayerOwnership, TakenLayersGoWithTheViewerAndLentOnesStay)
{
    // The flags and the lent layer are outside the inner scope because they are read after the
    // viewer has been destroyed.
    bool takenFromRvalue = false;
    bool takenFromLvalue = false;
    bool lent = false;
    ProbeLayer lentLayer(&lent);
    {
        GisViewer viewer;
        std::unique_ptr<GisLayer> first = std::make_unique<ProbeLayer>(&takenFromRvalue);
        viewer.addLayer(std::move(first));
        EXPECT_FALSE(first);
        std::unique_ptr<GisLayer> second = std::make_unique<ProbeLayer>(&takenFromLvalue);
        // Given a plain unique_ptr, the viewer also takes ownership and empties the caller's
        // pointer, although no std::move shows it at the call.
        viewer.addLayer(second, nullptr);
        EXPECT_FALSE(second);
        viewer.addLayer(lentLayer);
        EXPECT_EQ(viewer.layerCount(), 3);
        EXPECT_FALSE(takenFromRvalue);
        EXPECT_FALSE(takenFromLvalue);
    }
    // The viewer's end destroys the two layers it took over, while the lent one must still be
    // alive for its own scope to destroy.
    EXPECT_TRUE(takenFromRvalue);
    EXPECT_TRUE(takenFromLvalue);
    EXPECT_FALSE(lent);
}

TEST(GisViewerLayerOwnership, RemovedLayerIsDestroyedAtOnceOrRetiredWhileRendering)
{
    GisViewer viewer;
    bool idleRemoval = false;
    // Handed over as a temporary, so the viewer is the sole owner and the flag shows when it lets
    // go.
    viewer.addLayer(std::make_unique<ProbeLayer>(&idleRemoval));
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_TRUE(idleRemoval);

    bool duringRender = false;
    bool clearedDuringRender = false;
    {
        GisViewer rendering;
        rendering.addLayer(std::make_unique<ProbeLayer>(&duringRender));
        rendering.addLayer(std::make_unique<ProbeLayer>(&clearedDuringRender));
        // Sets the flag by hand with no render running, which makes the case repeatable without
        // timing.
        GisViewerTestAccess::setRenderInProgress(rendering, true);
        // The second probe was added last and is at 0, so index 1 is the layer with the
        // duringRender flag. It leaves the list at once but is set aside instead of destroyed, as
        // a running render could still be reading it.
        ASSERT_TRUE(rendering.removeLayer(1));
        EXPECT_FALSE(duringRender);
        EXPECT_EQ(GisViewerTestAccess::retiredLayerCount(rendering), 1U);
        // Clearing follows the same rule as a single removal: the remaining layer joins the
        // retired ones, which makes two.
        rendering.clearLayers();
        EXPECT_FALSE(clearedDuringRender);
        EXPECT_EQ(GisViewerTestAccess::retiredLayerCount(rendering), 2U);
        GisViewerTestAccess::setRenderInProgress(rendering, false);
    }
    // Retired layers are still owned by the viewer, so at the latest its destruction must free
    // them.
    EXPECT_TRUE(duringRender);
    EXPECT_TRUE(clearedDuringRender);
}

// An owned layer also added by reference is listed twice; removing one entry
// must not destroy what the other still shows.
TEST(GisViewerLayerOwnership, OwnedLayerListedTwiceLivesUntilItsLastEntryGoes)
{
    GisViewer viewer;
    bool destroyed = false;
    auto owned = std::make_unique<ProbeLayer>(&destroyed);
    // The raw pointer is taken before ownership moves on, because the unique_ptr is empty after
    // the next call.
    ProbeLayer* layer = owned.get();
    viewer.addLayer(std::unique_ptr<GisLayer>(std::move(owned)));
    viewer.addLayer(*layer);
    ASSERT_EQ(viewer.layerCount(), 2);
    // Index 0 is the entry added last, by reference. Its removal leaves the owning entry, so the
    // layer must stay alive.
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_FALSE(destroyed);
    // Reads through the remaining entry, which would touch freed memory if the layer had gone with
    // the first removal.
    EXPECT_EQ(viewer.mapLayerAt(0)->name(), QStringLiteral("Probe"));
    ASSERT_TRUE(viewer.removeLayer(0));
    EXPECT_TRUE(destroyed);
}

// ---- Queries, paths and names ----

TEST(GisViewerLayerQueries, LookupsByIndexNameAndPointer)
{
    GisViewer viewer;
    auto roads = pointLayer(QStringLiteral("Roads"));
    auto rivers = pointLayer(QStringLiteral("Rivers"));
    ImageRaster image(QStringLiteral("Image"), 4, 4, QImage(4, 4, QImage::Format_ARGB32));
    // Listed from the top the order becomes image 0, Rivers 1, Roads 2, the indexes used in the
    // lookups below.
    viewer.addLayer(*roads);
    viewer.addLayer(*rivers);
    viewer.addLayer(image);

    EXPECT_EQ(viewer.layerCount(), 3);
    EXPECT_EQ(viewer.mapLayerAt(0), &image);
    EXPECT_EQ(viewer.mapLayerAt(-1), nullptr);
    EXPECT_EQ(viewer.mapLayerAt(3), nullptr);
    // layerAt returns null for the raster at 0 although the index is valid, whereas mapLayerAt
    // returns it. A null from layerAt therefore doesn't prove that the index is out of range.
    EXPECT_EQ(viewer.layerAt(0), nullptr);
    EXPECT_EQ(viewer.layerAt(2), roads.get());
    EXPECT_EQ(viewer.mapLayerByName(QStringLiteral("Rivers")), rivers.get());
    EXPECT_EQ(viewer.mapLayerByName(QStringLiteral("rivers")), nullptr);
    EXPECT_EQ(viewer.mapLayerByName(QString()), nullptr);
    EXPECT_EQ(viewer.mapLayerIndex(roads.get()), 2);
    EXPECT_EQ(viewer.mapLayerIndex(nullptr), -1);
    auto unlisted = pointLayer(QStringLiteral("Other"));
    EXPECT_EQ(viewer.mapLayerIndex(unlisted.get()), -1);

    EXPECT_FALSE(viewer.isLayerDirty(1));
    // An index past the end counts as not dirty, so a caller can't tell it from a clean layer.
    EXPECT_FALSE(viewer.isLayerDirty(7));
    EXPECT_EQ(viewer.layerDisplayText(2), QStringLiteral("Roads"));
    // The text is the name, then " *" for unsaved content, then " [editing]". Starting an edit
    // adds the last part alone; the star appears after the content is marked dirty.
    ASSERT_TRUE(roads->beginEdit());
    EXPECT_EQ(viewer.layerDisplayText(2), QStringLiteral("Roads [editing]"));
    roads->markContentDirty();
    EXPECT_TRUE(viewer.isLayerDirty(2));
    EXPECT_EQ(viewer.layerDisplayText(2), QStringLiteral("Roads * [editing]"));
    EXPECT_EQ(viewer.layerDisplayText(3), QString());
    EXPECT_EQ(viewer.layerDisplayText(-1), QString());
}

TEST(GisViewerLayerQueries, PathAndDisplayNameByLayerKind)
{
    namespace Wms = Quillmere::Formats::Raster::Wms;
    namespace Wmts = Quillmere::Formats::Raster::Wmts;
    namespace Wfs = Quillmere::Formats::Raster::Wfs;
    namespace Xyz = Quillmere::Formats::Raster::Xyz;

    Wms::GisLayerWMS wms(QString(), QStringLiteral("http://127.0.0.1/wms"), QStringLiteral("roads"), QString(),
        QStringLiteral("1.3.0"), QStringLiteral("EPSG:3857"), QStringLiteral("image/png"), true, 0, 18, 256, QString());
    Wmts::GisLayerWMTS wmts(QStringLiteral("Tiles"), QStringLiteral("http://127.0.0.1/wmts/{TileMatrix}/{TileRow}/{TileCol}.png"),
        0, 18, 256, QString());
    Wfs::GisLayerWFS wfs(QStringLiteral("Parcels"), QStringLiteral("http://127.0.0.1/wfs"), QStringLiteral("parcels"),
        QStringLiteral("2.0.0"), QStringLiteral("EPSG:4326"), QString(), 0);
    Xyz::GisLayerXYZ xyz(QStringLiteral("Base"), QStringLiteral("http://127.0.0.1/tiles/{z}/{x}/{y}.png"), 0, 18, 256,
        QString());
    Quillmere::Formats::Vector::Shapefile::GisLayerSHP shp(QStringLiteral("/data/vector/roads.shp"));
    Quillmere::Formats::Vector::GeoJson::GisLayerGeoJSON geojson(QStringLiteral("/data/vector/rivers.geojson"));
    Quillmere::Formats::Vector::Dxf::GisLayerDXF dxf(QStringLiteral("/data/cad/plan.dxf"));
    Quillmere::Formats::Common::Gdal::GisLayerGdalRaster raster(QStringLiteral("/data/raster/dem.tif"));
    // Constructed with a path, yet the table expects an empty one: the path reported depends on
    // the kind of layer, and a plain vector layer has none to report.
    GisLayerVector memory(QStringLiteral("/data/vector/memory.shp"));

    // The name is given to the layer before the check; path and displayName are the results
    // expected with it.
    struct Case
    {
        const char* label;
        GisLayer* layer;
        QString name;
        QString path;
        QString displayName;
    };
    // The display name is the layer's name if it has one, else the part of the path after the last
    // slash, else "Layer". The unnamed tile layer therefore shows "{y}.png", the last piece of its
    // URL template.
    const std::vector<Case> cases {
        { "wms", &wms, QString(), wms.getMapUrlTemplate(), QFileInfo(wms.getMapUrlTemplate()).fileName() },
        { "wmts", &wmts, QStringLiteral("Tiles"), wmts.getTileUrlTemplate(), QStringLiteral("Tiles") },
        { "wfs", &wfs, QString(), wfs.featureUrl(), QFileInfo(wfs.featureUrl()).fileName() },
        { "xyz", &xyz, QString(), QStringLiteral("http://127.0.0.1/tiles/{z}/{x}/{y}.png"), QStringLiteral("{y}.png") },
        { "shapefile", &shp, QString(), QStringLiteral("/data/vector/roads.shp"), QStringLiteral("roads.shp") },
        { "geojson", &geojson, QStringLiteral("Rivers"), QStringLiteral("/data/vector/rivers.geojson"),
            QStringLiteral("Rivers") },
        { "dxf", &dxf, QString(), QStringLiteral("/data/cad/plan.dxf"), QStringLiteral("plan.dxf") },
        { "gdal raster", &raster, QString(), QStringLiteral("/data/raster/dem.tif"), QStringLiteral("dem.tif") },
        { "in-memory", &memory, QString(), QString(), QStringLiteral("Layer") },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Replaces the name given to the constructor, also with an empty one, so that the rows
        // without a name really reach the fallback to the path.
        row.layer->setName(row.name);
        EXPECT_FALSE(GisViewer::layerPath(*row.layer).isEmpty() && !row.path.isEmpty());
        EXPECT_EQ(GisViewer::layerPath(*row.layer), row.path);
        EXPECT_EQ(GisViewer::layerDisplayName(*row.layer), row.displayName);
    }
    // The expected URLs in the table come from the layers' own functions, so these two lines check
    // separately that they start with the service address given above.
    EXPECT_TRUE(wms.getMapUrlTemplate().startsWith(QStringLiteral("http://127.0.0.1/wms")));
    EXPECT_TRUE(wfs.featureUrl().startsWith(QStringLiteral("http://127.0.0.1/wfs")));
}

TEST(GisViewerLayerQueries, ShapeTypePrefersTheSourceThenTheLayerThenItsShapes)
{
    // Declared first and so destroyed last: the folder is deleted after the source and the viewer
    // that use its file have gone.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = writePointShapefile(QDir(folder.path()), QStringLiteral("points.shp"), { { 1.0, 2.0 } });
    ASSERT_FALSE(path.isEmpty());
    Quillmere::Formats::Vector::Shapefile::GisLayerSHP shapefile(path);
    auto source = GisViewer::createFeatureSourceForLayer(shapefile, SpatialIndexType::RTree, {}, {});
    ASSERT_NE(source, nullptr);
    // Fixes the source's answer as 1, the code for points, before the viewer test relies on it.
    ASSERT_EQ(int(source->shapeType()), 1);

    GisViewer viewer;
    // Listed from the bottom up: the source wins over the layer's polyline type.
    auto sourced = pointLayer(QStringLiteral("Sourced"));
    // Deliberately at odds with the point source, so the result tells which of the two was asked.
    sourced->setShapeType(GisShapeType::Polyline);
    auto typed = pointLayer(QStringLiteral("Typed"));
    typed->setShapeType(GisShapeType::Polygon);
    auto untyped = std::make_unique<GisLayerVector>(QString());
    untyped->setName(QStringLiteral("Untyped"));
    auto noneShape = std::make_unique<GisShapePoint>(0.0, 0.0);
    // A shape without a type comes first, so a lookup that stopped at the first shape would find
    // nothing; it has to go on to the polygon.
    noneShape->setShapeType(GisShapeType::None);
    untyped->addShape(std::move(noneShape));
    Quillmere::Core::Shapes::GisShapePolygon polygon;
    // The ring is closed by repeating its first point at the end.
    polygon.parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(1, 1), GisShapePoint(0, 0) });
    untyped->addPolygon(polygon);
    // Adding shapes must not have set the layer's own type, or the test would never reach the
    // fallback to the shapes.
    ASSERT_EQ(untyped->shapeType(), GisShapeType::None);
    ImageRaster image(QStringLiteral("Image"), 4, 4, QImage(4, 4, QImage::Format_ARGB32));

    viewer.addLayer(*sourced, source);
    viewer.addLayer(*typed);
    viewer.addLayer(*untyped);
    viewer.addLayer(image);
    ASSERT_EQ(viewer.layerCount(), 4);
    // From the bottom: the source gives 1 for points, the layer's type gives 5 for polygon, and
    // the shapes give 5 for the untyped layer.
    EXPECT_EQ(viewer.layerShapeType(3), 1);
    EXPECT_EQ(viewer.layerShapeType(2), 5);
    EXPECT_EQ(viewer.layerShapeType(1), 5);
    // The raster and both invalid indexes give 0, so 0 means that no vector shape type is known
    // and not that the index is wrong.
    EXPECT_EQ(viewer.layerShapeType(0), 0);
    EXPECT_EQ(viewer.layerShapeType(4), 0);
    EXPECT_EQ(viewer.layerShapeType(-1), 0);
}

// ---- Loading ----

TEST(GisViewerLayerLoading, AddLayerFromPathListsTheFileOrReportsWhy)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    const QString path = writePointShapefile(dir, QStringLiteral("towns.shp"), { { 10.0, 50.0 }, { 11.0, 51.0 } });
    ASSERT_FALSE(path.isEmpty());

    GisViewer viewer;
    SignalLog log(viewer);
    // Filled in advance so that a failed assertion prints some text even if the call sets no
    // message.
    QString error = QStringLiteral("untouched");
    ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
    ASSERT_EQ(viewer.layerCount(), 1);
    GisLayer* layer = viewer.mapLayerAt(0);
    EXPECT_EQ(GisViewer::layerPath(*layer), path);
    EXPECT_EQ(layer->name(), QStringLiteral("towns"));
    EXPECT_NE(GisViewerTestAccess::layerEntries(viewer).at(0).featureSource, nullptr);
    EXPECT_EQ(viewer.layerShapeType(0), 1);
    // Just the last signal is compared here. Taking the log also empties it, which the checks for
    // silence in the loop below depend on.
    EXPECT_EQ(log.take().back(), "layerAdded(towns)");

    // An empty "expected" accepts any message as long as there is one, as for the missing file.
    struct Failure
    {
        const char* label;
        QString path;
        bool cancel;
        QString expected;
    };
    // The file really exists, so its refusal is due to the format and can't be confused with the
    // missing-file case.
    QFile unsupported(dir.filePath(QStringLiteral("notes.xyzunknown")));
    ASSERT_TRUE(unsupported.open(QIODevice::WriteOnly));
    unsupported.write("not a map\n");
    unsupported.close();
    const std::vector<Failure> failures {
        { "missing", dir.filePath(QStringLiteral("missing.shp")), false, QString() },
        { "unsupported", unsupported.fileName(), false, QStringLiteral("Unsupported layer format.") },
        { "cancelled", path, true, QStringLiteral("Layer load cancelled.") },
    };
    for (const Failure& row : failures) {
        SCOPED_TRACE(row.label);
        Quillmere::Viewer::Loading::LayerLoadOptions options;
        // The cancelled row uses the path that loaded well above, so the callback, which asks to
        // stop at its first call, is the one reason for the failure.
        if (row.cancel)
            options.cancel = [] { return true; };
        QString message;
        EXPECT_FALSE(viewer.addLayerFromPath(row.path, options, &message));
        if (row.expected.isEmpty())
            EXPECT_FALSE(message.isEmpty());
        else
            EXPECT_EQ(message, row.expected);
        // The same failure without a place for the message: the null pointer must be accepted and
        // the result be the same.
        EXPECT_FALSE(viewer.addLayerFromPath(row.path, options, nullptr));
        // After both attempts the layer loaded earlier is still the single entry, and no signal
        // was sent, not even layerAdding.
        EXPECT_EQ(viewer.layerCount(), 1);
        EXPECT_EQ(log.take(), Log {});
    }
}

TEST(GisViewerLayerLoading, OpenStreetMapLayerBecomesTheTopLayer)
{
    GisViewer viewer;
    auto below = pointLayer(QStringLiteral("Below"));
    viewer.addLayer(*below);
    // The return value is the index of the new layer, which is 0 because it goes on top like other
    // added layers.
    EXPECT_EQ(viewer.addOpenStreetMapLayer(false), 0);
    ASSERT_EQ(viewer.layerCount(), 2);
    EXPECT_NE(dynamic_cast<Quillmere::Formats::Raster::Xyz::GisLayerXyzOpenStreetMap*>(viewer.mapLayerAt(0)), nullptr);
    EXPECT_EQ(viewer.mapLayerAt(1), below.get());
}

// ---- Viewer-wide settings ----

TEST(GisViewerLayerSettings, SpatialIndexTypeReachesListedAndNewVectorLayers)
{
    GisViewer viewer;
    EXPECT_EQ(viewer.spatialIndexType(), SpatialIndexType::RTree);
    auto listed = pointLayer(QStringLiteral("Listed"));
    viewer.addLayer(*listed);
    EXPECT_EQ(listed->spatialIndexType(), SpatialIndexType::RTree);

    // Changing the type reaches layers that are already listed, not just those added afterwards.
    viewer.setSpatialIndexType(SpatialIndexType::QuadTree);
    EXPECT_EQ(viewer.spatialIndexType(), SpatialIndexType::QuadTree);
    EXPECT_EQ(listed->spatialIndexType(), SpatialIndexType::QuadTree);

    auto added = pointLayer(QStringLiteral("Added"));
    // The layer's own choice made before it was added is replaced by the viewer's setting.
    added->setSpatialIndexType(SpatialIndexType::Linear);
    viewer.addLayer(*added);
    EXPECT_EQ(added->spatialIndexType(), SpatialIndexType::QuadTree);
}

TEST(GisViewerLayerSettings, MapStyleSetsCanvasAndOptionallyRestylesVectorLayers)
{
    using Quillmere::Core::Symbology::GisDefaultSymbolStyles;
    using Quillmere::Core::Symbology::GisSymbolTheme;
    const GisSymbolTheme theme = GisSymbolTheme::ClassicGIS;

    GisViewer viewer;
    auto polygons = pointLayer(QStringLiteral("Polygons"));
    // The layer holds points but is typed as polygon; the themed style is looked up by the layer's
    // type, so the polygon style is the one to expect.
    polygons->setShapeType(GisShapeType::Polygon);
    // A marker colour that shows whether a restyle has touched the layer.
    polygons->style().setFillColor(QStringLiteral("#123456"));
    viewer.addLayer(*polygons);

    // With false the canvas changes and the layer keeps its marker colour.
    viewer.setMapStyle(theme, false);
    QColor expectedCanvas = QColor::fromString(GisDefaultSymbolStyles::canvasColor(theme));
    ASSERT_TRUE(expectedCanvas.isValid());
    // The viewer's background is expected to be fully opaque, whatever alpha the theme's colour
    // text may carry.
    expectedCanvas.setAlpha(255);
    EXPECT_EQ(viewer.mapBackgroundColor(), expectedCanvas);
    EXPECT_EQ(polygons->style().fillColor(), QStringLiteral("#123456"));

    viewer.setMapStyle(theme, true);
    // The expected values are taken from the theme instead of being written out, so the test still
    // holds when the theme's colours change.
    const auto themed = GisDefaultSymbolStyles::styleForShapeType(theme, GisShapeType::Polygon);
    EXPECT_EQ(polygons->style().fillColor(), themed.fillColor());
    EXPECT_EQ(polygons->style().lineColor(), themed.lineColor());
    EXPECT_EQ(polygons->style().fillOpacity(), themed.fillOpacity());
}

} // namespace
