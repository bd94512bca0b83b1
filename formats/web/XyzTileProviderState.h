#pragma once

#include "formats/web/XyzTileMemoryCache.h"
#include "formats/web/XyzTileProviderDiagnostics.h"

#include <QBasicMutex>
#include <QHash>
#include <QString>

#include <atomic>

namespace Quillmere::Formats::Raster::Xyz {

// Everything mutable of one tile provider, shared by the provider and by each
// of its queued tile tasks, so that a layer may be destroyed while its tiles
// are still downloading.
//
// One non-recursive mutex guards every field. It is held only for short steps
// and never while a member of the provider that locks it again runs (tileUrl,
// tileCachePath, cacheDirectory), nor during file, network or decode work.
struct XyzTileProviderState
{
    QString urlTemplate;
    QString attribution;
    // Stored cleaned (QDir::cleanPath); empty selects the default folder.
    QString configuredCacheDirectory;
    // The layer's name, used for the default folder.
    QString defaultCacheFolderName;
    int tileSize = 256;
    bool localCacheEnabled = false;
    // Cache key to decoded tile.
    XyzTileMemoryCache memoryTiles;
    // Cache key to the epoch of the newest queued request for that tile.
    QHash<QString, quint64> inFlightTiles;
    // A tile whose last download failed, as the provider remembers it so
    // that the renders of a map do not ask its server again and again.
    struct FailedTile
    {
        // Failures in a row; each doubles the wait before the next request.
        int failures = 0;
        // Not asked for again before this time (milliseconds of the failure
        // clock): the grown wait, or the server's Retry-After when that is
        // later.
        qint64 retryAtMs = 0;
    };
    // Cache key to the failure of that tile; removed by its next success.
    QHash<QString, FailedTile> failedTiles;
    // Added to the monotonic clock the failures are timed on; moved on only
    // by tests, which cannot wait minutes of wall time.
    qint64 clockOffsetMs = 0;
    // The wait after a first failure when above 0, else
    // XyzTileProvider::FirstRetryWaitMs; set only by tests, which watch a
    // map ask again without waiting seconds for it.
    qint64 firstRetryWaitMs = 0;
    quint64 requestEpoch = 0;
    // Moved on by cancelDownloads: a task of an older generation is dropped
    // before any work, and a running one aborts its reply. Written under the
    // mutex; a running download reads it without.
    std::atomic<quint64> cancelGeneration { 0 };
    // The counters; its queue-depth fields hold the recorded values.
    XyzTileProviderDiagnostics counters;
    QBasicMutex mutex;
};

} // namespace Quillmere::Formats::Raster::Xyz
