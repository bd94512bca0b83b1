/*
 * Writes small rasters, opens them through the layer classes and compares the result with an
 * independent GDAL or gdalwarp reading of the same file. The format table drives one pass through
 * opening, reading and closing for each format; further tests cover projections, failed opens,
 * preview sizes and placement by ground control points. Metadata, extent and coordinate system are
 * checked after open(), which fills them, and pixels are read through the layer's provider. Tests
 * of the load log redirect the process-wide logger before opening a layer, because the row they
 * look for is written during the open.
 */
#include "formats/gdal/GisLayerGdalRaster.h"

#include "RasterTestSupport.h"
#include "core/common/Logger.h"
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
#include "support/GcpRasters.h"
#include "support/ProjectedSamples.h"
#include "support/TestData.h"
#include "tests/core/symbology/QStringPrinting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Formats::Common::Gdal::configureGdalEnvironment;
using Quillmere::Formats::Common::Gdal::GdalRasterGeoreferencing;
using Quillmere::Formats::Common::Gdal::GdalRasterMetadata;
using Quillmere::Formats::Common::Gdal::GisLayerGdalRaster;
using namespace Quillmere::Formats::Raster;
using namespace Quillmere::Tests::Raster;

using LayerFactory = std::function<std::unique_ptr<GisLayerGdalRaster>(const QString&)>;

// Wraps the construction of one layer class in a common signature, so that a table can hold
// different classes side by side. The unique_ptr to Layer converts to one to the base class on
// return.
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
    // Without a geotransform the result is an empty extent.
    if (!dataset || dataset->GetGeoTransform(g) != CE_None)
        return {};
    const int w = dataset->GetRasterXSize();
    const int h = dataset->GetRasterYSize();
    GisExtent extent;
    // All four corners are needed: with the rotation terms g[2] and g[4] set, any corner can hold
    // an extreme. The indices run to w and h, not w - 1 and h - 1, to reach the outer pixel edges.
    // For 40 columns of 10 from 500000, x ends at 500400.
    for (const auto& [col, row] : { std::pair { 0, 0 }, { w, 0 }, { 0, h }, { w, h } }) {
        const double x = g[0] + col * g[1] + row * g[2];
        const double y = g[3] + col * g[4] + row * g[5];
        // Each corner joins as a box of no size, and the first one starts from the empty extent.
        extent = extent.expand(GisExtent(x, y, x, y));
    }
    return extent;
}

void expectExtentNear(const GisExtent& actual, const GisExtent& expected)
{
    // An empty extent has no bounds worth comparing, so the helper stops here.
    ASSERT_FALSE(actual.isEmpty());
    EXPECT_NEAR(actual.xMin(), expected.xMin(), 1e-6);
    EXPECT_NEAR(actual.yMin(), expected.yMin(), 1e-6);
    EXPECT_NEAR(actual.xMax(), expected.xMax(), 1e-6);
    EXPECT_NEAR(actual.yMax(), expected.yMax(), 1e-6);
}

// One row of the format table. A null driver does more than skip the driver check: the open test
// also takes it as the sign to write the file as GeoTIFF and rename it afterwards.
struct FormatCase
{
    const char* file;
    LayerFactory make;
    RasterSpec spec;
    const char* driver; // expected GDAL driver, or null when not checked
    int epsg; // expected coordinate system of the layer
};

// A one-band, north-up raster in EPSG:4326. west and north are the outer edges of the first pixel,
// not its centre, and the negative step makes rows run south. Values stay within 0 to 499, which
// fits the default Int16.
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
    // Has no geotransform, so the BMP and JPEG rows made from it take the pixel grid branch of the
    // open test.
    RasterSpec bitmap = sized(300, 200, 3);
    bitmap.driver = "BMP";
    RasterSpec png = tiff;
    png.driver = "PNG";
    // The world file carries the transform but no projection, so the layer is expected to stay in
    // EPSG:4326 even though its coordinates are metres.
    png.epsg = 0;
    png.creationOptions = { QStringLiteral("WORLDFILE=YES") };
    RasterSpec jpeg = bitmap;
    jpeg.driver = "JPEG";
    RasterSpec ascii = geographic(20, 10, 5.0, 50.0, 0.5, GDT_Float32);
    ascii.driver = "AAIGrid";
    // The origin is half a pixel outside the whole degree, 6 - 0.5 / 120 = 5.995833333, so that
    // pixel centres fall on it. 121 samples then span exactly one degree, from 6 to 7 east and
    // from 46 down to 45 north.
    RasterSpec dted = geographic(121, 121, 5.995833333, 46.004166667, 1.0 / 120.0);
    dted.driver = "DTED";
    // The same layout at 1200 steps per degree: 6 - 0.5 / 1200 = 5.999583333. The south-west
    // sample lies at 45 north, 6 east, which is what the file name N45E006.hgt has to say.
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

// When this fails, the ecw, jp2, jpeg2000 and sid rows of the format table cannot open either, so
// look here first.
TEST(GisLayerGdalRaster, StandInPluginDriversAreRegistered)
{
    // Has to run before the lookup below, which finds just the drivers registered by then.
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
        // GeoTIFF content is first written under a .tif name, such as mosaic.ecw.tif, and then
        // renamed to mosaic.ecw.
        ASSERT_TRUE(writeRaster(standIn ? path + QStringLiteral(".tif") : path, c.spec));
        if (standIn)
            ASSERT_TRUE(QFile::rename(path + QStringLiteral(".tif"), path));

        std::unique_ptr<GisLayerGdalRaster> layer = c.make(path);
        // completeBaseName cuts at the last dot, so city.2020.bmp must give city.2020 and not
        // city.
        EXPECT_EQ(layer->name(), QFileInfo(path).completeBaseName());
        EXPECT_EQ(layer->path(), path);
        ASSERT_NE(layer->coordinateSystem(), nullptr);
        // Before opening, each layer stands in EPSG:4326; the file's own system is checked after
        // open().
        EXPECT_EQ(layer->coordinateSystem()->epsgCode(), 4326);
        EXPECT_FALSE(layer->isOpen());

        std::vector<int> progress;
        // Caught here so that the failure shows GDAL's message along with the traced file name.
        try {
            layer->open([&](int p) { progress.push_back(p); });
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        EXPECT_EQ(progress, (std::vector<int> { 0, 90, 100 }));
        EXPECT_TRUE(layer->isOpen());
        // Opening leaves the layer's image null; pixels are fetched from the provider in windows.
        EXPECT_TRUE(layer->image().isNull());
        EXPECT_EQ(layer->layerProvider(), &layer->provider());
        EXPECT_EQ(layer->width(), c.spec.width);
        EXPECT_EQ(layer->height(), c.spec.height);
        EXPECT_EQ(layer->metadata().width, c.spec.width);
        if (c.driver)
            EXPECT_EQ(layer->metadata().driverName, QString::fromLatin1(c.driver));
        ASSERT_NE(layer->coordinateSystem(), nullptr);
        EXPECT_EQ(layer->coordinateSystem()->epsgCode(), c.epsg);
        // A raster with a transform is compared with GDAL's corners; one without must lie on its
        // pixel grid. The 300 by 200 bitmap then covers x from 0 to 300 and y from -200 to 0.
        if (layer->metadata().hasGeoTransform) {
            expectExtentNear(layer->extent(), gdalExtent(path));
        } else {
            // The pixel grid, rows growing downwards.
            EXPECT_EQ(layer->extent().xMin(), 0.0);
            EXPECT_EQ(layer->extent().yMin(), -double(c.spec.height));
            EXPECT_EQ(layer->extent().xMax(), double(c.spec.width));
            EXPECT_EQ(layer->extent().yMax(), 0.0);
            EXPECT_EQ(layer->worldTransform().pixelSizeY, -1.0);
            // The world transform's origin is the centre of the first pixel, while the extent
            // starts at its outer edge, hence 0.5 against 0.
            EXPECT_EQ(layer->worldTransform().originX, 0.5);
        }
        // The window fits inside the smallest raster of the table, the 20 by 10 ASCII grid.
        EXPECT_FALSE(layer->provider().readWindow({ 0, 0, 8, 8 }).isNull());

        // Closing must reach the provider as well as the layer's own flag.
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
        // The transform has to suit the units of the system: degrees for EPSG:4326, metres for the
        // projected ones.
        spec.geoTransform = row.expectedEpsg == 4326
            ? std::array<double, 6> { -80, 0.1, 0, 36, 0, -0.1 }
            : std::array<double, 6> { 300000, 1000, 0, 4000000, 0, -1000 };
        spec.projectionWkt = row.wkt;
        // Files are numbered by their place in the list, 0.tif, 1.tif and so on, since the case
        // names are meant for reading.
        const QString path = folder.filePath(QStringLiteral("%1.tif").arg(files.size()));
        ASSERT_TRUE(writeRaster(path, spec)) << row.name;
        files.emplace_back(row.name, path);
    }
    // A real file: a stereographic projection on WGS 84, which no EPSG code
    // names.
    files.emplace_back("meuse.tif", Quillmere::Tests::testDataPath(QStringLiteral("raster/meuse.tif")));

    // Goes by index because the first files line up with cases, while the sample file appended
    // last has no row there. New generated files must therefore be added before it.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, path] = files[i];
        SCOPED_TRACE(name);
        const std::optional<OGRSpatialReference> gdal = Quillmere::Tests::gdalReportedSystem(path);
        ASSERT_TRUE(gdal);
        Tiff::GisLayerTIFF layer(path);
        layer.open();
        ASSERT_TRUE(layer.isOpen());
        // Compares the whole system with GDAL's own reading; the code checks below would not tell
        // two systems without a code apart.
        Quillmere::Tests::expectSystemAsGdalReports(layer.coordinateSystem(), *gdal);
        // An expected code of 0 means that no EPSG code was found and the system comes from its
        // WKT.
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
        // The layer's prefix and the provider's message, which ends in the path, are joined in one
        // text.
        EXPECT_EQ(QString::fromStdString(e.what()),
            QStringLiteral("Cannot open raster with GDAL: GDAL could not open raster: %1").arg(missing));
    }
    // The start is reported before the file is touched, and neither 90 nor 100 may follow a
    // failure.
    EXPECT_EQ(progress, std::vector<int> { 0 });
    EXPECT_FALSE(layer.isOpen());

    // Opened once, the layer keeps its open flag when opening again fails;
    // the provider is closed.
    const QString path = dir.filePath(QStringLiteral("gone.tif"));
    ASSERT_TRUE(writeRaster(path, RasterSpec {}));
    Tiff::GisLayerTIFF reopened(path);
    reopened.open();
    // With the file gone, the second open of the same layer has to fail.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_THROW(reopened.open(), std::runtime_error);
    EXPECT_TRUE(reopened.isOpen());
    EXPECT_FALSE(reopened.provider().isOpen());
}

// Lowers the preview limit to 64 and counts the afterOpen calls, to show that the base class asks
// both virtual methods instead of using fixed behaviour.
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
        // A copy of the real metadata with other dimensions: readPreviewImage takes the size from
        // its argument, so one file on disk serves all three cases.
        GdalRasterMetadata metadata = layer.metadata();
        metadata.width = c.width;
        metadata.height = c.height;
        const QImage preview = layer.readPreviewImage(metadata);
        EXPECT_EQ(preview.size(), c.expected) << c.width;
    }

    SmallPreviewLayer small(path);
    small.open();
    // Opened again without a close in between; afterOpen has to run for each successful open.
    small.open();
    EXPECT_EQ(small.afterOpenCalls, 2);
    const QImage preview = small.readPreviewImage(small.metadata());
    // 100 rows * 64 / 5000 is 1.28, which rounds to one row.
    EXPECT_EQ(preview.size(), QSize(64, 1));
}

// The diagnostic log pointed at a file of its own, in the given mode, for
// the life of the object.
class LoadLog
{
public:
    // The previous mode is saved in the initializer list, before the body changes it.
    explicit LoadLog(LoggingMode mode)
        : m_path(m_dir.filePath(QStringLiteral("log.tsv")))
        , m_previousMode(Logger::mode())
    {
        Logger::setLogPath(m_path);
        Logger::setMode(mode);
    }
    ~LoadLog()
    {
        // Runs before the members are destroyed, so the logger has left the file by the time the
        // temporary folder is removed.
        Logger::setMode(m_previousMode);
        Logger::setLogPath(QString());
    }
    // A copy would reset the logger a second time, possibly while another log is in use.
    LoadLog(const LoadLog&) = delete;
    LoadLog& operator=(const LoadLog&) = delete;

    // The rows of the raster load channel, in the order written.
    QStringList rows() const
    {
        QFile file(m_path);
        QStringList result;
        // No file means that nothing was logged. The empty list then fails the caller's check on
        // the number of rows.
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("\traster.load\t")))
                result << line;
        return result;
    }

private:
    // Must be declared before m_path, which is built from it.
    QTemporaryDir m_dir;
    QString m_path;
    LoggingMode m_previousMode;
};

// The value of `key=` among a row's fields, up to the next ';' or tab.
QString fieldOf(const QString& row, const QString& key)
{
    // Reads one value out of a log row; a value that itself holds a ';' or a tab comes back cut
    // short at that point.
    const QString needle = key + QLatin1Char('=');
    qsizetype start = -1;
    // The key must follow a separator, so that looking for count does not stop inside gcp_count.
    // The tab covers the first key of a column, the ';' those after it.
    for (const QChar before : { QLatin1Char(';'), QLatin1Char('\t') }) {
        start = row.indexOf(before + needle);
        if (start >= 0)
            break;
    }
    // A visible marker, so that a failed comparison tells an absent key from an empty value.
    if (start < 0)
        return QStringLiteral("<missing>");
    // Skips the separator as well as the needle: for ";gcp_count=6" the needle has 10 characters,
    // and 11 further on is the 6.
    start += needle.size() + 1;
    qsizetype end = start;
    while (end < row.size() && row.at(end) != QLatin1Char(';') && row.at(end) != QLatin1Char('\t'))
        ++end;
    return row.mid(start, end - start);
}

// Blocks of five pixels in three bands, neighbours differing.
int blockValue(int band, int x, int y)
{
    // Gives 20 to 239 for arguments that are not negative. Band 1 at x 12, y 7 is 20 + (67 + 2 *
    // 29 + 1 * 41) % 220 = 186. Neighbouring blocks differ by 29 across and 41 down before the
    // remainder, so pixels that end up in the wrong block show.
    return 20 + (band * 67 + (x / 5) * 29 + (y / 5) * 41) % 220;
}

// A raster georeferenced by GCPs alone lies where gdalwarp puts it, with its
// defaults: its extent is gdalwarp's output footprint within one output
// pixel, in the GCPs' system. Where GDAL's polynomial of the GCPs is an
// affine map the raster is read on its own grid; where it bends, through
// GDAL's warp, whose pixels are gdalwarp's (transparent outside the
// footprint).
TEST(GisLayerGdalRaster, GcpRastersLieWhereGdalwarpPutsThem)
{
    QTemporaryDir dir;
    struct Case
    {
        Quillmere::Tests::GcpSet set;
        // Left empty where either way of reading is accepted.
        std::optional<bool> warped; // how GDAL's polynomial of the set is read
    };
    const Case cases[] = {
        { Quillmere::Tests::affineGeographicGcps(), false },
        // Six points make GDAL's polynomial second order, which takes the
        // residuals in: affine or not, by a fraction of a pixel.
        { Quillmere::Tests::residualUtmGcps(), std::nullopt },
        { Quillmere::Tests::rotatedUtmGcps(), false },
        { Quillmere::Tests::bentUtmGcps(), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set.name);
        // Nine characters of the name make the file name, so sets must differ within them or they
        // would share a file.
        const QString path
            = dir.filePath(QStringLiteral("%1.tif").arg(QString::fromLatin1(c.set.name).left(9)));
        ASSERT_TRUE(Quillmere::Tests::writeGcpRaster(path, c.set, 3, blockValue));
        const std::optional<Quillmere::Tests::GdalwarpGrid> oracle = Quillmere::Tests::gdalwarpGrid(path);
        ASSERT_TRUE(oracle);

        // A new log for each case, set up before the open, so that exactly one row is expected
        // below.
        LoadLog log(LoggingMode::Verbose);
        Tiff::GisLayerTIFF layer(path);
        layer.open();
        const GdalRasterMetadata& metadata = layer.metadata();
        EXPECT_EQ(metadata.georeferencing, GdalRasterGeoreferencing::Gcps);
        EXPECT_EQ(metadata.gcpCount, int(c.set.points.size()));
        // GCP placement does not count as a geotransform, even when it turns out affine. Code that
        // needs to know whether the raster is placed has to look at georeferencing.
        EXPECT_FALSE(metadata.hasGeoTransform);
        EXPECT_TRUE(metadata.gcpProblem.isEmpty()) << metadata.gcpProblem.toStdString();
        // Tests whether an expectation is present, not its value; a set expected not to warp is
        // checked too.
        if (c.warped)
            EXPECT_EQ(metadata.warpedByGcps, *c.warped);
        ASSERT_NE(layer.coordinateSystem(), nullptr);
        EXPECT_EQ(layer.coordinateSystem()->epsgCode(), c.set.epsg);

        const GisExtent extent = layer.extent();
        const double pixelX = oracle->geoTransform[1];
        // The row step of a north-up grid is negative, and a tolerance has to be positive.
        const double pixelY = std::abs(oracle->geoTransform[5]);
        EXPECT_NEAR(extent.xMin(), oracle->xMin(), pixelX);
        EXPECT_NEAR(extent.xMax(), oracle->xMax(), pixelX);
        EXPECT_NEAR(extent.yMin(), oracle->yMin(), pixelY);
        EXPECT_NEAR(extent.yMax(), oracle->yMax(), pixelY);

        const QStringList rows = log.rows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(fieldOf(rows.first(), QStringLiteral("georeferencing")), QStringLiteral("gcps"));
        EXPECT_EQ(fieldOf(rows.first(), QStringLiteral("gcp_placement")),
            metadata.warpedByGcps ? QStringLiteral("warp") : QStringLiteral("affine"));
        EXPECT_EQ(fieldOf(rows.first(), QStringLiteral("gcp_count")), QString::number(c.set.points.size()));

        // An affine raster keeps its source grid, which need not match gdalwarp's output pixel for
        // pixel, so the image comparison below applies to warped ones.
        if (!metadata.warpedByGcps)
            continue;
        // Read through the warp, the raster is gdalwarp's output itself.
        ASSERT_EQ(metadata.width, oracle->width);
        ASSERT_EQ(metadata.height, oracle->height);
        const QImage image = layer.provider().readWindow({ 0, 0, metadata.width, metadata.height });
        ASSERT_FALSE(image.isNull());
        const QImage expected = Quillmere::Tests::gdalwarpImage(path);
        ASSERT_EQ(expected.size(), image.size());
        int transparent = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // An ASSERT, so that one shifted image gives one failure and not one for every
                // pixel.
                ASSERT_EQ(image.pixel(x, y), expected.pixel(x, y)) << x << ", " << y;
                transparent += qAlpha(image.pixel(x, y)) == 0;
            }
        }
        EXPECT_GT(transparent, 0); // the corners around the bent footprint
    }
}

// A raster whose GCPs place nothing GDAL can warp (too few, on one line, all
// tied to one point, not numbers) keeps its pixel grid, reads as before, and
// says why on a warning row that is written in every logging mode.
TEST(GisLayerGdalRaster, UnusableGcpsKeepThePixelGridAndSayWhy)
{
    QuietGdalErrors quiet;
    QTemporaryDir dir;
    using Quillmere::Tests::ControlPoint;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<ControlPoint> points;
    };
    // The points on a line are collinear both in the raster, (0, 0), (40, 40), (90, 90), and on
    // the ground, so they fix no second direction. In the last case one bad coordinate among four
    // points is enough to make the set unusable.
    const Case cases[] = {
        { "one point", { { 0, 0, -80, 36 } } },
        { "two points", { { 0, 0, -80, 36 }, { 95, 90, -79, 35 } } },
        { "three points on a line", { { 0, 0, -80, 36 }, { 40, 40, -79.6, 35.6 }, { 90, 90, -79.1, 35.1 } } },
        { "every point tied to one place",
            { { 0, 0, -80, 36 }, { 95, 0, -80, 36 }, { 0, 90, -80, 36 }, { 95, 90, -80, 36 } } },
        { "a point that is not a number",
            { { 0, 0, -80, 36 }, { 95, 0, nan, 36 }, { 0, 90, -80, 35.1 }, { 95, 90, -79.05, 35.1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Quillmere::Tests::GcpSet set { c.name, 4326, 95, 90, c.points };
        // Cut to 12 characters, the names still differ; a new case has to keep that true.
        const QString path = dir.filePath(QStringLiteral("%1.tif").arg(QString::fromLatin1(c.name).left(12)));
        ASSERT_TRUE(Quillmere::Tests::writeGcpRaster(path, set, 1, blockValue));

        // The quietest mode, to show that the warning row is written regardless.
        LoadLog log(LoggingMode::None);
        Tiff::GisLayerTIFF layer(path);
        layer.open();
        const GdalRasterMetadata& metadata = layer.metadata();
        EXPECT_EQ(metadata.georeferencing, GdalRasterGeoreferencing::None);
        // The points found are still counted although none is used, which tells this raster from
        // one that never had any.
        EXPECT_EQ(metadata.gcpCount, int(c.points.size()));
        EXPECT_FALSE(metadata.warpedByGcps);
        EXPECT_FALSE(metadata.gcpProblem.isEmpty());
        EXPECT_EQ(layer.extent().xMin(), 0.0);
        // The pixel grid of the 95 by 90 raster, with rows running down from 0.
        EXPECT_EQ(layer.extent().yMin(), -90.0);
        EXPECT_EQ(layer.extent().xMax(), 95.0);
        EXPECT_EQ(layer.extent().yMax(), 0.0);
        EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 4326);
        EXPECT_FALSE(layer.provider().readWindow({ 0, 0, 95, 90 }).isNull());

        const QStringList rows = log.rows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_TRUE(rows.first().contains(QStringLiteral("\twarning\t"))) << rows.first().toStdString();
        EXPECT_EQ(fieldOf(rows.first(), QStringLiteral("georeferencing")), QStringLiteral("none"));
        EXPECT_EQ(fieldOf(rows.first(), QStringLiteral("action")), QStringLiteral("gcp_fallback"));
        // The row carries the same text as the metadata. This holds as long as the problem text
        // has no ';' or tab, where fieldOf would cut it.
        EXPECT_EQ(fieldOf(rows.first(), QStringLiteral("reason")), metadata.gcpProblem);
    }
}

// Every load row names what places the raster's pixels; only a raster whose
// GCPs went unused writes it as a warning.
TEST(GisLayerGdalRaster, LoadRowNamesTheGeoreferencing)
{
    QTemporaryDir dir;
    RasterSpec placed = sized(40, 30, 3);
    placed.geoTransform = { { 500000, 10, 0, 4600000, 0, -10 } };
    placed.epsg = 32631;
    // The transform moves to a world file beside the PNG, and the row must still say geotransform:
    // what counts is the kind of placement, not where it is stored.
    RasterSpec worldFile = placed;
    worldFile.driver = "PNG";
    worldFile.epsg = 0;
    worldFile.creationOptions = { QStringLiteral("WORLDFILE=YES") };
    const QString transformed = dir.filePath(QStringLiteral("placed.tif"));
    const QString withWorldFile = dir.filePath(QStringLiteral("world.png"));
    const QString plain = dir.filePath(QStringLiteral("plain.tif"));
    const QString gcps = dir.filePath(QStringLiteral("gcps.tif"));
    ASSERT_TRUE(writeRaster(transformed, placed));
    ASSERT_TRUE(writeRaster(withWorldFile, worldFile));
    ASSERT_TRUE(writeRaster(plain, sized(40, 30, 3)));
    ASSERT_TRUE(Quillmere::Tests::writeGcpRaster(gcps, Quillmere::Tests::rotatedUtmGcps(), 3, blockValue));
    struct Case
    {
        QString path;
        const char* georeferencing;
    };
    const Case cases[] = {
        { transformed, "geotransform" },
        { withWorldFile, "geotransform" },
        { plain, "none" },
        { gcps, "gcps" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        LoadLog log(LoggingMode::Verbose);
        // Uses the base class directly, so the row is shown not to depend on a format class.
        GisLayerGdalRaster layer(c.path);
        layer.open();
        const QStringList rows = log.rows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(
            fieldOf(rows.first(), QStringLiteral("georeferencing")), QString::fromLatin1(c.georeferencing));
        // The ordinary action, where a raster with unused GCPs has gcp_fallback.
        EXPECT_EQ(fieldOf(rows.first(), QStringLiteral("action")), QStringLiteral("open"));
        EXPECT_TRUE(rows.first().contains(QStringLiteral("\tinfo\t"))) << rows.first().toStdString();
        EXPECT_EQ(fieldOf(rows.first(), QStringLiteral("path")), c.path);
    }
}

} // namespace
