// Tile download throughput and memory-cache reads of the tile provider.
//
// A local HTTP server (the tests' in-process fixture, four threads) serves
// 10,000 distinct 256 × 256 PNG tiles made in set-up from a fixed seed. The
// provider fetches all of them through requestTile on its pool of eight
// download threads; GDAL's WMS driver (TMS service, MaxConnections 8, no disk
// cache) reads the same tiles as rows of a raster. Both report tiles per
// second and the peak resident memory of their own run (the peak is reset
// before each benchmark). The memory-cache cases time one lookup of a tile
// that is in memory.

#include "bench/PeakMemory.h"
#include "bench/QtBenchmarkMain.h"
#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/HttpTestServer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using Quillmere::Bench::reportPeakMemory;
using Quillmere::Bench::resetPeakMemory;
using Quillmere::Formats::Raster::Xyz::XyzTileProvider;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;

constexpr int kZoom = 7;
constexpr int kSide = 100; // 100 × 100 tiles
constexpr int kTiles = kSide * kSide;

// Opaque RGB tiles with random blocks and lines: about as compressible as
// map tiles, and no two alike.
QByteArray makeTile(int index)
{
    std::mt19937 random(20240601u + static_cast<unsigned>(index));
    std::uniform_int_distribution<int> channel(0, 255);
    std::uniform_int_distribution<int> coordinate(0, 255);
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(channel(random), channel(random), channel(random)));
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i) {
        const int x = coordinate(random);
        const int y = coordinate(random);
        painter.fillRect(x, y, coordinate(random) / 3 + 1, coordinate(random) / 3 + 1,
            QColor(channel(random), channel(random), channel(random)));
    }
    for (int i = 0; i < 30; ++i) {
        painter.setPen(QColor(channel(random), channel(random), channel(random)));
        painter.drawLine(coordinate(random), coordinate(random), coordinate(random), coordinate(random));
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// Path "/t/z/x/y.png" → PNG bytes, filled once and then only read.
const QHash<QByteArray, QByteArray>& tiles()
{
    static const QHash<QByteArray, QByteArray> all = [] {
        std::vector<QByteArray> encoded(kTiles);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < 8; ++t) {
            workers.emplace_back([&encoded, t] {
                for (int i = int(t); i < kTiles; i += 8)
                    encoded[size_t(i)] = makeTile(i);
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        QHash<QByteArray, QByteArray> byPath;
        for (int i = 0; i < kTiles; ++i)
            byPath.insert("/t/" + QByteArray::number(kZoom) + '/' + QByteArray::number(i % kSide) + '/'
                    + QByteArray::number(i / kSide) + ".png",
                encoded[size_t(i)]);
        return byPath;
    }();
    return all;
}

HttpTestServer& server()
{
    static HttpTestServer instance(
        [](const HttpTestRequest& request) {
            const auto it = tiles().constFind(request.target);
            return it == tiles().constEnd() ? HttpTestReply::status404Html() : HttpTestReply::ok(*it, "image/png");
        },
        4);
    return instance;
}

void reportTiles(benchmark::State& state, qint64 tilesDone)
{
    state.SetItemsProcessed(tilesDone);
    state.counters["tiles_per_s"] = benchmark::Counter(double(tilesDone), benchmark::Counter::kIsRate);
    reportPeakMemory(state);
}

void BM_RequestTile(benchmark::State& state)
{
    const QString urlTemplate = server().baseUrl() + QStringLiteral("/t/{z}/{x}/{y}.png");
    qint64 done = 0;
    resetPeakMemory(state);
    for (auto _ : state) {
        XyzTileProvider provider(urlTemplate);
        std::atomic<int> ready { 0 };
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x)
                provider.requestTile(kZoom, x, y, [&ready] { ++ready; }, 0, 0);
        }
        // Every task ends with its in-flight entry removed.
        while (provider.diagnosticsSnapshot().networkQueueDepth > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto d = provider.diagnosticsSnapshot();
        if (d.downloadsSucceeded != kTiles) {
            state.SkipWithError("not every tile arrived");
            break;
        }
        done += kTiles;
    }
    reportTiles(state, done);
}

void BM_GdalWmsTms(benchmark::State& state)
{
    GDALAllRegister();
    // The same memory budget as the provider's memory cache.
    GDALSetCacheMax64(qint64(128) * 1024 * 1024);
    // The same window of tiles: columns and rows 0..99 at zoom 7, the origin
    // at the top as in the XYZ scheme.
    const QByteArray description = QStringLiteral(
        "<GDAL_WMS><Service name=\"TMS\"><ServerUrl>%1/t/${z}/${x}/${y}.png</ServerUrl></Service>"
        "<DataWindow><UpperLeftX>-20037508.342789244</UpperLeftX><UpperLeftY>20037508.342789244</UpperLeftY>"
        "<LowerRightX>20037508.342789244</LowerRightX><LowerRightY>-20037508.342789244</LowerRightY>"
        "<TileLevel>%2</TileLevel><TileCountX>1</TileCountX><TileCountY>1</TileCountY>"
        "<YOrigin>top</YOrigin></DataWindow><Projection>EPSG:3857</Projection>"
        "<BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY><BandsCount>3</BandsCount>"
        "<MaxConnections>8</MaxConnections><Timeout>10</Timeout></GDAL_WMS>")
                                       .arg(server().baseUrl())
                                       .arg(kZoom)
                                       .toUtf8();
    std::vector<GByte> row(size_t(kSide) * 256 * 256 * 3);
    const qsizetype before = server().requestCount();
    qint64 done = 0;
    resetPeakMemory(state);
    for (auto _ : state) {
        GDALDataset* dataset = GDALDataset::FromHandle(GDALOpen(description.constData(), GA_ReadOnly));
        if (!dataset) {
            state.SkipWithError("GDAL could not open the WMS description");
            break;
        }
        for (int y = 0; y < kSide; ++y) {
            // One row of tiles per read: the driver fetches its 100 tiles
            // over up to eight connections.
            const CPLErr error = dataset->RasterIO(GF_Read, 0, y * 256, kSide * 256, 256, row.data(), kSide * 256, 256,
                GDT_Byte, 3, nullptr, 3, kSide * 256 * 3, 1, nullptr);
            if (error != CE_None) {
                state.SkipWithError("GDAL read failed");
                break;
            }
        }
        GDALClose(dataset);
        done += kTiles;
    }
    reportTiles(state, done);
    // Every tile of the window was asked for by its own request.
    if (server().requestCount() - before < done)
        state.SkipWithError("GDAL fetched fewer tiles than read");
}

// One tile in memory, read back: a lock, a hash lookup and a shared image.
void BM_ReadMemoryTile(benchmark::State& state)
{
    XyzTileProvider provider(server().baseUrl() + QStringLiteral("/t/{z}/{x}/{y}.png"));
    if (provider.readTile(kZoom, 3, 4).isNull()) {
        state.SkipWithError("tile not loaded");
        return;
    }
    for (auto _ : state) {
        QImage image = provider.readMemoryTile(kZoom, 3, 4);
        benchmark::DoNotOptimize(image);
    }
}

// A request for a tile already in memory answers at once.
void BM_RequestTileInMemory(benchmark::State& state)
{
    XyzTileProvider provider(server().baseUrl() + QStringLiteral("/t/{z}/{x}/{y}.png"));
    if (provider.readTile(kZoom, 3, 4).isNull()) {
        state.SkipWithError("tile not loaded");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(provider.requestTile(kZoom, 3, 4, {}, 0, 0));
}

BENCHMARK(BM_RequestTile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalWmsTms)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadMemoryTile)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RequestTileInMemory)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::runBenchmarksInApplication(argc, argv, [] {
        tiles(); // set-up outside the timed runs
        return server().isListening();
    });
}
