#pragma once

#include <QtGlobal>

namespace Quillmere::Formats::Common::Gdal {

// Snapshot of a raster provider's memory tile cache. Sizes are in pixels;
// the counters run for the provider's whole life.
struct GdalRasterMemoryTileCacheStats
{
    bool enabled = true;
    int itemCount = 0;
    int costPixels = 0;
    int pixelBudget = 0;
    int maxItemPixels = 0;
    // Lookups answered from the cache.
    qint64 hits = 0;
    // Lookups, with the cache on, that found nothing.
    qint64 misses = 0;
    qint64 inserts = 0;
    // Images not stored because they exceed the budget or the per-image limit.
    qint64 rejected = 0;
    // Images dropped to make room, by lowering the budget, by switching the
    // cache off or by changing the per-image limit.
    qint64 evictions = 0;
};

} // namespace Quillmere::Formats::Common::Gdal
