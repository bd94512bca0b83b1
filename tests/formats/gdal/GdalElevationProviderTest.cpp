/*
 * Checks how GdalElevationProvider opens one band of a raster, describes it and reads its heights
 * as floats. Most inputs are small rasters written to a temporary folder from a formula, so
 * metadata and pixels can be compared with that formula or with a direct GDAL read of the same
 * file. A provider is reused for several files in some tests, which requires open() to replace the
 * earlier state whether it succeeds or fails. Failures show as a false or empty result together
 * with an error text, which is compared in full.
 */
#include "formats/gdal/GdalElevationProvider.h"

#include "RasterTestSupport.h"
#include "support/GcpRasters.h"
#include "support/TestData.h"
#include "tests/core/symbology/QStringPrinting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GdalElevationProvider;
using Quillmere::Formats::Common::Gdal::GdalRasterGeoreferencing;
using Quillmere::Formats::Common::Gdal::GdalRasterWindowRequest;
using namespace Quillmere::Tests::Raster;

// Rises along x and falls along y, so the minimum is in the lower left corner and the maximum in
// the upper right. The steps are multiples of a quarter, which a float holds exactly at these
// sizes, so tests can compare for equality. Band 1 of a 20 by 10 grid runs from 1000 - 9 * 3.5 =
// 968.5 to 1000 + 19 * 10.25 = 1194.75.
double elevation(int band, int x, int y)
{
    return band * 1000.0 + x * 10.25 - y * 3.5;
}

RasterSpec floatGrid(int width, int height, int bands = 1)
{
    RasterSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bands = bands;
    spec.type = GDT_Float32;
    spec.value = elevation;
    return spec;
}

// GDAL's read of the window as 32-bit floats with bilinear resampling.
std::vector<float> oracleValues(const QString& path, int band, const GdalRasterWindowRequest& r,
    std::optional<std::array<double, 4>> floating)
{
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.toLocal8Bit().constData(), GDAL_OF_RASTER));
    std::vector<float> values(size_t(r.outWidth) * size_t(r.outHeight));
    GDALRasterIOExtraArg options;
    // Has to run before the fields are set: it fills in the version and the defaults that RasterIO
    // reads.
    INIT_RASTERIO_EXTRA_ARG(options);
    options.eResampleAlg = GRIORA_Bilinear;
    // The fractional window is passed besides the integer one, which RasterIO still needs, and it
    // is ignored unless the validity flag is set.
    if (floating) {
        options.bFloatingPointWindowValidity = TRUE;
        options.dfXOff = (*floating)[0];
        options.dfYOff = (*floating)[1];
        options.dfXSize = (*floating)[2];
        options.dfYSize = (*floating)[3];
    }
    if (!dataset
        || dataset->GetRasterBand(band)->RasterIO(GF_Read, r.xOff, r.yOff, r.xSize, r.ySize, values.data(),
               r.outWidth, r.outHeight, GDT_Float32, 0, 0, &options)
            != CE_None)
        return {};
    return values;
}

// A failed open gives false, an error text and a provider back in its closed state, even though it
// held an open raster just before.
TEST(GdalElevationProvider, OpenFailuresNameTheirCause)
{
    QuietGdalErrors quiet;
    QTemporaryDir dir;
    const QString grid = dir.filePath(QStringLiteral("grid.tif"));
    ASSERT_TRUE(writeRaster(grid, floatGrid(4, 3)));
    const QString folder = dir.filePath(QStringLiteral("folder.tif"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = dir.filePath(QStringLiteral("missing.tif"));

    // GDAL's own message for a file it cannot open, as the oracle.
    const auto gdalMessage = [](const QString& path) {
        // Clears what earlier calls left, so the text returned belongs to this open.
        CPLErrorReset();
        GDALDatasetH dataset = GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly);
        if (dataset)
            GDALClose(dataset);
        return QString::fromUtf8(CPLGetLastErrorMsg());
    };
    ASSERT_FALSE(gdalMessage(missing).isEmpty());

    struct Case
    {
        const char* name;
        QString path;
        int band;
        QString message;
    };
    // The negative band is paired with a missing file: getting the band message shows that the
    // index is checked before the file is opened. GDAL's own text follows on a second line where
    // there is one, so the folder case allows for both forms.
    const Case cases[] = {
        { "band 0", grid, 0, QStringLiteral("GDAL elevation band index must be greater than zero.") },
        { "negative band", missing, -1,
            QStringLiteral("GDAL elevation band index must be greater than zero.") },
        { "missing file", missing, 1,
            QStringLiteral("GDAL could not open elevation raster: %1\n%2")
                .arg(missing, gdalMessage(missing)) },
        { "folder", folder, 1,
            gdalMessage(folder).isEmpty()
                ? QStringLiteral("GDAL could not open elevation raster: %1").arg(folder)
                : QStringLiteral("GDAL could not open elevation raster: %1\n%2")
                      .arg(folder, gdalMessage(folder)) },
        { "band beyond the count", grid, 3,
            QStringLiteral("GDAL elevation raster does not contain band 3: %1").arg(grid) },
    };
    GdalElevationProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stale GDAL message must not leak into the report.
        CPLError(CE_Warning, CPLE_AppDefined, "an older, unrelated message");
        ASSERT_TRUE(provider.open(grid));
        QString error;
        EXPECT_FALSE(provider.open(c.path, c.band, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(provider.isOpen());
        EXPECT_TRUE(provider.metadata().path.isEmpty());
        // The band index returns to its default of 1 and does not keep the requested one, such as
        // 3.
        EXPECT_EQ(provider.metadata().bandIndex, 1);
    }
}

// Metadata is checked against what the spec put into the file. The range needs a flag of its own:
// the all no-data band and the constant band both report 0 to 0, and hasValidRange says whether
// those numbers mean anything.
TEST(GdalElevationProvider, MetadataNoDataAndValueRange)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        RasterSpec spec;
        int band;
        bool hasNoData;
        float noData;
        bool validRange;
        float minimum;
        float maximum;
    };
    RasterSpec plain = floatGrid(20, 10);
    RasterSpec withNoData = plain;
    withNoData.noData = -9999.0;
    // Column 0 is no-data, so the range starts at x = 1, y = 0 with 2 and ends at x = 19, y = 9
    // with 38 + 9 = 47. Counting column 0 would make the minimum -9999.
    withNoData.value = [](int, int x, int y) { return x == 0 ? -9999.0 : x * 2.0 + y; };
    RasterSpec allNoData = withNoData;
    allNoData.value = [](int, int, int) { return -9999.0; };
    RasterSpec constant = plain;
    constant.value = [](int, int, int) { return 0.0; };
    RasterSpec secondBand = floatGrid(20, 10, 2);
    // The raster's corner is (100, 500) and its pixels are 2 units wide and high. worldTransform
    // refers to the centre of the first pixel, hence 100 + 1 = 101 and 500 - 1 = 499 in the checks
    // below.
    secondBand.geoTransform = { { 100, 2, 0, 500, 0, -2 } };
    secondBand.epsg = 32631;
    const Case cases[] = {
        { "no no-data value", plain, 1, false, 0.0f, true, float(elevation(1, 0, 9)),
            float(elevation(1, 19, 0)) },
        { "no-data pixels are left out of the range", withNoData, 1, true, -9999.0f, true, 2.0f, 47.0f },
        // GDAL fails to find a range here and answers 0 .. 0: that is no range.
        { "every value no-data", allNoData, 1, true, -9999.0f, false, 0.0f, 0.0f },
        { "a constant band has the range 0 .. 0", constant, 1, false, 0.0f, true, 0.0f, 0.0f },
        { "the second band", secondBand, 2, false, 0.0f, true, float(elevation(2, 0, 9)),
            float(elevation(2, 19, 0)) },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("range%1.tif").arg(index++));
        ASSERT_TRUE(writeRaster(path, c.spec));
        GdalElevationProvider provider;
        QString error;
        ASSERT_TRUE(provider.open(path, c.band, &error)) << error.toStdString();
        EXPECT_TRUE(provider.isOpen());
        EXPECT_EQ(provider.source(), path);
        EXPECT_EQ(provider.providerType(), 2);
        EXPECT_EQ(provider.providerName(), QStringLiteral("gdal-elevation"));
        const auto& m = provider.metadata();
        EXPECT_EQ(m.driverName, QStringLiteral("GTiff"));
        EXPECT_EQ(m.width, c.spec.width);
        EXPECT_EQ(m.height, c.spec.height);
        EXPECT_EQ(m.bandIndex, c.band);
        EXPECT_EQ(m.hasNoDataValue, c.hasNoData);
        EXPECT_EQ(m.noDataValue, c.noData);
        EXPECT_EQ(m.hasValidRange, c.validRange);
        EXPECT_EQ(m.minimumValue, c.minimum);
        EXPECT_EQ(m.maximumValue, c.maximum);
        EXPECT_EQ(m.hasGeoTransform, c.spec.geoTransform.has_value());
        EXPECT_EQ(m.epsg, c.spec.epsg);
        if (c.spec.geoTransform) {
            EXPECT_EQ(m.worldTransform.originX, 101.0);
            EXPECT_EQ(m.worldTransform.originY, 499.0);
        }
    }

    // The shared sample: the range GDAL computes.
    QUILLMERE_REQUIRE_SAMPLE("raster/elev.tif");
    const QString sample = Quillmere::Tests::testDataPath(QStringLiteral("raster/elev.tif"));
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(sample.toLocal8Bit().constData(), GDAL_OF_RASTER));
    double minMax[2];
    // FALSE asks for the exact range and not an estimate. GDAL answers in doubles and the metadata
    // holds floats, so the results are narrowed before comparing.
    ASSERT_EQ(dataset->GetRasterBand(1)->ComputeRasterMinMax(FALSE, minMax), CE_None);
    GdalElevationProvider provider;
    ASSERT_TRUE(provider.open(sample));
    EXPECT_TRUE(provider.metadata().hasValidRange);
    EXPECT_EQ(provider.metadata().minimumValue, float(minMax[0]));
    EXPECT_EQ(provider.metadata().maximumValue, float(minMax[1]));
    EXPECT_EQ(provider.metadata().epsg, 4326);
    provider.close();
    EXPECT_FALSE(provider.isOpen());
    EXPECT_FALSE(provider.metadata().hasValidRange);
    EXPECT_TRUE(provider.metadata().path.isEmpty());
}

TEST(GdalElevationProvider, ReadsMatchGdalBilinearReads)
{
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.tif"));
    ASSERT_TRUE(writeRaster(small, floatGrid(4, 3)));
    GdalElevationProvider provider;
    ASSERT_TRUE(provider.open(small));
    const QList<float> all = provider.readAll();
    ASSERT_EQ(all.size(), 12);
    // Values run row by row: index 6 is x = 2, y = 1, which gives 1000 + 20.5 - 3.5 = 1017.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(all[i], float(elevation(1, i % 4, i / 4))) << i;

    const QString grid = dir.filePath(QStringLiteral("grid.tif"));
    ASSERT_TRUE(writeRaster(grid, floatGrid(200, 100)));
    ASSERT_TRUE(addOverviews(grid, { 2, 4 }, false));
    ASSERT_TRUE(provider.open(grid));
    // An output size of 0 by 0 asks for the window's own size. The four zeros after it leave the
    // fractional window unset.
    const auto request = [](int x, int y, int w, int h, int ow, int oh, int level = -2) {
        return GdalRasterWindowRequest { x, y, w, h, ow, oh, 0, 0, 0, 0, level };
    };
    struct Case
    {
        const char* name;
        GdalRasterWindowRequest request;
        GdalRasterWindowRequest oracle;
        std::optional<std::array<double, 4>> floating;
    };
    // The first window goes to the provider, the second is the one GDAL should end up reading. In
    // the last case 180 + 50 and 90 + 50 pass the edges of the 200 by 100 raster, so the window
    // shrinks to 20 by 10, and the output size, left at 0, follows it.
    const Case cases[] = {
        { "its own size", request(10, 5, 50, 40, 0, 0), request(10, 5, 50, 40, 50, 40), {} },
        { "an overview level is not used", request(10, 5, 50, 40, 50, 40, 2), request(10, 5, 50, 40, 50, 40),
            {} },
        { "downsampled", request(0, 0, 200, 100, 37, 19), request(0, 0, 200, 100, 37, 19), {} },
        { "upsampled", request(20, 20, 10, 10, 35, 35), request(20, 20, 10, 10, 35, 35), {} },
        { "fractional window",
            [] {
                // The provider takes the fractional window as start and end, GDAL as start and
                // size: 61 - 10.5 = 50.5 and 41 - 10.25 = 30.75. The integer window, 10 to 61
                // across and 10 to 41 down, encloses it.
                GdalRasterWindowRequest r { 10, 10, 51, 31, 25, 15, 10.5, 10.25, 61, 41, -2 };
                return r;
            }(),
            request(10, 10, 51, 31, 25, 15), { { 10.5, 10.25, 50.5, 30.75 } } },
        { "clamped at the edge", request(180, 90, 50, 50, 0, 0), request(180, 90, 20, 10, 20, 10), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QList<float> values = provider.readWindow(c.request, &error);
        const std::vector<float> expected = oracleValues(grid, 1, c.oracle, c.floating);
        ASSERT_EQ(values.size(), qsizetype(expected.size())) << error.toStdString();
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(values[qsizetype(i)], expected[i]) << i;
    }
}

// Heights are read on the band's own grid and never warped: GCPs place the
// band where an affine map stands in for GDAL's warp of them (its world
// transform, in the GCPs' system), and a band that only a warp would place
// keeps its pixel grid. The values read are the file's either way.
TEST(GdalElevationProvider, GcpsPlaceTheBandOnlyWithoutAWarp)
{
    QTemporaryDir dir;
    struct Case
    {
        Quillmere::Tests::GcpSet set;
        bool placed;
    };
    const Case cases[] = {
        { Quillmere::Tests::affineGeographicGcps(), true },
        { Quillmere::Tests::rotatedUtmGcps(), true },
        { Quillmere::Tests::bentUtmGcps(), false },
    };
    // Different factors for x and y reveal swapped axes: (1, 0) gives 7 and (0, 1) gives 3. The
    // results are whole numbers from 0 to 249, which a float holds exactly.
    const auto height = [](int, int x, int y) { return (x * 7 + y * 3) % 250; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set.name);
        const QString path
            = dir.filePath(QStringLiteral("%1.tif").arg(c.set.epsg + int(c.set.points.size())));
        ASSERT_TRUE(Quillmere::Tests::writeGcpRaster(path, c.set, 1, height));
        GdalElevationProvider provider;
        ASSERT_TRUE(provider.open(path));
        const auto& metadata = provider.metadata();
        // A placement worked out from GCPs is not reported as a geotransform; the georeferencing
        // field names its source.
        EXPECT_FALSE(metadata.hasGeoTransform);
        const auto& t = metadata.worldTransform;
        if (c.placed) {
            EXPECT_EQ(metadata.georeferencing, GdalRasterGeoreferencing::Gcps);
            EXPECT_EQ(metadata.epsg, c.set.epsg);
            // The centre of every GCP's pixel position lands on its map point.
            for (const Quillmere::Tests::ControlPoint& point : c.set.points) {
                // GCP positions count from the pixel's corner and worldTransform from its centre,
                // so half a pixel comes off: position 0.5 is column 0.
                const double col = point.pixel - 0.5;
                const double row = point.line - 0.5;
                EXPECT_NEAR(t.pixelSizeX * col + t.rotationX * row + t.originX, point.x, 1e-6);
                EXPECT_NEAR(t.rotationY * col + t.pixelSizeY * row + t.originY, point.y, 1e-6);
            }
        } else {
            // The set's coordinate system is withheld as well, since it would describe map
            // coordinates that a plain pixel grid does not have.
            EXPECT_EQ(metadata.georeferencing, GdalRasterGeoreferencing::None);
            EXPECT_EQ(metadata.epsg, 0);
            EXPECT_TRUE(metadata.projectionWkt.isEmpty());
            // Pixel centres on a grid with y pointing up: column 2, row 3 lies at (2 + 0.5, -3 -
            // 0.5) = (2.5, -3.5).
            EXPECT_EQ(t.pixelSizeX, 1.0);
            EXPECT_EQ(t.pixelSizeY, -1.0);
            EXPECT_EQ(t.originX, 0.5);
            EXPECT_EQ(t.originY, -0.5);
        }
        const QList<float> values = provider.readAll();
        ASSERT_EQ(values.size(), c.set.width * c.set.height);
        for (int y = 0; y < c.set.height; ++y)
            for (int x = 0; x < c.set.width; ++x)
                ASSERT_EQ(values[y * c.set.width + x], float(height(1, x, y))) << x << ", " << y;
    }
}

TEST(GdalElevationProvider, ReadFailuresGiveAnEmptyList)
{
    QuietGdalErrors quiet;
    QTemporaryDir dir;
    const QString grid = dir.filePath(QStringLiteral("grid.tif"));
    ASSERT_TRUE(writeRaster(grid, floatGrid(256, 256)));

    GdalElevationProvider provider;
    QString error;
    EXPECT_TRUE(provider.readAll(&error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("GDAL elevation dataset is not open."));

    ASSERT_TRUE(provider.open(grid));
    struct Case
    {
        GdalRasterWindowRequest request;
        const char* message;
    };
    // A window starting at column 300 lies wholly outside the 256 columns and is refused, unlike
    // one that merely crosses the edge, which is clamped.
    const Case cases[] = {
        { { 300, 0, 10, 10 }, "Invalid GDAL elevation window request." },
        { { 0, 0, 10, -1 }, "Invalid GDAL elevation window request." },
        // 10^10 values (40 GB) are refused before anything is allocated.
        { { 0, 0, 256, 256, 100000, 100000 }, "GDAL elevation window request is too large." },
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(provider.readWindow(c.request, &error).isEmpty());
        EXPECT_EQ(error, QString::fromLatin1(c.message));
    }

    // A truncated file opens on its header, has no range and fails to read.
    QFile source(grid);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString truncated = dir.filePath(QStringLiteral("truncated.tif"));
    QFile target(truncated);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(source.read(source.size() / 10));
    // Closing flushes the bytes to the file before GDAL opens it.
    target.close();
    ASSERT_TRUE(provider.open(truncated, 1, &error)) << error.toStdString();
    // open() succeeds without a range, so a caller learns of the damage from hasValidRange or from
    // the failing read.
    EXPECT_FALSE(provider.metadata().hasValidRange);
    EXPECT_TRUE(provider.readAll(&error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("GDAL elevation RasterIO failed."));
}

} // namespace
