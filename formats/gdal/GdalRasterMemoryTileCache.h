#pragma once

#include "formats/gdal/GdalRasterMemoryTileCacheStats.h"

#include <QCache>
#include <QImage>
#include <QString>

namespace Quillmere::Formats::Common::Gdal {

// The images a raster provider has delivered, by window key, bounded by a
// budget counted in pixels and dropped least recently used first. Keeps the
// counters behind GdalRasterMemoryTileCacheStats.
//
// Not thread-safe: the owning provider calls it only with its mutex held.
class GdalRasterMemoryTileCache
{
public:
    GdalRasterMemoryTileCache();

    bool enabled() const { return m_enabled; }
    // Switching off counts every cached image as an eviction and empties the
    // cache; switching on starts empty. Setting the current value does nothing.
    void setEnabled(bool enabled);
    int pixelBudget() const;
    // Negative budgets count as 0. Images dropped to fit count as evictions.
    void setPixelBudget(int pixels);
    int maximumItemPixels() const { return m_maximumItemPixels; }
    // Negative limits count as 0. A new limit empties the cache, counting
    // every image as an eviction; the current one keeps it.
    void setMaximumItemPixels(int pixels);
    // Empties the cache without counting.
    void clear();

    // The image under the key, made most recently used, or a null image. With
    // the cache on, counts a hit or a miss; with it off, counts nothing.
    QImage lookup(const QString& key);
    // Whether an image is cached under the key; neither counted nor made
    // most recently used.
    bool contains(const QString& key) const { return m_images.contains(key); }
    // Stores a shallow copy of the image at the cost of its pixel count when
    // the cache is on; an image above the budget or the per-image limit is
    // counted as rejected instead.
    void store(const QString& key, const QImage& image);

    GdalRasterMemoryTileCacheStats stats() const;

private:
    QCache<QString, QImage> m_images;
    bool m_enabled = true;
    int m_maximumItemPixels = 4194304;
    qint64 m_hits = 0;
    qint64 m_misses = 0;
    qint64 m_inserts = 0;
    qint64 m_rejected = 0;
    qint64 m_evictions = 0;
};

} // namespace Quillmere::Formats::Common::Gdal
