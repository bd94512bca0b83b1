// A file-backed layer is read once per render and its tiles draw from that
// read: pictures equal a one-thread renderMap of the same view, each tile
// gets exactly what its own query would give, and a view that changes while
// the read runs leaves no stale tile behind. A layer kept in WGS 84 and shown
// on a Web Mercator map is read so too, reprojected once per read.

#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerVector.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisSymbolContext.h"
#include "support/GeoPackageFids.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/rendering/GuiThreadCallQueue.h"
#include "viewer/rendering/JobLayerRead.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Tests::Viewer::fillsByClass;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Rendering::JobLayerRead;
using Quillmere::Viewer::Rendering::JobLayerReads;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;

namespace {

// ---- The data: many small overlapping polygons in random order ----

constexpr int PolygonCount = 2000;
constexpr int ClassCount = 10;
constexpr int ViewWidth = 1024;
constexpr int ViewHeight = 768;

// Rings of 12 jittered vertices around centres spread over a square of
// 4000 units, most 4 to 16 units across (at the first view about as many
// pixels, so that they overlap a few deep), one in ten too small to see; a
// class 0..9 each; written in the order drawn.
std::vector<std::unique_ptr<OGRPolygon>> overlappingPolygons(std::vector<int>& classes)
{
    std::mt19937 random(20260415);
    std::uniform_real_distribution<double> position(0.0, 4000.0);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::uniform_int_distribution<int> classOf(0, ClassCount - 1);
    std::uniform_int_distribution<int> tenth(0, 9);
    std::vector<std::unique_ptr<OGRPolygon>> polygons;
    classes.clear();
    for (int i = 0; i < PolygonCount; ++i) {
        const double cx = position(random);
        const double cy = position(random);
        const double radius = tenth(random) == 0 ? 2.0 : 8.0 + 24.0 * (position(random) / 4000.0);
        OGRLinearRing ring;
        for (int k = 0; k < 12; ++k) {
            const double angle = (k + jitter(random)) * 2.0 * std::numbers::pi / 12.0;
            const double r = radius * (1.0 + 0.33 * jitter(random));
            ring.addPoint(cx + r * std::cos(angle), cy + r * std::sin(angle));
        }
        ring.closeRings();
        auto polygon = std::make_unique<OGRPolygon>();
        polygon->addRing(&ring);
        polygons.push_back(std::move(polygon));
        classes.push_back(classOf(random));
    }
    return polygons;
}

// The data's units as metres of Web Mercator, where a map of it shows the
// polygons: ten metres a unit, from about 9 degrees east and 41 north.
constexpr double MercatorX0 = 1.0e6;
constexpr double MercatorY0 = 5.0e6;
constexpr double MercatorUnit = 10.0;

GisExtent mercatorOf(const GisExtent& units)
{
    return GisExtent(MercatorX0 + units.xMin() * MercatorUnit, MercatorY0 + units.yMin() * MercatorUnit,
        MercatorX0 + units.xMax() * MercatorUnit, MercatorY0 + units.yMax() * MercatorUnit);
}

// The polygons in a new file of that driver, with the integer field cls; with
// an EPSG code, placed in Web Mercator (mercatorOf) and converted to that
// system, which the file names.
bool writeLayer(const QString& path, const char* driverName,
    const std::vector<std::unique_ptr<OGRPolygon>>& polygons, const std::vector<int>& classes, int epsg = 0)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    if (driver == nullptr)
        return false;
    GDALDatasetUniquePtr dataset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return false;
    OGRSpatialReference system;
    OGRSpatialReference mercator;
    std::unique_ptr<OGRCoordinateTransformation> toSystem;
    if (epsg > 0) {
        system.importFromEPSG(epsg);
        mercator.importFromEPSG(3857);
        system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        toSystem.reset(OGRCreateCoordinateTransformation(&mercator, &system));
        if (!toSystem)
            return false;
    }
    OGRLayer* layer = dataset->CreateLayer(QFileInfo(path).completeBaseName().toUtf8().constData(),
        epsg > 0 ? &system : nullptr, wkbPolygon, nullptr);
    if (layer == nullptr)
        return false;
    OGRFieldDefn field("cls", OFTInteger);
    if (layer->CreateField(&field) != OGRERR_NONE)
        return false;
    if (layer->StartTransaction() != OGRERR_NONE)
        return false;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, classes[i]);
        std::unique_ptr<OGRPolygon> placed(polygons[i]->clone());
        if (toSystem) {
            for (OGRLinearRing* ring : *placed) {
                for (int k = 0; k < ring->getNumPoints(); ++k)
                    ring->setPoint(k, MercatorX0 + ring->getX(k) * MercatorUnit,
                        MercatorY0 + ring->getY(k) * MercatorUnit);
            }
            if (placed->transform(toSystem.get()) != OGRERR_NONE)
                return false;
        }
        feature.SetGeometry(placed.get());
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            return false;
    }
    return layer->CommitTransaction() == OGRERR_NONE;
}

// ---- The two looks ----

// (a) one fill and a 1 px outline.
GisLayerStyle fillAndOutline()
{
    GisLayerStyle style;
    style.setFillColor(QStringLiteral("#c8d6d2"));
    style.setFillOpacity(255);
    style.setLineColor(QStringLiteral("#405060"));
    style.setLineWidth(1.0F);
    return style;
}

// (b) ten fills by cls, no outline: fillsByClass (GisViewerTestSupport.h).

// ---- A hidden viewer that renders through its jobs ----

class MapOfFile
{
public:
    // With mercator, the map is a Web Mercator one and shows the polygons
    // placed there (mercatorOf); the layer's data is in the system of that
    // EPSG code (the file's own), which the layer is told.
    MapOfFile(const QString& path, bool categorized, int workers, bool mercator = false, int epsg = 4326)
    {
        viewer.resize(ViewWidth, ViewHeight);
        QString error;
        loaded = viewer.addLayerFromPath(path, &error);
        EXPECT_TRUE(loaded) << error.toStdString();
        if (!loaded)
            return;
        GisViewerTestAccess::setRenderWorkerCount(viewer, workers);
        auto* layer = GisViewerTestAccess::layerEntries(viewer).at(0).layer;
        if (categorized)
            layer->setSymbolRenderer(fillsByClass());
        else
            layer->style() = fillAndOutline();
        if (mercator) {
            layer->setCoordinateSystem(CoordinateSystemFactory::fromEpsg(epsg));
            viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
        }
        viewer.setViewExtent(
            mercator ? mercatorOf(GisExtent(0, 0, 4000, 4000)) : GisExtent(0, 0, 4000, 4000));
    }

    // Waits until no job runs or is owed and the committed frame is of the
    // current generation (a minute at most: a checked build on two cores
    // takes seconds for a frame of these thousands of polygons).
    bool settle()
    {
        return processEventsUntil(
            [this] {
                return !GisViewerTestAccess::renderInProgress(viewer)
                    && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                    && GisViewerTestAccess::committedSnapshot(viewer).generation
                    == GisViewerTestAccess::renderGeneration(viewer);
            },
            60000);
    }

    // Draws the current view afresh through a render job.
    QImage renderThroughJob()
    {
        viewer.invalidateRenderCache(true, false);
        viewer.requestAsyncRender();
        EXPECT_TRUE(settle());
        return GisViewerTestAccess::committedSnapshot(viewer).image;
    }

    // The same view drawn on this thread, tile by tile as the workers cut
    // it (a painter strokes an outline cut at a tile's edge a little
    // differently from one drawn across), each tile by one renderMap call
    // that reads the layer itself.
    QImage renderOnOneThread() const
    {
        const RenderContext view = viewer.createRenderContext(GisViewerTestAccess::renderGeneration(viewer));
        QImage frame(view.size, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::black);
        for (const QRect& tile : viewer.createRenderTiles(view)) {
            const QImage image = drawTile(view, tile);
            for (int y = 0; y < tile.height(); ++y)
                for (int x = 0; x < tile.width(); ++x)
                    frame.setPixel(tile.left() + x, tile.top() + y, image.pixel(x, y));
        }
        return frame;
    }

    QImage drawTile(const RenderContext& view, const QRect& tile) const
    {
        QImage image(tile.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(view.mapBackgroundColor);
        QtPainterRenderBackend backend;
        EXPECT_TRUE(backend.begin(image));
        backend.setAntialiasing(true);
        backend.translate(-tile.left(), -tile.top());
        backend.setClipRect(tile);
        viewer.renderMap(backend, viewer.createTileRenderContext(view, tile));
        backend.end();
        return image;
    }

    // The layer, and what the viewer keeps of its last read of it: the read
    // itself, and the memory it took.
    Quillmere::Core::Layers::GisLayer* layer() const
    {
        return GisViewerTestAccess::layerEntries(viewer).at(0).layer;
    }
    std::shared_ptr<JobLayerRead> keptRead() const
    {
        return GisViewerTestAccess::keptLayerRead(viewer, layer());
    }
    qint64 rememberedReadSize() const
    {
        return GisViewerTestAccess::rememberedLayerReadSize(viewer, layer());
    }

    GisViewer viewer;
    bool loaded = false;
};

// Pixels that differ between two frames of the same size.
int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x)
            differing += left.pixel(x, y) != right.pixel(x, y);
    return differing;
}

// Pixels of the frame that are not the background.
int drawnPixels(const QImage& frame, const QColor& background)
{
    const QImage image = frame.convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += image.pixelColor(x, y) != background;
    return drawn;
}

class GeneratedFiles
{
public:
    GeneratedFiles()
    {
        std::vector<int> classes;
        const auto polygons = overlappingPolygons(classes);
        gpkg = folder.filePath(QStringLiteral("polygons.gpkg"));
        shp = folder.filePath(QStringLiteral("polygons.shp"));
        geographic = folder.filePath(QStringLiteral("wgs84.gpkg"));
        mercator = folder.filePath(QStringLiteral("mercator.gpkg"));
        written = writeLayer(gpkg, "GPKG", polygons, classes)
            && writeLayer(shp, "ESRI Shapefile", polygons, classes)
            && writeLayer(geographic, "GPKG", polygons, classes, 4326)
            && writeLayer(mercator, "GPKG", polygons, classes, 3857);
    }

    QTemporaryDir folder;
    QString gpkg;
    QString shp;
    // The polygons placed in Web Mercator (mercatorOf), kept in WGS 84 and
    // in Web Mercator itself.
    QString geographic;
    QString mercator;
    bool written = false;
};

// Each file drawn in each look.
struct LookCase
{
    const char* name;
    QString path;
    bool categorized;
    // The file is shown on a Web Mercator map.
    bool mercator = false;
};

std::vector<LookCase> lookCases(const GeneratedFiles& files)
{
    return { { "GeoPackage, fill and outline", files.gpkg, false },
        { "GeoPackage, fills by class", files.gpkg, true },
        { "shapefile, fill and outline", files.shp, false },
        { "shapefile, fills by class", files.shp, true } };
}

// The WGS 84 file on a Web Mercator map: every vertex is reprojected.
std::vector<LookCase> reprojectedCases(const GeneratedFiles& files)
{
    return { { "WGS 84 GeoPackage on a Web Mercator map, fill and outline", files.geographic, false, true },
        { "WGS 84 GeoPackage on a Web Mercator map, fills by class", files.geographic, true, true } };
}

} // namespace

namespace {

// A process-wide setting of the layer reads, set for a test and put back
// after it.
template <typename Value, Value (*Get)(), void (*Set)(Value)>
class ReadSetting
{
public:
    explicit ReadSetting(Value value)
        : m_before(Get())
    {
        Set(value);
    }
    ~ReadSetting() { Set(m_before); }
    ReadSetting(const ReadSetting&) = delete;
    ReadSetting& operator=(const ReadSetting&) = delete;

private:
    Value m_before;
};

// The memory the process's layer reads may hold; the rows a unit of a read
// goes through.
using ReadBudget
    = ReadSetting<qint64, &GisViewer::layerReadMemoryBudget, &GisViewer::setLayerReadMemoryBudget>;
using RowsPerUnit = ReadSetting<int, &JobLayerRead::rowsPerUnit, &JobLayerRead::setRowsPerUnit>;

// A view of eight tiles (four by two).
constexpr int WideWidth = 2048;
constexpr int WideHeight = 1024;

} // namespace

TEST(GisViewerLayerRead, TiledJobsDrawWhatOneThreadDraws)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    std::vector<LookCase> rows = lookCases(files);
    for (const LookCase& row : reprojectedCases(files))
        rows.push_back(row);
    for (const LookCase& row : rows) {
        SCOPED_TRACE(row.name);
        // Three workers share each read; the view has four tiles.
        MapOfFile map(row.path, row.categorized, 3, row.mercator);
        ASSERT_TRUE(map.loaded);
        ASSERT_TRUE(map.settle());

        const auto expectSameFrame = [&](const char* view) {
            SCOPED_TRACE(view);
            const QImage job = map.renderThroughJob();
            const QImage one = map.renderOnOneThread();
            EXPECT_GT(drawnPixels(one, map.viewer.mapBackgroundColor()), ViewWidth * ViewHeight / 8);
            EXPECT_EQ(differingPixels(job, one), 0);
        };
        expectSameFrame("first view");
        // A pan by a tenth of the width, then a zoom by two about the centre.
        const GisExtent first = map.viewer.viewExtent();
        map.viewer.setViewExtent(GisExtent(first.xMin() + first.width() / 10.0, first.yMin(),
            first.xMax() + first.width() / 10.0, first.yMax()));
        ASSERT_TRUE(map.settle());
        expectSameFrame("after a pan");
        map.viewer.zoomIn(2.0);
        ASSERT_TRUE(map.settle());
        expectSameFrame("after a zoom");
    }
}

// Polygons kept in WGS 84 and shown on a Web Mercator map look as the same
// polygons kept in Web Mercator do: each vertex lands where its own
// reprojection puts it, to far less than a pixel (the two files hold the
// same places, one of them converted, so a very few edge pixels may round
// the other way).
TEST(GisViewerLayerRead, AReprojectedLayerLooksAsTheSameLayerInTheMapsSystem)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    for (const bool categorized : { false, true }) {
        SCOPED_TRACE(categorized ? "fills by class" : "fill and outline");
        MapOfFile reprojected(files.geographic, categorized, 3, true);
        MapOfFile own(files.mercator, categorized, 3, true, 3857);
        ASSERT_TRUE(reprojected.loaded && own.loaded);
        ASSERT_TRUE(reprojected.settle() && own.settle());
        const QImage drawn = reprojected.renderThroughJob();
        const QImage expected = own.renderThroughJob();
        EXPECT_GT(drawnPixels(expected, own.viewer.mapBackgroundColor()), ViewWidth * ViewHeight / 8);
        EXPECT_LE(differingPixels(drawn, expected), ViewWidth * ViewHeight / 10000);
    }
}

// Every window of a read holds, in record order, exactly the records the
// source's query gives for it: for a GeoPackage that is OGR's answer, which
// leaves out a feature whose box meets the window while its shape does not.
TEST(GisViewerLayerRead, EachWindowHoldsWhatItsQueryGives)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<int> classes;
    std::vector<std::unique_ptr<OGRPolygon>> polygons = overlappingPolygons(classes);
    // The view below has scale 1 and its first tile's window reaches to
    // (cx, cy) at its top right. On that corner: a triangle whose box meets
    // the window but whose long side passes outside it, one whose long side
    // crosses it without a vertex inside, and one with a vertex inside.
    const double x0 = 1008;
    const double top = 1792;
    const double cx = x0 + 511 + 8;
    const double cy = top + 8;
    const auto triangle = [](double xa, double ya, double xb, double yb, double xc, double yc) {
        OGRLinearRing ring;
        ring.addPoint(xa, ya);
        ring.addPoint(xb, yb);
        ring.addPoint(xc, yc);
        ring.closeRings();
        auto polygon = std::make_unique<OGRPolygon>();
        polygon->addRing(&ring);
        return polygon;
    };
    polygons.push_back(triangle(cx - 5, cy + 15, cx + 15, cy - 5, cx + 15, cy + 15));
    polygons.push_back(triangle(cx - 27, cy + 15, cx + 15, cy - 27, cx + 15, cy + 15));
    polygons.push_back(triangle(cx - 7, cy - 5, cx + 20, cy - 3, cx + 20, cy + 20));
    classes.insert(classes.end(), { 1, 2, 3 });

    for (const char* driver : { "GPKG", "ESRI Shapefile" }) {
        SCOPED_TRACE(driver);
        const QString path = folder.filePath(
            QString::fromLatin1(driver).startsWith(QLatin1String("GPKG")) ? "w.gpkg" : "w.shp");
        ASSERT_TRUE(writeLayer(path, driver, polygons, classes));
        GisViewer viewer;
        viewer.resize(ViewWidth, ViewHeight);
        QString error;
        ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
        const LayerEntry entry = GisViewerTestAccess::layerEntries(viewer).at(0);
        const auto source = std::dynamic_pointer_cast<GdalShapefileFeatureSource>(entry.featureSource);
        ASSERT_TRUE(source);

        viewer.setViewExtent(GisExtent(x0, top - ViewHeight, x0 + ViewWidth, top));
        RenderContext view = viewer.createRenderContext(GisViewerTestAccess::renderGeneration(viewer));
        ASSERT_DOUBLE_EQ(view.scale, 1.0);
        const QList<QRect> tiles = viewer.createRenderTiles(view);
        ASSERT_EQ(tiles.size(), 4);
        view.layerReads = std::make_shared<JobLayerReads>(view, tiles);
        const GisExtent firstWindow = viewer.tileWorldExtent(view, tiles.at(0));
        EXPECT_DOUBLE_EQ(firstWindow.xMax(), cx);
        EXPECT_DOUBLE_EQ(firstWindow.yMax(), cy);
        for (const QRect& tile : tiles) {
            SCOPED_TRACE(tile.x() * 10000 + tile.y());
            const RenderContext tileContext = viewer.createTileRenderContext(view, tile);
            const GisExtent window = viewer.layerQueryExtent(entry.layer, tileContext);
            int index = -1;
            const auto read = viewer.layerReadForPass(
                entry, 0, tileContext, window, viewer.passUnitsPerPixel(*entry.layer, tileContext), index);
            ASSERT_TRUE(read);
            ASSERT_EQ(read->complete(), JobLayerRead::State::Complete);
            ASSERT_GE(index, 0);
            QList<int> held;
            for (const JobLayerRead::Unit& unit : read->units()) {
                for (const quint32 slot : unit.windows[std::size_t(index)])
                    held.append(unit.records[slot & JobLayerRead::kSlotMask]);
            }
            EXPECT_EQ(held, source->query(window));
            EXPECT_FALSE(held.isEmpty());
        }
    }
}

namespace {

// A renderer of one style that, at its first call, has the viewer's view
// changed on the GUI thread and waits until the render it serves is stale.
class ViewChangingRenderer : public GisSymbolRenderer
{
public:
    ViewChangingRenderer(GisViewer& viewer, GisExtent panned)
        : m_viewer(viewer)
        , m_panned(panned)
    {
    }
    int type() const override { return 0; }
    GisLayerStyle styleForFeature(const GisSymbolContext&) const override
    {
        if (!m_fired.exchange(true)) {
            GisViewer* viewer = &m_viewer;
            const GisExtent panned = m_panned;
            auto changed = std::make_shared<std::promise<void>>();
            std::future<void> done = changed->get_future();
            Quillmere::Viewer::Rendering::postToGuiThread([viewer, panned, changed] {
                viewer->setViewExtent(panned);
                changed->set_value();
            });
            // The GUI thread changes the view while this worker waits.
            m_waited = done.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        }
        return fillAndOutline();
    }
    std::unique_ptr<GisSymbolRenderer> clone() const override
    {
        return std::make_unique<ViewChangingRenderer>(m_viewer, m_panned);
    }
    bool fired() const { return m_fired.load(); }
    bool changedTheView() const { return m_waited.load(); }

private:
    GisViewer& m_viewer;
    GisExtent m_panned;
    mutable std::atomic<bool> m_fired { false };
    mutable std::atomic<bool> m_waited { false };
};

} // namespace

TEST(GisViewerLayerRead, AViewChangedWhileTheLayerIsReadLeavesNoStaleTile)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    // With room for the whole read, and with a budget that leaves room for
    // a tile's read alone (the layer is read in bands).
    for (const qint64 budgetBytes : { qint64(1) << 40, qint64(64) << 10 })
        for (const QString& path : { files.gpkg, files.shp }) {
            SCOPED_TRACE(path.toStdString());
            SCOPED_TRACE(budgetBytes);
            ReadBudget budget(budgetBytes);
            MapOfFile map(path, false, 3);
            ASSERT_TRUE(map.loaded);
            ASSERT_TRUE(map.settle());
            const GisExtent first = map.viewer.viewExtent();
            const GisExtent panned(first.xMin() + first.width() / 10.0, first.yMin(),
                first.xMax() + first.width() / 10.0, first.yMax());
            auto* layer = GisViewerTestAccess::layerEntries(map.viewer).at(0).layer;
            auto renderer = std::make_unique<ViewChangingRenderer>(map.viewer, panned);
            const ViewChangingRenderer* hook = renderer.get();
            layer->setSymbolRenderer(std::move(renderer));

            map.viewer.invalidateRenderCache(true, false);
            const int stale = GisViewerTestAccess::renderGeneration(map.viewer);
            map.viewer.requestAsyncRender();
            ASSERT_TRUE(map.settle());
            ASSERT_TRUE(hook->fired());
            EXPECT_TRUE(hook->changedTheView());
            EXPECT_NE(GisViewerTestAccess::committedSnapshot(map.viewer).generation, stale);
            for (const auto& tile : GisViewerTestAccess::progressiveTiles(map.viewer))
                EXPECT_NE(tile.generation, stale);
            // What is shown is the panned view, whole.
            EXPECT_EQ(differingPixels(
                          GisViewerTestAccess::committedSnapshot(map.viewer).image, map.renderOnOneThread()),
                0);
        }
}

// A pan at the same scale takes the screen geometry of the records its view
// shares with the previous frame from that frame's read (the source decodes
// only the records new to the view); a zoom, and a change of the layer's
// renderer, read everything afresh. (The GeoPackage shows it in its decode
// count; a shapefile this small keeps its geometry with its locators and
// decodes nothing anyway.)
TEST(GisViewerLayerRead, APanReusesWhatTheLastFrameReadAndAChangeDropsIt)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    // The file in the map's own system, and one in WGS 84 on a Web Mercator
    // map, whose reprojected geometry the pan takes as it is.
    for (const bool reprojected : { false, true }) {
        SCOPED_TRACE(reprojected ? "reprojected" : "in the map's system");
        const QString& path = reprojected ? files.geographic : files.gpkg;
        MapOfFile map(path, true, 3, reprojected);
        ASSERT_TRUE(map.loaded);
        ASSERT_TRUE(map.settle());
        const auto source = std::dynamic_pointer_cast<GdalShapefileFeatureSource>(
            GisViewerTestAccess::layerEntries(map.viewer).at(0).featureSource);
        ASSERT_TRUE(source);
        const auto decodes = [&] { return source->geometryCacheSnapshot().decodes; };
        // The first frame, drawn once more: every record of the view read.
        qint64 before = decodes();
        map.renderThroughJob();
        const qint64 whole = decodes() - before;
        ASSERT_GT(whole, PolygonCount / 2);

        const GisExtent first = map.viewer.viewExtent();
        before = decodes();
        map.viewer.setViewExtent(GisExtent(first.xMin() + first.width() / 10.0, first.yMin(),
            first.xMax() + first.width() / 10.0, first.yMax()));
        ASSERT_TRUE(map.settle());
        const qint64 panned = decodes() - before;
        EXPECT_LT(panned, whole / 4) << "the records both views hold are not read again";

        before = decodes();
        map.viewer.zoomIn(2.0);
        ASSERT_TRUE(map.settle());
        EXPECT_GT(decodes() - before, whole / 8) << "a new scale reads its records afresh";

        // Another renderer: what was read for the old one goes.
        GisViewerTestAccess::layerEntries(map.viewer).at(0).layer->setSymbolRenderer(fillsByClass());
        before = decodes();
        const QImage frame = map.renderThroughJob();
        EXPECT_GT(decodes() - before, whole / 8);
        EXPECT_EQ(differingPixels(frame, map.renderOnOneThread()), 0);
    }
}

// A pan whose job is cut short before its read completes leaves the last
// complete read to the job after it: that job still reads only what is new
// to its view.
TEST(GisViewerLayerRead, APanCutShortLeavesTheLastCompleteReadToTheNextJob)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    MapOfFile map(files.gpkg, true, 3);
    ASSERT_TRUE(map.loaded);
    ASSERT_TRUE(map.settle());
    const LayerEntry entry = GisViewerTestAccess::layerEntries(map.viewer).at(0);
    const auto source = std::dynamic_pointer_cast<GdalShapefileFeatureSource>(entry.featureSource);
    ASSERT_TRUE(source);
    const auto decodes = [&] { return source->geometryCacheSnapshot().decodes; };
    qint64 before = decodes();
    map.renderThroughJob();
    const qint64 whole = decodes() - before;
    ASSERT_GT(whole, PolygonCount / 2);

    const GisExtent first = map.viewer.viewExtent();
    const GisExtent panned(
        first.xMin() + first.width() / 10.0, first.yMin(), first.xMax() + first.width() / 10.0, first.yMax());
    map.viewer.setViewExtent(panned);
    // The pan's job makes its read of the layer and is cancelled before the
    // read completes: the read is dropped unread.
    {
        RenderContext cut = map.viewer.createRenderContext(GisViewerTestAccess::renderGeneration(map.viewer));
        cut.layerReads = std::make_shared<JobLayerReads>(cut, map.viewer.createRenderTiles(cut));
        const RenderContext tile = map.viewer.createTileRenderContext(cut, cut.layerReads->tiles().at(0));
        int window = -1;
        auto read
            = map.viewer.layerReadForPass(entry, 0, tile, map.viewer.layerQueryExtent(entry.layer, tile),
                map.viewer.passUnitsPerPixel(*entry.layer, tile), window);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->state(), JobLayerRead::State::Unplanned);
    }
    before = decodes();
    ASSERT_TRUE(map.settle());
    EXPECT_LT(decodes() - before, whole / 4) << "the frame before the cut pan still serves the next";
    EXPECT_EQ(
        differingPixels(GisViewerTestAccess::committedSnapshot(map.viewer).image, map.renderOnOneThread()),
        0);
}

// A layer much larger than the read budget is read in bands of tiles, one
// band at a time, and draws exactly what it draws when it fits (pixel for
// pixel: its overlapping polygons stack in record order); the reads hold no
// more than the budget; the layer's size at that scale is remembered, so
// that a pan reads in bands from its start instead of reading the whole view
// in vain first; and a change of the renderer forgets it.
TEST(GisViewerLayerRead, ALayerLargerThanTheBudgetDrawsInBandsWhatItDrawsWhenItFits)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    for (const LookCase& row : lookCases(files)) {
        SCOPED_TRACE(row.name);
        MapOfFile map(row.path, row.categorized, 3);
        ASSERT_TRUE(map.loaded);
        map.viewer.resize(WideWidth, WideHeight);
        map.viewer.setViewExtent(GisExtent(0, 0, 4000, 2000));
        ASSERT_TRUE(map.settle());
        auto* layer = GisViewerTestAccess::layerEntries(map.viewer).at(0).layer;
        const auto source = std::dynamic_pointer_cast<GdalShapefileFeatureSource>(
            GisViewerTestAccess::layerEntries(map.viewer).at(0).featureSource);
        ASSERT_TRUE(source);
        const auto decodes = [&] { return source->geometryCacheSnapshot().decodes; };

        const QImage fits = map.renderThroughJob();
        const qint64 whole = GisViewerTestAccess::rememberedLayerReadSize(map.viewer, layer);
        ASSERT_GT(whole, 0);
        ASSERT_GT(drawnPixels(fits, map.viewer.mapBackgroundColor()), WideWidth * WideHeight / 8);
        const GisExtent first = map.viewer.viewExtent();
        const GisExtent panned(first.xMin() + first.width() / 10.0, first.yMin(),
            first.xMax() + first.width() / 10.0, first.yMax());
        map.viewer.setViewExtent(panned);
        ASSERT_TRUE(map.settle());
        const QImage pannedFits = GisViewerTestAccess::committedSnapshot(map.viewer).image;
        map.viewer.setViewExtent(first);
        ASSERT_TRUE(map.settle());

        {
            ReadBudget budget(whole / 4);
            qint64 before = decodes();
            const QImage banded = map.renderThroughJob();
            const qint64 firstDecodes = decodes() - before;
            EXPECT_EQ(differingPixels(banded, fits), 0);
            EXPECT_LE(JobLayerRead::memoryInUse(), whole / 4) << "a read in bands is not kept";
            EXPECT_GE(GisViewerTestAccess::rememberedLayerReadSize(map.viewer, layer), whole / 2);

            before = decodes();
            map.viewer.setViewExtent(panned);
            ASSERT_TRUE(map.settle());
            EXPECT_EQ(
                differingPixels(GisViewerTestAccess::committedSnapshot(map.viewer).image, pannedFits), 0);
            if (row.path == files.gpkg) {
                // The first frame read the whole view in vain before its bands;
                // the pan, at the same scale, starts with its bands.
                EXPECT_LT(decodes() - before, firstDecodes * 3 / 4);
            }

            // Another renderer: its size is found anew.
            layer->setSymbolRenderer(fillsByClass());
            map.viewer.invalidateRenderCache(true, false);
            EXPECT_EQ(GisViewerTestAccess::rememberedLayerReadSize(map.viewer, layer), -1);
        }
    }
}

// Two layers that each fit the budget but not together, with the read of the
// frame before kept: the budget holds for all reads of the process, and the
// picture is the one drawn with room for all.
TEST(GisViewerLayerRead, TheBudgetHoldsForAllLayersAndKeptReadsTogether)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    GisViewer viewer;
    viewer.resize(WideWidth, WideHeight);
    QString error;
    ASSERT_TRUE(viewer.addLayerFromPath(files.gpkg, &error)) << error.toStdString();
    ASSERT_TRUE(viewer.addLayerFromPath(files.shp, &error)) << error.toStdString();
    GisViewerTestAccess::setRenderWorkerCount(viewer, 3);
    GisViewerTestAccess::layerEntries(viewer).at(0).layer->setSymbolRenderer(fillsByClass());
    viewer.setViewExtent(GisExtent(0, 0, 4000, 2000));
    const auto settle = [&viewer] {
        return processEventsUntil(
            [&viewer] {
                return !GisViewerTestAccess::renderInProgress(viewer)
                    && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                    && GisViewerTestAccess::committedSnapshot(viewer).generation
                    == GisViewerTestAccess::renderGeneration(viewer);
            },
            60000);
    };
    const auto render = [&] {
        viewer.invalidateRenderCache(true, false);
        viewer.requestAsyncRender();
        EXPECT_TRUE(settle());
        return GisViewerTestAccess::committedSnapshot(viewer).image;
    };
    ASSERT_TRUE(settle());
    const QImage roomy = render();
    const qint64 both = JobLayerRead::memoryInUse();
    ASSERT_GT(both, 0);
    ReadBudget budget(both * 2 / 3);
    EXPECT_EQ(differingPixels(render(), roomy), 0);
    EXPECT_LE(JobLayerRead::memoryInUse(), both * 2 / 3);
    // A pan, with the kept reads of the frame before.
    const GisExtent first = viewer.viewExtent();
    viewer.setViewExtent(GisExtent(first.xMin() + first.width() / 10.0, first.yMin(),
        first.xMax() + first.width() / 10.0, first.yMax()));
    ASSERT_TRUE(settle());
    EXPECT_LE(JobLayerRead::memoryInUse(), both * 2 / 3);
    const QImage panned = GisViewerTestAccess::committedSnapshot(viewer).image;
    GisViewer::setLayerReadMemoryBudget(qint64(1) << 40);
    EXPECT_EQ(differingPixels(render(), panned), 0);
}

namespace {

// A copy of the generated GeoPackage whose FIDs are changed through GDAL's
// SQL (the table's spatial index follows).
QString geoPackageCopy(
    const GeneratedFiles& files, const QString& name, const std::function<bool(const QString&)>& change)
{
    const QString path = files.folder.filePath(name + QStringLiteral(".gpkg"));
    QFile::remove(path);
    if (!QFile::copy(files.gpkg, path) || !change(path))
        return QString();
    return path;
}

} // namespace

// A GeoPackage whose FIDs are not a dense run (one moved far away, or all of
// them spread) draws exactly the picture of the dense one, from one read of
// the view the size of the dense one's: its parts hold the rows, not the
// FIDs between them.
TEST(GisViewerLayerRead, SpreadFidsDrawWhatDenseFidsDrawFromAReadOfTheSameSize)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    struct Case
    {
        const char* name;
        const char* file;
        std::function<bool(const QString&)> change;
    };
    const Case cases[] = {
        { "one FID at 2,000,000,000", "far",
            [](const QString& path) {
                return Quillmere::Tests::moveGeoPackageFid(path, "polygons", PolygonCount, 2000000000);
            } },
        { "every FID times 1000", "spread",
            [](const QString& path) {
                return Quillmere::Tests::spreadGeoPackageFids(path, "polygons", 1000);
            } },
    };
    for (const bool categorized : { false, true }) {
        SCOPED_TRACE(categorized ? "fills by class" : "fill and outline");
        MapOfFile dense(files.gpkg, categorized, 3);
        ASSERT_TRUE(dense.loaded);
        ASSERT_TRUE(dense.settle());
        const QImage expected = dense.renderThroughJob();
        const qint64 denseSize = dense.rememberedReadSize();
        ASSERT_GT(denseSize, 0);
        for (const Case& row : cases) {
            SCOPED_TRACE(row.name);
            const QString path = geoPackageCopy(files, QString::fromLatin1(row.file), row.change);
            ASSERT_FALSE(path.isEmpty());
            MapOfFile spread(path, categorized, 3);
            ASSERT_TRUE(spread.loaded);
            ASSERT_TRUE(spread.settle());
            EXPECT_EQ(differingPixels(spread.renderThroughJob(), expected), 0);
            EXPECT_GT(spread.rememberedReadSize(), 0);
            EXPECT_LE(spread.rememberedReadSize(), denseSize * 5 / 4)
                << "the read holds what the dense one holds";
            EXPECT_TRUE(spread.keptRead())
                << "the view was read in one read, which is kept for the next frame";
        }
    }
}

// A table whose plan fails at one of its statements (the table made for it:
// a view with a row whose FID SQLite cannot compute, past the real rows) is
// drawn as a pass without a shared read draws it: all of it, record by
// record.
TEST(GisViewerLayerRead, AFailedPlanStatementFallsBackToTheReadOfEachPass)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    const QString path = geoPackageCopy(files, QStringLiteral("failing"), [](const QString& copy) {
        return Quillmere::Tests::replaceGeoPackageTableByFailingView(copy, "polygons", "fid, geom, cls");
    });
    ASSERT_FALSE(path.isEmpty());
    for (const bool categorized : { false, true }) {
        SCOPED_TRACE(categorized ? "fills by class" : "fill and outline");
        MapOfFile table(files.gpkg, categorized, 3);
        ASSERT_TRUE(table.loaded);
        ASSERT_TRUE(table.settle());
        MapOfFile failing(path, categorized, 3);
        ASSERT_TRUE(failing.loaded);
        ASSERT_TRUE(failing.settle());
        const QImage expected = table.renderThroughJob();
        EXPECT_GT(drawnPixels(expected, table.viewer.mapBackgroundColor()), ViewWidth * ViewHeight / 8);
        EXPECT_EQ(differingPixels(failing.renderThroughJob(), expected), 0);
        EXPECT_FALSE(failing.keptRead()) << "no shared read was made";
    }
}

// While a layer larger than a lowered budget is drawn, read in many units by
// three workers, the memory the reads hold never goes past the budget by
// more than the units the workers are reading: a read that goes over gives
// its memory back at once. With room for bands of tiles the layer is read in
// bands; when a tile's read alone is larger than the budget, no pass waits
// for memory that cannot come: the tiles are drawn record by record at once.
// Either way the first view is the picture drawn with room for all, and the
// pan the one a thread draws on its own.
TEST(GisViewerLayerRead, TheReadsHoldNoMoreThanTheBudgetAndTheUnitsBeingRead)
{
    GeneratedFiles files;
    ASSERT_TRUE(files.folder.isValid());
    ASSERT_TRUE(files.written);
    constexpr int Workers = 3;
    RowsPerUnit rows(PolygonCount / 16);
    for (const LookCase& row : lookCases(files)) {
        SCOPED_TRACE(row.name);
        MapOfFile map(row.path, row.categorized, Workers);
        ASSERT_TRUE(map.loaded);
        map.viewer.resize(WideWidth, WideHeight);
        map.viewer.setViewExtent(GisExtent(0, 0, 4000, 2000));
        ASSERT_TRUE(map.settle());
        const QImage roomy = map.renderThroughJob();
        const qint64 whole = map.rememberedReadSize();
        qint64 largestUnit = 0;
        {
            const auto kept = map.keptRead();
            ASSERT_TRUE(kept);
            ASSERT_GT(kept->units().size(), std::size_t(8));
            for (const JobLayerRead::Unit& unit : kept->units())
                largestUnit = std::max(largestUnit, unit.bytes());
        }
        ASSERT_GT(whole, 4 * largestUnit);
        const GisExtent first = map.viewer.viewExtent();
        const GisExtent panned(first.xMin() + first.width() / 10.0, first.yMin(),
            first.xMax() + first.width() / 10.0, first.yMax());

        // Room for a few tiles at a time; then for less than any tile of the
        // eight needs.
        for (const int share : { 3, 12 }) {
            SCOPED_TRACE(share);
            const qint64 bytes = whole / share;
            ReadBudget budget(bytes);
            map.viewer.setViewExtent(first);
            // The kept read goes with the cache; what the reads hold from
            // then on is watched.
            map.viewer.invalidateRenderCache(true, false);
            ASSERT_EQ(JobLayerRead::memoryInUse(), 0);
            JobLayerRead::resetMemoryHighWater();
            JobLayerRead::resetMemoryWaits();
            map.viewer.requestAsyncRender();
            ASSERT_TRUE(map.settle());
            EXPECT_EQ(differingPixels(GisViewerTestAccess::committedSnapshot(map.viewer).image, roomy), 0);
            map.viewer.setViewExtent(panned);
            ASSERT_TRUE(map.settle());
            EXPECT_EQ(differingPixels(
                          GisViewerTestAccess::committedSnapshot(map.viewer).image, map.renderOnOneThread()),
                0);
            EXPECT_LE(JobLayerRead::memoryHighWater(), bytes + Workers * largestUnit);
            EXPECT_LE(JobLayerRead::memoryInUse(), bytes);
            if (share == 12)
                EXPECT_EQ(JobLayerRead::memoryWaits(), 0) << "no pass waits for memory that cannot come";
        }
    }
}

namespace {

// Points on a grid over the first view (0..4000 both ways), in a GeoPackage
// table whose FIDs are all negative, as an editor numbers new features:
// -2, -3, ...
bool writeNegativeFidPoints(const QString& path, int columns, int rows)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (driver == nullptr)
        return false;
    GDALDatasetUniquePtr dataset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return false;
    OGRLayer* layer = dataset->CreateLayer("points", nullptr, wkbPoint, nullptr);
    if (layer == nullptr || layer->StartTransaction() != OGRERR_NONE)
        return false;
    GIntBig fid = -2;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetFID(fid--);
            OGRPoint point(10.0 + column * 3980.0 / columns, 10.0 + row * 3980.0 / rows);
            feature.SetGeometry(&point);
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                return false;
        }
    return layer->CommitTransaction() == OGRERR_NONE;
}

} // namespace

// A table of negative FIDs is read as quickly as any: a pan right after the
// layer is shown cancels the first view's render at once, and the panned
// view is drawn, whole, long before a read of each feature from the table's
// start would have ended.
TEST(GisViewerLayerRead, ARenderOfNegativeFidsIsCancelledByAPanAtOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("negative.gpkg"));
    ASSERT_TRUE(writeNegativeFidPoints(path, 100, 100));
    MapOfFile map(path, false, 3);
    ASSERT_TRUE(map.loaded);
    const auto source = std::dynamic_pointer_cast<GdalShapefileFeatureSource>(
        GisViewerTestAccess::layerEntries(map.viewer).at(0).featureSource);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->featureCount(), 100 * 100);
    map.viewer.requestAsyncRender();
    const GisExtent first = map.viewer.viewExtent();
    map.viewer.setViewExtent(GisExtent(first.xMin() + first.width() / 10.0, first.yMin(),
        first.xMax() + first.width() / 10.0, first.yMax()));
    ASSERT_TRUE(map.settle());
    const QImage shown = GisViewerTestAccess::committedSnapshot(map.viewer).image;
    EXPECT_GT(drawnPixels(shown, map.viewer.mapBackgroundColor()), 10000);
    EXPECT_EQ(differingPixels(shown, map.renderOnOneThread()), 0);
}
