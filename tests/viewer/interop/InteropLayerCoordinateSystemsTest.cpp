// A host's own data in its own coordinate system, put on the map as a host
// does it: the North Carolina counties written by GDAL as a GeoPackage,
// SQLite file, FlatGeobuf, GeoJSON (with and without a "crs" member) and
// shapefile in geographic, Web Mercator and UTM coordinates, and as GeoTIFFs
// whose projection is named by WKT alone. Each file reports through the C
// interface the system GDAL reports for it, and draws where GDAL's own
// transformation of the counties puts them: over a web tile layer, in a Web
// Mercator view, in a WGS 84 view and in its own system.

#include "InteropTestSupport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "support/GdalMessages.h"
#include "support/ProjectedSamples.h"
#include "support/TestData.h"
#include "support/Watchdog.h"
#include "viewer/GdalRasterizeOracle.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/LocalTileServer.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Tests::epsgReference;
using Quillmere::Tests::expectSystemAsGdalReports;
using Quillmere::Tests::gdalIdentifiedEpsg;
using Quillmere::Tests::gdalReportedSystem;
using Quillmere::Tests::OgrPointTransform;
using Quillmere::Tests::testDataPath;
using Quillmere::Tests::VectorSampleFormat;
using Quillmere::Tests::vectorSampleFormats;
using Quillmere::Tests::Viewer::LocalTileServer;
using Quillmere::Tests::Viewer::rasterizeGeometries;
using Quillmere::Tests::Viewer::readLayerGeometries;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Tests::Viewer::Interop::exportedText;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::wide;
using Quillmere::Viewer::GisViewer;

// The size the measurements were made at.
const QSize imageSize(800, 600);

// The fill every sample is drawn with; no tile of the local server has it.
constexpr const wchar_t* redFill
    = L"{\"fillColor\":\"#ff0000\",\"fillOpacity\":255,\"lineColor\":\"#00000000\"}";

bool isRed(const QColor& colour)
{
    return colour.red() > 200 && colour.green() < 60 && colour.blue() < 60;
}

QString ncPath()
{
    return testDataPath(QStringLiteral("vector/nc.shp"));
}

// The counties of the sample carried into the system by GDAL.
std::vector<std::unique_ptr<OGRGeometry>> countiesIn(const OGRSpatialReference& system)
{
    std::vector<std::unique_ptr<OGRGeometry>> counties = readLayerGeometries(ncPath());
    const std::optional<OGRSpatialReference> nad27 = gdalReportedSystem(ncPath());
    EXPECT_TRUE(nad27);
    if (!nad27)
        return {};
    const OgrPointTransform toSystem(*nad27, system);
    for (const auto& county : counties)
        EXPECT_EQ(county->transform(toSystem.get()), OGRERR_NONE);
    return counties;
}

GisExtent envelopeOf(const std::vector<std::unique_ptr<OGRGeometry>>& geometries)
{
    OGREnvelope all;
    for (const auto& geometry : geometries) {
        OGREnvelope one;
        geometry->getEnvelope(&one);
        all.Merge(one);
    }
    return GisExtent(all.MinX, all.MinY, all.MaxX, all.MaxY);
}

// What the view shows: the counties drawn, red pixels against the pixels
// GDAL burns for them on the export's grid (one scale for both axes, the
// extent centred in the image).
struct Drawing
{
    long fill = 0;
    double overlap = 0.0;
};

// Where an export of the extent puts a map point: one scale for both axes,
// the extent centred in the image.
struct ExportGrid
{
    explicit ExportGrid(const GisExtent& extent)
        : scale(std::min(imageSize.width() / extent.width(), imageSize.height() / extent.height()))
        , left(extent.xMin() - (imageSize.width() - scale * extent.width()) / 2.0 / scale)
        , top(extent.yMax() + (imageSize.height() - scale * extent.height()) / 2.0 / scale)
    {
    }
    GisExtent extent() const
    {
        return GisExtent(left, top - imageSize.height() / scale, left + imageSize.width() / scale, top);
    }
    QPoint pixel(double x, double y) const { return QPoint(int((x - left) * scale), int((top - y) * scale)); }

    double scale;
    double left;
    double top;
};

Drawing drawCounties(const GisViewer& viewer, const OGRSpatialReference& viewSystem)
{
    const std::vector<std::unique_ptr<OGRGeometry>> counties = countiesIn(viewSystem);
    const GisExtent extent = envelopeOf(counties);
    QString error;
    const QImage image = viewer.renderToImage(imageSize, extent, &error);
    EXPECT_FALSE(image.isNull()) << error.toStdString();
    if (image.isNull())
        return {};
    const ExportGrid grid(extent);
    std::vector<OGRGeometry*> burnt;
    for (const auto& county : counties)
        burnt.push_back(county.get());
    const std::vector<unsigned char> oracle
        = rasterizeGeometries(burnt, imageSize, grid.extent(), grid.scale);

    Drawing drawing;
    long both = 0;
    long either = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool drawn = isRed(image.pixelColor(x, y));
            const bool expected = oracle[static_cast<size_t>(y) * image.width() + x] != 0;
            drawing.fill += drawn;
            both += drawn && expected;
            either += drawn || expected;
        }
    }
    drawing.overlap = either == 0 ? 0.0 : double(both) / double(either);
    return drawing;
}

QJsonObject layerInfo(QuillmereViewerHandle handle, int index)
{
    return QJsonDocument::fromJson(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_GetLayerInfoJson(handle, index, b, c);
    }).toUtf8())
        .object();
}

// A GeoTIFF of the counties in red on transparency, in the system of the WKT,
// at about 1 km a pixel; empty (with a failure recorded) when GDAL refuses.
QString writeCountiesRaster(const QString& path, const QString& wkt)
{
    OGRSpatialReference system;
    EXPECT_EQ(system.importFromWkt(wkt.toUtf8().constData()), OGRERR_NONE);
    system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::vector<std::unique_ptr<OGRGeometry>> counties = countiesIn(system);
    const GisExtent extent = envelopeOf(counties);
    const double pixel = system.IsGeographic() ? 0.01 : 1000.0;
    const int width = int(std::ceil(extent.width() / pixel)) + 2;
    const int height = int(std::ceil(extent.height() / pixel)) + 2;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* const options[] = { "PHOTOMETRIC=RGB", "ALPHA=YES", nullptr };
    GDALDatasetUniquePtr raster(
        driver->Create(path.toUtf8().constData(), width, height, 4, GDT_Byte, const_cast<char**>(options)));
    EXPECT_TRUE(raster);
    if (!raster)
        return {};
    double transform[6] = { extent.xMin() - pixel, pixel, 0.0, extent.yMax() + pixel, 0.0, -pixel };
    raster->SetGeoTransform(transform);
    raster->SetProjection(wkt.toUtf8().constData());
    int bands[] = { 1, 2, 3, 4 };
    std::vector<OGRGeometryH> handles;
    std::vector<double> burn;
    for (const auto& county : counties) {
        handles.push_back(OGRGeometry::ToHandle(county.get()));
        burn.insert(burn.end(), { 255.0, 0.0, 0.0, 255.0 });
    }
    EXPECT_EQ(GDALRasterizeGeometries(GDALDataset::ToHandle(raster.get()), 4, bands, int(handles.size()),
                  handles.data(), nullptr, nullptr, burn.data(), nullptr, nullptr, nullptr),
        CE_None);
    return path;
}

// One file of the table: a vector format of the samples, or a GeoTIFF.
struct SampleCase
{
    std::string name;
    std::optional<VectorSampleFormat> vector;
    int epsg = 0; // the vector sample's system, or the raster's when it has a code
    QString rasterWkt; // the raster's projection
    // How much of what is drawn and what GDAL burns overlap, at least: a
    // raster is resampled twice (written, then drawn), so its edges differ.
    double minimumOverlap = 0.97;
    // The shipped sample itself (NAD27, from its .prj).
    bool sample = false;
};

void PrintTo(const SampleCase& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<SampleCase> sampleCases()
{
    std::vector<SampleCase> cases;
    cases.push_back({ "SampleShapefileNad27", std::nullopt, 4267, {}, 0.97, true });
    for (const VectorSampleFormat& format : vectorSampleFormats()) {
        for (const int code : Quillmere::Tests::sampleEpsgCodes())
            cases.push_back({ std::string(format.name) + "_" + std::to_string(code), format, code, {} });
    }
    cases.push_back({ "GeoTiffCustomTransverseMercator", std::nullopt, 0,
        Quillmere::Tests::customTransverseMercatorWkt(), 0.9 });
    cases.push_back(
        { "GeoTiffUtmWithoutCodes", std::nullopt, 32617, Quillmere::Tests::wktWithoutAuthority(32617), 0.9 });
    cases.push_back({ "GeoTiffWebMercatorWithoutCodes", std::nullopt, 3857,
        Quillmere::Tests::wktWithoutAuthority(3857), 0.9 });
    return cases;
}

class InteropLayerCoordinateSystems : public ::testing::TestWithParam<SampleCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        const SampleCase& row = GetParam();
        if (row.sample)
            path = Quillmere::Tests::copySample(folder, QStringLiteral("vector/nc.shp"));
        else if (row.vector)
            path = Quillmere::Tests::writeNcSample(folder.path(), *row.vector, row.epsg);
        else
            path = writeCountiesRaster(folder.filePath("counties.tif"), row.rasterWkt);
        ASSERT_FALSE(path.isEmpty());
        const std::optional<OGRSpatialReference> reported = gdalReportedSystem(path);
        ASSERT_TRUE(reported) << "GDAL reports no system for " << path.toStdString();
        gdal = *reported;
    }

    // Adds the sample through the C interface, in red, as the top layer.
    void addSample(QuillmereViewerHandle handle)
    {
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, wide(path).c_str())) << path.toStdString();
        ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(handle, 0, redFill));
    }

    // The layer reports the system GDAL reports, through the layer and
    // through the C interface.
    void expectReportedAsGdalDoes(QuillmereViewerHandle handle, int index)
    {
        const auto* layer = Quillmere::Viewer::Interop::InteropBridge::viewerFrom(handle)->mapLayerAt(index);
        ASSERT_NE(layer, nullptr);
        expectSystemAsGdalReports(layer->coordinateSystem(), gdal);
        const QJsonObject system = layerInfo(handle, index).value("coordinateSystem").toObject();
        EXPECT_EQ(system.size(), 4);
        EXPECT_EQ(system.value("epsgCode").toInt(), layer->coordinateSystem()->epsgCode());
        EXPECT_EQ(system.value("name").toString(), layer->coordinateSystem()->name());
        EXPECT_EQ(system.value("isGeographic").toBool(), gdal.IsGeographic() != 0);
        EXPECT_EQ(system.value("isProjected").toBool(), gdal.IsProjected() != 0);
        if (const int code = gdalIdentifiedEpsg(gdal))
            EXPECT_EQ(system.value("epsgCode").toInt(), code);
        else
            EXPECT_EQ(system.value("epsgCode").toInt(), GetParam().epsg);
    }

    void expectDrawnInPlace(const GisViewer& viewer, const OGRSpatialReference& view, const char* label)
    {
        SCOPED_TRACE(label);
        const Drawing drawing = drawCounties(viewer, view);
        EXPECT_GE(drawing.overlap, GetParam().minimumOverlap) << drawing.fill << " red pixels";
        RecordProperty(std::string("fill_") + label, int(drawing.fill));
    }

    QTemporaryDir folder;
    QString path;
    OGRSpatialReference gdal;
};

TEST_P(InteropLayerCoordinateSystems, ReportsGdalsSystemAndDrawsWhereGdalPutsIt)
{
    const OGRSpatialReference webMercator = epsgReference(3857);
    const OGRSpatialReference wgs84 = epsgReference(4326);
    {
        // Over a web tile layer added first, whose system the view takes.
        LocalTileServer tiles;
        ASSERT_TRUE(tiles.isListening());
        InteropViewer viewer;
        ASSERT_EQ(QuillmereViewer_AddXyzLayer(viewer.handle, L"tiles", wide(tiles.urlTemplate()).c_str(), 0,
                      19, 256, L"", false, L""),
            0);
        addSample(viewer.handle);
        ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 2);
        ASSERT_NE(viewer.widget().coordinateSystem(), nullptr);
        EXPECT_EQ(viewer.widget().coordinateSystem()->epsgCode(), 3857);
        expectReportedAsGdalDoes(viewer.handle, 0);
        expectDrawnInPlace(viewer.widget(), webMercator, "over_tiles");

        // The same map switched to the presets.
        ASSERT_TRUE(QuillmereViewer_SetCoordinateSystemPreset(viewer.handle, L"webmercator"));
        expectDrawnInPlace(viewer.widget(), webMercator, "webmercator");
        ASSERT_TRUE(QuillmereViewer_SetCoordinateSystemPreset(viewer.handle, L"epsg:4326"));
        expectDrawnInPlace(viewer.widget(), wgs84, "epsg4326");
    }
    {
        // Alone, in its own system, which the view takes from it.
        InteropViewer viewer;
        addSample(viewer.handle);
        expectReportedAsGdalDoes(viewer.handle, 0);
        ASSERT_NE(viewer.widget().coordinateSystem(), nullptr);
        EXPECT_EQ(viewer.widget().coordinateSystem()->epsgCode(),
            viewer.widget().mapLayerAt(0)->coordinateSystem()->epsgCode());
        expectDrawnInPlace(viewer.widget(), gdal, "own");
    }
}

INSTANTIATE_TEST_SUITE_P(FormatsAndSystems, InteropLayerCoordinateSystems, ::testing::ValuesIn(sampleCases()),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return info.param.name; });

// Data on a local metric grid, without a .prj, so taken for WGS 84: in a Web
// Mercator view its "latitudes" of several hundred lie beyond what the
// projection can show. Those points are left out of the drawing (not drawn at
// their own numbers, which in the map's metres are near the equator), with
// one log row for the layer however often it is drawn, and GDAL prints
// nothing for them (once a line for each point on stderr).
TEST(InteropLayerCoordinateSystem, PointsBeyondTheViewsProjectionAreDroppedWithOneLogRow)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("grid.shp");
    {
        auto file = Quillmere::Tests::Viewer::createShapefile(path, wkbPolygon);
        ASSERT_NE(file.layer, nullptr);
        OGRGeometry* polygon = nullptr;
        OGRGeometryFactory::createFromWkt(
            "POLYGON ((10 10,10 80,10 500,60 500,60 80,60 10,10 10))", nullptr, &polygon);
        OGRFeature feature(file.layer->GetLayerDefn());
        feature.SetGeometryDirectly(polygon);
        ASSERT_EQ(file.layer->CreateFeature(&feature), OGRERR_NONE);
    }
    TemporaryLog log;
    ASSERT_TRUE(log.isValid());
    InteropViewer viewer;
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str()));
    ASSERT_EQ(viewer.widget().mapLayerAt(0)->coordinateSystem()->epsgCode(), 4326);
    ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(viewer.handle, 0, redFill));
    ASSERT_TRUE(QuillmereViewer_SetCoordinateSystemPreset(viewer.handle, L"webmercator"));

    const OgrPointTransform toView(epsgReference(4326), epsgReference(3857));
    const auto at = [&](double longitude, double latitude) { return *toView(longitude, latitude); };
    const GisExtent extent(at(-10, -10)[0], at(-10, -10)[1], at(80, 84)[0], at(80, 84)[1]);
    const ExportGrid grid(extent);
    const auto pixel = [&](double longitude, double latitude) {
        const auto point = at(longitude, latitude);
        return grid.pixel(point[0], point[1]);
    };

    const Quillmere::Tests::GdalMessages gdalMessages;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        QString error;
        const QImage image = viewer.widget().renderToImage(imageSize, extent, &error);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        // The part of the ring that the map can show, and nothing else.
        EXPECT_TRUE(isRed(image.pixelColor(pixel(35, 45))));
        EXPECT_TRUE(isRed(image.pixelColor(pixel(15, 75))));
        for (const auto& [longitude, latitude] :
            { std::pair { 35.0, 83.0 }, { 5.0, 20.0 }, { 2.0, 2.0 }, { 35.0, 5.0 }, { 70.0, 45.0 } })
            EXPECT_FALSE(isRed(image.pixelColor(pixel(longitude, latitude)))) << longitude << " " << latitude;
    }
    EXPECT_EQ(gdalMessages.messages(), QStringList());
    const QStringList rows = log.rows(QStringLiteral("points.dropped"));
    ASSERT_EQ(rows.size(), 1) << rows.join('\n').toStdString();
    EXPECT_TRUE(rows.at(0).contains(QStringLiteral("viewer.render.projection")));
    EXPECT_TRUE(rows.at(0).contains(QStringLiteral("layer=grid")));
    EXPECT_TRUE(rows.at(0).contains(QStringLiteral("target=WGS 84 / Pseudo-Mercator")));
}

// A projected layer saved as a shapefile through the C interface keeps its
// system: the .prj declares it, and the shapefile reopens in it.
TEST(InteropLayerCoordinateSystem, SavedShapefileReopensInTheLayersSystem)
{
    QTemporaryDir folder;
    const QString path = Quillmere::Tests::writeNcSample(folder.path(), vectorSampleFormats().at(2), 32617);
    ASSERT_FALSE(path.isEmpty());
    InteropViewer viewer;
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str()));
    const QString saved = folder.filePath("saved.shp");
    ASSERT_TRUE(QuillmereViewer_SaveLayerAsShapefile(viewer.handle, 0, wide(saved).c_str()));
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(saved).c_str()));
    const QJsonObject system = layerInfo(viewer.handle, 0).value("coordinateSystem").toObject();
    EXPECT_EQ(system.value("epsgCode").toInt(), 32617);
    EXPECT_EQ(system.value("name").toString(), QStringLiteral("WGS 84 / UTM zone 17N"));
    EXPECT_TRUE(system.value("isProjected").toBool());
}

// A Web Mercator view far beyond the world, over the sample counties in
// NAD27 and the countries of world.gpkg in WGS 84, as a host reaches it: an
// extent of ±1e300 or ±1e20 set through the interface, 200 zoom-outs by
// 1.25 from the layers' extent, or one burst of 200 wheel notches. Every
// transformation of such a view into the layers' systems once ran in GDAL
// without end (the hit test, the selection, the frame). The view stops at
// the limit of its system, finite and still holding the whole world; the
// hit test and the selection of the whole view find every feature of both
// layers, and a frame of the view is drawn to its end.
TEST(InteropLayerCoordinateSystem, AViewFarBeyondTheWorldAnswersAndDraws)
{
    const Quillmere::Tests::Watchdog watchdog(std::chrono::seconds(600), "a view far beyond the world");
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    QUILLMERE_REQUIRE_SAMPLE("vector/world.gpkg");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString counties = Quillmere::Tests::copySample(folder, QStringLiteral("vector/nc.shp"));
    const QString countries = Quillmere::Tests::copySample(folder, QStringLiteral("vector/world.gpkg"));
    constexpr int features = 100 + 177;
    constexpr int width = 400;
    constexpr int height = 300;
    // Half the equator in Web Mercator metres.
    constexpr double halfWorld = 20037508.342789244;

    struct Case
    {
        const char* name;
        std::function<void(QuillmereViewerHandle, GisViewer&)> reach;
    };
    const Case cases[] = {
        { "extent of 1e300",
            [](QuillmereViewerHandle handle, GisViewer&) {
                QuillmereViewer_SetViewExtent(handle, -1e300, -1e300, 1e300, 1e300);
            } },
        { "extent of 1e20",
            [](QuillmereViewerHandle handle, GisViewer&) {
                QuillmereViewer_SetViewExtent(handle, -1e20, -1e20, 1e20, 1e20);
            } },
        { "200 zoom-outs",
            [](QuillmereViewerHandle handle, GisViewer&) {
                for (int i = 0; i < 200; ++i)
                    QuillmereViewer_ZoomOut(handle, 1.25);
            } },
        { "200 wheel notches",
            [](QuillmereViewerHandle handle, GisViewer& widget) {
                double before[4] = {};
                ASSERT_TRUE(QuillmereViewer_GetViewExtent(handle, before));
                const QPointF centre(width / 2.0, height / 2.0);
                QWheelEvent wheel(centre, centre, QPoint(), QPoint(0, -120 * 200), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(&widget, &wheel);
                ASSERT_TRUE(Quillmere::Tests::Viewer::processEventsUntil([&] {
                    double now[4] = {};
                    return QuillmereViewer_GetViewExtent(handle, now)
                        && now[2] - now[0] > before[2] - before[0];
                }));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InteropViewer viewer(width, height);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(countries).c_str()));
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(counties).c_str()));
        ASSERT_TRUE(QuillmereViewer_SetCoordinateSystemPreset(viewer.handle, L"webmercator"));
        ASSERT_EQ(viewer.widget().coordinateSystem()->epsgCode(), 3857);
        c.reach(viewer.handle, viewer.widget());

        double extent[4] = {};
        ASSERT_TRUE(QuillmereViewer_GetViewExtent(viewer.handle, extent));
        for (const double bound : extent) {
            EXPECT_TRUE(std::isfinite(bound));
            EXPECT_LE(std::abs(bound), 1e12);
        }
        EXPECT_LE(extent[0], -halfWorld);
        EXPECT_GE(extent[2], halfWorld);
        EXPECT_LE(extent[1], -halfWorld);
        EXPECT_GE(extent[3], halfWorld);

        EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(
                      viewer.handle, extent[0], extent[1], extent[2], extent[3]),
            features);
        const QString hits = exportedText([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_HitTestFeaturesInExtentJson(
                viewer.handle, buffer, capacity, extent[0], extent[1], extent[2], extent[3]);
        });
        EXPECT_EQ(QJsonDocument::fromJson(hits.toUtf8()).array().size(), features);
        // Asked of the far extent itself, the hit test answers for the part
        // of it the view's system can hold.
        EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(viewer.handle, -1e300, -1e300, 1e300, 1e300),
            features);
        EXPECT_EQ(
            QuillmereViewer_SelectFeaturesInScreenRect(viewer.handle, 0, 0, width, height, 0), features);

        GisViewer& widget = viewer.widget();
        widget.invalidateRenderCache(true, false);
        widget.requestAsyncRender();
        EXPECT_TRUE(Quillmere::Tests::Viewer::processEventsUntil(
            [&] { return Quillmere::Viewer::GisViewerTestAccess::frameIsCurrent(widget); }));
    }
}

} // namespace
