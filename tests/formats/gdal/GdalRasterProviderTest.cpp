/*
 * Checks a raster provider against GDAL itself. Most tests write a small raster into a temporary
 * folder, open it with the provider, read a window or tile, and compare the image with known
 * pixels or with oracleImage, which is told exactly which overview, window and resampling to use.
 * The read cases are a table run over a set of band layouts, so scaling and colour mapping are
 * tested together. Other tests cover request clamping, overview choice, error messages and
 * out-values, damaged or very large files, and several threads sharing one provider. A raster and
 * its overviews must be written before the provider opens it.
 */
#include "formats/gdal/GdalRasterProvider.h"

#include "RasterTestSupport.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

using Quillmere::Core::Layers::Defs::GisRasterWorldTransform;
using Quillmere::Formats::Common::Gdal::GdalRasterProvider;
using Quillmere::Formats::Common::Gdal::GdalRasterTileKey;
using Quillmere::Formats::Common::Gdal::GdalRasterWindowRequest;
using namespace Quillmere::Tests::Raster;

// The default level -2 lets the provider pick an overview from the scale, -1 forces full
// resolution, and 0 or more names an overview. An output size of 0 means the size of the window
// itself. The fractional edges keep the request's own defaults unless fractional() sets them.
GdalRasterWindowRequest window(
    int xOff, int yOff, int xSize, int ySize, int outWidth, int outHeight, int level = -2)
{
    GdalRasterWindowRequest request;
    request.xOff = xOff;
    request.yOff = yOff;
    request.xSize = xSize;
    request.ySize = ySize;
    request.outWidth = outWidth;
    request.outHeight = outHeight;
    request.overviewLevel = level;
    return request;
}

GdalRasterWindowRequest fractional(
    GdalRasterWindowRequest request, double x0, double y0, double x1, double y1)
{
    request.srcX0 = x0;
    request.srcY0 = y0;
    request.srcX1 = x1;
    request.srcY1 = y1;
    return request;
}

// The fields are compared in the order the brace initialisers below use: x size, the two rotations
// with rotationY first, y size, then the origin. Swapping the rotations would go unnoticed in
// north-up cases, where both are 0.
void expectTransform(const GisRasterWorldTransform& actual, const GisRasterWorldTransform& expected)
{
    EXPECT_DOUBLE_EQ(actual.pixelSizeX, expected.pixelSizeX);
    EXPECT_DOUBLE_EQ(actual.rotationY, expected.rotationY);
    EXPECT_DOUBLE_EQ(actual.rotationX, expected.rotationX);
    EXPECT_DOUBLE_EQ(actual.pixelSizeY, expected.pixelSizeY);
    EXPECT_DOUBLE_EQ(actual.originX, expected.originX);
    EXPECT_DOUBLE_EQ(actual.originY, expected.originY);
}

TEST(GdalRasterProvider, WorldTransformMovesTheOriginToThePixelCentre)
{
    struct Case
    {
        std::array<double, 6> geoTransform;
        GisRasterWorldTransform expected;
    };
    // GDAL's origin is the outer corner of the first pixel, so half a step along both axes is
    // added. In the rotated case x is 0 + 1/2 + 0.5/2 = 0.75 and y is 0 + 0.25/2 - 1/2 = -0.375.
    // The rotation terms count too, which the north-up cases cannot show.
    const Case cases[] = {
        { { 100, 2, 0, 500, 0, -2 }, { 2, 0, 0, -2, 101, 499 } },
        { { 0, 1, 0.5, 0, 0.25, -1 }, { 1, 0.25, 0.5, -1, 0.75, -0.375 } },
        { { -180, 0.25, 0, 90, 0, -0.25 }, { 0.25, 0, 0, -0.25, -179.875, 89.875 } },
    };
    for (const Case& c : cases)
        expectTransform(GdalRasterProvider::toWorldTransform(c.geoTransform.data()), c.expected);
}

TEST(GdalRasterProvider, OpenReadsMetadataAsGdalReportsIt)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* name;
        RasterSpec spec;
        int epsg;
        bool hasGeoTransform;
        GisRasterWorldTransform transform;
    };
    RasterSpec projected = sized(30, 20, 2);
    projected.geoTransform = { { 100, 2, 0, 500, 0, -2 } };
    projected.epsg = 32631;
    RasterSpec rotated = projected;
    rotated.geoTransform = { { 0, 1, 0.5, 0, 0.25, -1 } };
    rotated.epsg = 4326;
    // Has neither geotransform nor projection. The provider is then expected to report pixels of
    // size 1 with y running downwards, so the first pixel centre lies at 0.5, -0.5, while
    // hasGeoTransform stays false.
    RasterSpec plain = sized(300, 200, 1);
    const Case cases[] = {
        { "projected.tif", projected, 32631, true, { 2, 0, 0, -2, 101, 499 } },
        { "rotated.tif", rotated, 4326, true, { 1, 0.25, 0.5, -1, 0.75, -0.375 } },
        { "plain.tif", plain, 0, false, { 1, 0, 0, -1, 0.5, -0.5 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeRaster(path, c.spec));
        GdalRasterProvider provider;
        QString error;
        ASSERT_TRUE(provider.open(path, &error)) << error.toStdString();
        EXPECT_TRUE(provider.isOpen());
        EXPECT_EQ(provider.source(), path);
        EXPECT_EQ(provider.providerType(), 2);
        EXPECT_EQ(provider.providerName(), QStringLiteral("gdal-raster"));
        const auto& metadata = provider.metadata();
        EXPECT_EQ(metadata.path, path);
        EXPECT_EQ(metadata.driverName, QStringLiteral("GTiff"));
        EXPECT_EQ(metadata.width, c.spec.width);
        EXPECT_EQ(metadata.height, c.spec.height);
        EXPECT_EQ(metadata.bandCount, c.spec.bands);
        EXPECT_EQ(metadata.epsg, c.epsg);
        // Holds for these three files only because their projections have EPSG codes. A raster can
        // have a projection and still report 0, as meuse.tif does in the next test.
        EXPECT_EQ(metadata.projectionWkt.isEmpty(), c.epsg == 0);
        EXPECT_EQ(metadata.hasGeoTransform, c.hasGeoTransform);
        expectTransform(metadata.worldTransform, c.transform);
        EXPECT_TRUE(metadata.overviews.isEmpty());

        // Closing must also reset the metadata, so that a caller cannot go on using the size or
        // georeferencing of a file that is no longer open.
        provider.close();
        EXPECT_FALSE(provider.isOpen());
        EXPECT_TRUE(provider.source().isEmpty());
        EXPECT_EQ(provider.metadata().width, 0);
        EXPECT_FALSE(provider.metadata().hasGeoTransform);
    }
}

TEST(GdalRasterProvider, SampleGeoTiffsMatchGdal)
{
    // meuse.tif's projection has no EPSG code.
    const std::pair<const char*, int> samples[]
        = { { "raster/elev.tif", 4326 }, { "raster/meuse.tif", 0 }, { "raster/geomatrix.tif", 32611 } };
    for (const auto& [name, epsg] : samples) {
        SCOPED_TRACE(name);
        QUILLMERE_REQUIRE_SAMPLE(name);
        const QString path = Quillmere::Tests::testDataPath(QString::fromLatin1(name));
        GdalRasterProvider provider;
        ASSERT_TRUE(provider.open(path));
        // A second, separate handle on the same file supplies the expected size and geotransform,
        // so nothing is compared with the provider's own answers.
        std::unique_ptr<GDALDataset> dataset(
            GDALDataset::Open(path.toLocal8Bit().constData(), GDAL_OF_RASTER));
        ASSERT_TRUE(dataset);
        double g[6];
        ASSERT_EQ(dataset->GetGeoTransform(g), CE_None);
        expectTransform(provider.metadata().worldTransform, GdalRasterProvider::toWorldTransform(g));
        const int w = dataset->GetRasterXSize();
        const int h = dataset->GetRasterYSize();
        ASSERT_EQ(provider.metadata().width, w);
        ASSERT_EQ(provider.metadata().height, h);
        EXPECT_EQ(provider.metadata().epsg, epsg);
        EXPECT_FALSE(provider.metadata().projectionWkt.isEmpty());

        QString error;
        // Output 0 x 0 asks for the window's own size. Nothing is scaled, so the bilinear setting
        // of the expected read does not alter the pixels.
        const QImage whole = provider.readWindow(window(0, 0, w, h, 0, 0), &error);
        EXPECT_TRUE(sameImage(whole, oracleImage(path, { -1, 0, 0, w, h, w, h, GRIORA_Bilinear, {} })))
            << error.toStdString();
        // Integer halving keeps the factor at 2 or just above for odd sizes, for example 95 / 47 =
        // 2.02, which stays on the averaging side. The expected level is -1, so the automatic
        // choice has to stay at full resolution for these samples.
        const QImage half = provider.readWindow(window(0, 0, w, h, w / 2, h / 2), &error);
        EXPECT_TRUE(sameImage(half, oracleImage(path, { -1, 0, 0, w, h, w / 2, h / 2, GRIORA_Average, {} })));
    }
}

// One read: the request (or tile), and what GDAL must be asked for it.
struct ReadCase
{
    const char* name;
    // Used only when tile is empty; the tile cases leave it default-constructed.
    GdalRasterWindowRequest request;
    // When set, the case goes through readTile instead of readWindow.
    std::optional<GdalRasterTileKey> tile;
    // Holds the level, the whole-pixel window in that level's own pixels, the output size, the
    // resampling and, where needed, a fractional window. That last one is an origin and a size, so
    // edges 10.25 to 110.75 appear here as 10.25 and 100.5.
    OracleRead expected;
};

// The raster of the read tests: 400 x 200 pixels with overviews 200 x 100
// (level 0) and 100 x 50 (level 1).
std::vector<ReadCase> readCases()
{
    // Resampling follows the factor left after the overview is chosen: 2 averages, 1.28 and 1 are
    // bilinear, and below 1 is nearest. With factor 4, overview 1 divides the window by 4, so 40,
    // 20, 200, 100 becomes 10, 5, 50, 25 and factor 1 remains. With factor 2.5, overview 0 halves
    // the edges 41.5 to 141.5 into 20.75 to 70.75; the whole-pixel window must cover them, so it
    // runs from 20 to 71 and is 51 wide.
    return {
        { "window at its own size", window(10, 20, 64, 48, 0, 0), {},
            { -1, 10, 20, 64, 48, 64, 48, GRIORA_Bilinear, {} } },
        { "factor 2 averages", window(0, 0, 256, 128, 128, 64, -1), {},
            { -1, 0, 0, 256, 128, 128, 64, GRIORA_Average, {} } },
        { "factor 1.28 is bilinear", window(0, 0, 256, 128, 200, 100, -1), {},
            { -1, 0, 0, 256, 128, 200, 100, GRIORA_Bilinear, {} } },
        { "factor 0.5 is nearest", window(0, 0, 100, 50, 200, 100), {},
            { -1, 0, 0, 100, 50, 200, 100, GRIORA_NearestNeighbour, {} } },
        { "fractional window at full resolution",
            fractional(window(10, 5, 101, 51, 50, 25, -1), 10.25, 5.5, 110.75, 56), {},
            { -1, 10, 5, 101, 51, 50, 25, GRIORA_Average, { { 10.25, 5.5, 100.5, 50.5 } } } },
        { "factor 4 chooses overview 1", window(40, 20, 200, 100, 50, 25), {},
            { 1, 10, 5, 50, 25, 50, 25, GRIORA_Bilinear, { { 10, 5, 50, 25 } } } },
        { "factor 2.5 chooses overview 0 and scales the fractional window",
            fractional(window(41, 21, 100, 60, 40, 24), 41.5, 21.5, 141.5, 81.5), {},
            { 0, 20, 10, 51, 31, 40, 24, GRIORA_Bilinear, { { 20.75, 10.75, 50, 30 } } } },
        { "a level beyond the overviews reads full resolution", window(0, 0, 200, 100, 100, 50, 5), {},
            { -1, 0, 0, 200, 100, 100, 50, GRIORA_Average, {} } },
        { "an explicit overview enlarged is nearest", window(0, 0, 40, 20, 80, 40, 1), {},
            { 1, 0, 0, 10, 5, 80, 40, GRIORA_NearestNeighbour, { { 0, 0, 10, 5 } } } },
        { "a window over the edge is clamped", window(350, 150, 100, 100, 0, 0), {},
            { -1, 350, 150, 50, 50, 50, 50, GRIORA_Bilinear, {} } },
        { "a tile at half size", {}, GdalRasterTileKey { 128, 64, 128, 64, 64, 32, -2 },
            { 0, 64, 32, 64, 32, 64, 32, GRIORA_Bilinear, { { 64, 32, 64, 32 } } } },
        { "a tile at full resolution", {}, GdalRasterTileKey { 256, 128, 144, 72, 144, 72, -1 },
            { -1, 256, 128, 144, 72, 144, 72, GRIORA_Bilinear, { { 256, 128, 144, 72 } } } },
    };
}

// The test parameter. The name also becomes part of the test's name, so it must stay unique after
// punctuation and spaces are turned into underscores.
struct BandLayout
{
    const char* name;
    RasterSpec spec;
};

std::vector<BandLayout> bandLayouts()
{
    // The size has to stay 400 x 200, because the windows, the clamping case and the overview
    // sizes in readCases() are worked out for it.
    const auto make = [](int bands, GDALDataType type = GDT_Byte) {
        RasterSpec spec = sized(400, 200, bands);
        spec.type = type;
        return spec;
    };
    RasterSpec palette = make(1);
    palette.driver = "PNG";
    palette.paletteEntries = 256;
    RasterSpec floating = make(1, GDT_Float32);
    // Values run from -100 up to just under 300, so they pass both ends of the 8-bit range. Pixel
    // 0, 0 comes out as exactly -100, which makes at least that one no-data.
    floating.value = [](int, int x, int y) { return std::fmod(x * 3.7 + y * 1.3, 400.0) - 100.0; };
    floating.noData = -100.0;
    return {
        { "one band", make(1) },
        { "two bands", make(2) },
        { "three bands", make(3) },
        { "four bands", make(4) },
        { "five bands", make(5) },
        { "palette", palette },
        { "Float32 with no-data", floating },
    };
}

// Names the layout in test listings in place of its bytes.
void PrintTo(const BandLayout& layout, std::ostream* os)
{
    *os << layout.name;
}

// Holds no state, so each layout writes and opens its own raster inside the test body.
class GdalRasterProviderReads : public ::testing::TestWithParam<BandLayout>
{
};

// Every read equals GDAL's own read of the same window with the same
// resampling, mapped onto the colour channels and premultiplied.
TEST_P(GdalRasterProviderReads, MatchGdalReadOfTheSameWindow)
{
    const BandLayout& layout = GetParam();
    // GDAL warns that paletted bands are read nearest neighbour whatever the
    // resampling; the oracle reads them the same way.
    QuietGdalErrors quiet;
    QTemporaryDir dir;
    const QString path = dir.filePath(
        QStringLiteral("raster.%1").arg(layout.spec.driver == std::string("PNG") ? "png" : "tif"));
    ASSERT_TRUE(writeRaster(path, layout.spec));
    // Factors 2 and 4 give the 200 x 100 and 100 x 50 levels that the read cases expect. They are
    // added before open() so that the provider's metadata lists them.
    ASSERT_TRUE(addOverviews(path, { 2, 4 }, false));

    GdalRasterProvider provider;
    // Without the cache each case has to be read from the dataset, and the check that cached is
    // false holds for tiles as well as windows.
    provider.setMemoryTileCacheEnabled(false);
    ASSERT_TRUE(provider.open(path));
    ASSERT_EQ(provider.metadata().overviews.size(), 2);

    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        QString error;
        // Starts at the opposite of the expected result, and level starts at a number no case
        // expects, so a read that fails to set them is noticed.
        bool cached = true;
        int level = -9;
        const QImage image = c.tile ? provider.readTile(*c.tile, &error, &cached, &level)
                                    : provider.readWindow(c.request, &error, &cached, &level);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_FALSE(cached);
        EXPECT_EQ(level, c.expected.level);
        EXPECT_TRUE(sameImage(image, oracleImage(path, c.expected)));
    }
}

INSTANTIATE_TEST_SUITE_P(BandLayouts, GdalRasterProviderReads, ::testing::ValuesIn(bandLayouts()),
    [](const ::testing::TestParamInfo<BandLayout>& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so "Float32
        // with no-data" becomes Float32_with_no_data. The cast to unsigned char is needed because
        // isalnum is undefined for negative char values.
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return name;
    });

// The band mapping spelled out on pixels whose values are known, independent
// of any resampling.
TEST(GdalRasterProvider, BandsMapOntoColourChannels)
{
    QTemporaryDir dir;
    // A constant per band makes the expected colour the same at any pixel and under any
    // resampling. Bands count from 1, so they hold 60, 100, 140, 180 and 220.
    const auto constant = [](int band, int, int) { return double(band * 40 + 20); };
    struct Case
    {
        const char* name;
        int bands;
        int paletteEntries;
        const char* driver;
        // Written as it is stored in the image, with colour already multiplied by alpha. For alpha
        // 180, the colour 60, 100, 140 becomes 42, 71, 99.
        QRgb expected;
    };
    // Band k holds 40k + 20 everywhere; palette entry 60 (the single band's
    // value) is fully transparent, as every fourth entry is.
    const Case cases[] = {
        { "gray", 1, 0, "GTiff", qRgba(60, 60, 60, 255) },
        { "two bands leave blue at 255", 2, 0, "GTiff", qRgba(60, 100, 255, 255) },
        { "three bands are opaque", 3, 0, "GTiff", qRgba(60, 100, 140, 255) },
        { "band 4 is alpha, premultiplied", 4, 0, "GTiff", qPremultiply(qRgba(60, 100, 140, 180)) },
        { "band 5 is ignored", 5, 0, "GTiff", qPremultiply(qRgba(60, 100, 140, 180)) },
        { "palette alpha 0 is transparent", 1, 256, "PNG", 0u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterSpec spec = sized(8, 4, c.bands);
        spec.value = constant;
        spec.paletteEntries = c.paletteEntries;
        spec.driver = c.driver;
        // The band count and extension together keep the files apart: the gray case writes 1.tif
        // and the palette case 1.png.
        const QString path
            = dir.filePath(QStringLiteral("%1.%2").arg(c.bands).arg(c.paletteEntries ? "png" : "tif"));
        ASSERT_TRUE(writeRaster(path, spec));
        GdalRasterProvider provider;
        ASSERT_TRUE(provider.open(path));
        const QImage image = provider.readWindow(window(0, 0, 8, 4, 0, 0));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixel(3, 2), c.expected) << std::hex << image.pixel(3, 2);
    }
}

// A colour table shorter than the value range leaves the values beyond it
// gray and opaque.
TEST(GdalRasterProvider, ValuesWithoutPaletteEntryAreGray)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("values.tif"));
    RasterSpec spec = sized(16, 16, 1);
    // Each value from 0 to 255 occurs exactly once, and the pixel showing value v is at x = v %
    // 16, y = v / 16.
    spec.value = [](int, int x, int y) { return double(y * 16 + x); };
    ASSERT_TRUE(writeRaster(base, spec));
    QString entries;
    // Entries 0 to 99 only, so 100 is the first value without a colour.
    for (int i = 0; i < 100; ++i) {
        const GDALColorEntry e = paletteEntry(i);
        entries += QStringLiteral("<Entry c1=\"%1\" c2=\"%2\" c3=\"%3\" c4=\"%4\"/>")
                       .arg(e.c1)
                       .arg(e.c2)
                       .arg(e.c3)
                       .arg(e.c4);
    }
    // Must lie in the same folder as values.tif, because the source name inside it is relative to
    // the VRT.
    const QString vrt = dir.filePath(QStringLiteral("palette.vrt"));
    QFile file(vrt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(
        "<VRTDataset rasterXSize=\"16\" rasterYSize=\"16\"><VRTRasterBand dataType=\"Byte\" band=\"1\">"
        "<ColorInterp>Palette</ColorInterp><ColorTable>%1</ColorTable><SimpleSource>"
        "<SourceFilename relativeToVRT=\"1\">values.tif</SourceFilename><SourceBand>1</SourceBand>"
        "</SimpleSource></VRTRasterBand></VRTDataset>")
                   .arg(entries)
                   .toUtf8());
    // Closing flushes the text to disk; GDAL opens the file by path and would otherwise find it
    // incomplete.
    file.close();

    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(vrt));
    const QImage image = provider.readWindow(window(0, 0, 16, 16, 0, 0));
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(sameImage(image, oracleImage(vrt, { -1, 0, 0, 16, 16, 16, 16, GRIORA_Bilinear, {} })));
    // The last entry of the table, shown at pixel 3, 6 because 6 * 16 + 3 = 99. Its right-hand
    // neighbour is value 100, so the two checks sit on either side of the table's end.
    const GDALColorEntry e = paletteEntry(99);
    EXPECT_EQ(image.pixel(3, 6), qPremultiply(qRgba(e.c1, e.c2, e.c3, e.c4))); // value 99
    EXPECT_EQ(image.pixel(4, 6), qRgba(100, 100, 100, 255)); // value 100, no entry
    EXPECT_EQ(image.pixel(15, 15), qRgba(255, 255, 255, 255));
}

TEST(GdalRasterProvider, NormalizeRequestClampsToTheRaster)
{
    struct Case
    {
        const char* name;
        GdalRasterWindowRequest in;
        GdalRasterWindowRequest out;
    };
    // The offset is clamped first, then the size to what remains, and only then is a non-positive
    // output size replaced by the clamped size. Offset 150 on a width of 100 becomes 100 with size
    // 0, and its output width is 0 too. Fractional edges are clamped to the raster, not to the
    // whole-pixel window, so 1e9 becomes 100 although the window ends at 10.
    const Case cases[] = {
        { "inside stays", fractional(window(10, 20, 30, 30, 15, 20, 1), 10.5, 20, 40, 50),
            fractional(window(10, 20, 30, 30, 15, 20, 1), 10.5, 20, 40, 50) },
        { "offset beyond the width", window(150, 10, 20, 20, 0, 0), window(100, 10, 0, 20, 0, 20) },
        { "negative offsets and sizes", window(-5, -7, -1, 30, 0, -3), window(0, 0, 0, 30, 0, 30) },
        { "size beyond the far edge", window(90, 40, 50, 50, 0, 0), window(90, 40, 10, 10, 10, 10) },
        { "fractional edges clamped", fractional(window(0, 0, 10, 10, 5, 5), -3, -1e300, 1e9, 51),
            fractional(window(0, 0, 10, 10, 5, 5), 0, 0, 100, 50) },
        { "NaN edges become 0", fractional(window(0, 0, 10, 10, 5, 5), std::nan(""), 2, 3, std::nan("")),
            fractional(window(0, 0, 10, 10, 5, 5), 0, 2, 3, 0) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works from the raster size alone, here 100 x 50, so no dataset has to be open.
        const GdalRasterWindowRequest r = GdalRasterProvider::normalizeRequest(c.in, 100, 50);
        EXPECT_EQ(r.xOff, c.out.xOff);
        EXPECT_EQ(r.yOff, c.out.yOff);
        EXPECT_EQ(r.xSize, c.out.xSize);
        EXPECT_EQ(r.ySize, c.out.ySize);
        EXPECT_EQ(r.outWidth, c.out.outWidth);
        EXPECT_EQ(r.outHeight, c.out.outHeight);
        // Cases built without fractional() expect the default edges to pass through unchanged. A
        // NaN left in place would fail here, since NaN never equals anything.
        EXPECT_EQ(r.srcX0, c.out.srcX0);
        EXPECT_EQ(r.srcY0, c.out.srcY0);
        EXPECT_EQ(r.srcX1, c.out.srcX1);
        EXPECT_EQ(r.srcY1, c.out.srcY1);
        EXPECT_EQ(r.overviewLevel, c.out.overviewLevel);
    }
}

TEST(GdalRasterProvider, SuggestedOverviewIsTheCoarsestNotAboveTheScale)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pyramid.tif"));
    RasterSpec spec = sized(400, 200, 1);
    ASSERT_TRUE(writeRaster(path, spec));
    ASSERT_TRUE(addOverviews(path, { 2, 4 }, true));
    GdalRasterProvider provider;
    EXPECT_EQ(provider.suggestedOverviewLevel(8.0), -1); // nothing opened
    ASSERT_TRUE(provider.open(path));
    // Levels 0 and 1 have factors 2 and 4. A level is taken only once the scale reaches its
    // factor, so 1.99 stays at full resolution rather than using pixels that are too coarse, and
    // scales past the last factor keep the last level.
    const std::pair<double, int> cases[]
        = { { 0.5, -1 }, { 1.0, -1 }, { 1.99, -1 }, { 2.0, 0 }, { 3.99, 0 }, { 4.0, 1 }, { 1000.0, 1 } };
    for (const auto& [scale, level] : cases)
        EXPECT_EQ(provider.suggestedOverviewLevel(scale), level) << scale;
    // 400 / 100 gives factor 4 and level 1. In the next check the fractional edges decide instead
    // of the window: 300 / 100 gives 3, which only reaches level 0. An output of 0 x 0 means
    // factor 1 and no overview.
    EXPECT_EQ(provider.selectedOverviewLevel(window(0, 0, 400, 200, 100, 50)), 1);
    EXPECT_EQ(provider.selectedOverviewLevel(fractional(window(0, 0, 400, 200, 100, 50), 0, 0, 300, 150)), 0);
    EXPECT_EQ(provider.selectedOverviewLevel(window(0, 0, 400, 200, 0, 0)), -1);
}

TEST(GdalRasterProvider, FailuresGiveANullImageAndTheirMessage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.tif"));
    RasterSpec spec = sized(100, 50, 3);
    ASSERT_TRUE(writeRaster(path, spec));
    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));

    struct Case
    {
        const char* name;
        GdalRasterWindowRequest request;
        const char* message;
    };
    // The invalid windows are those left empty by clamping: offset 150 becomes 100 with no columns
    // remaining, and a height of -10 becomes 0.
    const Case cases[] = {
        { "offset beyond the width", window(150, 0, 10, 10, 0, 0), "Invalid GDAL raster window request." },
        { "zero width", window(0, 0, 0, 10, 0, 0), "Invalid GDAL raster window request." },
        { "negative height", window(0, 0, 10, -10, 5, 5), "Invalid GDAL raster window request." },
        // 10^10 output pixels (40 GB) are refused before anything is allocated.
        { "huge output", window(0, 0, 100, 50, 100000, 100000), "GDAL raster window request is too large." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // Both start at values a failed window read must overwrite, with false and -1, so callers
        // never see what an earlier read left there.
        bool cached = true;
        int level = -9;
        EXPECT_TRUE(provider.readWindow(c.request, &error, &cached, &level).isNull());
        EXPECT_EQ(error, QString::fromLatin1(c.message));
        EXPECT_FALSE(cached);
        EXPECT_EQ(level, -1);
    }

    // A tile key with a non-positive size leaves the out-values alone.
    for (const GdalRasterTileKey& key :
        { GdalRasterTileKey { 0, 0, 0, 10, 10, 10, -2 }, GdalRasterTileKey { 0, 0, 10, 10, 10, -1, -2 } }) {
        // The first key has a source width of 0, the second an output height of -1. In a window
        // request that output height would mean the window's own size; a tile key has no such
        // default and is refused.
        QString error;
        bool cached = true;
        int level = -9;
        EXPECT_TRUE(provider.readTile(key, &error, &cached, &level).isNull());
        EXPECT_EQ(error, QStringLiteral("Invalid GDAL raster tile key."));
        EXPECT_TRUE(cached);
        EXPECT_EQ(level, -9);
    }

    // The provider stays usable after failures; closed, it refuses reads.
    EXPECT_FALSE(provider.readWindow(window(0, 0, 10, 10, 0, 0)).isNull());
    provider.close();
    QString error;
    EXPECT_TRUE(provider.readWindow(window(0, 0, 10, 10, 0, 0), &error).isNull());
    EXPECT_EQ(error, QStringLiteral("GDAL dataset is not open."));
}

TEST(GdalRasterProvider, BadFilesFailWithoutCrashing)
{
    QuietGdalErrors quiet;
    QTemporaryDir dir;

    RasterSpec spec = sized(256, 256, 3);
    const QString whole = dir.filePath(QStringLiteral("whole.tif"));
    ASSERT_TRUE(writeRaster(whole, spec));
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // A tenth of the file keeps the start of the TIFF but loses most of the pixel data.
    const QByteArray head = source.read(source.size() / 10);
    const QString truncated = dir.filePath(QStringLiteral("truncated.tif"));
    QFile target(truncated);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(head);
    target.close();

    // A directory with a raster's extension: the path exists but cannot be opened as a dataset,
    // and must give the same message as a missing file.
    const QString folder = dir.filePath(QStringLiteral("folder.tif"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A GeoPackage with two raster tables opens as a container of subdatasets
    // without bands of its own.
    const QString noBands = dir.filePath(QStringLiteral("container.gpkg"));
    RasterSpec table;
    table.driver = "GPKG";
    table.geoTransform = { { 0, 1, 0, 0, 0, -1 } };
    table.epsg = 3857;
    table.creationOptions = { QStringLiteral("RASTER_TABLE=a") };
    ASSERT_TRUE(writeRaster(noBands, table));
    // APPEND_SUBDATASET adds the second table to the existing GeoPackage instead of starting a new
    // one. With a single table the file would open as an ordinary raster with bands.
    table.creationOptions = { QStringLiteral("RASTER_TABLE=b"), QStringLiteral("APPEND_SUBDATASET=YES") };
    ASSERT_TRUE(writeRaster(noBands, table));

    for (const QString& path : { folder, dir.filePath(QStringLiteral("missing.tif")) }) {
        GdalRasterProvider provider;
        QString error;
        EXPECT_FALSE(provider.open(path, &error));
        EXPECT_EQ(error, QStringLiteral("GDAL could not open raster: %1").arg(path));
        EXPECT_FALSE(provider.isOpen());
    }

    GdalRasterProvider provider;
    QString error;
    // The header survives truncation, so the file opens and its reads fail.
    ASSERT_TRUE(provider.open(truncated, &error)) << error.toStdString();
    EXPECT_TRUE(provider.readWindow(window(0, 0, 256, 256, 0, 0), &error).isNull());
    EXPECT_EQ(error, QStringLiteral("GDAL RasterIO failed."));
    // The failed read must leave nothing in the tile cache, or a later lookup could hand out an
    // image that was never read.
    EXPECT_EQ(provider.memoryTileCacheStats().itemCount, 0);

    // Opened on the same provider without closing it first, so the new dataset has to replace the
    // truncated one and its metadata. Opening succeeds even with no bands; only the read reports
    // them missing.
    ASSERT_TRUE(provider.open(noBands, &error));
    EXPECT_EQ(provider.metadata().bandCount, 0);
    EXPECT_TRUE(provider.metadata().overviews.isEmpty());
    EXPECT_TRUE(provider.readWindow(window(0, 0, 10, 10, 0, 0), &error).isNull());
    EXPECT_EQ(error, QStringLiteral("GDAL raster has no bands."));
}

// A raster declaring 100000 x 100000 pixels opens without reading them; the
// whole raster at full size is refused, a small view of it is read.
TEST(GdalRasterProvider, HugeDeclaredRasterIsReadOnlyAtBoundedSizes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.vrt"));
    QFile vrt(path);
    ASSERT_TRUE(vrt.open(QIODevice::WriteOnly));
    // The band has no source, so GDAL supplies zeros for it and the huge size costs no disk space.
    vrt.write("<VRTDataset rasterXSize=\"100000\" rasterYSize=\"100000\"><VRTRasterBand dataType=\"Byte\" "
              "band=\"1\">"
              "</VRTRasterBand></VRTDataset>");
    vrt.close();

    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));
    EXPECT_EQ(provider.metadata().width, 100000);
    QString error;
    EXPECT_TRUE(provider.readWindow(window(0, 0, 100000, 100000, 0, 0), &error).isNull());
    EXPECT_EQ(error, QStringLiteral("GDAL raster window request is too large."));
    // The limit applies to the output, not to the source window: the same window is accepted once
    // it shrinks to 64 x 64, even at full resolution with a factor of 1562.5.
    const QImage view = provider.readWindow(window(0, 0, 100000, 100000, 64, 64, -1), &error);
    ASSERT_FALSE(view.isNull()) << error.toStdString();
    EXPECT_EQ(view.size(), QSize(64, 64));
    EXPECT_EQ(view.pixel(10, 10), qRgba(0, 0, 0, 255));
}

// Render workers read one provider at once; each gets what a serial read
// gives, with the cache off and on.
TEST(GdalRasterProvider, ConcurrentReadsAgreeWithSerialReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.tif"));
    RasterSpec spec = sized(600, 400, 4);
    spec.creationOptions = { QStringLiteral("TILED=YES") };
    ASSERT_TRUE(writeRaster(path, spec));
    ASSERT_TRUE(addOverviews(path, { 2, 4 }, false));

    std::vector<GdalRasterTileKey> tiles;
    // Full tiles shrink by 2, 4 and 8 to reach 64 pixels, so the threads mix both overviews. Tiles
    // at the right and bottom edges are cut to the raster, for example 88 wide at x = 512, but
    // still fill 64 x 64. This gives 20 + 6 + 2 = 28 tiles.
    for (const int step : { 128, 256, 512 }) {
        for (int y = 0; y < spec.height; y += step) {
            for (int x = 0; x < spec.width; x += step)
                tiles.push_back(
                    { x, y, std::min(step, spec.width - x), std::min(step, spec.height - y), 64, 64, -2 });
        }
    }
    // A separate provider makes the reference images on one thread, so the shared provider under
    // test starts with no tiles read.
    GdalRasterProvider serial;
    ASSERT_TRUE(serial.open(path));
    serial.setMemoryTileCacheEnabled(false);
    std::vector<QImage> expected;
    for (const GdalRasterTileKey& key : tiles)
        expected.push_back(serial.readTile(key));

    for (const bool cacheOn : { false, true }) {
        SCOPED_TRACE(cacheOn ? "cache on" : "cache off");
        GdalRasterProvider provider;
        ASSERT_TRUE(provider.open(path));
        provider.setMemoryTileCacheEnabled(cacheOn);
        constexpr int threadCount = 4;
        // Sized in full before the threads start. Each thread writes only to its own row and
        // nothing is resized, so the results need no lock.
        std::vector<std::vector<QImage>> results(threadCount, std::vector<QImage>(tiles.size()));
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            // The thread number is captured by value because the loop changes it while threads
            // run. The rest is captured by reference, which is valid since the threads are joined
            // before those variables go out of scope.
            threads.emplace_back([&, t] {
                // The second round asks for tiles that have been read before, so with the cache on
                // it can exercise hits as well as misses.
                for (int round = 0; round < 2; ++round) {
                    for (size_t i = 0; i < tiles.size(); ++i) {
                        // Each thread walks the tiles from another start.
                        const size_t k = (i + size_t(t) * 5) % tiles.size();
                        // A null probe means the tile is not cached, and the normal read follows.
                        // Another thread may store the same tile in between; either way the image
                        // must equal the serial one.
                        QImage probe = provider.tryReadCachedTile(tiles[k]);
                        results[t][k] = probe.isNull() ? provider.readTile(tiles[k]) : probe;
                    }
                }
            });
        }
        // The results may be read only after joining, which guarantees that the threads' writes
        // are complete and visible here.
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < threadCount; ++t) {
            for (size_t k = 0; k < tiles.size(); ++k)
                ASSERT_TRUE(sameImage(results[t][k], expected[k])) << "thread " << t << " tile " << k;
        }
    }
}

} // namespace
