#pragma once

#include "core/layers/providers/GisLayerProvider.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/web/XyzTileProviderDiagnostics.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSharedPointer>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QThreadPool;

namespace Quillmere::Formats::Raster::Xyz {

struct XyzTileProviderState;

// The tile source behind every web tile layer (XYZ, WMS, WMTS): the URL
// template, a memory cache of decoded tiles, an optional disk cache of one file
// per tile, the requests in flight with their epochs, and counters.
//
// A template that sends the box in degrees ({bbox-epsg-4326…}) gets images
// linear in latitude; every decode, of a download or of a disk cache file
// (which keeps the server's bytes), moves their rows to Web Mercator rows
// (geographicTileToMercatorRows), so the memory cache and every draw hold
// tiles of the grid. Other tiles are kept exactly as decoded.
//
// Thread-safe: render workers read and request tiles while the GUI thread
// configures the layer, and tiles arrive on the process-wide download pool.
// All mutable state sits in one mutex-guarded record that queued tile tasks
// keep alive, so the provider may be destroyed while its tiles download.
// Nothing here throws.
class QUILLMERE_FORMATS_EXPORT XyzTileProvider : public Core::Layers::Providers::GisLayerProvider
{
public:
    // A download body larger than this (declared or received) is refused, so
    // that a misbehaving server cannot fill memory on eight download threads.
    // No tile of any format a tile server sends comes near it.
    static constexpr qint64 MaxTileBytes = qint64(8) * 1024 * 1024;
    // Milliseconds a download may take before it is aborted.
    static constexpr int DownloadTimeoutMs = 10000;
    // A tile whose download failed (an error status, a body that is no
    // image, a time-out) is not asked for again before this wait has
    // passed, doubled with each further failure in a row up to the longest
    // wait, nor before the server's Retry-After: a server in trouble, or one
    // that has no tiles here, would otherwise be asked for every failed tile
    // by every render of every open map. Once it has passed, the next
    // request asks again, whichever view it comes from.
    static constexpr qint64 FirstRetryWaitMs = 5000;
    static constexpr qint64 LongestRetryWaitMs = qint64(5) * 60 * 1000;
    // A server's Retry-After beyond this is read as this (a day).
    static constexpr qint64 LongestRetryAfterMs = qint64(24) * 60 * 60 * 1000;
    // Failed tiles remembered at most; beyond that the memory starts again
    // (only its waits are lost).
    static constexpr int MaxRememberedFailures = 16384;

    // What became of a request (submitTileRequest).
    enum class RequestOutcome
    {
        // A download task was queued.
        Queued,
        // Empty template or an address outside the tile scheme.
        Rejected,
        // The tile is in the memory map.
        InMemory,
        // A task of an equal or newer epoch is on its way.
        InFlight,
        // The tile failed and is held back: its wait or Retry-After has not
        // passed. Nothing will come for it.
        FailedRecently,
    };

    XyzTileProvider();
    explicit XyzTileProvider(QString urlTemplate);
    ~XyzTileProvider() override;
    // A copy would share the state (and every cache) with the original.
    XyzTileProvider(const XyzTileProvider&) = delete;
    XyzTileProvider& operator=(const XyzTileProvider&) = delete;

    int providerType() const override; // 3
    QString providerName() const override; // "xyz"
    QString source() const override; // the URL template
    bool isOpen() const override; // a template is set

    // --- URL templates ---------------------------------------------------

    // "a", "b" or "c" from a spatial hash of the tile: the same tile always
    // gets the same subdomain, neighbours spread over the three.
    static QString subdomainForTile(int z, int x, int y);
    // The Bing Maps quadkey: z digits "0" to "3", the coarsest level first;
    // empty for z ≤ 0 and for zoom levels beyond 30, which the scheme lacks.
    static QString quadKeyForTile(int z, int x, int y);
    // The template with every placeholder expanded for this tile: {z} {x} {y}
    // {s} {q} {tileSize} {width} {height} {bbox} {bbox-epsg-3857}
    // {bbox-epsg-4326} {bbox-epsg-4326-lonlat} {bbox-epsg-4326-latlon},
    // matched case-sensitively; other text in braces is kept. Nothing is
    // percent-encoded.
    QString tileUrl(int z, int x, int y) const;

    // --- Settings --------------------------------------------------------

    QString urlTemplate() const;
    // A changed template clears the memory tiles and the in-flight map; the
    // same text changes nothing.
    void setUrlTemplate(const QString& urlTemplate);
    QString attribution() const;
    void setAttribution(const QString& attribution);
    // The directory set by the host, cleaned; empty when none.
    QString configuredCacheDirectory() const;
    // Layers configured with one directory share their tiles. An empty text
    // returns to the default directory. No cache is cleared.
    void setCacheDirectory(const QString& directory);
    QString defaultCacheFolderName() const;
    void setDefaultCacheFolderName(const QString& name);
    // The configured directory, else "Cache/<name>-<template hash>" under the
    // application's directory (only the 40-digit template hash when the name
    // cleans to nothing). The hash keeps layers that share a name (unnamed
    // WMS layers) or change their template (other LAYERS, CRS) apart.
    QString cacheDirectory() const;
    bool localCacheEnabled() const;
    void setLocalCacheEnabled(bool enabled);
    int tileSize() const;
    // Values below 1 become 1; a change clears the memory tiles and the
    // in-flight map.
    void setTileSize(int size);
    // Bytes of decoded pixels the memory cache holds before it evicts the
    // least recently used tiles (XyzTileMemoryCache::DefaultLimitBytes at
    // first). The newest tile is always kept.
    qint64 memoryCacheLimitBytes() const;
    void setMemoryCacheLimitBytes(qint64 bytes);

    // --- Epochs and diagnostics -----------------------------------------

    // Starts a new generation of requests and returns its epoch: queued tasks
    // of older epochs are dropped before any work and do not notify.
    quint64 beginRequestEpoch() const;
    quint64 currentRequestEpoch() const;
    // Forgets every failed tile, so that the next request of each goes to
    // the server at once, whatever its wait (a host's refresh).
    void retryFailedTiles();
    // Stops every download asked for so far, for a layer that is no longer
    // shown: queued tasks end before any work, running ones abort their
    // replies within a few tens of milliseconds, and none notifies. The
    // in-flight map is emptied; later requests download as before. Returns
    // at once.
    void cancelDownloads();
    XyzTileProviderDiagnostics diagnosticsSnapshot() const;

    // --- Caches ----------------------------------------------------------

    // The tile's cache file, whether or not it exists or the disk cache is on.
    QString tileCachePath(int z, int x, int y) const;
    // From memory only; counts a hit or a miss for a valid address.
    QImage readMemoryTile(int z, int x, int y) const;
    // Memory, then the disk cache when it is on (a disk hit is kept in memory).
    QImage readCachedTile(int z, int x, int y) const;

    // template + "/" + size + "/" + z + "/" + x + "/" + y.
    static QString cacheKey(const QString& urlTemplate, int tileSize, int z, int x, int y);
    // SHA-1 of the template's UTF-8 bytes, 40 lower-case hexadecimal digits.
    static QString providerCacheId(const QString& urlTemplate);
    // Trimmed; < > : " / \ | ? * each become "_"; white-space runs one " ".
    static QString sanitizeCacheFolderName(QString name);
    // Records the live in-flight count as the queue depth and raises the
    // maximum. The caller holds the state's mutex.
    static void recordNetworkQueueDepth(const QSharedPointer<XyzTileProviderState>& state);
    // Reads and decodes a cache file (format detected from the content). A
    // missing, unreadable, oversized or undecodable file gives a null image.
    // Either pointer may be null.
    static QImage loadTileFromDisk(const QString& path, qint64* readMs, qint64* decodeMs);
    // Writes the bytes through a temporary file renamed over the tile, so
    // that readers and concurrent writers never see a partial tile. True when
    // the complete file is in place.
    static bool saveTileToDisk(const QString& path, const QByteArray& bytes);

    // --- Requests --------------------------------------------------------

    // Queues a download of a tile that is neither in memory, nor already in
    // flight under an equal or newer epoch (epoch 0: the current epoch), nor
    // held back after a failure (see FirstRetryWaitMs), and returns true
    // only then. onReady runs at most once, on a pool thread,
    // without locks, after the tile is in memory, and only while the epoch is
    // still current: it must be safe on a foreign thread and after the
    // requester has gone. Higher priorities run first among waiting tasks.
    bool requestTile(int z, int x, int y, std::function<void()> onReady, int priority, quint64 epoch) const;
    // requestTile, telling why nothing was queued: a caller waits for tiles
    // in flight, never for tiles held back after a failure. For a tile held
    // back, heldBackMs (when given) receives the milliseconds before it may
    // be asked for again (at least 1), so that the caller can come back
    // then; it is 0 for every other outcome.
    RequestOutcome submitTileRequest(int z, int x, int y, std::function<void()> onReady, int priority,
        quint64 epoch, qint64* heldBackMs = nullptr) const;
    // Milliseconds a reply's Retry-After asks for: delay seconds, or an
    // HTTP date less the current time `now`; 0 when absent, unreadable or
    // past; at most LongestRetryAfterMs.
    static qint64 retryAfterMs(const QByteArray& value, const QDateTime& now);
    // The tile, downloaded on the calling thread when not cached (no epochs,
    // no pool); null on failure.
    QImage readTile(int z, int x, int y) const;

    // HTTP GET on the calling thread with its own network manager and a
    // local event loop: User-Agent "Quillmere/1.0", redirects never from
    // HTTPS to HTTP, certificates checked, DownloadTimeoutMs, at most
    // MaxTileBytes. The body, or empty on any failure (each logged on
    // "xyz.tile" with secrets redacted). Needs a QCoreApplication. A stop
    // test, when given, is asked on the calling thread before the request
    // goes out and now and then while it runs; once it answers true nothing
    // is asked for, or the reply is aborted. An idle connection is closed a
    // few seconds after the thread's last download.
    static QByteArray downloadTileBytes(
        const QString& url, qint64* elapsedMs, const std::function<bool()>& stop = {});
    // The pool shared by every provider: at most 8 threads that expire after
    // 30 s idle. Running downloads are aborted and the pool drained when the
    // application object is destroyed, so that no network manager outlives it.
    static QThreadPool* tileDownloadPool();
    // For the end of the process, before static objects are destroyed:
    // aborts the running downloads and waits for every task, and refuses
    // every download asked for afterwards (it fails at once).
    static void stopDownloadsForProcessEnd();
    // The calling thread's network manager, created on its first download and
    // destroyed with the thread.
    static QNetworkAccessManager* tileNetworkManager();

private:
    friend class XyzTileProviderTestAccess;

    QString defaultCacheDirectory() const;

    QSharedPointer<XyzTileProviderState> m_state;
};

} // namespace Quillmere::Formats::Raster::Xyz
