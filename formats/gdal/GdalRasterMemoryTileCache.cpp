/*
 * Keeps rendered images in a QCache whose cost unit is the pixel, so the budget bounds image area
 * rather than image count. Lookups and stores pass through the enabled flag first, and stores also
 * through a per-item limit. Each path updates counters that stats() copies out together with the
 * current settings. Nothing here locks, so callers must not use one cache from several threads at
 * once.
 */
#include "formats/gdal/GdalRasterMemoryTileCache.h"

#include <algorithm>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// 16 Mi pixels, about 64 MiB of 32-bit image data.
constexpr int defaultPixelBudget = 16777216;

} // namespace

GdalRasterMemoryTileCache::GdalRasterMemoryTileCache()
    : m_images(defaultPixelBudget)
{
}

void GdalRasterMemoryTileCache::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Counted before clearing, while the number of dropped images is still known.
    m_evictions += m_images.count();
    m_images.clear();
}

int GdalRasterMemoryTileCache::pixelBudget() const
{
    return static_cast<int>(m_images.maxCost());
}

void GdalRasterMemoryTileCache::setPixelBudget(int pixels)
{
    const qsizetype before = m_images.count();
    // Lowering the maximum makes QCache drop least recently used images at once, so the difference
    // in count is the evictions.
    m_images.setMaxCost(std::max(0, pixels));
    m_evictions += before - m_images.count();
}

void GdalRasterMemoryTileCache::setMaximumItemPixels(int pixels)
{
    pixels = std::max(0, pixels);
    if (pixels == m_maximumItemPixels)
        return;
    m_evictions += m_images.count();
    m_maximumItemPixels = pixels;
    m_images.clear();
}

void GdalRasterMemoryTileCache::clear()
{
    m_images.clear();
}

QImage GdalRasterMemoryTileCache::lookup(const QString& key)
{
    if (!m_enabled)
        return {};
    if (!m_images.isEmpty()) {
        // object() also marks the image as recently used; the copy returned shares its pixels and
        // stays valid after eviction.
        if (const QImage* image = m_images.object(key)) {
            ++m_hits;
            return *image;
        }
    }
    ++m_misses;
    return {};
}

void GdalRasterMemoryTileCache::store(const QString& key, const QImage& image)
{
    if (!m_enabled)
        return;
    // Multiplied in 64 bits so large sides cannot overflow; a null image still costs 1.
    const qint64 cost = std::max<qint64>(1, qint64(image.width()) * image.height());
    // Tested first because QCache deletes an object costing more than its maximum instead of
    // keeping it.
    if (cost > m_images.maxCost() || cost > m_maximumItemPixels) {
        ++m_rejected;
        return;
    }
    const qsizetype before = m_images.count();
    m_images.insert(key, new QImage(image), cost);
    ++m_inserts;
    // With 10 images before and 8 after, 10 + 1 - 8 gives 3 evictions; replacing an image under
    // its own key counts as one.
    m_evictions += std::max<qint64>(0, before + 1 - m_images.count());
}

GdalRasterMemoryTileCacheStats GdalRasterMemoryTileCache::stats() const
{
    GdalRasterMemoryTileCacheStats stats;
    stats.enabled = m_enabled;
    stats.itemCount = static_cast<int>(m_images.count());
    stats.costPixels = static_cast<int>(m_images.totalCost());
    stats.pixelBudget = pixelBudget();
    stats.maxItemPixels = m_maximumItemPixels;
    stats.hits = m_hits;
    stats.misses = m_misses;
    stats.inserts = m_inserts;
    stats.rejected = m_rejected;
    stats.evictions = m_evictions;
    return stats;
}

} // namespace Quillmere::Formats::Common::Gdal
