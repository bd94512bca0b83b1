#include "formats/gdal/GisLayerGdalRaster.h"

#include "RasterTestSupport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "formats/gdal/GisLayerArcInfoAsciiGrid.h"
#include "formats/gdal/GisLayerBMP.h"
#include "formats/gdal/GisLayerDted.h"
#include "formats/gdal/GisLayerECW.h"
#include "formats/gdal/GisLayerJPEG.h"
#include "formats/gdal/GisLayerMrSID.h"
#include "formats/gdal/GisLayerPNG.h"
#include "formats/gdal/GisLayerSrtmHgt.h"
#include "formats/gdal/GisLayerTIFF.h"
#include "formats/gdal/GisLayerUsgsDem.h"
#include "support/ProjectedSamples.h"
#include "support/TestData.h"
#include "tests/core/symbology/QStringPrinting.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Formats::Common::Gdal::configureGdalEnvironment;
using Quillmere::Formats::Common::Gdal::GdalRasterMetadata;
using Quillmere::Formats::Common::Gdal::GisLayerGdalRaster;
using namespace Quillmere::Formats::Raster;
using namespace Quillmere::Tests::Raster;

using LayerFactory = std::function<std::unique_ptr<GisLayerGdalRaster>(const QString&)>;

template <typename Layer>
LayerFactory factory()
{
    return [](const QString& path) { return std::make_unique<Layer>(path); };
}

// The extent GDAL's geotransform gives: the box of the four outer corners.
GisExtent gdalExtent(const QString& path)
{
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.toLocal8Bit().constData(), GDAL_OF_RASTER));
    double g[6];
    if (!dataset || dataset->GetGeoTransform(g) != CE_None)
        return {};
    const int w = dataset->GetRasterXSize();
    const int h = dataset->GetRasterYSize();
    GisExtent extent;
    for (const auto& [col, row] : { std::pair { 0, 0 }, { w, 0 }, { 0, h }, { w, h } }) {
        const double x = g[0] + col * g[1] + row * g[2];
        const double y = g[3] + col * g[4] + row * g[5];
        extent = extent.expand(GisExtent(x, y, x, y));
    }
    return extent;
}

void expectExtentNear(const GisExtent& actual, const GisExtent& expected)
{
    ASSERT_FALSE(actual.isEmpty());
    EXPECT_NEAR(actual.xMin(), expected.xMin(), 1e-6);
    EXPECT_NEAR(actual.yMin(), expected.yMin(), 1e-6);
    EXPECT_NEAR(actual.xMax(), expected.xMax(), 1e-6);
    EXPECT_NEAR(actual.yMax(), expected.yMax(), 1e-6);
}

struct FormatCase
{
    const char* file;
    LayerFactory make;
    RasterSpec spec;
    const char* driver; // expected GDAL driver, or null when not checked
    int epsg; // expected coordinate system of the layer
};

RasterSpec geographic(
    int width, int height, double west, double north, double step, GDALDataType type = GDT_Int16)
{
    RasterSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bands = 1;
    spec.type = type;
    spec.geoTransform = { { west, step, 0, north, 0, -step } };
    spec.epsg = 4326;
    spec.value = [](int, int x, int y) { return double((x + y) % 500); };
    return spec;
}

std::vector<FormatCase> formatCases()
{
    RasterSpec tiff = sized(40, 30, 3);
    tiff.geoTransform = { { 500000, 10, 0, 4600000, 0, -10 } };
    tiff.epsg = 32631;
    RasterSpec bitmap = sized(300, 200, 3);
    bitmap.driver = "BMP";
    RasterSpec png = tiff;
    png.driver = "PNG";
    png.epsg = 0;
    png.creationOptions = { QStringLiteral("WORLDFILE=YES") };
    RasterSpec jpeg = bitmap;
    jpeg.driver = "JPEG";
    RasterSpec ascii = geographic(20, 10, 5.0, 50.0, 0.5, GDT_Float32);
    ascii.driver = "AAIGrid";
    RasterSpec dted = geographic(121, 121, 5.995833333, 46.004166667, 1.0 / 120.0);
    dted.driver = "DTED";
    RasterSpec srtm = geographic(1201, 1201, 5.999583333, 46.000416667, 1.0 / 1200.0);
    srtm.driver = "SRTMHGT";
    RasterSpec usgs = geographic(121, 121, 5.995833333, 46.004166667, 1.0 / 120.0);
    usgs.driver = "USGSDEM";
    return {
        { "image.tif", factory<Tiff::GisLayerTIFF>(), tiff, "GTiff", 32631 },
        { "city.2020.bmp", factory<Bmp::GisLayerBMP>(), bitmap, "BMP", 4326 },
        { "image.png", factory<Png::GisLayerPNG>(), png, "PNG", 4326 },
        { "photo.jpg", factory<Jpeg::GisLayerJPEG>(), jpeg, "JPEG", 4326 },
        { "grid.asc", factory<Dem::GisLayerArcInfoAsciiGrid>(), ascii, "AAIGrid", 4326 },
        { "cell.dt0", factory<Dem::GisLayerDted>(), dted, "DTED", 4326 },
        { "N45E006.hgt", factory<Dem::GisLayerSrtmHgt>(), srtm, "SRTMHGT", 4326 },
        { "elevation.dem", factory<Dem::GisLayerUsgsDem>(), usgs, "USGSDEM", 4326 },
        // Opened by the stand-in plug-in drivers, which read GeoTIFF content.
        { "mosaic.ecw", factory<Ecw::GisLayerECW>(), tiff, nullptr, 32631 },
        { "mosaic.jp2", factory<Ecw::GisLayerECW>(), tiff, nullptr, 32631 },
        { "mosaic.jpeg2000", factory<Ecw::GisLayerECW>(), tiff, nullptr, 32631 },
        { "mosaic.sid", factory<MrSid::GisLayerMrSID>(), tiff, nullptr, 32631 },
    };
}

TEST(GisLayerGdalRaster, StandInPluginDriversAreRegistered)
{
    configureGdalEnvironment();
    for (const char* driver : { "ECW", "JP2ECW", "MrSID" })
        EXPECT_NE(GDALGetDriverByName(driver), nullptr) << driver;
}

// Every format class opens its format and fills the core raster layer from
// what GDAL reports.
TEST(GisLayerGdalRaster, FormatClassesOpenTheirFiles)
{
    QuietGdalErrors quiet; // DTED and SRTM warn about corner alignment
    QTemporaryDir dir;
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        // The stand-in drivers read GeoTIFF content under their suffixes.
        const bool standIn = c.driver == nullptr;
        ASSERT_TRUE(writeRaster(standIn ? path + QStringLiteral(".tif") : path, c.spec));
        if (standIn)
            ASSERT_TRUE(QFile::rename(path + QStringLiteral(".tif"), path));

        std::unique_ptr<GisLayerGdalRaster> layer = c.make(path);
        EXPECT_EQ(layer->name(), QFileInfo(path).completeBaseName());
        EXPECT_EQ(layer->path(), path);
        ASSERT_NE(layer->coordinateSystem(), nullptr);
        EXPECT_EQ(layer->coordinateSystem()->epsgCode(), 4326);
        EXPECT_FALSE(layer->isOpen());

        std::vector<int> progress;
        try {
            layer->open([&](int p) { progress.push_back(p); });
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        EXPECT_EQ(progress, (std::vector<int> { 0, 90, 100 }));
        EXPECT_TRUE(layer->isOpen());
        EXPECT_TRUE(layer->image().isNull());
        EXPECT_EQ(layer->layerProvider(), &layer->provider());
        EXPECT_EQ(layer->width(), c.spec.width);
        EXPECT_EQ(layer->height(), c.spec.height);
        EXPECT_EQ(layer->metadata().width, c.spec.width);
        if (c.driver)
            EXPECT_EQ(layer->metadata().driverName, QString::fromLatin1(c.driver));
        ASSERT_NE(layer->coordinateSystem(), nullptr);
        EXPECT_EQ(layer->coordinateSystem()->epsgCode(), c.epsg);
        if (layer->metadata().hasGeoTransform) {
            expectExtentNear(layer->extent(), gdalExtent(path));
        } else {
            // The pixel grid, rows growing downwards.
            EXPECT_EQ(layer->extent().xMin(), 0.0);
            EXPECT_EQ(layer->extent().yMin(), -double(c.spec.height));
            EXPECT_EQ(layer->extent().xMax(), double(c.spec.width));
            EXPECT_EQ(layer->extent().yMax(), 0.0);
            EXPECT_EQ(layer->worldTransform().pixelSizeY, -1.0);
            EXPECT_EQ(layer->worldTransform().originX, 0.5);
        }
        EXPECT_FALSE(layer->provider().readWindow({ 0, 0, 8, 8 }).isNull());

        layer->close();
        EXPECT_FALSE(layer->isOpen());
        EXPECT_FALSE(layer->provider().isOpen());
        EXPECT_TRUE(layer->image().isNull());
    }
}

// A raster is in the system of its projection: by EPSG code where the
// projection is one of EPSG's systems (also when the file names it without
// its code), else by its WKT. EPSG:4326 is left only to rasters without a
// projection (the format table above).
TEST(GisLayerGdalRaster, ProjectionIsTakenByItsCodeOrElseItsWkt)
{
    QUILLMERE_REQUIRE_SAMPLE("raster/meuse.tif");
    QTemporaryDir folder;
    struct Case
    {
        const char* name;
        QString wkt;
        int expectedEpsg;
    };
    const Case cases[] = {
        { "custom transverse Mercator", Quillmere::Tests::customTransverseMercatorWkt(), 0 },
        { "UTM 17N without its codes", Quillmere::Tests::wktWithoutAuthority(32617), 32617 },
        { "Web Mercator without its codes", Quillmere::Tests::wktWithoutAuthority(3857), 3857 },
        { "WGS 84 without its codes", Quillmere::Tests::wktWithoutAuthority(4326), 4326 },
    };
    std::vector<std::pair<std::string, QString>> files;
    for (const Case& row : cases) {
        RasterSpec spec = sized(30, 20);
        spec.geoTransform = row.expectedEpsg == 4326
            ? std::array<double, 6> { -80, 0.1, 0, 36, 0, -0.1 }
            : std::array<double, 6> { 300000, 1000, 0, 4000000, 0, -1000 };
        spec.projectionWkt = row.wkt;
        const QString path = folder.filePath(QStringLiteral("%1.tif").arg(files.size()));
        ASSERT_TRUE(writeRaster(path, spec)) << row.name;
        files.emplace_back(row.name, path);
    }
    // A real file: a stereographic projection on WGS 84, which no EPSG code
    // names.
    files.emplace_back("meuse.tif", Quillmere::Tests::testDataPath(QStringLiteral("raster/meuse.tif")));

    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, path] = files[i];
        SCOPED_TRACE(name);
        const std::optional<OGRSpatialReference> gdal = Quillmere::Tests::gdalReportedSystem(path);
        ASSERT_TRUE(gdal);
        Tiff::GisLayerTIFF layer(path);
        layer.open();
        ASSERT_TRUE(layer.isOpen());
        Quillmere::Tests::expectSystemAsGdalReports(layer.coordinateSystem(), *gdal);
        if (i < std::size(cases))
            EXPECT_EQ(layer.coordinateSystem()->epsgCode(), cases[i].expectedEpsg);
        else
            EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 0);
        EXPECT_TRUE(layer.coordinateSystem()->isProjected() || layer.coordinateSystem()->epsgCode() == 4326);
    }
}

TEST(GisLayerGdalRaster, FailedOpenThrowsAndReportsOnlyTheStart)
{
    QuietGdalErrors quiet;
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.tif"));
    Tiff::GisLayerTIFF layer(missing);
    std::vector<int> progress;
    try {
        layer.open([&](int p) { progress.push_back(p); });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromStdString(e.what()),
            QStringLiteral("Cannot open raster with GDAL: GDAL could not open raster: %1").arg(missing));
    }
    EXPECT_EQ(progress, std::vector<int> { 0 });
    EXPECT_FALSE(layer.isOpen());

    // Opened once, the layer keeps its open flag when opening again fails;
    // the provider is closed.
    const QString path = dir.filePath(QStringLiteral("gone.tif"));
    ASSERT_TRUE(writeRaster(path, RasterSpec {}));
    Tiff::GisLayerTIFF reopened(path);
    reopened.open();
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THROW(reopened.open(), std::runtime_error);
    EXPECT_TRUE(reopened.isOpen());
    EXPECT_FALSE(reopened.provider().isOpen());
}

class SmallPreviewLayer : public GisLayerGdalRaster
{
public:
    using GisLayerGdalRaster::GisLayerGdalRaster;
    int afterOpenCalls = 0;
    void afterOpen() override { ++afterOpenCalls; }
    int previewMaximumDimension() const override { return 64; }
};

TEST(GisLayerGdalRaster, PreviewFitsTheMaximumDimension)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide.tif"));
    RasterSpec spec = sized(5000, 100, 3);
    ASSERT_TRUE(writeRaster(path, spec));

    Tiff::GisLayerTIFF layer(path);
    layer.open();
    EXPECT_EQ(layer.previewMaximumDimension(), 4096);
    struct Case
    {
        int width;
        int height;
        QSize expected;
    };
    // 4096 / 5000 of 100 rows is 81.92 rows; small rasters keep their size.
    const Case cases[]
        = { { 5000, 100, QSize(4096, 82) }, { 300, 20, QSize(300, 20) }, { 0, 100, QSize(0, 0) } };
    for (const Case& c : cases) {
        GdalRasterMetadata metadata = layer.metadata();
        metadata.width = c.width;
        metadata.height = c.height;
        const QImage preview = layer.readPreviewImage(metadata);
        EXPECT_EQ(preview.size(), c.expected) << c.width;
    }

    SmallPreviewLayer small(path);
    small.open();
    small.open();
    EXPECT_EQ(small.afterOpenCalls, 2);
    const QImage preview = small.readPreviewImage(small.metadata());
    EXPECT_EQ(preview.size(), QSize(64, 1));
}

} // namespace
