/*
 * Keeps drawn tiles for reuse and builds text that tells one drawing state from another. The tile
 * key flattens a render context and a rectangle into a string, and the layer signature does the
 * same for the viewer's layers and shapes. Lookup and store compare keys by exact text and share
 * one list, a use counter and a running pixel total, all under one mutex. Storing evicts the least
 * recently used tiles once the entry or pixel limit is passed. The clearing methods empty the
 * tile, layer and screen geometry caches, each under that cache's own mutex.
 */
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/layers/GisLayer.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisShape.h"
#include "viewer/GisViewer.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace Quillmere::Viewer {

namespace {

QString g17(double value)
{
    // Seventeen significant digits identify a double exactly, so even a last-bit change in an
    // extent or scale gives different text.
    return QString::number(value, 'g', 17);
}

// Single-precision fields print as the double they widen to.
QString g10(double value)
{
    // Nine significant digits already tell any two floats apart, so ten lose nothing for them:
    // 0.1f prints as 0.1000000015. Doubles that need full precision belong in g17.
    return QString::number(value, 'g', 10);
}

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Identifies an object by where it lives, not by what it holds, so the text has meaning only
// within the running process.
QString address(const void* object)
{
    return QString::number(static_cast<quint64>(reinterpret_cast<std::uintptr_t>(object)));
}

long long tilePixelCount(const QImage& image)
{
    // The cast comes before the multiplication so that large images don't overflow int. A side of
    // zero counts as one, so a 256 by 0 image counts as 256 pixels.
    return static_cast<long long>(std::max(1, image.width())) * std::max(1, image.height());
}

QString styleText(const Core::Layers::GisLayer& layer)
{
    const Core::Layers::GisLayerStyle& style = layer.style();
    // Values are told apart by position alone. A style property left out of this list can change
    // without changing the text.
    const QStringList values {
        g17(layer.minVisibleScale()),
        g17(layer.maxVisibleScale()),
        style.fillColor(),
        QString::number(style.fillOpacity()),
        style.lineColor(),
        g10(style.lineWidth()),
        style.pointColor(),
        g10(style.pointSize()),
        style.selectedLineColor(),
        g10(style.selectedLineWidth()),
        flag(style.showLabels()),
        style.labelField(),
        style.labelColor(),
        g10(style.labelFontSize()),
        flag(style.labelHaloEnabled()),
        style.labelHaloColor(),
        g10(style.labelHaloWidth()),
        style.labelFontFamily(),
        flag(style.labelBold()),
        flag(style.labelItalic()),
        g17(style.labelMinVisibleScale()),
        g17(style.labelMaxVisibleScale()),
        flag(style.labelAllowOverlap()),
        QString::number(style.labelPriority()),
        style.labelPriorityField(),
        QString::number(static_cast<int>(style.labelPlacementMode())),
        g10(style.labelOffsetX()),
        g10(style.labelOffsetY()),
        g10(style.labelRotationDegrees()),
        g17(style.labelRepeatDistance()),
    };
    return values.join(QLatin1Char(','));
}

} // namespace

// Reads the view state from ctx, not from the live viewer. Generation and preview stay out of the
// key, so a tile can serve a later render.
QString GisViewer::renderTileCacheKey(const RenderContext& ctx, const QRect& rect) const
{
    // Tiles are drawn at one device pixel per widget pixel.
    constexpr double devicePixelRatio = 1.0;
    const QString crs = ctx.crs
        ? QStringLiteral("%1:%2").arg(QString::number(ctx.crs->epsgCode()), ctx.crs->name())
        : QStringLiteral("none");
    // Each arg call fills its markers in one pass: the first takes %1 to %9, the second %10 to
    // %16. The free text, crs and the layer signature, goes in last, so a percent sign inside it
    // is never read as a marker.
    return QStringLiteral("rect=%1,%2,%3,%4;size=%5,%6;extent=%7,%8,%9,%10;scale=%11;dpr=%12;backend=%13;"
                          "hardware=%14;crs=%15;layers=%16")
        .arg(QString::number(rect.left()), QString::number(rect.top()), QString::number(rect.width()),
            QString::number(rect.height()), QString::number(ctx.size.width()), QString::number(ctx.size.height()),
            g17(ctx.extent.xMin()), g17(ctx.extent.yMin()), g17(ctx.extent.xMax()))
        .arg(g17(ctx.extent.yMax()), g17(ctx.scale), g10(devicePixelRatio),
            renderBackendPreferenceText(ctx.backendPreference), flag(ctx.useHardware), crs, ctx.layerCacheSignature);
}

bool GisViewer::tryGetCachedRenderTile(
    const QString& key, int generation, bool preview, Rendering::RenderTile& tile)
{
    // The stored tile's own generation and preview flag say when it was
    // drawn; a hit is handed out as a tile of the caller's render.
    std::lock_guard lock(renderTileCacheMutex);
    for (Rendering::RenderTileCacheEntry& entry : renderTileCache) {
        if (entry.key != key)
            continue;
        // A hit takes the highest stamp, which moves the entry to the back of the eviction order.
        // On a miss, tile is left untouched.
        entry.lastUse = ++renderTileCacheUseCounter;
        tile.rect = entry.tile.rect;
        tile.image = entry.tile.image;
        tile.extent = entry.tile.extent;
        tile.generation = generation;
        tile.preview = preview;
        return true;
    }
    return false;
}

void GisViewer::storeCachedRenderTile(const QString& key, const Rendering::RenderTile& tile)
{
    if (key.isEmpty() || tile.image.isNull())
        return;
    const long long pixels = tilePixelCount(tile.image);
    // A tile over the per-tile limit is turned away before the lock is taken, leaving the cache as
    // it was.
    if (pixels > renderTileCacheMaxTilePixels)
        return;

    std::lock_guard lock(renderTileCacheMutex);
    auto existing = std::find_if(renderTileCache.begin(), renderTileCache.end(),
        [&key](const Rendering::RenderTileCacheEntry& entry) { return entry.key == key; });
    if (existing != renderTileCache.end()) {
        // A re-store keeps the entry's place in the list.
        renderTileCachePixels -= tilePixelCount(existing->tile.image);
        // The old image's pixels must be subtracted before this assignment replaces it. The new
        // count is added once, after both branches.
        existing->tile = tile;
        existing->lastUse = ++renderTileCacheUseCounter;
    } else {
        Rendering::RenderTileCacheEntry entry;
        entry.key = key;
        entry.tile = tile;
        entry.lastUse = ++renderTileCacheUseCounter;
        renderTileCache.append(std::move(entry));
    }
    renderTileCachePixels += pixels;

    // The tile just stored has the highest stamp, so it is the last to go. With a limit of three
    // entries and stamps 5, 2, 9 and 10, the entry stamped 2 is dropped.
    while (renderTileCache.size() > renderTileCacheMaxEntries || renderTileCachePixels > renderTileCacheMaxPixels) {
        // min_element keeps the first of equal stamps.
        auto oldest = std::min_element(renderTileCache.begin(), renderTileCache.end(),
            [](const Rendering::RenderTileCacheEntry& a, const Rendering::RenderTileCacheEntry& b) {
                return a.lastUse < b.lastUse;
            });
        // The size has to be read before erase, which destroys the entry and invalidates the
        // iterator.
        renderTileCachePixels -= tilePixelCount(oldest->tile.image);
        renderTileCache.erase(oldest);
    }
    renderTileCachePixels = std::max(0LL, renderTileCachePixels);
}

void GisViewer::clearRenderTileCache()
{
    std::lock_guard lock(renderTileCacheMutex);
    renderTileCache.clear();
    // Stamps can restart from zero because no entry is left holding an older one.
    renderTileCacheUseCounter = 0;
    renderTileCachePixels = 0;
}

void GisViewer::clearLayerRenderCache()
{
    std::lock_guard lock(layerRenderCacheMutex);
    layerRenderCache.clear();
    layerRenderCacheUseCounter = 0;
}

void GisViewer::clearScreenGeometryCache()
{
    std::lock_guard lock(screenGeometryCacheMutex);
    screenGeometryCache.clear();
    // Clearing a QCache drops its entries but not its cost limit, so every call also sets the
    // limit to this value.
    screenGeometryCache.setMaxCost(1200000);
}

QString GisViewer::renderLayerCacheSignature() const
{
    QStringList items;
    // Read once, so that all layers are tested against the same scale.
    const double viewScale = scale();
    for (qsizetype i = 0; i < layers.size(); ++i) {
        const Core::Layers::GisLayer* layer = layers.at(i).layer;
        if (layer == nullptr) {
            // A null layer still gets an item, and the index in each item makes a change of order
            // change the signature.
            items << QStringLiteral("layer:%1:null").arg(i);
            continue;
        }
        // Hidden layers are listed in full too, so editing one also changes the signature.
        items << QStringLiteral("layer:%1:%2:%3:%4:%5:%6:%7:%8")
                     .arg(QString::number(i), address(layer), flag(layer->visible()),
                         flag(layer->isVisibleAtScale(viewScale)), layerDisplayName(*layer), layerPath(*layer),
                         QString::number(layer->contentRevision()), styleText(*layer));
    }
    for (qsizetype i = 0; i < shapes.size(); ++i) {
        const ShapeEntry& entry = shapes.at(i);
        const Core::Layers::GisLayerStyle& style = entry.style;
        const QString styleValues = QStringList { style.fillColor(), QString::number(style.fillOpacity()),
            style.lineColor(), g10(style.lineWidth()), style.pointColor(), g10(style.pointSize()) }
                                        .join(QLatin1Char(','));
        items << QStringLiteral("shape:%1:%2:%3:%4")
                     .arg(QString::number(i), address(entry.shape),
                         entry.shape != nullptr ? entry.shape->extent().toString() : QStringLiteral("null"),
                         styleValues);
    }
    return items.join(QLatin1Char('|'));
}

} // namespace Quillmere::Viewer
