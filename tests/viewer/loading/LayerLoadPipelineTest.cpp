// The load pipeline: progress and status as sequences, the scaling of
// progress, cancellation at every poll, the overview pyramid rule, and the
// errors a load ends with.

#include "core/layers/GisLayerVector.h"
#include "formats/gdal/GisLayerGdalRaster.h"
#include "formats/gdal/RasterTestSupport.h"
#include "formats/gdal/VectorTestSupport.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "support/TestData.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace Quillmere::Tests {
namespace {

using Formats::Common::Gdal::GisLayerGdalRaster;
using Viewer::Loading::LayerLoadOptions;
using Viewer::Loading::LayerLoadPipeline;
using Viewer::Loading::LayerLoadResult;

// What a load reported, in order.
struct Reports
{
    std::vector<int> progress;
    QStringList status;
    // Counts the calls of cancel, including those that answer false, so that a full run tells how
    // many points there are to cancel at.
    int polls = 0;

    // Options reporting into this record; cancel answers true from poll
    // `cancelFrom` on (never when 0).
    LayerLoadOptions options(int cancelFrom = 0)
    {
        // The callbacks capture this, so the record must outlive the options and every copy made
        // of them, including the scaled ones.
        LayerLoadOptions options;
        options.progress = [this](int p) { progress.push_back(p); };
        options.status = [this](const QString& s) { status.append(s); };
        // The increment comes first, so polls are counted even when cancelling is off. With
        // cancelFrom 3, polls 1 and 2 answer false and each later one true; with 0 the first
        // comparison holds but the second does not.
        options.cancel = [this, cancelFrom] { return ++polls >= cancelFrom && cancelFrom > 0; };
        return options;
    }
};

// A shapefile is a group of files with one base name, so each nc.* file is copied. Loads write
// index files beside the data, and the copy keeps them out of the shared test data.
QString copyShapefile(const QTemporaryDir& folder)
{
    const QFileInfo sample(testDataPath(QStringLiteral("vector/nc.shp")));
    for (const QFileInfo& file : sample.dir().entryInfoList({ QStringLiteral("nc.*") }, QDir::Files))
        QFile::copy(file.filePath(), folder.filePath(file.fileName()));
    return folder.filePath(QStringLiteral("nc.shp"));
}

// EXPECT is used because ASSERT cannot return from a function with a result; the path comes back
// even if writing failed. Width times height is what the callers tune against the pyramid minimum.
QString writeTiff(const QTemporaryDir& folder, const QString& name, int width, int height)
{
    const QString path = folder.filePath(name);
    Raster::RasterSpec spec = Raster::sized(width, height);
    spec.geoTransform = { { 0, 1, 0, 0, 0, -1 } };
    EXPECT_TRUE(Raster::writeRaster(path, spec));
    return path;
}

// Every load then builds its index instead of reading a cache file, and so
// polls as often as the others.
void removeIndexFiles(const QTemporaryDir& folder)
{
    for (const QString& name : QDir(folder.path()).entryList({ QStringLiteral("*.nqidx") }, QDir::Files))
        QFile::remove(folder.filePath(name));
}

// Equal neighbours pass, as in 0, 70, 70, 100, where one phase ends on the value at which the next
// begins. An empty list passes too, so callers check the size or the last value separately.
bool isNonDecreasing(const std::vector<int>& values)
{
    return std::is_sorted(values.begin(), values.end());
}

// Pins the defaults, which other tests here rely on when they pass empty options, and shows that a
// copy shares no state with its source.
TEST(LayerLoadOptions, DefaultsAndIndependentCopies)
{
    LayerLoadOptions options;
    EXPECT_EQ(int(options.spatialIndexType), 1);
    EXPECT_TRUE(options.useSpatialIndex && options.buildFeatureSource && options.prepareRasterOverviews
        && options.rasterTileCacheEnabled);
    EXPECT_FALSE(options.applyDefaultStyle);
    EXPECT_EQ(options.rasterOverviewMinimumPixels, 4194304);
    // The budget is eight times the largest item, 8 × 4194304 = 33554432 pixels, so one item at
    // the limit cannot fill the cache.
    EXPECT_EQ(options.rasterTileCachePixelBudget, 33554432);
    EXPECT_EQ(options.rasterTileCacheMaximumItemPixels, 4194304);
    EXPECT_EQ(options.rasterOverviewResampling, QStringLiteral("AVERAGE"));
    // An unset std::function converts to false, so no callback is present by default and the
    // pipeline has to cope with that.
    EXPECT_FALSE(options.progress || options.status || options.cancel || options.spatialIndexState);

    int seen = 0;
    options.progress = [&seen](int p) { seen = p; };
    options.rasterTileCachePixelBudget = 1000;
    // The item limit is set above the whole budget on purpose: the options store both numbers as
    // given and do not adjust one to the other.
    options.rasterTileCacheMaximumItemPixels = 2000;
    LayerLoadOptions copy(options);
    copy.progress = [](int) {};
    EXPECT_EQ(copy.rasterTileCachePixelBudget, 1000);
    EXPECT_EQ(copy.rasterTileCacheMaximumItemPixels, 2000);
    // Called after the copy's callback was replaced; seen becomes 7 only if the original kept its
    // own.
    options.progress(7);
    EXPECT_EQ(seen, 7);
}

TEST(LayerLoadPipeline, ScaledProgressTable)
{
    // The input is held to 0..100 and mapped as start + (end - start) * in / 100, with the
    // fraction dropped. For 70..100, 1 gives 70.3 and so 70, and 99 gives 99.7 and so 99, which
    // keeps the end value for a finished phase. The range -20..200 still ends at 100, and the
    // reversed range 100..0 turns 30 into 70.
    const struct
    {
        int start, end, in, out;
    } cases[] = {
        { 70, 100, 0, 70 }, { 70, 100, 1, 70 }, { 70, 100, 50, 85 }, { 70, 100, 99, 99 }, { 70, 100, 100, 100 },
        { 70, 100, -5, 70 }, { 70, 100, 250, 100 }, { 0, 50, 3, 1 }, { 0, 50, 99, 49 }, { 0, 50, 100, 50 },
        { 50, 100, 0, 50 }, { -20, 200, 100, 100 }, { 100, 0, 30, 70 },
    };
    for (const auto& c : cases) {
        Reports reports;
        const LayerLoadOptions scaled = LayerLoadPipeline::scaledProgressOptions(reports.options(), c.start, c.end, {});
        scaled.progress(c.in);
        EXPECT_EQ(reports.progress, std::vector<int> { c.out }) << c.start << ".." << c.end << " " << c.in;
    }
    // Nested: 0..50 inside 0..100 maps an inner 100 to 50.
    Reports reports;
    // A text given to the wrapper replaces whatever status comes from inside, which is why "inner
    // text" arrives as "outer".
    const LayerLoadOptions outer = LayerLoadPipeline::scaledProgressOptions(reports.options(), 0, 100, "outer");
    const LayerLoadOptions inner = LayerLoadPipeline::scaledProgressOptions(outer, 0, 50, {});
    inner.progress(100);
    inner.status("inner text");
    EXPECT_EQ(reports.progress, std::vector<int> { 50 });
    EXPECT_EQ(reports.status, QStringList { "outer" });
    // Empty callbacks stay silent through the wrappers.
    LayerLoadPipeline::scaledProgressOptions(LayerLoadOptions(), 0, 10, "x").progress(5);
    // The wrapper sets a status callback even though the wrapped options have none, so calling it
    // must not reach the empty function, which would throw std::bad_function_call.
    LayerLoadPipeline::scaledProgressOptions(LayerLoadOptions(), 0, 10, "x").status("y");
}

// The reporting helpers ask cancel before they pass anything on, once per call. The polls counted
// here are what the cancellation test below steps through.
TEST(LayerLoadPipeline, ReportsPollCancelFirstAndClamp)
{
    Reports reports;
    LayerLoadOptions options = reports.options();
    // 140 is held to 100 and -3 to 0; going back from 100 to 0 is let through, so the helper
    // limits the range but not the order.
    LayerLoadPipeline::reportProgress(options, 140);
    LayerLoadPipeline::reportProgress(options, -3);
    LayerLoadPipeline::reportStatus(options, "s");
    EXPECT_EQ(reports.progress, (std::vector<int> { 100, 0 }));
    EXPECT_EQ(reports.polls, 3);
    Reports cancelled;
    // With cancelFrom 1 the very first poll answers true, so neither report gets through.
    LayerLoadOptions stop = cancelled.options(1);
    LayerLoadPipeline::reportProgress(stop, 5);
    LayerLoadPipeline::reportStatus(stop, "s");
    EXPECT_TRUE(cancelled.progress.empty());
    EXPECT_TRUE(cancelled.status.isEmpty());
}

// With a feature source the scale is split: opening the layer fills 0 to 70 and preparing the
// source fills 70 to 100, each under its own status text.
TEST(LayerLoadPipeline, ShapefileReportsOpenThenIndexPhase)
{
    QTemporaryDir folder;
    const QString path = copyShapefile(folder);
    Reports reports;
    LayerLoadResult result = LayerLoadPipeline::loadFromPath(path, reports.options());
    ASSERT_TRUE(result.errorMessage.isEmpty()) << result.errorMessage.toStdString();
    ASSERT_FALSE(result.cancelled);
    ASSERT_TRUE(result.layer);
    ASSERT_TRUE(result.featureSource);
    EXPECT_TRUE(result.featureSource->isOpen());
    EXPECT_EQ(reports.status, (QStringList { "Layer is loading...", "Spatial Index is preparing..." }));
    // An ASSERT, because the next lines index into the list and would read past its end if it were
    // shorter.
    ASSERT_GE(reports.progress.size(), 4u);
    EXPECT_EQ(reports.progress[0], 0);
    EXPECT_EQ(reports.progress[1], 70);
    EXPECT_EQ(reports.progress[2], 70) << "the source starts at the start of its phase";
    EXPECT_EQ(reports.progress.back(), 100);
    EXPECT_TRUE(isNonDecreasing(reports.progress));

    // Without a feature source the open covers the whole scale.
    Reports plain;
    LayerLoadOptions options = plain.options();
    options.buildFeatureSource = false;
    result = LayerLoadPipeline::loadFromPath(path, options);
    ASSERT_TRUE(result.layer);
    EXPECT_FALSE(result.featureSource);
    // The first 100 ends the open phase and the second is the final report of the load, so the
    // repeated value is expected.
    EXPECT_EQ(plain.progress, (std::vector<int> { 0, 100, 100 }));
    EXPECT_EQ(plain.status, QStringList { "Layer is loading..." });
}

// A layer keeps its data path absolute, taken in the working folder of the
// load, so that it still names its data after the host changes folder; what
// is not a file of the file system is kept as given.
TEST(LayerLoadPipeline, LayersKeepTheirFilePathsAbsolute)
{
    // A relative path is joined to the working folder and its dot parts are resolved, whereas a
    // path that is already absolute is kept character for character, dots included. A GDAL virtual
    // path is known by its whole handler name: /vsizip/ counts, but /vsizipped/ is an ordinary
    // folder.
    const struct
    {
        QString path;
        bool fileSystem;
        QString absolute;
    } cases[] = {
        { "d/a.shp", true, QDir::current().filePath("d/a.shp") },
        { "./d/../a.shp", true, QDir::current().filePath("a.shp") },
        { "a.shp", true, QDir::current().filePath("a.shp") },
        { "/data/./x/../roads.shp", true, "/data/./x/../roads.shp" },
        { "/vsizip/d/a.zip/a.shp", false, "/vsizip/d/a.zip/a.shp" },
        { "/vsicurl/https://example.org/a.tif", false, "/vsicurl/https://example.org/a.tif" },
        { "/vsizipped/a.shp", true, "/vsizipped/a.shp" },
        { "PG:dbname=gis", false, "PG:dbname=gis" },
        { "GTFS:feed.zip", false, "GTFS:feed.zip" },
        { "https://example.org/a.geojson", false, "https://example.org/a.geojson" },
        { "", false, "" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(LayerLoadPipeline::isFileSystemPath(row.path), row.fileSystem);
        EXPECT_EQ(LayerLoadPipeline::absoluteDataPath(row.path), row.absolute);
    }

    // A file named relative to the working folder loads with its absolute
    // path.
    QTemporaryDir folder;
    const QString path = copyShapefile(folder);
    const QString relative = QDir::current().relativeFilePath(path);
    // relativeFilePath can return an absolute path, for example when the two folders are on
    // different Windows drives. The check below would then prove nothing, so the test stops here.
    ASSERT_TRUE(QDir::isRelativePath(relative));
    LayerLoadResult result = LayerLoadPipeline::loadFromPath(relative, LayerLoadOptions());
    ASSERT_TRUE(result.layer) << result.errorMessage.toStdString();
    // The reference form of dynamic_cast throws std::bad_cast if the layer is not a vector layer,
    // so there is no null to check.
    const auto& vector = dynamic_cast<const Core::Layers::GisLayerVector&>(*result.layer);
    EXPECT_EQ(vector.path(), QFileInfo(path).absoluteFilePath());
}

TEST(LayerLoadPipeline, RasterReportsOpenAndPyramidWithinTheOpenPhase)
{
    QTemporaryDir folder;
    // 64 × 48 is 3072 pixels, far below the default minimum of 4194304, so this load builds no
    // pyramid and shows the plain sequence.
    const QString small = writeTiff(folder, "small.tif", 64, 48);
    Reports reports;
    LayerLoadResult result = LayerLoadPipeline::loadFromPath(small, reports.options());
    ASSERT_TRUE(result.errorMessage.isEmpty()) << result.errorMessage.toStdString();
    ASSERT_TRUE(result.layer);
    EXPECT_FALSE(result.featureSource);
    EXPECT_EQ(reports.progress, (std::vector<int> { 0, 45, 50, 100, 100 }));
    EXPECT_EQ(reports.status, QStringList { "Layer is loading..." });

    // A pyramid built inside the load keeps the phase text.
    const QString large = writeTiff(folder, "large.tif", 128, 128);
    Reports building;
    LayerLoadOptions options = building.options();
    // The minimum is lowered to the raster's own 16384 pixels, so a small file is enough to start
    // the building.
    options.rasterOverviewMinimumPixels = 128 * 128;
    result = LayerLoadPipeline::loadFromPath(large, options);
    ASSERT_TRUE(result.errorMessage.isEmpty()) << result.errorMessage.toStdString();
    EXPECT_TRUE(QFile::exists(large + ".ovr"));
    // Two entries mean that the pyramid step did report, but its text was replaced by that of the
    // phase around it.
    EXPECT_EQ(building.status, (QStringList { "Layer is loading...", "Layer is loading..." }));
    EXPECT_TRUE(isNonDecreasing(building.progress));
    EXPECT_EQ(building.progress.back(), 100);

    // Opened directly, the pipeline's own texts reach the caller.
    QFile::remove(large + ".ovr");
    Reports direct;
    LayerLoadOptions directOptions = direct.options();
    directOptions.rasterOverviewMinimumPixels = 128 * 128;
    auto layer = LayerLoadPipeline::createLayerForPath(large);
    // openLayer takes the caller's options without the scaling that loadFromPath puts around them,
    // so the pyramid's own text is not replaced.
    LayerLoadPipeline::openLayer(*layer, directOptions);
    EXPECT_EQ(direct.status, (QStringList { "Layer is loading...", "Raster pyramid is preparing..." }));
    auto& raster = dynamic_cast<GisLayerGdalRaster&>(*layer);
    EXPECT_TRUE(raster.provider().hasRecommendedOverviewPyramid());
    // The cache limits in the options must reach the provider during the open, and they are read
    // back here from its statistics.
    const auto stats = raster.provider().memoryTileCacheStats();
    EXPECT_EQ(stats.pixelBudget, directOptions.rasterTileCachePixelBudget);
    EXPECT_EQ(stats.maxItemPixels, directOptions.rasterTileCacheMaximumItemPixels);
}

// A pyramid needs at least the minimum pixel count, an eligible driver, no
// pyramid yet, and building switched on.
TEST(LayerLoadPipeline, PyramidRuleAtTheMinimum)
{
    // With the minimum at 100 × 100 = 10000 pixels, 100 × 99 gives 9900 and builds nothing, while
    // 10000 and 10100 do build, so the limit itself is included. The last row has 40000 pixels and
    // is held back by the switch alone.
    const struct
    {
        const char* what;
        int width, height;
        bool prepare;
        bool built;
    } cases[] = {
        { "one row below the minimum", 100, 99, true, false },
        { "exactly the minimum", 100, 100, true, true },
        { "above the minimum", 101, 100, true, true },
        { "building switched off", 200, 200, false, false },
    };
    QTemporaryDir folder;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows become r0.tif to r3.tif. The second, r1.tif, gets its pyramid here and is used
        // again after the loop, so the order of the rows matters.
        const QString path = writeTiff(folder, QStringLiteral("r%1.tif").arg(n++), c.width, c.height);
        LayerLoadOptions options;
        options.rasterOverviewMinimumPixels = 100 * 100;
        options.prepareRasterOverviews = c.prepare;
        const LayerLoadResult result = LayerLoadPipeline::loadFromPath(path, options);
        EXPECT_TRUE(result.errorMessage.isEmpty());
        EXPECT_EQ(QFile::exists(path + ".ovr"), c.built);
    }
    // With the pyramid present nothing is built again, even with building off.
    const QString path = folder.filePath(QStringLiteral("r1.tif"));
    const QDateTime built = QFileInfo(path + ".ovr").lastModified();
    LayerLoadOptions options;
    // A minimum of one pixel lets the size rule pass, so the pyramid already present is what holds
    // a second build back. The unchanged time of the .ovr file shows it.
    options.rasterOverviewMinimumPixels = 1;
    const LayerLoadResult again = LayerLoadPipeline::loadFromPath(path, options);
    ASSERT_TRUE(again.layer);
    EXPECT_TRUE(dynamic_cast<GisLayerGdalRaster&>(*again.layer).provider().hasRecommendedOverviewPyramid());
    EXPECT_EQ(QFileInfo(path + ".ovr").lastModified(), built);
}

// Cancel answering true from the k-th poll on, for every k of a full load:
// the load ends cancelled, reports nothing after that poll, and never
// throws; one poll more than a load makes lets it succeed.
TEST(LayerLoadPipeline, CancellationAtEveryPoll)
{
    QTemporaryDir folder;
    // The two paths cover both kinds of long work: the shapefile prepares a feature source and its
    // index, and the raster of 128 × 128 pixels builds a pyramid.
    const QStringList paths { copyShapefile(folder), writeTiff(folder, "pyramid.tif", 128, 128) };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // A first load leaves the feature index's cache file beside the data,
        // after which every load polls alike.
        ASSERT_TRUE(LayerLoadPipeline::loadFromPath(path, {}).errorMessage.isEmpty());
        // This uncancelled run sets the measure: its number of polls bounds the loop and its
        // number of progress reports is what the late cancels are compared with.
        Reports full;
        LayerLoadOptions fullOptions = full.options();
        fullOptions.rasterOverviewMinimumPixels = 128 * 128;
        // Index and pyramid files are removed before the measured run and before each round. If
        // one were left over, that load would skip work and poll less often, and k would no longer
        // point at the same place.
        removeIndexFiles(folder);
        QFile::remove(path + ".ovr");
        ASSERT_TRUE(LayerLoadPipeline::loadFromPath(path, fullOptions).errorMessage.isEmpty());
        ASSERT_GT(full.polls, 3);
        // The range runs one past the full count, so the last round is one in which cancel never
        // answers true.
        for (int k = 1; k <= full.polls + 1; ++k) {
            SCOPED_TRACE(k);
            removeIndexFiles(folder);
            QFile::remove(path + ".ovr");
            Reports reports;
            LayerLoadOptions options = reports.options(k);
            options.rasterOverviewMinimumPixels = 128 * 128;
            // Stays at -1 until cancel first answers true, then holds the number of reports made
            // so far; the test for a negative value keeps later polls from overwriting it.
            int reportsAtCancel = -1;
            // The original callback is copied out first, because the new one takes its place in
            // options and would call itself if it went through options.cancel.
            const auto cancel = options.cancel;
            options.cancel = [&] {
                const bool stop = cancel();
                if (stop && reportsAtCancel < 0)
                    reportsAtCancel = int(reports.progress.size()) + int(reports.status.size());
                return stop;
            };
            const LayerLoadResult result = LayerLoadPipeline::loadFromPath(path, options);
            if (k >= full.polls) {
                // The last poll is that of the final report: the work is
                // done, the load succeeds, and that report is left out.
                EXPECT_FALSE(result.cancelled);
                EXPECT_TRUE(result.errorMessage.isEmpty());
                // At k equal to full.polls the sum is size + 1, so one report is missing; at
                // full.polls + 1 it is size + 1 - 1, so none is. The difference cannot be negative
                // in this branch, which makes the unsigned cast valid.
                EXPECT_EQ(reports.progress.size() + 1 - std::size_t(k - full.polls), full.progress.size());
                continue;
            }
            EXPECT_TRUE(result.cancelled);
            EXPECT_TRUE(result.errorMessage.isEmpty()) << result.errorMessage.toStdString();
            // Progress and status together must not have grown since the first true answer, so
            // work that is winding down reports nothing more.
            EXPECT_EQ(int(reports.progress.size()) + int(reports.status.size()), reportsAtCancel);
            if (k == 1)
                EXPECT_FALSE(result.layer) << "nothing is created once cancelled";
        }
    }
}

// Expected failures come back as a message in the result. What else the result holds depends on
// how far the load got.
TEST(LayerLoadPipeline, FailuresEndInTheirMessages)
{
    Raster::QuietGdalErrors quiet;
    QTemporaryDir folder;
    EXPECT_EQ(LayerLoadPipeline::loadFromPath(folder.filePath("notes.txt"), {}).errorMessage,
        QStringLiteral("Unsupported layer format."));

    // The suffix is enough to create a TIFF layer, and the failure comes at the open, when GDAL
    // reads the content. GDAL's own text follows the prefix and may vary, so just the start is
    // compared.
    const QString broken = folder.filePath(QStringLiteral("broken.tif"));
    writeTextFile(broken, "not a tiff");
    LayerLoadResult result = LayerLoadPipeline::loadFromPath(broken, {});
    EXPECT_TRUE(result.errorMessage.startsWith(QStringLiteral("Cannot open raster with GDAL: ")))
        << result.errorMessage.toStdString();
    EXPECT_TRUE(result.layer) << "the unopened layer stays";

    // This file does open, but it has no features and so no extent. Unlike the broken raster,
    // neither the layer nor the source is handed back.
    const QString empty = folder.filePath(QStringLiteral("empty.geojson"));
    writeTextFile(empty, R"({"type":"FeatureCollection","features":[]})");
    result = LayerLoadPipeline::loadFromPath(empty, {});
    EXPECT_EQ(result.errorMessage, QStringLiteral("Vector dataset contains no drawable geometry."));
    EXPECT_FALSE(result.layer);
    EXPECT_FALSE(result.featureSource);

    // A std::exception from a callback becomes the message; others pass.
    const QString shapefile = copyShapefile(folder);
    LayerLoadOptions throwing;
    throwing.status = [](const QString&) { throw std::runtime_error("status failed"); };
    EXPECT_EQ(LayerLoadPipeline::loadFromPath(shapefile, throwing).errorMessage, QStringLiteral("status failed"));
    LayerLoadOptions cancelThrows;
    // An exception from cancel is reported as an error, not as a cancellation, even though it
    // comes out of a poll.
    cancelThrows.cancel = []() -> bool { throw std::runtime_error("cancel failed"); };
    EXPECT_EQ(LayerLoadPipeline::loadFromPath(shapefile, cancelThrows).errorMessage, QStringLiteral("cancel failed"));
    LayerLoadOptions odd;
    // An int is not derived from std::exception, so it leaves loadFromPath and reaches the caller
    // as thrown.
    odd.progress = [](int) { throw 42; };
    EXPECT_THROW(LayerLoadPipeline::loadFromPath(shapefile, odd), int);

    // A source that cannot be prepared without a cancel request.
    Formats::Vector::Shapefile::GisLayerSHP layer(shapefile);
    // A shapefile holds a single layer, so index 5 names none and the source cannot be prepared.
    layer.setSourceLayerIndex(5);
    try {
        // Called directly, the function throws; there is no result object around it to carry the
        // message.
        LayerLoadPipeline::createFeatureSourceForLayer(layer, {});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "GDAL feature source could not be prepared.");
    }
    // The same layer with the same bad index now gives null instead of an exception: a cancel
    // request takes precedence over the failure, so callers can tell the two apart.
    LayerLoadOptions cancelled;
    cancelled.cancel = [] { return true; };
    EXPECT_EQ(LayerLoadPipeline::createFeatureSourceForLayer(layer, cancelled), nullptr);
}

} // namespace
} // namespace Quillmere::Tests
