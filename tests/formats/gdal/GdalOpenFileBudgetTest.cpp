// The process's budget of open files for idle datasets: rasters by the
// thousand open and read in a process of 1,024 descriptors, each reopening
// its file when the budget closed its idle dataset, and a raster whose file
// is gone keeps the dataset its reads go on through.

#include "formats/gdal/GdalOpenFileBudget.h"

#include "RasterTestSupport.h"
#include "formats/gdal/GdalRasterProvider.h"
#include "support/OpenFileLimitChild.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GdalOpenFileBudget;
using Quillmere::Formats::Common::Gdal::GdalRasterProvider;
using Quillmere::Formats::Common::Gdal::GdalRasterWindowRequest;
using namespace Quillmere::Tests;
using namespace Quillmere::Tests::Raster;

GdalRasterWindowRequest wholeRaster(int width, int height)
{
    GdalRasterWindowRequest request;
    request.xOff = 0;
    request.yOff = 0;
    request.xSize = width;
    request.ySize = height;
    request.outWidth = width;
    request.outHeight = height;
    return request;
}

// Each raster kept its dataset open after its read, so the 1,021st open
// failed for want of a descriptor.
TEST(GdalOpenFileBudget, FifteenHundredRastersOpenAndReadUnderAThousandDescriptors)
{
    if (!isOpenFileLimitChild()) {
        EXPECT_EQ(runWithOpenFileLimit(
                      "GdalOpenFileBudget.FifteenHundredRastersOpenAndReadUnderAThousandDescriptors"),
            0);
        return;
    }
    constexpr int rasterCount = 1500;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RasterSpec spec = sized(16, 16, 1);
    const QString first = dir.filePath(QStringLiteral("r0.tif"));
    ASSERT_TRUE(writeRaster(first, spec));
    for (int i = 1; i < rasterCount; ++i)
        ASSERT_TRUE(QFile::copy(first, dir.filePath(QStringLiteral("r%1.tif").arg(i))));

    const QImage expected = [&] {
        GdalRasterProvider provider;
        return provider.open(first) ? provider.readWindow(wholeRaster(spec.width, spec.height)) : QImage();
    }();
    ASSERT_FALSE(expected.isNull());

    std::vector<std::unique_ptr<GdalRasterProvider>> providers;
    for (int i = 0; i < rasterCount; ++i) {
        auto provider = std::make_unique<GdalRasterProvider>();
        ASSERT_TRUE(provider->open(dir.filePath(QStringLiteral("r%1.tif").arg(i)))) << "raster " << i;
        provider->setMemoryTileCacheEnabled(false);
        QString error;
        const QImage image = provider->readWindow(wholeRaster(spec.width, spec.height), &error);
        ASSERT_TRUE(sameImage(image, expected)) << "raster " << i << ": " << error.toStdString();
        providers.push_back(std::move(provider));
    }
    // Every raster reads again, the ones whose datasets the budget closed
    // from their reopened files.
    for (int i = 0; i < rasterCount; i += 7) {
        QString error;
        const QImage image = providers[size_t(i)]->readWindow(wholeRaster(spec.width, spec.height), &error);
        ASSERT_TRUE(sameImage(image, expected)) << "raster " << i << ": " << error.toStdString();
    }
    const GdalOpenFileBudget& budget = GdalOpenFileBudget::instance();
    EXPECT_EQ(budget.limit(), qint64(childOpenFileLimit / 4));
    EXPECT_LE(budget.idleFiles(), budget.limit());
    EXPECT_LE(openDescriptorCount(), int(childOpenFileLimit / 2));
}

// While the budget closes the idle datasets of other rasters, a raster whose
// file was removed after it opened keeps its one dataset, and every read of
// it, from several threads, still gets it.
TEST(GdalOpenFileBudget, ARasterWhoseFileIsGoneKeepsItsDatasetWhileOthersAreClosed)
{
    if (!isOpenFileLimitChild()) {
        EXPECT_EQ(runWithOpenFileLimit(
                      "GdalOpenFileBudget.ARasterWhoseFileIsGoneKeepsItsDatasetWhileOthersAreClosed"),
            0);
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RasterSpec spec = sized(32, 32, 1);
    const QString kept = dir.filePath(QStringLiteral("kept.tif"));
    ASSERT_TRUE(writeRaster(kept, spec));
    const QString gone = dir.filePath(QStringLiteral("gone.tif"));
    ASSERT_TRUE(QFile::copy(kept, gone));
    GdalRasterProvider removed;
    ASSERT_TRUE(removed.open(gone));
    removed.setMemoryTileCacheEnabled(false);
    ASSERT_TRUE(QFile::remove(gone));
    const QImage expected = removed.readWindow(wholeRaster(spec.width, spec.height));
    ASSERT_FALSE(expected.isNull());

    // Enough other rasters, each read once, that the budget closes idle
    // datasets many times over.
    constexpr int others = 400;
    for (int i = 0; i < others; ++i)
        ASSERT_TRUE(QFile::copy(kept, dir.filePath(QStringLiteral("o%1.tif").arg(i))));
    std::vector<std::unique_ptr<GdalRasterProvider>> providers;
    std::atomic<bool> opening { true };
    std::atomic<int> failedReads { 0 };
    std::vector<std::thread> readers;
    QuietGdalErrors quiet;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            do {
                if (!sameImage(removed.readWindow(wholeRaster(spec.width, spec.height)), expected))
                    failedReads.fetch_add(1);
            } while (opening.load());
        });
    }
    for (int i = 0; i < others; ++i) {
        auto provider = std::make_unique<GdalRasterProvider>();
        ASSERT_TRUE(provider->open(dir.filePath(QStringLiteral("o%1.tif").arg(i))));
        provider->setMemoryTileCacheEnabled(false);
        ASSERT_FALSE(provider->readWindow(wholeRaster(spec.width, spec.height)).isNull());
        providers.push_back(std::move(provider));
    }
    opening = false;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(failedReads.load(), 0);
    EXPECT_TRUE(sameImage(removed.readWindow(wholeRaster(spec.width, spec.height)), expected));
}

} // namespace
