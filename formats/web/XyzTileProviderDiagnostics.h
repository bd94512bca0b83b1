#pragma once

#include <QtGlobal>

namespace Quillmere::Formats::Raster::Xyz {

// Counters of one tile provider, as XyzTileProvider::diagnosticsSnapshot
// copies them. The counters only grow; nothing resets them. Times are in
// milliseconds.
struct XyzTileProviderDiagnostics
{
    quint64 memoryHits = 0;
    quint64 memoryMisses = 0;
    quint64 diskHits = 0;
    quint64 diskMisses = 0;
    quint64 downloadsStarted = 0;
    quint64 downloadsSucceeded = 0;
    // A download that gave no bytes or bytes that did not decode.
    quint64 downloadsFailed = 0;
    // Bytes of successful downloads only.
    quint64 downloadBytes = 0;
    // Every download, successful or not.
    qint64 downloadMs = 0;
    // Opening and reading cache files, hits and misses.
    qint64 diskReadMs = 0;
    // Decoding bytes into images, from disk and from downloads.
    qint64 decodeMs = 0;
    // Tiles in flight: live in a snapshot, as last recorded in the provider.
    int networkQueueDepth = 0;
    int maxNetworkQueueDepth = 0;
};

} // namespace Quillmere::Formats::Raster::Xyz
