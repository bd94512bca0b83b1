#include "RasterTestSupport.h"
#include "formats/gdal/GdalElevationProvider.h"
#include "formats/gdal/GdalRasterProvider.h"
#include "support/FolderSnapshot.h"
#include "support/GcpRasters.h"
#include "tests/core/symbology/QStringPrinting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GdalRasterProvider;
using Quillmere::Formats::Common::Gdal::GdalRasterWindowRequest;
using namespace Quillmere::Tests::Raster;

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Files and folders left in `dir` besides the given names.
QStringList leftovers(const QTemporaryDir& dir, const QStringList& expected)
{
    QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : expected)
        names.removeAll(name);
    return names;
}

TEST(GdalRasterOverviews, FactorsOfExistingOverviewsAndTheRecommendedPyramid)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
        // Overviews built by GDAL with these factors ...
        std::vector<int> gdalFactors;
        // ... or one overview of this size written as the overview file.
        QSize overviewFile;
        QList<int> recommended;
        QList<int> factors;
        bool pyramid;
    };
    const Case cases[] = {
        { "no overviews", 100, 50, {}, {}, { 2, 4, 8, 16, 32 }, {}, false },
        { "a single pixel needs none", 1, 1, {}, {}, {}, {}, true },
        { "one row needs none", 300, 1, {}, {}, {}, {}, true },
        { "500 and 334 of 1000 are factors 2 and 3", 1000, 1000, { 2, 3 }, {}, { 2, 4, 8, 16, 32, 64, 128 },
            { 2, 3 }, false },
        // GDAL rounds overview sizes up (1000 / 32 gives 32 pixels), so the
        // ratios of the coarse levels round to factors below the built ones;
        // the pyramid still matches within the tolerance.
        { "GDAL's full pyramid", 1000, 1000, { 2, 4, 8, 16, 32, 64, 128 }, {}, { 2, 4, 8, 16, 32, 64, 128 },
            { 2, 4, 8, 16, 31, 63, 125 }, true },
        { "factor 3 matches both 2 and 4", 6, 6, {}, QSize(2, 2), { 2, 4 }, { 3 }, true },
        { "500 wide of 1001 matches factor 2 within the tolerance", 1001, 3, {}, QSize(500, 2), { 2 }, { 2 },
            true },
        { "ratio 2.5 rounds to factor 3", 1000, 1000, {}, QSize(400, 400), { 2, 4, 8, 16, 32, 64, 128 },
            { 3 }, false },
        { "an overview of a single pixel counts as factor 1000, at most one level", 1000, 4, {}, QSize(1, 1),
            { 2, 4 }, { 1000 }, false },
    };
    QTemporaryDir dir;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("r%1.tif").arg(index++));
        ASSERT_TRUE(writeRaster(path, sized(c.width, c.height)));
        if (!c.gdalFactors.empty())
            ASSERT_TRUE(addOverviews(path, c.gdalFactors, false));
        if (!c.overviewFile.isEmpty())
            ASSERT_TRUE(writeRaster(
                path + QStringLiteral(".ovr"), sized(c.overviewFile.width(), c.overviewFile.height())));
        GdalRasterProvider provider;
        ASSERT_TRUE(provider.open(path));
        EXPECT_EQ(provider.recommendedOverviewFactors(), c.recommended);
        EXPECT_EQ(provider.overviewFactors(), c.factors);
        EXPECT_EQ(provider.hasRecommendedOverviewPyramid(), c.pyramid);
        EXPECT_EQ(provider.overviewFilePath(), path + QStringLiteral(".ovr"));
    }

    GdalRasterProvider never;
    EXPECT_TRUE(never.overviewFilePath().isEmpty());
    EXPECT_TRUE(never.recommendedOverviewFactors().isEmpty());
    EXPECT_EQ(GdalRasterProvider::defaultOverviewFactors(), (QList<int> { 2, 4, 8, 16, 32, 64, 128 }));
}

// A build gives the same overview file GDAL's own build gives, moves it into
// place in one step and reopens the raster with the pyramid recognised.
TEST(GdalRasterOverviews, BuildMatchesGdalAndReopens)
{
    QTemporaryDir dir;
    QTemporaryDir reference;
    const QString path = dir.filePath(QStringLiteral("build.tif"));
    const QString peer = reference.filePath(QStringLiteral("build.tif"));
    ASSERT_TRUE(writeRaster(path, sized(300, 200, 3)));
    ASSERT_TRUE(QFile::copy(path, peer));
    ASSERT_TRUE(addOverviews(peer, { 2, 4, 8, 16, 32, 64, 128 }, false, "AVERAGE"));

    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));
    ASSERT_FALSE(provider.readWindow(GdalRasterWindowRequest { 0, 0, 300, 200, 75, 50 }).isNull());
    EXPECT_EQ(provider.memoryTileCacheStats().itemCount, 1);
    EXPECT_FALSE(provider.hasRecommendedOverviewPyramid());

    std::vector<int> progress;
    QString error;
    ASSERT_TRUE(provider.buildOverviews(
        QString(), [&](int p) { progress.push_back(p); }, [] { return false; }, &error))
        << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    EXPECT_TRUE(provider.isOpen());
    EXPECT_TRUE(provider.hasRecommendedOverviewPyramid());
    EXPECT_EQ(provider.overviewFactors(), (QList<int> { 2, 4, 8, 16, 30, 60, 100 }));
    EXPECT_EQ(provider.memoryTileCacheStats().itemCount, 0);
    EXPECT_TRUE(QFile::exists(provider.overviewFilePath()));
    EXPECT_EQ(
        leftovers(dir, { QStringLiteral("build.tif"), QStringLiteral("build.tif.ovr") }), QStringList());

    // Every level equals GDAL's, read through the provider on both files.
    GdalRasterProvider gdalBuilt;
    ASSERT_TRUE(gdalBuilt.open(peer));
    ASSERT_EQ(gdalBuilt.metadata().overviews.size(), provider.metadata().overviews.size());
    for (int level = 0; level < provider.metadata().overviews.size(); ++level) {
        SCOPED_TRACE(level);
        const GdalRasterWindowRequest whole { 0, 0, 300, 200, 30, 20, 0, 0, 0, 0, level };
        int used = -9;
        const QImage ours = provider.readWindow(whole, nullptr, nullptr, &used);
        EXPECT_EQ(used, level);
        EXPECT_TRUE(sameImage(ours, gdalBuilt.readWindow(whole)));
    }
}

// A raster read through GDAL's warp of its GCPs gets the overviews of its
// file, built beside it as for any raster: the warp reads them, and the
// pyramid counts as complete when the raster is opened again, so that a
// loader does not build it anew on every open.
TEST(GdalRasterOverviews, WarpedGcpRasterBuildsItsFilesPyramid)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bent.tif"));
    ASSERT_TRUE(Quillmere::Tests::writeGcpRaster(path, Quillmere::Tests::bentUtmGcps(), 3,
        [](int band, int x, int y) { return (band * 50 + x + y) % 256; }));

    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));
    ASSERT_TRUE(provider.metadata().warpedByGcps);
    // The file's 95 x 90 pixels, not the warped grid's.
    EXPECT_EQ(provider.recommendedOverviewFactors(), (QList<int> { 2, 4, 8, 16, 32, 64 }));
    EXPECT_FALSE(provider.hasRecommendedOverviewPyramid());
    QString error;
    ASSERT_TRUE(provider.buildOverviews(QString(), {}, {}, &error)) << error.toStdString();
    EXPECT_TRUE(provider.metadata().warpedByGcps);
    EXPECT_TRUE(provider.hasRecommendedOverviewPyramid());
    EXPECT_EQ(provider.overviewFactors(), (QList<int> { 2, 4, 8, 16, 32, 48 }));
    EXPECT_EQ(provider.overviewFilePath(), path + QStringLiteral(".ovr"));
    EXPECT_EQ(leftovers(dir, { QStringLiteral("bent.tif"), QStringLiteral("bent.tif.ovr") }), QStringList());

    GdalRasterProvider again;
    ASSERT_TRUE(again.open(path));
    EXPECT_TRUE(again.hasRecommendedOverviewPyramid());
    // A reduced read of the warp comes from the warp of an overview.
    ASSERT_FALSE(again.metadata().overviews.isEmpty());
    const int width = again.metadata().width;
    const int height = again.metadata().height;
    int level = -9;
    const QImage reduced
        = again.readWindow({ 0, 0, width, height, width / 4, height / 4 }, &error, nullptr, &level);
    EXPECT_FALSE(reduced.isNull()) << error.toStdString();
    EXPECT_GE(level, 0);
}

TEST(GdalRasterOverviews, BuildEdgeCases)
{
    QTemporaryDir dir;

    // A single pixel needs no overviews: reopened, 0 and 100, nothing built.
    const QString tiny = dir.filePath(QStringLiteral("tiny.tif"));
    ASSERT_TRUE(writeRaster(tiny, sized(1, 1)));
    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(tiny));
    std::vector<int> progress;
    EXPECT_TRUE(
        provider.buildOverviews(QStringLiteral("NEAREST"), [&](int p) { progress.push_back(p); }, {}));
    EXPECT_EQ(progress, (std::vector<int> { 0, 100 }));
    EXPECT_TRUE(provider.isOpen());
    EXPECT_FALSE(QFile::exists(provider.overviewFilePath()));

    // Cancelled before starting: nothing changes, not even the cache.
    const QString raster = dir.filePath(QStringLiteral("raster.tif"));
    ASSERT_TRUE(writeRaster(raster, sized(200, 100)));
    ASSERT_TRUE(provider.open(raster));
    ASSERT_FALSE(provider.readWindow(GdalRasterWindowRequest { 0, 0, 10, 10 }).isNull());
    progress.clear();
    QString error;
    EXPECT_FALSE(provider.buildOverviews(
        QString(), [&](int p) { progress.push_back(p); }, [] { return true; }, &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(provider.isOpen());
    EXPECT_EQ(provider.memoryTileCacheStats().itemCount, 1);

    // A resampling GDAL does not know fails the build and leaves nothing.
    {
        QuietGdalErrors quiet;
        EXPECT_FALSE(provider.buildOverviews(QStringLiteral("NO_SUCH_METHOD"), {}, {}, &error));
    }
    EXPECT_EQ(error, QStringLiteral("GDAL overview generation failed: %1").arg(raster));
    EXPECT_TRUE(provider.isOpen());
    EXPECT_FALSE(provider.hasRecommendedOverviewPyramid());
    EXPECT_EQ(leftovers(dir, { QStringLiteral("tiny.tif"), QStringLiteral("raster.tif") }), QStringList());

    // GDAL refuses external overviews for a file that has internal ones.
    const QString internal = dir.filePath(QStringLiteral("internal.tif"));
    ASSERT_TRUE(writeRaster(internal, sized(200, 100)));
    ASSERT_TRUE(addOverviews(internal, { 2 }, true));
    ASSERT_TRUE(provider.open(internal));
    {
        QuietGdalErrors quiet;
        EXPECT_FALSE(provider.buildOverviews(QString(), {}, {}, &error));
    }
    EXPECT_EQ(error, QStringLiteral("GDAL overview generation failed: %1").arg(internal));
    EXPECT_TRUE(provider.isOpen());
    EXPECT_EQ(provider.overviewFactors(), QList<int> { 2 });
    EXPECT_FALSE(QFile::exists(provider.overviewFilePath()));

    provider.close();
    EXPECT_FALSE(provider.buildOverviews(QString(), {}, {}, &error));
    EXPECT_EQ(error, QStringLiteral("GDAL dataset is not open."));
}

// The compression GDAL reports for a file's pixels, upper case; empty for
// none.
QByteArray compressionOf(const QString& path)
{
    GDALDatasetH dataset = GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly);
    if (!dataset)
        return "unreadable";
    const QByteArray compression
        = QByteArray(GDALGetMetadataItem(dataset, "COMPRESSION", "IMAGE_STRUCTURE")).toUpper();
    GDALClose(dataset);
    return compression;
}

// A pyramid built for a compressed raster used to be written uncompressed
// beside it: sixty times the user's DEFLATE file for a survey raster. It is
// stored as the raster is now, lossless where the raster is, and takes no
// more than twice the raster's room; a plain raster keeps a plain pyramid,
// as GDAL's own build gives it. The options reach only that build.
TEST(GdalRasterOverviews, OverviewFileIsCompressedAsItsRaster)
{
    // Smooth blocks with a little texture: what compresses as survey and
    // imagery rasters do.
    const auto survey = [](int band, int x, int y) {
        return double((x / 16 * 7 + y / 16 * 3 + band * 40 + ((x ^ y) & 3)) % 256);
    };
    struct Case
    {
        const char* name;
        const char* driver;
        int bands;
        QStringList creationOptions;
        QByteArray overviewCompression; // contained in GDAL's report
        bool lossless;
    };
    const Case cases[] = {
        { "DEFLATE with a predictor", "GTiff", 1, { "COMPRESS=DEFLATE", "PREDICTOR=2", "TILED=YES" },
            "DEFLATE", true },
        { "LZW, bands interleaved by band", "GTiff", 3, { "COMPRESS=LZW", "INTERLEAVE=BAND" }, "LZW", true },
        { "JPEG in YCbCr", "GTiff", 3,
            { "COMPRESS=JPEG", "PHOTOMETRIC=YCBCR", "JPEG_QUALITY=80", "TILED=YES" }, "JPEG", false },
        { "JPEG of one band", "GTiff", 1, { "COMPRESS=JPEG" }, "JPEG", false },
        { "a JPEG file", "JPEG", 3, {}, "JPEG", false },
        { "a PNG file, which does not name its compression", "PNG", 3, {}, "DEFLATE", true },
        { "uncompressed", "GTiff", 3, {}, "", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir reference;
        const QString extension = QString::fromLatin1(c.driver) == QLatin1String("GTiff")
            ? QStringLiteral("tif")
            : QString::fromLatin1(c.driver).toLower();
        const QString path = dir.filePath(QStringLiteral("survey.") + extension);
        RasterSpec spec = sized(1024, 768, c.bands);
        spec.driver = c.driver;
        spec.value = survey;
        spec.creationOptions = c.creationOptions;
        ASSERT_TRUE(writeRaster(path, spec));
        const QString peer = reference.filePath(QStringLiteral("survey.") + extension);
        ASSERT_TRUE(QFile::copy(path, peer));
        ASSERT_TRUE(addOverviews(peer, { 2, 4, 8, 16, 32, 64, 128 }, false, "AVERAGE"));

        GdalRasterProvider provider;
        ASSERT_TRUE(provider.open(path));
        QString error;
        ASSERT_TRUE(provider.buildOverviews(QString(), {}, {}, &error)) << error.toStdString();
        ASSERT_TRUE(provider.hasRecommendedOverviewPyramid());
        const QString overviewPath = provider.overviewFilePath();
        const QByteArray compression = compressionOf(overviewPath);
        if (c.overviewCompression.isEmpty())
            EXPECT_TRUE(compression.isEmpty()) << compression.constData();
        else
            EXPECT_TRUE(compression.contains(c.overviewCompression)) << compression.constData();
        const qint64 sourceBytes = QFileInfo(path).size();
        if (!c.overviewCompression.isEmpty())
            EXPECT_LE(QFileInfo(overviewPath).size(), 2 * sourceBytes)
                << QFileInfo(overviewPath).size() << " beside " << sourceBytes;
        EXPECT_EQ(CPLGetConfigOption("COMPRESS_OVERVIEW", nullptr), nullptr);
        EXPECT_EQ(CPLGetConfigOption("PHOTOMETRIC_OVERVIEW", nullptr), nullptr);
        EXPECT_EQ(leftovers(dir, { QFileInfo(path).fileName(), QFileInfo(overviewPath).fileName() }),
            QStringList());

        // The levels hold what GDAL's own (uncompressed) build holds: the
        // same values where the raster is lossless, close where it is JPEG.
        GdalRasterProvider gdalBuilt;
        ASSERT_TRUE(gdalBuilt.open(peer));
        ASSERT_EQ(gdalBuilt.metadata().overviews.size(), provider.metadata().overviews.size());
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(level);
            const GdalRasterWindowRequest whole { 0, 0, 1024, 768, 1024 >> (level + 1), 768 >> (level + 1), 0,
                0, 0, 0, level };
            const QImage ours = provider.readWindow(whole);
            const QImage theirs = gdalBuilt.readWindow(whole);
            ASSERT_FALSE(ours.isNull());
            if (c.lossless) {
                EXPECT_TRUE(sameImage(ours, theirs));
                continue;
            }
            double difference = 0.0;
            for (int y = 0; y < ours.height(); ++y) {
                for (int x = 0; x < ours.width(); ++x) {
                    const QRgb a = ours.pixel(x, y);
                    const QRgb b = theirs.pixel(x, y);
                    difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                        + std::abs(qBlue(a) - qBlue(b));
                }
            }
            // JPEG at quality 75 to 80 of detail two pixels wide (level 2).
            EXPECT_LE(difference / (3.0 * ours.width() * ours.height()), 8.0);
        }
    }

    // A host that set how overviews are stored (for the process) keeps it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("host.tif"));
    RasterSpec spec = sized(512, 512, 1);
    spec.value = survey;
    spec.creationOptions = { "COMPRESS=DEFLATE" };
    ASSERT_TRUE(writeRaster(path, spec));
    CPLSetConfigOption("COMPRESS_OVERVIEW", "LZW");
    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));
    QString error;
    const bool built = provider.buildOverviews(QString(), {}, {}, &error);
    CPLSetConfigOption("COMPRESS_OVERVIEW", nullptr);
    ASSERT_TRUE(built) << error.toStdString();
    EXPECT_EQ(compressionOf(provider.overviewFilePath()), QByteArray("LZW"));
}

// A build cancelled half-way must not leave an overview file whose levels all
// exist but are partly empty: the pyramid would count as complete forever and
// zoomed-out views would stay black. Whatever overview file was there before
// stays as it was.
TEST(GdalRasterOverviews, CancelledBuildLeavesNoPartialOverviewFile)
{
    struct Case
    {
        const char* name;
        std::vector<int> existing;
    };
    const Case cases[] = { { "no overview file before", {} }, { "a partial overview file before", { 2 } } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuietGdalErrors quiet;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cancel.tif"));
        ASSERT_TRUE(writeRaster(path, sized(1024, 1024, 3)));
        const QString overviewPath = path + QStringLiteral(".ovr");
        if (!c.existing.empty())
            ASSERT_TRUE(addOverviews(path, c.existing, false));
        const QByteArray before = fileHash(overviewPath);

        GdalRasterProvider provider;
        ASSERT_TRUE(provider.open(path));
        int calls = 0;
        std::vector<int> progress;
        QString error;
        EXPECT_FALSE(provider.buildOverviews(
            QString(), [&](int p) { progress.push_back(p); }, [&] { return ++calls > 3; }, &error));
        EXPECT_TRUE(error.isEmpty());
        EXPECT_GT(calls, 3);
        EXPECT_NE(progress.back(), 100);

        EXPECT_TRUE(provider.isOpen());
        EXPECT_FALSE(provider.hasRecommendedOverviewPyramid());
        EXPECT_EQ(QFile::exists(overviewPath), !c.existing.empty());
        EXPECT_EQ(fileHash(overviewPath), before);
        EXPECT_EQ(provider.overviewFactors().size(), int(c.existing.size()));
        QStringList expected { QStringLiteral("cancel.tif") };
        if (!c.existing.empty())
            expected << QStringLiteral("cancel.tif.ovr");
        EXPECT_EQ(leftovers(dir, expected), QStringList());

        // A later build completes the pyramid, extending what was there.
        ASSERT_TRUE(provider.buildOverviews(QStringLiteral("AVERAGE"), {}, {}, &error))
            << error.toStdString();
        EXPECT_TRUE(provider.hasRecommendedOverviewPyramid());
        EXPECT_EQ(leftovers(dir, { QStringLiteral("cancel.tif"), QStringLiteral("cancel.tif.ovr") }),
            QStringList());
    }
}

// A raster moved away after it was opened cannot be reopened for the build:
// that is the failure reported, not the later reopening that fails as well,
// and the provider is left closed. Without a pyramid to build (a single
// pixel) the one reopening is the one for the build.
TEST(GdalRasterOverviews, MovedRasterReportsTheReopeningForTheBuild)
{
    QuietGdalErrors quiet;
    for (const int size : { 512, 1 }) {
        SCOPED_TRACE(size);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("moving.tif"));
        ASSERT_TRUE(writeRaster(path, sized(size, size)));
        GdalRasterProvider provider;
        ASSERT_TRUE(provider.open(path));
        ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("moved.tif"))));

        std::vector<int> progress;
        QString error;
        EXPECT_FALSE(provider.buildOverviews(
            QString(), [&](int p) { progress.push_back(p); }, {}, &error));
        EXPECT_EQ(
            error, QStringLiteral("GDAL could not reopen raster for overview generation: %1").arg(path));
        EXPECT_EQ(progress, std::vector<int>({ 0 }));
        EXPECT_FALSE(provider.isOpen());
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".ovr")));
        EXPECT_EQ(leftovers(dir, { QStringLiteral("moved.tif") }), QStringList());
    }
}

// When the raster cannot be opened again after the build, the provider is
// closed and the build must not report success.
TEST(GdalRasterOverviews, FailedReopenIsNotASuccess)
{
    QuietGdalErrors quiet;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vanishing.tif"));
    ASSERT_TRUE(writeRaster(path, sized(512, 512)));
    GdalRasterProvider provider;
    ASSERT_TRUE(provider.open(path));
    std::vector<int> progress;
    QString error;
    // The raster disappears while GDAL builds from the handle it holds.
    const bool built = provider.buildOverviews(
        QString(),
        [&](int p) {
            progress.push_back(p);
            if (p > 0)
                QFile::remove(path);
        },
        {}, &error);
    EXPECT_FALSE(built);
    EXPECT_EQ(error, QStringLiteral("GDAL could not reopen raster after overview generation: %1").arg(path));
    // GDAL's own report of 100 may come; the closing one of a success not.
    EXPECT_LE(std::count(progress.begin(), progress.end(), 100), 1);
    EXPECT_FALSE(provider.isOpen());
    QString readError;
    EXPECT_TRUE(provider.readWindow(GdalRasterWindowRequest { 0, 0, 10, 10 }, &readError).isNull());
    EXPECT_EQ(readError, QStringLiteral("GDAL dataset is not open."));
}

// GDAL names the companions of a raster (its world file, "<raster>.ovr") in
// buffers of 2,048 bytes. A raster at a path of about 3,000 bytes opened
// without its world file, at the origin in pixel units, and a build wrote
// its overview file beside it that the reopened raster never found; the
// elevation provider read its heights at the wrong places. Both refuse the
// path now, and nothing is written beside the raster or in the working
// folder. A raster whose path leaves GDAL room for the companions' suffixes
// (2,031 bytes) still opens placed by its world file and finds the
// overviews built for it.
TEST(GdalRasterOverviews, ARasterAtAPathTooLongForGdalIsRefusedAndNothingIsWrittenAnywhere)
{
    QTemporaryDir root;
    QTemporaryDir work;
    ASSERT_TRUE(root.isValid() && work.isValid());
    const struct
    {
        int pathBytes;
        bool opens;
    } cases[] = { { 2031, true }, { 3000, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pathBytes);
        const QString folder = Quillmere::Tests::makeFolderForPathOfLength(
            root.filePath(QString::number(c.pathBytes)), QStringLiteral("r.png"), c.pathBytes);
        const QString path = folder + QStringLiteral("/r.png");
        ASSERT_EQ(path.toUtf8().size(), c.pathBytes);
        RasterSpec spec = sized(300, 200);
        spec.driver = "PNG";
        ASSERT_TRUE(writeRaster(path, spec));
        QFile world(folder + QStringLiteral("/r.pgw"));
        ASSERT_TRUE(world.open(QIODevice::WriteOnly));
        world.write("2\n0\n0\n-2\n100\n200\n");
        world.close();
        const QMap<QString, QByteArray> before = Quillmere::Tests::folderSnapshot(folder);

        const Quillmere::Tests::WorkingFolderScope scope(work.path());
        GdalRasterProvider provider;
        QString error;
        const bool opened = provider.open(path, &error);
        EXPECT_EQ(opened, c.opens) << error.toStdString();
        if (opened) {
            EXPECT_TRUE(provider.metadata().hasGeoTransform);
            EXPECT_EQ(provider.metadata().worldTransform.originX, 100.0);
            EXPECT_EQ(provider.metadata().worldTransform.pixelSizeX, 2.0);
            ASSERT_TRUE(provider.buildOverviews(QString(), {}, {}, &error)) << error.toStdString();
            EXPECT_TRUE(provider.hasRecommendedOverviewPyramid());
            EXPECT_EQ(Quillmere::Tests::folderSnapshot(folder).keys(),
                (QStringList { "r.pgw", "r.png", "r.png.ovr" }));
        } else {
            EXPECT_EQ(error, QStringLiteral("Raster path is too long for GDAL to name its files: ") + path);
            EXPECT_EQ(Quillmere::Tests::folderSnapshot(folder), before);
        }
        Quillmere::Formats::Common::Gdal::GdalElevationProvider elevation;
        EXPECT_EQ(elevation.open(path, 1, &error), c.opens) << error.toStdString();
        if (!c.opens)
            EXPECT_TRUE(error.contains(QStringLiteral("too long for GDAL"))) << error.toStdString();
        EXPECT_TRUE(Quillmere::Tests::folderSnapshot(work.path()).isEmpty());
    }
}

} // namespace
