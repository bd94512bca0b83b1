#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <list>

namespace Quillmere::Formats::Raster::Xyz {

// Decoded tiles by cache key, bounded by the bytes of their pixels and evicted
// least recently used first. A tile server that is browsed for long would
// otherwise fill the process with every tile ever seen.
//
// The newest tile is always kept, even when it alone exceeds the limit: a tile
// that is dropped the moment it arrives would be requested again by the very
// notification that announces it, and be downloaded over and over.
//
// Not thread-safe: the provider state's mutex guards it.
class XyzTileMemoryCache
{
public:
    // 128 MiB: 512 tiles of 256 × 256 pixels at 32 bits, several screens of
    // tiles at the current zoom and its neighbours.
    static constexpr qint64 DefaultLimitBytes = qint64(128) * 1024 * 1024;

    // The tile (sharing its pixels), made the most recently used; a null image
    // when absent.
    QImage find(const QString& key);
    bool contains(const QString& key) const { return m_entries.contains(key); }
    // Stores or replaces the tile as the most recently used, then evicts the
    // least recently used others until the cache fits its limit.
    void insert(const QString& key, const QImage& image);
    void clear();

    qint64 limitBytes() const { return m_limitBytes; }
    // A negative limit counts as 0 (only the newest tile is kept).
    void setLimitBytes(qint64 bytes);
    qint64 bytes() const { return m_bytes; }
    qsizetype count() const { return m_entries.size(); }

private:
    struct Entry
    {
        QImage image;
        qint64 cost = 0;
        std::list<QString>::iterator position;
    };

    void evictToLimit();

    QHash<QString, Entry> m_entries;
    // Most recently used first.
    std::list<QString> m_order;
    qint64 m_bytes = 0;
    qint64 m_limitBytes = DefaultLimitBytes;
};

} // namespace Quillmere::Formats::Raster::Xyz
