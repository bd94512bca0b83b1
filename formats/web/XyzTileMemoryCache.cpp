#include "formats/web/XyzTileMemoryCache.h"

#include <algorithm>

namespace Quillmere::Formats::Raster::Xyz {

QImage XyzTileMemoryCache::find(const QString& key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return {};
    m_order.splice(m_order.begin(), m_order, it->position);
    return it->image;
}

void XyzTileMemoryCache::insert(const QString& key, const QImage& image)
{
    // Images share their pixels with the copies handed out, so the cost of a
    // tile is counted once, whoever else holds it.
    const qint64 cost = std::max<qint64>(1, image.sizeInBytes());
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        m_bytes -= it->cost;
        it->image = image;
        it->cost = cost;
        m_order.splice(m_order.begin(), m_order, it->position);
    } else {
        m_order.push_front(key);
        m_entries.insert(key, Entry { image, cost, m_order.begin() });
    }
    m_bytes += cost;
    evictToLimit();
}

void XyzTileMemoryCache::clear()
{
    m_entries.clear();
    m_order.clear();
    m_bytes = 0;
}

void XyzTileMemoryCache::setLimitBytes(qint64 bytes)
{
    m_limitBytes = std::max<qint64>(0, bytes);
    evictToLimit();
}

void XyzTileMemoryCache::evictToLimit()
{
    while (m_bytes > m_limitBytes && m_order.size() > 1) {
        const auto it = m_entries.find(m_order.back());
        m_bytes -= it->cost;
        m_entries.erase(it);
        m_order.pop_back();
    }
}

} // namespace Quillmere::Formats::Raster::Xyz
