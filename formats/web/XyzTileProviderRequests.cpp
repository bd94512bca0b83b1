// Tile requests, the tile task on the process-wide download pool and the HTTP
// download of XyzTileProvider.

#include "formats/web/CappedReplyReader.h"
#include "formats/web/GeographicTileRows.h"
#include "formats/web/XyzTileLog.h"
#include "formats/web/XyzTileProvider.h"
#include "formats/web/XyzTileProviderState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace Quillmere::Formats::Raster::Xyz {

using Core::Common::LogField;
using Core::Common::LogLevel;

namespace {

const QByteArray kUserAgent = QByteArrayLiteral("Quillmere/1.0");

bool isTileAddress(int z, int x, int y)
{
    return z >= 0 && z <= 30 && x >= 0 && y >= 0;
}

// The preferred image types, best first, limited to those this Qt can decode:
// a server that negotiates would otherwise answer with AVIF (which Debian's
// Qt cannot read) and every tile would fail to decode. The wildcards keep
// their place and weight.
QByteArray acceptHeader()
{
    static const QByteArray header = [] {
        const QList<QByteArray> decodable = QImageReader::supportedMimeTypes();
        QList<QByteArray> items;
        for (const char* type : { "image/avif", "image/webp", "image/png", "image/jpeg" }) {
            if (decodable.contains(QByteArray(type)))
                items.append(QByteArray(type));
        }
        items.append(QByteArrayLiteral("image/*"));
        items.append(QByteArrayLiteral("*/*;q=0.8"));
        return items.join(',');
    }();
    return header;
}

// --- Pool, per-thread managers and their shutdown --------------------------

// Qt's thread pool hands a task to its thread through Qt's own locks, which
// the thread sanitizer cannot see; passing one of ours on both sides of the
// hand-over orders what the requester wrote before whatever the task reads.
// It is held for no work at all, so it costs one uncontended lock per tile.
void passTaskHandOver()
{
    static std::mutex handOver;
    const std::lock_guard lock(handOver);
}

// Whether the pool below was ever made: the end of the process need not
// make one only to drain it.
std::atomic<bool> downloadPoolMade { false };

QThreadPool& downloadPool()
{
    // Function-local static: configured exactly once, destroyed at exit.
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(8);
        pool.setExpiryTimeout(30000);
        downloadPoolMade.store(true, std::memory_order_release);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

QThreadStorage<QNetworkAccessManager*>& networkManagers()
{
    static QThreadStorage<QNetworkAccessManager*> managers;
    return managers;
}

// Whether downloads are being stopped (the application object or the
// process is ending): each running download watches it and aborts its own
// reply, on its own thread, so nothing is handed to another thread's event
// queue (whose locks race checkers cannot see).
struct DownloadRegistry
{
    QBasicMutex mutex;
    bool shuttingDown = false;
    std::atomic<bool> shutdownArmed { false };
};

DownloadRegistry& downloadRegistry()
{
    // Never destroyed: the end of the process reads it after static objects
    // may have gone.
    static auto* const registry = new DownloadRegistry;
    return *registry;
}

// New downloads fail at once, running ones abort themselves, every task
// ends and this thread's network manager is deleted. Afterwards the pool
// works again unless `forGood` is set.
void drainTileDownloads(bool forGood)
{
    DownloadRegistry& registry = downloadRegistry();
    {
        const QMutexLocker locker(&registry.mutex);
        registry.shuttingDown = true;
    }
    if (downloadPoolMade.load(std::memory_order_acquire))
        downloadPool().waitForDone();
    networkManagers().setLocalData(nullptr);
    // Taken once more after the tasks' last use of it, so that what they
    // did is ordered before whatever this thread does next.
    const QMutexLocker locker(&registry.mutex);
    if (!forGood)
        registry.shuttingDown = false;
}

// Runs while the application object is destroyed, before Qt tears anything
// down: network managers live on pool threads and must go while the
// application still exists; every pool thread ends, taking its manager with
// it. Afterwards the pool works again for a later application object.
void shutDownTileDownloads()
{
    downloadRegistry().shutdownArmed.store(false, std::memory_order_release);
    drainTileDownloads(false);
}

void armShutdown()
{
    DownloadRegistry& registry = downloadRegistry();
    if (registry.shutdownArmed.load(std::memory_order_acquire) || !QCoreApplication::instance())
        return;
    const QMutexLocker locker(&registry.mutex);
    if (!registry.shutdownArmed.load(std::memory_order_relaxed)) {
        qAddPostRoutine(shutDownTileDownloads);
        registry.shutdownArmed.store(true, std::memory_order_release);
    }
}

bool downloadsStopping()
{
    DownloadRegistry& registry = downloadRegistry();
    const QMutexLocker locker(&registry.mutex);
    return registry.shuttingDown;
}

// How often a running download looks whether it is to stop.
constexpr int kStopWatchMs = 50;

// Seconds a download thread's connection to a server stays open once idle
// (Qt's own default is two minutes). Qt opens a connection for a queued
// request before it pairs the two, and a request aborted in between (a layer
// removed, a download timed out) leaves that connection idle in the thread's
// connection cache, where the gone layer's server would see it open for two
// minutes. Back-to-back tiles of one view still share a connection, and
// servers commonly drop idle ones after about this long anyway.
constexpr int kIdleConnectionSeconds = 5;

// --- Failed tiles -----------------------------------------------------------

// The clock failures are timed on, in milliseconds: monotonic, so that a
// change of the system's time neither releases nor holds back a tile.
qint64 failureClockMs(const XyzTileProviderState& state)
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + state.clockOffsetMs;
}

// The wait after the given number of failures in a row: the first wait,
// doubled with each further one, up to the longest.
qint64 retryWaitMs(const XyzTileProviderState& state, int failures)
{
    qint64 wait = state.firstRetryWaitMs > 0 ? state.firstRetryWaitMs : XyzTileProvider::FirstRetryWaitMs;
    for (int i = 1; i < failures && wait < XyzTileProvider::LongestRetryWaitMs; ++i)
        wait *= 2;
    return std::min(wait, XyzTileProvider::LongestRetryWaitMs);
}

// Remembers a failed download of the tile. The caller holds the mutex.
void rememberFailure(XyzTileProviderState& state, const QString& key, qint64 retryAfterMs)
{
    auto it = state.failedTiles.find(key);
    if (it == state.failedTiles.end()) {
        if (state.failedTiles.size() >= XyzTileProvider::MaxRememberedFailures)
            state.failedTiles.clear();
        it = state.failedTiles.insert(key, {});
    }
    XyzTileProviderState::FailedTile& failure = it.value();
    failure.failures = std::min(failure.failures + 1, 64);
    const qint64 now = failureClockMs(state);
    failure.retryAtMs = now + std::max(retryWaitMs(state, failure.failures), retryAfterMs);
}

// Milliseconds before the tile may be asked for again after its failure;
// 0 when it may be now (or never failed). Only time counts: once the wait is
// over, a render of the view that saw the failure asks again as a render of
// any other view does, so a healed server's tiles come back by themselves.
// The caller holds the mutex.
qint64 heldBackForMs(const XyzTileProviderState& state, const QString& key)
{
    const auto it = state.failedTiles.constFind(key);
    if (it == state.failedTiles.constEnd())
        return 0;
    return std::max<qint64>(0, it->retryAtMs - failureClockMs(state));
}

// --- Download ---------------------------------------------------------------

struct DownloadOutcome
{
    ReplyBodyBuffer bytes;
    // What the server's Retry-After asked for, in milliseconds.
    qint64 retryAfterMs = 0;
    QString finalUrl;
    QString httpStatus = QStringLiteral("-1");
    QString httpReason;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool timedOut = false;
    // A body the reply reported as fine but that is not usable: too large,
    // or shorter than its Content-Length.
    bool refused = false;
    QString contentType;
};

QString tooLargeText()
{
    return QStringLiteral("Tile body exceeds %1 bytes").arg(XyzTileProvider::MaxTileBytes);
}

DownloadOutcome runDownload(const QString& url, const std::function<bool()>& stop)
{
    DownloadOutcome outcome;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    request.setRawHeader(QByteArrayLiteral("Accept"), acceptHeader());
    request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("keep-alive"));
    request.setAttribute(
        QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kIdleConnectionSeconds);

    // While downloads stop, nothing is asked for, and a reply aborts: at
    // once, or at the watch's next look while it is read. So does a download
    // its provider cancelled (the layer is gone).
    const auto stopping = [&stop] { return downloadsStopping() || (stop && stop()); };
    if (stopping()) {
        // Once asked for, the request could reach the server however soon
        // the reply is aborted: Qt sends it from its own thread.
        outcome.error = QNetworkReply::OperationCanceledError;
        outcome.errorString = QStringLiteral("Operation canceled");
        return outcome;
    }
    const std::unique_ptr<QNetworkReply> reply(XyzTileProvider::tileNetworkManager()->get(request));
    QNetworkReply* const r = reply.get();
    QTimer stopWatch;
    stopWatch.setInterval(kStopWatchMs);
    QObject::connect(&stopWatch, &QTimer::timeout, r, [r, &stopping] {
        if (stopping())
            r->abort();
    });
    if (stopping())
        r->abort();
    else
        stopWatch.start();
    CappedReplyReader::Outcome read = CappedReplyReader::read(*r, XyzTileProvider::MaxTileBytes,
        XyzTileProvider::DownloadTimeoutMs, QEventLoop::ExcludeUserInputEvents);
    stopWatch.stop();

    outcome.bytes = std::move(read.body);
    outcome.timedOut = read.timedOut;
    outcome.finalUrl = r->url().toString();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        outcome.httpStatus = QString::number(status.toInt());
    outcome.httpReason = r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    outcome.error = r->error();
    outcome.errorString = r->errorString();
    outcome.contentType = r->header(QNetworkRequest::ContentTypeHeader).toString();
    if (r->hasRawHeader(QByteArrayLiteral("Retry-After")))
        outcome.retryAfterMs = XyzTileProvider::retryAfterMs(
            r->rawHeader(QByteArrayLiteral("Retry-After")), QDateTime::currentDateTimeUtc());

    if (read.tooLarge) {
        outcome.refused = true;
        outcome.errorString = tooLargeText();
    } else if (read.truncated) {
        // A torn image may still decode and would then be cached.
        outcome.refused = true;
        outcome.errorString = QStringLiteral("Tile body truncated: %1 of %2 bytes")
                                  .arg(outcome.bytes.size())
                                  .arg(read.declaredLength);
    }
    // A body that is not used goes back to the system now, not when the
    // caller is done with the outcome.
    if (outcome.error != QNetworkReply::NoError || outcome.refused || outcome.timedOut)
        outcome.bytes.clear();
    return outcome;
}

struct FetchedTile
{
    // Empty on any failure.
    ReplyBodyBuffer body;
    // What the server's Retry-After asked for, in milliseconds.
    qint64 retryAfterMs = 0;
};

// The body of a tile, or an empty buffer on any failure (each logged on
// "xyz.tile" with secrets redacted); see XyzTileProvider::downloadTileBytes.
FetchedTile fetchTileBody(const QString& url, qint64* elapsedMs, const std::function<bool()>& stop)
{
    QElapsedTimer timer;
    timer.start();
    DownloadOutcome outcome;
    if (QCoreApplication::instance()) {
        armShutdown();
        outcome = runDownload(url, stop);
    } else {
        // Network managers need an application object, and nothing could
        // destroy them in time without one.
        outcome.error = QNetworkReply::UnknownNetworkError;
        outcome.errorString = QStringLiteral("Tile downloads need a QCoreApplication");
    }
    const qint64 elapsed = timer.elapsed();
    const bool success = !outcome.timedOut && outcome.error == QNetworkReply::NoError && !outcome.refused
        && !outcome.bytes.isEmpty();
    const LogLevel level = success ? LogLevel::Debug : LogLevel::Warning;
    if (tileLogWanted(level)) {
        writeTileLog(success ? QStringLiteral("http.success") : QStringLiteral("http.failure"), level,
            elapsed,
            { { QStringLiteral("url"), redactUrlSecrets(url) },
                { QStringLiteral("finalUrl"), redactUrlSecrets(outcome.finalUrl) },
                { QStringLiteral("httpStatus"), outcome.httpStatus },
                { QStringLiteral("httpReason"), outcome.httpReason },
                { QStringLiteral("networkError"), networkErrorText(outcome.error) },
                { QStringLiteral("errorString"), redactUrlSecrets(outcome.errorString) },
                { QStringLiteral("timedOut"), boolText(outcome.timedOut) },
                { QStringLiteral("timeout_ms"), QString::number(XyzTileProvider::DownloadTimeoutMs) },
                { QStringLiteral("bytes"), QString::number(outcome.bytes.size()) },
                { QStringLiteral("contentType"), outcome.contentType } });
    }
    if (elapsedMs)
        *elapsedMs = elapsed;
    return { std::move(outcome.bytes), outcome.retryAfterMs };
}

// --- The tile task ------------------------------------------------------------

// The tile as the grid draws it: decoded, and for a box sent in degrees its
// rows moved from latitude to Web Mercator. The disk cache keeps the server's
// bytes, so every decode, of a download or of a cache file, does both.
QImage decodeTimed(const QByteArray& bytes, bool geographicRows, int z, int y, qint64* decodeMs)
{
    QElapsedTimer timer;
    timer.start();
    QImage image;
    image.loadFromData(bytes);
    if (geographicRows && !image.isNull())
        image = geographicTileToMercatorRows(image, z, y);
    *decodeMs = timer.elapsed();
    return image;
}

QList<LogField> withFields(QList<LogField> fields, std::initializer_list<LogField> more)
{
    fields.append(more);
    return fields;
}

QString number(qint64 value)
{
    return QString::number(value);
}

// One queued tile: everything by value, the provider's state by a strong
// reference. It never touches the provider object, which may be gone.
struct TileTask
{
    QSharedPointer<XyzTileProviderState> state;
    QString key;
    // Empty when the disk cache was off at request time.
    QString cachePath;
    bool diskCache = false;
    QString url;
    // The template sends the box in degrees: the images are linear in
    // latitude and are resampled to Web Mercator rows.
    bool geographicRows = false;
    int z = 0;
    int x = 0;
    int y = 0;
    quint64 epoch = 0;
    // The provider's cancel generation when the tile was asked for.
    quint64 generation = 0;
    std::function<void()> onReady;

    QList<LogField> fields() const { return tileFields(z, x, y, url, cachePath); }

    // The provider cancelled its downloads since this tile was asked for.
    bool cancelled() const { return state->cancelGeneration.load(std::memory_order_acquire) != generation; }

    // Removes the in-flight entry only when it is this task's: a newer
    // request's entry stays for the newer task. The caller holds the mutex.
    void releaseInFlight() const
    {
        // A cancel emptied the map; an entry there now is a later request's.
        if (cancelled())
            return;
        const auto it = state->inFlightTiles.constFind(key);
        if (it != state->inFlightTiles.constEnd() && it.value() == epoch)
            state->inFlightTiles.erase(it);
    }

    // True when the epoch went stale: the task then ends without any I/O.
    bool droppedAsStale() const
    {
        QMutexLocker locker(&state->mutex);
        if (epoch == 0 || epoch == state->requestEpoch)
            return false;
        const quint64 current = state->requestEpoch;
        releaseInFlight();
        locker.unlock();
        if (tileLogWanted(LogLevel::Debug)) {
            writeTileLog(QStringLiteral("request.stale-before-read"), LogLevel::Debug, -1,
                withFields(fields(),
                    { { QStringLiteral("epoch"), QString::number(epoch) },
                        { QStringLiteral("currentEpoch"), QString::number(current) } }));
        }
        return true;
    }

    // A tile from the disk cache, stored in memory; a null image on a miss.
    QImage readFromDisk() const
    {
        qint64 readMs = 0;
        qint64 decodeMs = 0;
        QImage image = XyzTileProvider::loadTileFromDisk(cachePath, &readMs, &decodeMs);
        if (geographicRows && !image.isNull()) {
            QElapsedTimer timer;
            timer.start();
            image = geographicTileToMercatorRows(image, z, y);
            decodeMs += timer.elapsed();
        }
        {
            const QMutexLocker locker(&state->mutex);
            if (image.isNull()) {
                ++state->counters.diskMisses;
            } else {
                ++state->counters.diskHits;
                state->memoryTiles.insert(key, image);
            }
            state->counters.diskReadMs += readMs;
            state->counters.decodeMs += decodeMs;
        }
        const QList<LogField> timing { { QStringLiteral("read_ms"), number(readMs) },
            { QStringLiteral("decode_ms"), number(decodeMs) } };
        if (image.isNull()) {
            if (tileLogWanted(LogLevel::Debug)) {
                writeTileLog(
                    QStringLiteral("cache.disk-miss"), LogLevel::Debug, readMs + decodeMs, fields() + timing);
            }
        } else if (tileLogWanted(LogLevel::Debug)) {
            writeTileLog(QStringLiteral("cache.disk-hit"), LogLevel::Debug, readMs + decodeMs,
                withFields(fields() + timing,
                    { { QStringLiteral("width"), number(image.width()) },
                        { QStringLiteral("height"), number(image.height()) } }));
        }
        return image;
    }

    // Downloads and decodes the tile, saves it to disk when asked and stores
    // it in memory; false on any failure (with the server's Retry-After in
    // retryAfterMs).
    bool download(qint64& retryAfterMs) const
    {
        {
            const QMutexLocker locker(&state->mutex);
            ++state->counters.downloadsStarted;
        }
        if (tileLogWanted(LogLevel::Debug))
            writeTileLog(QStringLiteral("download.start"), LogLevel::Debug, -1, fields());

        qint64 downloadMs = 0;
        const FetchedTile fetched = fetchTileBody(url, &downloadMs, [this] { return cancelled(); });
        retryAfterMs = fetched.retryAfterMs;
        // Decoding and the disk cache keep no reference to the bytes.
        const QByteArray bytes = fetched.body.view();
        if (bytes.isEmpty()) {
            {
                const QMutexLocker locker(&state->mutex);
                state->counters.downloadMs += downloadMs;
                ++state->counters.downloadsFailed;
            }
            writeTileLog(QStringLiteral("download.empty"), LogLevel::Warning, downloadMs, fields());
            return false;
        }
        qint64 decodeMs = 0;
        const QImage image = decodeTimed(bytes, geographicRows, z, y, &decodeMs);
        const QList<LogField> sizeFields { { QStringLiteral("bytes"), number(bytes.size()) },
            { QStringLiteral("decode_ms"), number(decodeMs) } };
        if (image.isNull()) {
            {
                const QMutexLocker locker(&state->mutex);
                state->counters.downloadMs += downloadMs;
                state->counters.decodeMs += decodeMs;
                ++state->counters.downloadsFailed;
            }
            writeTileLog(QStringLiteral("decode.failed"), LogLevel::Warning, decodeMs, fields() + sizeFields);
            return false;
        }
        // Only bytes that decoded reach the disk. A failed write leaves the
        // tile in memory and is not reported.
        if (diskCache)
            XyzTileProvider::saveTileToDisk(cachePath, bytes);
        {
            const QMutexLocker locker(&state->mutex);
            state->counters.downloadMs += downloadMs;
            state->counters.decodeMs += decodeMs;
            state->counters.downloadBytes += static_cast<quint64>(bytes.size());
            ++state->counters.downloadsSucceeded;
            state->memoryTiles.insert(key, image);
        }
        if (tileLogWanted(LogLevel::Debug)) {
            writeTileLog(QStringLiteral("download.ready"), LogLevel::Debug, decodeMs + downloadMs,
                withFields(fields() + sizeFields,
                    { { QStringLiteral("width"), number(image.width()) },
                        { QStringLiteral("height"), number(image.height()) },
                        { QStringLiteral("savedToDisk"), boolText(diskCache) } }));
        }
        return true;
    }

    // True when the downloads were cancelled: the task then ends without any
    // I/O, and leaves the in-flight map (emptied by the cancel) alone.
    bool droppedAsCancelled() const
    {
        if (!cancelled())
            return false;
        if (tileLogWanted(LogLevel::Debug))
            writeTileLog(QStringLiteral("request.cancelled-before-read"), LogLevel::Debug, -1, fields());
        return true;
    }

    void operator()() const
    {
        passTaskHandOver();
        if (droppedAsCancelled() || droppedAsStale())
            return;
        qint64 retryAfterMs = 0;
        const bool ready = (diskCache && !readFromDisk().isNull()) || download(retryAfterMs);
        // A download stopped by its layer's removal or the application's end
        // says nothing about the server.
        const bool stopped = !ready && downloadsStopping();

        bool notify = false;
        bool wasCancelled = false;
        {
            const QMutexLocker locker(&state->mutex);
            wasCancelled = cancelled();
            if (ready)
                state->failedTiles.remove(key);
            else if (!wasCancelled && !stopped)
                rememberFailure(*state, key, retryAfterMs);
            releaseInFlight();
            XyzTileProvider::recordNetworkQueueDepth(state);
            notify = ready && onReady && !wasCancelled && (epoch == 0 || epoch == state->requestEpoch);
        }
        if (wasCancelled && !ready) {
            if (tileLogWanted(LogLevel::Debug))
                writeTileLog(QStringLiteral("tile.cancelled"), LogLevel::Debug, -1, fields());
        } else if (ready) {
            if (tileLogWanted(LogLevel::Debug)) {
                writeTileLog(QStringLiteral("tile.ready"), LogLevel::Debug, -1,
                    withFields(fields(),
                        { { QStringLiteral("epoch"), QString::number(epoch) },
                            { QStringLiteral("notify"), boolText(notify) } }));
            }
        } else {
            writeTileLog(QStringLiteral("tile.failed"), LogLevel::Warning, -1,
                withFields(fields(), { { QStringLiteral("epoch"), QString::number(epoch) } }));
        }
        if (notify)
            onReady();
    }
};

} // namespace

bool XyzTileProvider::requestTile(
    int z, int x, int y, std::function<void()> onReady, int priority, quint64 epoch) const
{
    return submitTileRequest(z, x, y, std::move(onReady), priority, epoch) == RequestOutcome::Queued;
}

XyzTileProvider::RequestOutcome XyzTileProvider::submitTileRequest(
    int z, int x, int y, std::function<void()> onReady, int priority, quint64 epoch, qint64* heldBackMs) const
{
    if (heldBackMs != nullptr)
        *heldBackMs = 0;
    const bool emptyTemplate = urlTemplate().isEmpty();
    if (emptyTemplate || !isTileAddress(z, x, y)) {
        writeTileLog(QStringLiteral("request.rejected"), LogLevel::Warning, -1,
            withFields(tileFields(z, x, y, {}, {}),
                { { QStringLiteral("reason"),
                    emptyTemplate ? QStringLiteral("empty-url-template")
                                  : QStringLiteral("invalid-tile-coordinate") } }));
        return RequestOutcome::Rejected;
    }
    const auto memoryHit = [&] {
        if (tileLogWanted(LogLevel::Debug))
            writeTileLog(QStringLiteral("request.memory-hit"), LogLevel::Debug, -1,
                tileFields(z, x, y, tileUrl(z, x, y), {}));
        return RequestOutcome::InMemory;
    };
    if (!readMemoryTile(z, x, y).isNull())
        return memoryHit();

    QString key;
    bool inMemory = false;
    bool inFlight = false;
    qint64 heldBackFor = 0;
    quint64 existingEpoch = 0;
    quint64 generation = 0;
    bool geographicRows = false;
    {
        const QMutexLocker locker(&m_state->mutex);
        key = cacheKey(m_state->urlTemplate, m_state->tileSize, z, x, y);
        geographicRows = templateHasGeographicRows(m_state->urlTemplate);
        generation = m_state->cancelGeneration.load(std::memory_order_relaxed);
        if (epoch == 0)
            epoch = m_state->requestEpoch;
        const auto it = m_state->inFlightTiles.constFind(key);
        if (m_state->memoryTiles.contains(key)) {
            // A task stored the tile since the lookup above.
            inMemory = true;
        } else if (it != m_state->inFlightTiles.constEnd() && it.value() >= epoch) {
            inFlight = true;
            existingEpoch = it.value();
        } else if ((heldBackFor = heldBackForMs(*m_state, key)) > 0) {
            // Held back: nothing is queued.
        } else {
            m_state->inFlightTiles.insert(key, epoch);
            recordNetworkQueueDepth(m_state);
        }
    }
    if (inMemory)
        return memoryHit();
    if (inFlight) {
        if (tileLogWanted(LogLevel::Debug)) {
            writeTileLog(QStringLiteral("request.in-flight"), LogLevel::Debug, -1,
                withFields(tileFields(z, x, y, tileUrl(z, x, y), {}),
                    { { QStringLiteral("epoch"), QString::number(epoch) },
                        { QStringLiteral("existingEpoch"), QString::number(existingEpoch) } }));
        }
        return RequestOutcome::InFlight;
    }
    if (heldBackFor > 0) {
        if (heldBackMs != nullptr)
            *heldBackMs = heldBackFor;
        if (tileLogWanted(LogLevel::Debug)) {
            writeTileLog(QStringLiteral("request.failed-recently"), LogLevel::Debug, -1,
                withFields(tileFields(z, x, y, tileUrl(z, x, y), {}),
                    { { QStringLiteral("epoch"), QString::number(epoch) },
                        { QStringLiteral("retryInMs"), QString::number(heldBackFor) } }));
        }
        return RequestOutcome::FailedRecently;
    }

    const bool diskCache = localCacheEnabled();
    TileTask task { m_state, key, diskCache ? tileCachePath(z, x, y) : QString(), diskCache, tileUrl(z, x, y),
        geographicRows, z, x, y, epoch, generation, std::move(onReady) };
    if (tileLogWanted(LogLevel::Debug)) {
        writeTileLog(QStringLiteral("request.queued"), LogLevel::Debug, -1,
            withFields(task.fields(),
                { { QStringLiteral("epoch"), QString::number(epoch) },
                    { QStringLiteral("priority"), QString::number(priority) },
                    { QStringLiteral("localCache"), boolText(diskCache) },
                    { QStringLiteral("cacheDirectory"), diskCache ? cacheDirectory() : QString() } }));
    }
    std::function<void()> runnable(std::move(task));
    passTaskHandOver();
    tileDownloadPool()->start(std::move(runnable), priority);
    return RequestOutcome::Queued;
}

void XyzTileProvider::retryFailedTiles()
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->failedTiles.clear();
}

qint64 XyzTileProvider::retryAfterMs(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return 0;
    qint64 milliseconds = 0;
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Delay seconds. Compared before multiplying, so that no count of
        // seconds overflows; one too long for any integer is the longest.
        bool fits = false;
        const qulonglong seconds = text.toULongLong(&fits);
        milliseconds = !fits || seconds >= qulonglong(LongestRetryAfterMs / 1000) ? LongestRetryAfterMs
                                                                                  : qint64(seconds) * 1000;
    } else {
        // An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT"): RFC 2822's form,
        // whose reader wants the zone as an offset. The obsolete forms of
        // HTTP dates are not read (no wait beyond the tile's own).
        QString date = QString::fromLatin1(text);
        if (date.endsWith(QLatin1String(" GMT")))
            date = date.chopped(4) + QLatin1String(" +0000");
        const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
        if (!at.isValid() || !now.isValid())
            return 0;
        milliseconds = now.msecsTo(at);
    }
    return std::clamp<qint64>(milliseconds, 0, LongestRetryAfterMs);
}

void XyzTileProvider::cancelDownloads()
{
    const QMutexLocker locker(&m_state->mutex);
    m_state->cancelGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_state->inFlightTiles.clear();
    recordNetworkQueueDepth(m_state);
}

QImage XyzTileProvider::readTile(int z, int x, int y) const
{
    const QImage cached = readCachedTile(z, x, y);
    if (!cached.isNull() || !isTileAddress(z, x, y))
        return cached;
    QString key;
    bool geographicRows = false;
    {
        const QMutexLocker locker(&m_state->mutex);
        if (m_state->urlTemplate.isEmpty())
            return {};
        key = cacheKey(m_state->urlTemplate, m_state->tileSize, z, x, y);
        geographicRows = templateHasGeographicRows(m_state->urlTemplate);
        ++m_state->counters.downloadsStarted;
    }
    qint64 downloadMs = 0;
    const FetchedTile fetched = fetchTileBody(tileUrl(z, x, y), &downloadMs, {});
    const QByteArray bytes = fetched.body.view();
    qint64 decodeMs = 0;
    const QImage image = bytes.isEmpty() ? QImage() : decodeTimed(bytes, geographicRows, z, y, &decodeMs);
    if (!image.isNull() && localCacheEnabled())
        saveTileToDisk(tileCachePath(z, x, y), bytes);
    const QMutexLocker locker(&m_state->mutex);
    m_state->counters.downloadMs += downloadMs;
    m_state->counters.decodeMs += decodeMs;
    if (image.isNull()) {
        ++m_state->counters.downloadsFailed;
        return {};
    }
    ++m_state->counters.downloadsSucceeded;
    m_state->counters.downloadBytes += static_cast<quint64>(bytes.size());
    m_state->memoryTiles.insert(key, image);
    return image;
}

QByteArray XyzTileProvider::downloadTileBytes(
    const QString& url, qint64* elapsedMs, const std::function<bool()>& stop)
{
    return fetchTileBody(url, elapsedMs, stop).body.toByteArray();
}

void XyzTileProvider::stopDownloadsForProcessEnd()
{
    drainTileDownloads(true);
}

QThreadPool* XyzTileProvider::tileDownloadPool()
{
    armShutdown();
    return &downloadPool();
}

QNetworkAccessManager* XyzTileProvider::tileNetworkManager()
{
    QThreadStorage<QNetworkAccessManager*>& managers = networkManagers();
    if (!managers.hasLocalData())
        managers.setLocalData(new QNetworkAccessManager);
    return managers.localData();
}

} // namespace Quillmere::Formats::Raster::Xyz
