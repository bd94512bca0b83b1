#pragma once

#include "core/layers/GisLayerRaster.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/web/XyzTileProvider.h"

#include <QImage>
#include <QString>

namespace Quillmere::Formats::Raster::Xyz {

// A web tile service as a raster layer in Web Mercator (EPSG:3857) covering the
// whole Mercator square. The layer holds no pixels of its own: the drawing code
// reads and requests tiles through the owned provider. WMS, WMTS and the preset
// layers derive from it and only choose the URL template.
//
// The zoom range and tile size are plain values set on the thread that owns
// the layer; everything the provider holds is guarded by its own mutex, so
// render threads may use provider() while the layer is configured.
class QUILLMERE_FORMATS_EXPORT GisLayerXYZ : public Core::Layers::GisLayerRaster
{
public:
    // Zoom levels the layer accepts.
    static constexpr int MinZoomLevel = 0;
    static constexpr int MaxZoomLevel = 21;

    // Zoom levels are clamped to 0..21 and swapped when inverted; a tile size
    // below 1 becomes 1; an empty name (a name of blanks is kept) becomes
    // "XYZ Layer", which is also the provider's default cache folder name.
    // Constructed closed, with the raster metadata set.
    GisLayerXYZ(
        QString name, QString urlTemplate, int minZoom, int maxZoom, int tileSize, QString attribution);
    ~GisLayerXYZ() override;

    // Refreshes the raster metadata and marks the layer open; contacts no
    // server and cannot fail.
    void open() override;
    void close() override;
    const Core::Layers::Providers::GisLayerProvider* layerProvider() const override;
    Core::Layers::Providers::GisLayerProvider* layerProvider() override;
    // Always a null image: tiles come from the provider.
    const QImage& image() const override;

    QString urlTemplate() const;
    // A changed template clears the provider's memory tiles and in-flight map.
    void setUrlTemplate(const QString& urlTemplate);
    QString attribution() const;
    void setAttribution(const QString& attribution);
    // The provider's effective disk cache directory.
    QString cacheDirectory() const;
    QString configuredCacheDirectory() const;
    void setCacheDirectory(const QString& directory);
    bool localCacheEnabled() const;
    void setLocalCacheEnabled(bool enabled);

    int minZoom() const { return m_minZoom; }
    int maxZoom() const { return m_maxZoom; }
    int tileSize() const { return m_tileSize; }
    // Clamped to 0..21; pulls the other end of the range along when it would
    // invert; refreshes the raster metadata.
    void setMinZoom(int zoom);
    void setMaxZoom(int zoom);
    // Values ≤ 0 become 1; a change clears the provider's memory tiles.
    void setTileSize(int size);

    XyzTileProvider* provider() { return &m_provider; }
    const XyzTileProvider* provider() const { return &m_provider; }

    // Raster size tileSize × 2^maxZoom on both axes and the full Mercator
    // square as extent.
    void updateRasterMetadata();

    // tileSize × 2^maxZoom, worked out in 64 bits and clamped to the largest
    // int: from 1024-pixel tiles at zoom 21 the product no longer fits 32 bits.
    static int rasterSizeFor(int tileSize, int maxZoom);

private:
    XyzTileProvider m_provider;
    QImage m_image;
    int m_minZoom = 0;
    int m_maxZoom = 0;
    int m_tileSize = 1;
};

} // namespace Quillmere::Formats::Raster::Xyz
