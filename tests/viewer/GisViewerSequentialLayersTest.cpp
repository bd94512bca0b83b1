// Layers whose driver has no random read (GML, GeoJSON sequences, FlatGeobuf
// without its index) drawn and zoomed as a user sees them: no feature is
// fetched by its FID (GDAL answers each such fetch by reading the layer from
// its start), each window is read in one pass, and the frame shows the
// features where OGR has them, as a hit test finds them.

#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "support/OgrSquare.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/rendering/JobLayerRead.h"

#include <QColor>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::fillsByClass;
using Quillmere::Tests::Viewer::kClassFills;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::FeatureSources::GdalReadCounts;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Loading::LayerLoadOptions;
using Quillmere::Viewer::Rendering::JobLayerRead;

// Squares on a grid of kColumns x kRows cells of kCell degrees, kSide across,
// written row after row (so the features of a small window lie far apart in
// the file); fields id and cls (id % 10).
constexpr int kColumns = 60;
constexpr int kRows = 50;
constexpr double kCell = 0.6;
constexpr double kSide = 0.4;
constexpr int kClasses = 10;

bool writeGrid(const QString& path, const char* driverName, const std::vector<const char*>& layerOptions)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    if (driver == nullptr)
        return false;
    GDALDatasetUniquePtr dataset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return false;
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::vector<const char*> options = layerOptions;
    options.push_back(nullptr);
    OGRLayer* layer = dataset->CreateLayer("squares", &wgs84, wkbPolygon, const_cast<char**>(options.data()));
    if (layer == nullptr)
        return false;
    OGRFieldDefn id("id", OFTInteger);
    OGRFieldDefn cls("cls", OFTInteger);
    if (layer->CreateField(&id) != OGRERR_NONE || layer->CreateField(&cls) != OGRERR_NONE)
        return false;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const int index = row * kColumns + column;
            const double x = column * kCell;
            const double y = row * kCell;
            const OGRPolygon square = Quillmere::Tests::ogrSquare(x, y, kSide);
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, index);
            feature.SetField(1, index % kClasses);
            feature.SetGeometry(&square);
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                return false;
        }
    }
    return true;
}

// The ids of the features OGR's spatial filter gives for the window.
QSet<int> ogrIdsIn(const QString& path, const GisExtent& window)
{
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    QSet<int> ids;
    OGRLayer* layer = dataset ? dataset->GetLayer(0) : nullptr;
    if (layer == nullptr)
        return ids;
    layer->SetSpatialFilterRect(window.xMin(), window.yMin(), window.xMax(), window.yMax());
    for (auto& feature : *layer)
        ids.insert(feature->GetFieldAsInteger("id"));
    return ids;
}

struct SequentialCase
{
    const char* name;
    const char* driver;
    const char* suffix;
    std::vector<const char*> layerOptions;
    // Loaded with the spatial index the C interface asks for (a locator
    // table with a runtime index), or without (GeoJSON sequences and
    // FlatGeobuf files of one geometry type then keep no table).
    bool spatialIndex;
};

void PrintTo(const SequentialCase& sequentialCase, std::ostream* out)
{
    *out << sequentialCase.name;
}

class SequentialLayers : public ::testing::TestWithParam<SequentialCase>
{
};

bool settle(GisViewer& viewer)
{
    return processEventsUntil(
        [&viewer] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        },
        60000);
}

// Units of a few hundred rows, so that a window of this layer would be read
// in several parts, each from the start of the file.
class SmallUnits
{
public:
    SmallUnits()
        : m_before(JobLayerRead::rowsPerUnit())
    {
        JobLayerRead::setRowsPerUnit(256);
    }
    ~SmallUnits() { JobLayerRead::setRowsPerUnit(m_before); }
    SmallUnits(const SmallUnits&) = delete;
    SmallUnits& operator=(const SmallUnits&) = delete;

private:
    int m_before;
};

} // namespace

TEST_P(SequentialLayers, DrawAndZoomFetchNothingByFidAndReadEachWindowOnce)
{
    const SequentialCase& parameters = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("squares.%1").arg(QLatin1String(parameters.suffix)));
    ASSERT_TRUE(writeGrid(path, parameters.driver, parameters.layerOptions));
    const SmallUnits smallUnits;
    const Quillmere::Tests::Viewer::TemporaryLog log(Quillmere::Core::Common::LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());

    GisViewer viewer;
    viewer.resize(800, 600);
    LayerLoadOptions options;
    options.useSpatialIndex = parameters.spatialIndex;
    QString error;
    ASSERT_TRUE(viewer.addLayerFromPath(path, options, &error)) << error.toStdString();
    GisViewerTestAccess::layerEntries(viewer).at(0).layer->setSymbolRenderer(fillsByClass());
    const auto source = std::dynamic_pointer_cast<GdalShapefileFeatureSource>(
        GisViewerTestAccess::featureSource(viewer, 0));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->readModeText(), QStringLiteral("sequential"));
    viewer.setViewExtent(GisExtent(0.0, 0.0, kColumns * kCell, kRows * kCell));
    ASSERT_TRUE(settle(viewer));

    // The whole layer, drawn afresh.
    GdalReadCounts::Snapshot before = source->readCounts();
    viewer.invalidateRenderCache(true, false);
    viewer.requestAsyncRender();
    ASSERT_TRUE(settle(viewer));
    GdalReadCounts::Snapshot after = source->readCounts();
    EXPECT_EQ(after.fetchesByFid - before.fetchesByFid, 0);
    EXPECT_EQ(after.sequentialPasses - before.sequentialPasses, 1);

    // A zoom to 6 x 4 squares, far apart in the file.
    const GisExtent zoom(6.0 * kCell - 0.05, 10.0 * kCell - 0.05, 12.0 * kCell - 0.15, 14.0 * kCell - 0.15);
    before = source->readCounts();
    viewer.setViewExtent(zoom);
    ASSERT_TRUE(settle(viewer));
    after = source->readCounts();
    EXPECT_EQ(after.fetchesByFid - before.fetchesByFid, 0);
    EXPECT_EQ(after.sequentialPasses - before.sequentialPasses, 1);
    // The read's row says how the layer is read.
    const QStringList queryRows = log.stepRows(QStringLiteral("layer.query.end"));
    ASSERT_FALSE(queryRows.isEmpty());
    EXPECT_TRUE(queryRows.constLast().contains(QLatin1String("readMode=sequential")))
        << queryRows.constLast().toStdString();

    // The frame shows each square OGR finds there in its class's fill.
    const GisExtent shown = viewer.viewExtent();
    const QSet<int> expected = ogrIdsIn(path, shown);
    // The view fits the widget: a few more squares than asked for.
    ASSERT_GE(expected.size(), 24);
    const QImage frame
        = GisViewerTestAccess::committedSnapshot(viewer).image.convertToFormat(QImage::Format_ARGB32);
    const double ratio = frame.width() / double(viewer.width());
    int seen = 0;
    for (const int id : expected) {
        const GisShapePoint centre((id % kColumns) * kCell + kSide / 2, (id / kColumns) * kCell + kSide / 2);
        const QPoint at = (viewer.worldToScreen(centre) * ratio).toPoint();
        if (!frame.rect().adjusted(2, 2, -2, -2).contains(at))
            continue;
        ++seen;
        EXPECT_EQ(frame.pixelColor(at), QColor(QString::fromLatin1(kClassFills[id % kClasses])))
            << "square " << id;
    }
    EXPECT_GE(seen, 24);

    // A hit test of the window finds those squares, with their attributes.
    before = source->readCounts();
    QSet<int> hit;
    for (const auto& result : viewer.hitTestFeaturesInExtent(shown))
        hit.insert(result.attributes().value(QStringLiteral("id")).toInt());
    EXPECT_EQ(hit, expected);
    EXPECT_EQ(source->readCounts().fetchesByFid - before.fetchesByFid, 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SequentialLayers,
    ::testing::Values(SequentialCase { "Gml", "GML", "gml", {}, true },
        SequentialCase { "GeoJsonSequence", "GeoJSONSeq", "geojsonl", {}, true },
        SequentialCase { "GeoJsonSequenceWithoutIndex", "GeoJSONSeq", "geojsonl", {}, false },
        SequentialCase { "FlatGeobufWithoutItsIndex", "FlatGeobuf", "fgb", { "SPATIAL_INDEX=NO" }, true },
        SequentialCase {
            "FlatGeobufWithoutItsIndexNorOurs", "FlatGeobuf", "fgb", { "SPATIAL_INDEX=NO" }, false }),
    [](const ::testing::TestParamInfo<SequentialCase>& info) { return std::string(info.param.name); });
