#include "formats/web/XyzTileProvider.h"
#include "tests/formats/web/EndlessHttpServer.h"
#include "tests/formats/web/TileServerSupport.h"

#include <QFile>
#include <QImageReader>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Formats::Raster::Xyz;
using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Tests::EndlessHttpServer;
using Quillmere::Tests::LogRow;
using Quillmere::Tests::tileColour;
using Quillmere::Tests::TileServerTest;
using Quillmere::Tests::waitUntil;

namespace {

// Counts its calls; safe to call from any thread and after the test's
// provider is gone.
struct Notification
{
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::function<void()> callback() const
    {
        return [calls = calls] { ++*calls; };
    }
    int count() const { return calls->load(); }
};

QString keyList(const LogRow& row)
{
    return row.fieldKeys().join(u',');
}

// A listening socket on 127.0.0.1 whose backlog a connection of its own keeps
// full until the test admits the next client: the kernel drops a client's
// connection attempts until then, and the client's next retry (a second
// later) gets through. A download can so be stopped while its connection is
// still on its way.
class HeldBacklogServer
{
public:
    HeldBacklogServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(m_address);
        if (m_listener < 0 || ::bind(m_listener, address(), sizeof(m_address)) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&m_address), &length) != 0)
            return;
        m_plug = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_plug >= 0 && ::connect(m_plug, address(), sizeof(m_address)) == 0)
            m_port = ntohs(m_address.sin_port);
    }
    ~HeldBacklogServer()
    {
        for (const int fd : { m_listener, m_plug, m_client })
            if (fd >= 0)
                ::close(fd);
    }
    HeldBacklogServer(const HeldBacklogServer&) = delete;
    HeldBacklogServer& operator=(const HeldBacklogServer&) = delete;

    bool isListening() const { return m_port != 0; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/3/1/1.png").arg(m_port); }

    // A client's connection attempt waits, unanswered (the kernel's list of
    // this machine's TCP sockets shows it).
    bool attemptWaiting() const
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray peer = QByteArrayLiteral("0100007F:")
            + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // local address, peer address, state 02: the first step sent
            if (fields.size() > 3 && fields[2] == peer && fields[3] == "02")
                return true;
        }
        return false;
    }

    // Frees the backlog and takes the next client's connection; false when
    // none came within the time.
    bool admit(int timeoutMs)
    {
        const int plugged = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (plugged >= 0)
            ::close(plugged);
        pollfd poller { m_listener, POLLIN, 0 };
        if (::poll(&poller, 1, timeoutMs) <= 0)
            return false;
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_client >= 0;
    }

    // Waits until the admitted client closes its connection, counting what
    // it sent; false on time-out.
    bool waitForClientToGo(int timeoutMs, qint64* received)
    {
        char buffer[4096];
        for (;;) {
            pollfd poller { m_client, POLLIN, 0 };
            if (::poll(&poller, 1, timeoutMs) <= 0)
                return false;
            const ssize_t got = ::recv(m_client, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return true;
            *received += got;
        }
    }

private:
    sockaddr* address() { return reinterpret_cast<sockaddr*>(&m_address); }

    sockaddr_in m_address {};
    int m_listener = -1;
    int m_plug = -1;
    int m_client = -1;
    quint16 m_port = 0;
};

} // namespace

TEST_F(TileServerTest, TileIsDownloadedStoredAndNotifiedOnce)
{
    XyzTileProvider provider(templateFor("tiles"));
    Notification ready;
    ASSERT_TRUE(provider.requestTile(3, 3, 5, ready.callback(), 7, 0));
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(ready.count(), 1);

    const QImage tile = provider.readMemoryTile(3, 3, 5);
    ASSERT_FALSE(tile.isNull());
    EXPECT_EQ(tile.pixelColor(10, 10), tileColour(3, 3, 5));
    EXPECT_FALSE(provider.requestTile(3, 3, 5, ready.callback(), 0, 0));

    ASSERT_EQ(m_server.requestCount(), 1);
    const auto request = m_server.requests().first();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.target, QByteArray("/tiles/3/3/5.png"));
    EXPECT_EQ(request.header("User-Agent"), QByteArray("Quillmere/1.0"));
    EXPECT_EQ(request.header("Connection"), QByteArray("keep-alive"));

    const XyzTileProviderDiagnostics d = provider.diagnosticsSnapshot();
    EXPECT_EQ(d.downloadsStarted, 1u);
    EXPECT_EQ(d.downloadsSucceeded, 1u);
    EXPECT_EQ(d.downloadsFailed, 0u);
    EXPECT_EQ(d.downloadBytes, quint64(Quillmere::Tests::encodedTile(256, tileColour(3, 3, 5)).size()));
    EXPECT_EQ(d.networkQueueDepth, 0);
    EXPECT_EQ(d.maxNetworkQueueDepth, 1);

    EXPECT_EQ(tileEvents(),
        QStringList({ "request.queued", "download.start", "http.success", "download.ready", "tile.ready",
            "request.memory-hit" }));
    const QString url = provider.tileUrl(3, 3, 5);
    const LogRow queued = tileRows(QStringLiteral("request.queued")).value(0);
    EXPECT_EQ(queued.level(), QStringLiteral("debug"));
    EXPECT_EQ(queued.elapsed(), QStringLiteral("-1"));
    EXPECT_EQ(queued.fields(),
        QStringLiteral("z=3;x=3;y=5;url=%1;epoch=0;priority=7;localCache=0;cacheDirectory=").arg(url));
    const LogRow http = tileRows(QStringLiteral("http.success")).value(0);
    EXPECT_EQ(keyList(http),
        QStringLiteral("url,finalUrl,httpStatus,httpReason,networkError,errorString,timedOut,timeout_ms,"
                       "bytes,contentType"));
    EXPECT_EQ(http.field(QStringLiteral("finalUrl")), url);
    EXPECT_EQ(http.field(QStringLiteral("httpStatus")), QStringLiteral("200"));
    EXPECT_EQ(http.field(QStringLiteral("timeout_ms")), QStringLiteral("10000"));
    EXPECT_EQ(http.field(QStringLiteral("contentType")), QStringLiteral("image/png"));
    const LogRow downloaded = tileRows(QStringLiteral("download.ready")).value(0);
    EXPECT_EQ(keyList(downloaded), QStringLiteral("z,x,y,url,bytes,decode_ms,width,height,savedToDisk"));
    EXPECT_EQ(downloaded.field(QStringLiteral("width")), QStringLiteral("256"));
    EXPECT_EQ(downloaded.field(QStringLiteral("savedToDisk")), QStringLiteral("0"));
    const LogRow done = tileRows(QStringLiteral("tile.ready")).value(0);
    EXPECT_EQ(keyList(done), QStringLiteral("z,x,y,url,epoch,notify"));
    EXPECT_EQ(done.field(QStringLiteral("notify")), QStringLiteral("1"));
}

// The Accept header lists the preferred image types in their order, leaving
// out those this Qt cannot decode; WebP tiles decode (the set-up installs
// Qt's image-format plug-ins).
TEST_F(TileServerTest, AcceptsOnlyDecodableTypesAndDecodesWebP)
{
    ASSERT_TRUE(QImageReader::supportedMimeTypes().contains("image/webp")) << "Qt's WebP plug-in is missing";
    XyzTileProvider provider(templateFor("webp"));
    const QImage tile = provider.readTile(2, 1, 1);
    ASSERT_FALSE(tile.isNull());
    // WebP is lossy: the colour comes back within a few levels.
    const QColor colour = tile.pixelColor(5, 5);
    const QColor served = tileColour(2, 1, 1);
    EXPECT_LE(std::abs(colour.red() - served.red()) + std::abs(colour.green() - served.green())
            + std::abs(colour.blue() - served.blue()),
        9);

    const QByteArray accept = m_server.requests().value(0).header("Accept");
    QByteArray expected;
    for (const char* type : { "image/avif", "image/webp", "image/png", "image/jpeg" }) {
        if (QImageReader::supportedMimeTypes().contains(type))
            expected += QByteArray(type) + ',';
    }
    EXPECT_EQ(accept, expected + "image/*,*/*;q=0.8");
    EXPECT_TRUE(accept.startsWith("image/webp,image/png,image/jpeg,"));
}

TEST_F(TileServerTest, InvalidRequestsAreRejectedWithAReason)
{
    // Rejections are warnings, written in either logging mode.
    Logger::setMode(LoggingMode::None);
    const struct
    {
        bool emptyTemplate;
        int z, x, y;
        const char* reason;
    } rows[] = {
        { false, 3, -1, 2, "invalid-tile-coordinate" },
        { false, -1, 0, 0, "invalid-tile-coordinate" },
        { false, 2, 0, -3, "invalid-tile-coordinate" },
        { false, 31, 0, 0, "invalid-tile-coordinate" },
        { true, 0, 0, 0, "empty-url-template" },
        { true, 1, -1, 0, "empty-url-template" },
    };
    for (const auto& row : rows) {
        XyzTileProvider provider(row.emptyTemplate ? QString() : templateFor("tiles"));
        Notification ready;
        EXPECT_FALSE(provider.requestTile(row.z, row.x, row.y, ready.callback(), 0, 0));
        const XyzTileProviderDiagnostics d = provider.diagnosticsSnapshot();
        EXPECT_EQ(d.memoryHits + d.memoryMisses + d.downloadsStarted, 0u);
        EXPECT_TRUE(provider.readTile(row.z, row.x, row.y).isNull());
    }
    const QList<LogRow> rejected = tileRows(QStringLiteral("request.rejected"));
    ASSERT_EQ(rejected.size(), int(std::size(rows)));
    for (qsizetype i = 0; i < rejected.size(); ++i) {
        EXPECT_EQ(rejected[i].level(), QStringLiteral("warning"));
        EXPECT_EQ(rejected[i].fields(),
            QStringLiteral("z=%1;x=%2;y=%3;reason=%4")
                .arg(rows[i].z)
                .arg(rows[i].x)
                .arg(rows[i].y)
                .arg(QLatin1String(rows[i].reason)));
    }
    EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(TileServerTest, ConcurrentRequestsForOneTileDownloadOnce)
{
    XyzTileProvider provider(templateFor("hold"));
    Notification ready;
    std::atomic<int> queued { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                queued += provider.requestTile(4, 7, 9, ready.callback(), 0, 0) ? 1 : 0;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(queued.load(), 1);
    ASSERT_TRUE(m_server.waitForRequests(1, 120000));
    m_server.openGate(QStringLiteral("hold"));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(m_server.requestCount(), 1);
    EXPECT_EQ(provider.diagnosticsSnapshot().downloadsStarted, 1u);
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(tileRows(QStringLiteral("request.in-flight")).size(), 199);
    const LogRow inFlight = tileRows(QStringLiteral("request.in-flight")).value(0);
    EXPECT_EQ(keyList(inFlight), QStringLiteral("z,x,y,url,epoch,existingEpoch"));
}

// A task still waiting in the pool when its epoch is replaced ends before any
// disk or network work, leaves the newer request's entry alone, and only the
// newer request notifies.
TEST_F(TileServerTest, StaleQueuedTaskIsDroppedBeforeAnyWork)
{
    XyzTileProvider busy(templateFor("hold"));
    for (int x = 0; x < 8; ++x)
        ASSERT_TRUE(busy.requestTile(10, x, 0, {}, 0, 0));
    ASSERT_TRUE(m_server.waitForRequests(8, 120000)); // every pool thread is downloading

    XyzTileProvider provider(templateFor("tiles"));
    provider.setLocalCacheEnabled(true);
    QTemporaryDir cache;
    provider.setCacheDirectory(cache.path());
    for (int i = 0; i < 5; ++i)
        provider.beginRequestEpoch();
    Notification old;
    Notification current;
    ASSERT_TRUE(provider.requestTile(3, 3, 5, old.callback(), 0, 5));
    EXPECT_EQ(provider.beginRequestEpoch(), 6u);
    ASSERT_TRUE(provider.requestTile(3, 3, 5, current.callback(), 0, 6));
    EXPECT_FALSE(provider.requestTile(3, 3, 5, old.callback(), 0, 5));
    EXPECT_FALSE(provider.requestTile(3, 3, 5, old.callback(), 0, 0)); // 0 means the current epoch, 6

    m_server.openGate(QStringLiteral("hold"));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(old.count(), 0);
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(m_server.requestCount(), 9);
    const XyzTileProviderDiagnostics d = provider.diagnosticsSnapshot();
    EXPECT_EQ(d.diskMisses, 1u); // only the current task read the disk
    EXPECT_EQ(d.downloadsStarted, 1u);

    const QList<LogRow> stale = tileRows(QStringLiteral("request.stale-before-read"));
    ASSERT_EQ(stale.size(), 1);
    EXPECT_EQ(stale[0].field(QStringLiteral("epoch")), QStringLiteral("5"));
    EXPECT_EQ(stale[0].field(QStringLiteral("currentEpoch")), QStringLiteral("6"));
    EXPECT_EQ(keyList(stale[0]), QStringLiteral("z,x,y,url,cachePath,epoch,currentEpoch"));
    const QList<LogRow> inFlight = tileRows(QStringLiteral("request.in-flight"));
    ASSERT_EQ(inFlight.size(), 2);
    EXPECT_EQ(inFlight[1].field(QStringLiteral("epoch")), QStringLiteral("6"));
    EXPECT_EQ(inFlight[1].field(QStringLiteral("existingEpoch")), QStringLiteral("6"));
}

// A download that finishes after the epoch moved on keeps its tile but does
// not notify; its in-flight entry is gone, so the queue is empty again.
TEST_F(TileServerTest, TileFinishedAfterEpochAdvancedIsKeptWithoutNotice)
{
    XyzTileProvider provider(templateFor("hold"));
    Notification ready;
    const quint64 epoch = provider.beginRequestEpoch();
    ASSERT_TRUE(provider.requestTile(6, 1, 2, ready.callback(), 0, epoch));
    ASSERT_TRUE(provider.requestTile(6, 1, 3, ready.callback(), 0, epoch));
    ASSERT_TRUE(m_server.waitForRequests(2, 120000));
    XyzTileProviderDiagnostics d = provider.diagnosticsSnapshot();
    EXPECT_EQ(d.networkQueueDepth, 2);
    EXPECT_GE(d.maxNetworkQueueDepth, 2);

    provider.beginRequestEpoch();
    m_server.openGate(QStringLiteral("hold"));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(ready.count(), 0);
    EXPECT_FALSE(provider.readMemoryTile(6, 1, 2).isNull());
    d = provider.diagnosticsSnapshot();
    EXPECT_EQ(d.networkQueueDepth, 0);
    EXPECT_EQ(d.maxNetworkQueueDepth, 2);
    const QList<LogRow> done = tileRows(QStringLiteral("tile.ready"));
    ASSERT_EQ(done.size(), 2);
    EXPECT_EQ(done[0].field(QStringLiteral("notify")), QStringLiteral("0"));
}

// A new template empties the in-flight map: the same tile under the new
// template is queued at once, and the old task's late result is unreachable.
TEST_F(TileServerTest, TemplateChangeForgetsTilesInFlight)
{
    XyzTileProvider provider(templateFor("hold"));
    ASSERT_TRUE(provider.requestTile(5, 2, 2, {}, 0, 0));
    ASSERT_TRUE(m_server.waitForRequests(1, 120000));
    provider.setUrlTemplate(templateFor("tiles"));
    EXPECT_EQ(provider.diagnosticsSnapshot().networkQueueDepth, 0);
    Notification ready;
    ASSERT_TRUE(provider.requestTile(5, 2, 2, ready.callback(), 0, 0));
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }));
    m_server.openGate(QStringLiteral("hold"));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(provider.diagnosticsSnapshot().networkQueueDepth, 0);
    EXPECT_EQ(m_server.requestCount(), 2);
}

// Tasks hold the provider's state, so a layer may go while its tiles load.
TEST_F(TileServerTest, ProviderMayBeDestroyedWhileDownloading)
{
    auto provider = std::make_unique<XyzTileProvider>(templateFor("hold"));
    Notification ready;
    ASSERT_TRUE(provider->requestTile(1, 1, 1, ready.callback(), 0, 0));
    ASSERT_TRUE(m_server.waitForRequests(1, 120000));
    provider.reset();
    m_server.openGate(QStringLiteral("hold"));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(ready.count(), 1);
}

// A provider whose downloads are cancelled (its layer was removed) gives the
// pool back at once: its queued tasks end before any request, its running
// replies from a server that never answers abort (rather than wait the ten
// seconds after which they would time out), nothing notifies, and another
// provider's tile is fetched. Later requests download again.
TEST_F(TileServerTest, CancelledDownloadsEndAtOnceAndLetOthersThrough)
{
    const auto silentRequests = [this] {
        qsizetype count = 0;
        for (const auto& request : m_server.requests())
            count += request.target.startsWith("/silent/") ? 1 : 0;
        return count;
    };
    XyzTileProvider silent(templateFor("silent"));
    Notification silentReady;
    for (int x = 0; x < 24; ++x)
        ASSERT_TRUE(silent.requestTile(10, x, 0, silentReady.callback(), 0, 0));
    ASSERT_TRUE(m_server.waitForRequests(8, 120000)); // every pool thread waits on it
    EXPECT_EQ(silent.diagnosticsSnapshot().networkQueueDepth, 24);

    silent.cancelDownloads();
    EXPECT_EQ(silent.diagnosticsSnapshot().networkQueueDepth, 0);
    XyzTileProvider healthy(templateFor("tiles"));
    Notification healthyReady;
    ASSERT_TRUE(healthy.requestTile(4, 1, 2, healthyReady.callback(), 0, 0));
    EXPECT_TRUE(waitUntil([&] { return healthyReady.count() == 1; }));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(healthyReady.count(), 1);
    EXPECT_EQ(silentReady.count(), 0);
    EXPECT_EQ(silentRequests(), 8) << "queued tasks of the cancelled provider reached the server";
    EXPECT_EQ(silent.diagnosticsSnapshot().networkQueueDepth, 0);
    EXPECT_EQ(tileRows(QStringLiteral("request.cancelled-before-read")).size(), 16);
    EXPECT_EQ(tileRows(QStringLiteral("tile.cancelled")).size(), 8);
    EXPECT_TRUE(tileRows(QStringLiteral("tile.failed")).isEmpty());
    // Each held reply ended by its abort, however long the machine took to
    // get there, not by its time limit.
    const QList<LogRow> ended = tileRows(QStringLiteral("http.failure"));
    EXPECT_EQ(ended.size(), 8);
    for (const LogRow& row : ended)
        EXPECT_EQ(row.field(QStringLiteral("timedOut")), QStringLiteral("0")) << row.fields().toStdString();

    // A cancelled download says nothing about its server: its tile is not
    // held back as failed.
    EXPECT_EQ(silent.submitTileRequest(10, 0, 0, {}, 0, 0), XyzTileProvider::RequestOutcome::Queued);
    silent.cancelDownloads();

    // The provider still works for requests made after the cancel.
    silent.setUrlTemplate(templateFor("tiles"));
    Notification again;
    ASSERT_TRUE(silent.requestTile(10, 1, 0, again.callback(), 0, 0));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(again.count(), 1);
}

// A tile that never ends is refused at the cap: the server got to send little
// more than the cap (what the kernel's socket buffers and the reader's own
// buffer hold beyond it), the body is not kept, and nothing is stored.
TEST_F(TileServerTest, EndlessReplyIsDroppedAtTheCap)
{
    EndlessHttpServer endless;
    ASSERT_TRUE(endless.isListening());
    XyzTileProvider provider(endless.urlTemplate());
    Notification ready;
    ASSERT_TRUE(provider.requestTile(3, 1, 1, ready.callback(), 0, 0));
    ASSERT_TRUE(drainPool());
    EXPECT_TRUE(endless.waitFor(
        30000, [](const EndlessHttpServer& server) { return server.openConnections() == 0; }));

    // What a tile can need, with room to spare.
    const qint64 tileCap = qint64(8) * 1024 * 1024;
    EXPECT_LE(XyzTileProvider::MaxTileBytes, tileCap);
    EXPECT_EQ(ready.count(), 0);
    EXPECT_TRUE(provider.readMemoryTile(3, 1, 1).isNull());
    EXPECT_EQ(endless.requestCount(), 1);
    EXPECT_GT(endless.largestBody(), XyzTileProvider::MaxTileBytes);
    EXPECT_LT(endless.largestBody(), tileCap + qint64(16) * 1024 * 1024);
    const QList<LogRow> http = tileRows(QStringLiteral("http.failure"));
    ASSERT_EQ(http.size(), 1);
    EXPECT_EQ(http[0].field(QStringLiteral("timedOut")), QStringLiteral("0"));
    EXPECT_EQ(http[0].field(QStringLiteral("errorString")),
        QStringLiteral("Tile body exceeds %1 bytes").arg(XyzTileProvider::MaxTileBytes));
}

// Downloads stopped before they start (their layer went between the queue
// and the network) ask the server for nothing: the next download of the
// thread, stopped once the server has its request, is the only one the server
// ever sees, and its connection closes.
TEST_F(TileServerTest, DownloadsStoppedBeforeTheyStartAskForNothing)
{
    EndlessHttpServer endless;
    ASSERT_TRUE(endless.isListening());
    const QString url = endless.baseUrl() + QStringLiteral("/3/1/1.png");
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(XyzTileProvider::downloadTileBytes(url, nullptr, [] { return true; }).isEmpty());
    EXPECT_TRUE(XyzTileProvider::downloadTileBytes(url, nullptr, [&] {
        return endless.requestCount() >= 1;
    }).isEmpty());
    EXPECT_TRUE(endless.waitFor(
        60000, [](const EndlessHttpServer& server) { return server.openConnections() == 0; }));
    EXPECT_EQ(endless.requestCount(), 1);
    EXPECT_EQ(endless.connectionCount(), 1);
    const QList<LogRow> failures = tileRows(QStringLiteral("http.failure"));
    ASSERT_EQ(failures.size(), 9);
    for (const LogRow& row : failures)
        EXPECT_EQ(row.field(QStringLiteral("networkError")),
            QString::number(QNetworkReply::OperationCanceledError));
}

// A download stopped while its connection is still being made: Qt hands a
// request to a connection only once it is made, so the abort leaves the
// connection to come up with nothing to send. It is closed a few seconds
// later, not kept idle in the thread's connection cache for Qt's two minutes.
TEST_F(TileServerTest, ConnectionOfADownloadStoppedOnItsWayIsClosed)
{
    HeldBacklogServer server;
    ASSERT_TRUE(server.isListening());
    EXPECT_TRUE(XyzTileProvider::downloadTileBytes(server.url(), nullptr, [&] {
        return server.attemptWaiting();
    }).isEmpty());
    ASSERT_TRUE(server.admit(60000));
    qint64 received = 0;
    EXPECT_TRUE(server.waitForClientToGo(60000, &received));
    EXPECT_EQ(received, 0);
}

namespace {

struct FailureRow
{
    const char* kind;
    const char* httpEvent; // "http.success" or "http.failure"
    const char* httpStatus;
    const char* tileEvent; // "download.empty" or "decode.failed"
    const char* errorText; // part of errorString, or "" for any
};

// Every reply that gives no usable tile: the tile fails, nothing is stored in
// memory or on disk, nothing is notified, and a later request may try again.
const FailureRow kFailures[] = {
    { "missing", "http.failure", "404", "download.empty", "Not Found" },
    { "lost", "http.failure", "404", "download.empty", "Not Found" },
    { "text", "http.success", "200", "decode.failed", "" },
    { "cut", "http.failure", "200", "download.empty", "" },
    { "huge", "http.failure", "200", "download.empty", "Tile body exceeds 8388608 bytes" },
    { "flood", "http.failure", "200", "download.empty", "Tile body exceeds 8388608 bytes" },
    { "empty", "http.failure", "204", "download.empty", "" },
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.kind;
}

class FailedDownloads : public TileServerTest, public ::testing::WithParamInterface<FailureRow>
{
};

} // namespace

TEST_P(FailedDownloads, FailWithoutStoringOrNotifying)
{
    const FailureRow& row = GetParam();
    QTemporaryDir cache;
    XyzTileProvider provider(templateFor(row.kind));
    provider.setCacheDirectory(cache.path());
    provider.setLocalCacheEnabled(true);
    Notification ready;
    ASSERT_TRUE(provider.requestTile(2, 1, 3, ready.callback(), 0, 0));
    ASSERT_TRUE(drainPool());

    EXPECT_EQ(ready.count(), 0);
    EXPECT_TRUE(provider.readMemoryTile(2, 1, 3).isNull());
    EXPECT_FALSE(QFile::exists(provider.tileCachePath(2, 1, 3)));
    const XyzTileProviderDiagnostics d = provider.diagnosticsSnapshot();
    EXPECT_EQ(d.downloadsStarted, 1u);
    EXPECT_EQ(d.downloadsFailed, 1u);
    EXPECT_EQ(d.downloadsSucceeded, 0u);
    EXPECT_EQ(d.downloadBytes, 0u);
    EXPECT_EQ(d.networkQueueDepth, 0);

    const QList<LogRow> http = tileRows(QString::fromLatin1(row.httpEvent));
    ASSERT_EQ(http.size(), 1);
    EXPECT_EQ(http[0].field(QStringLiteral("httpStatus")), QString::fromLatin1(row.httpStatus));
    EXPECT_EQ(http[0].field(QStringLiteral("timedOut")), QStringLiteral("0"));
    EXPECT_TRUE(http[0].field(QStringLiteral("errorString")).contains(QString::fromLatin1(row.errorText)))
        << http[0].fields().toStdString();
    ASSERT_EQ(tileRows(QString::fromLatin1(row.tileEvent)).size(), 1);
    EXPECT_EQ(tileRows(QString::fromLatin1(row.tileEvent))[0].level(), QStringLiteral("warning"));
    const QList<LogRow> failed = tileRows(QStringLiteral("tile.failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(keyList(failed[0]), QStringLiteral("z,x,y,url,cachePath,epoch"));

    // Nothing is left in flight: the tile is held back as failed, and may
    // be requested again once its failure is forgotten.
    EXPECT_EQ(provider.submitTileRequest(2, 1, 3, {}, 0, 0), XyzTileProvider::RequestOutcome::FailedRecently);
    provider.retryFailedTiles();
    EXPECT_TRUE(provider.requestTile(2, 1, 3, {}, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Replies, FailedDownloads, ::testing::ValuesIn(kFailures),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.kind); });

TEST_F(TileServerTest, RedirectsAreFollowed)
{
    XyzTileProvider provider(templateFor("moved"));
    const QImage tile = provider.readTile(4, 3, 2);
    ASSERT_FALSE(tile.isNull());
    EXPECT_EQ(tile.pixelColor(0, 0), tileColour(4, 3, 2));
    const LogRow http = tileRows(QStringLiteral("http.success")).value(0);
    EXPECT_EQ(http.field(QStringLiteral("url")), m_server.baseUrl() + QStringLiteral("/moved/4/3/2.png"));
    EXPECT_EQ(
        http.field(QStringLiteral("finalUrl")), m_server.baseUrl() + QStringLiteral("/tiles/4/3/2.png"));
}

// The disk cache of an earlier run serves the tile without a download, and
// the notification still comes.
TEST_F(TileServerTest, DiskCacheServesALaterRun)
{
    QTemporaryDir cache;
    const QByteArray png = Quillmere::Tests::encodedTile(256, tileColour(7, 20, 40));
    {
        XyzTileProvider firstRun(templateFor("tiles"));
        firstRun.setCacheDirectory(cache.path());
        firstRun.setLocalCacheEnabled(true);
        ASSERT_TRUE(firstRun.requestTile(7, 20, 40, {}, 0, 0));
        ASSERT_TRUE(drainPool());
        QFile file(firstRun.tileCachePath(7, 20, 40));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), png);
        EXPECT_EQ(firstRun.diagnosticsSnapshot().diskMisses, 1u);
    }
    XyzTileProvider secondRun(templateFor("tiles"));
    secondRun.setCacheDirectory(cache.path());
    secondRun.setLocalCacheEnabled(true);
    Notification ready;
    ASSERT_TRUE(secondRun.requestTile(7, 20, 40, ready.callback(), 0, 0));
    ASSERT_TRUE(drainPool());
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(m_server.requestCount(), 1);
    const XyzTileProviderDiagnostics d = secondRun.diagnosticsSnapshot();
    EXPECT_EQ(d.diskHits, 1u);
    EXPECT_EQ(d.downloadsStarted, 0u);
    const LogRow hit = tileRows(QStringLiteral("cache.disk-hit")).value(0);
    EXPECT_EQ(keyList(hit), QStringLiteral("z,x,y,url,cachePath,read_ms,decode_ms,width,height"));
    EXPECT_EQ(hit.field(QStringLiteral("cachePath")), secondRun.tileCachePath(7, 20, 40));
    EXPECT_EQ(tileRows(QStringLiteral("cache.disk-miss")).size(), 1);
}

// API keys, tokens and signatures in a template never reach the log, in any
// row (queued, download, failure, HTTP).
TEST_F(TileServerTest, SecretsInTemplatesStayOutOfTheLog)
{
    XyzTileProvider provider(templateFor("lost")
        + QStringLiteral("?key=S3CR3T1&style=day&access_token=S3CR3T2&Signature=S3CR3T3"));
    ASSERT_TRUE(provider.requestTile(1, 0, 1, {}, 0, 0));
    ASSERT_TRUE(drainPool());
    EXPECT_TRUE(provider.readTile(1, 0, 1).isNull());
    ASSERT_EQ(tileRows(QStringLiteral("http.failure")).size(), 2);
    const QByteArray log = Quillmere::Tests::readFileBytes(logFile());
    EXPECT_FALSE(log.contains("S3CR3T")) << log.constData();
    EXPECT_TRUE(log.contains("key=REDACTED&style=day&access_token=REDACTED&Signature=REDACTED"));
    // The server did get the real values.
    EXPECT_TRUE(m_server.requests().value(0).target.contains("key=S3CR3T1"));
}

TEST_F(TileServerTest, SynchronousReadStoresAndCounts)
{
    QTemporaryDir cache;
    XyzTileProvider provider(templateFor("tiles"));
    provider.setCacheDirectory(cache.path());
    provider.setLocalCacheEnabled(true);
    const QImage tile = provider.readTile(8, 100, 90);
    ASSERT_FALSE(tile.isNull());
    EXPECT_FALSE(provider.readMemoryTile(8, 100, 90).isNull());
    EXPECT_TRUE(QFile::exists(provider.tileCachePath(8, 100, 90)));
    EXPECT_FALSE(provider.readTile(8, 100, 90).isNull()); // from memory
    EXPECT_EQ(m_server.requestCount(), 1);

    // A configured folder is shared whatever the template, so the disk
    // cache is switched off to reach the server again.
    provider.setLocalCacheEnabled(false);
    provider.setUrlTemplate(templateFor("missing"));
    EXPECT_TRUE(provider.readTile(8, 100, 90).isNull());
    const XyzTileProviderDiagnostics d = provider.diagnosticsSnapshot();
    EXPECT_EQ(d.downloadsStarted, 2u);
    EXPECT_EQ(d.downloadsSucceeded, 1u);
    EXPECT_EQ(d.downloadsFailed, 1u);
    // The synchronous path writes no tile events of its own.
    EXPECT_EQ(tileEvents(), QStringList({ "http.success", "http.failure" }));
}

TEST(XyzTileDownloadPool, IsSharedAndBounded)
{
    QThreadPool* pool = XyzTileProvider::tileDownloadPool();
    EXPECT_EQ(pool, XyzTileProvider::tileDownloadPool());
    EXPECT_EQ(pool->maxThreadCount(), 8);
    EXPECT_EQ(pool->expiryTimeout(), 30000);
    EXPECT_EQ(XyzTileProvider::tileNetworkManager(), XyzTileProvider::tileNetworkManager());
}
