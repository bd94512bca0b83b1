/*
 * Presents a tile service as a raster layer that holds zoom range and tile size itself and passes
 * template, attribution and cache settings on to the provider it owns. The constructor and setters
 * first bring their numbers into range, then recompute the raster metadata from them, so size and
 * extent follow the current settings. Drawing code gets its tiles through the provider; opening
 * and closing only change the layer's state.
 */
#include "formats/web/GisLayerXYZ.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Quillmere::Formats::Raster::Xyz {

namespace {

// Half the side of the Web Mercator square in metres.
constexpr double kHalfSide = 20037508.342789244;

int clampZoom(int zoom)
{
    return std::clamp(zoom, GisLayerXYZ::MinZoomLevel, GisLayerXYZ::MaxZoomLevel);
}

} // namespace

GisLayerXYZ::GisLayerXYZ(
    QString name, QString urlTemplate, int minZoom, int maxZoom, int tileSize, QString attribution)
    : m_provider(std::move(urlTemplate))
    , m_minZoom(clampZoom(minZoom))
    , m_maxZoom(clampZoom(maxZoom))
    , m_tileSize(std::max(1, tileSize))
{
    // Both ends are already clamped, so swapping keeps them in range: 12 and 5 become 5 to 12.
    if (m_maxZoom < m_minZoom)
        std::swap(m_minZoom, m_maxZoom);
    if (name.isEmpty())
        name = QStringLiteral("XYZ Layer");
    setName(name);
    // The folder follows the name given now; a later rename keeps it.
    m_provider.setDefaultCacheFolderName(name);
    m_provider.setAttribution(attribution);
    m_provider.setTileSize(m_tileSize);
    setCoordinateSystem(Core::CoordinateSystems::CoordinateSystemFactory::fromEpsg(3857));
    // Comes last because the raster size is derived from the final maximum zoom and tile size.
    updateRasterMetadata();
}

// Tiles of a layer that is gone are of no use to anyone: its downloads stop
// (the provider's state lives on in the tasks until they have ended).
GisLayerXYZ::~GisLayerXYZ()
{
    m_provider.cancelDownloads();
}

void GisLayerXYZ::open()
{
    updateRasterMetadata();
    setIsOpen(true);
}

void GisLayerXYZ::close()
{
    setIsOpen(false);
}

const Core::Layers::Providers::GisLayerProvider* GisLayerXYZ::layerProvider() const
{
    return &m_provider;
}

Core::Layers::Providers::GisLayerProvider* GisLayerXYZ::layerProvider()
{
    return &m_provider;
}

const QImage& GisLayerXYZ::image() const
{
    return m_image;
}

QString GisLayerXYZ::urlTemplate() const
{
    return m_provider.urlTemplate();
}

void GisLayerXYZ::setUrlTemplate(const QString& urlTemplate)
{
    m_provider.setUrlTemplate(urlTemplate);
}

QString GisLayerXYZ::attribution() const
{
    return m_provider.attribution();
}

void GisLayerXYZ::setAttribution(const QString& attribution)
{
    m_provider.setAttribution(attribution);
}

QString GisLayerXYZ::cacheDirectory() const
{
    return m_provider.cacheDirectory();
}

QString GisLayerXYZ::configuredCacheDirectory() const
{
    return m_provider.configuredCacheDirectory();
}

void GisLayerXYZ::setCacheDirectory(const QString& directory)
{
    m_provider.setCacheDirectory(directory);
}

bool GisLayerXYZ::localCacheEnabled() const
{
    return m_provider.localCacheEnabled();
}

void GisLayerXYZ::setLocalCacheEnabled(bool enabled)
{
    m_provider.setLocalCacheEnabled(enabled);
}

void GisLayerXYZ::setMinZoom(int zoom)
{
    m_minZoom = clampZoom(zoom);
    // Unlike the constructor, this does not swap: a range of 3 to 10 given a minimum of 15 becomes
    // 15 to 15.
    m_maxZoom = std::max(m_maxZoom, m_minZoom);
    updateRasterMetadata();
}

void GisLayerXYZ::setMaxZoom(int zoom)
{
    m_maxZoom = clampZoom(zoom);
    m_minZoom = std::min(m_minZoom, m_maxZoom);
    updateRasterMetadata();
}

void GisLayerXYZ::setTileSize(int size)
{
    // The corrected value goes to both the layer and the provider, so the raster size and the
    // tiles are based on the same number.
    m_tileSize = std::max(1, size);
    m_provider.setTileSize(m_tileSize);
    updateRasterMetadata();
}

void GisLayerXYZ::updateRasterMetadata()
{
    const int size = rasterSizeFor(m_tileSize, m_maxZoom);
    setRasterSize(size, size);
    setRasterExtent(Core::Shapes::GisExtent(-kHalfSide, -kHalfSide, kHalfSide, kHalfSide));
}

int GisLayerXYZ::rasterSizeFor(int tileSize, int maxZoom)
{
    // A positive int shifted by at most 21 bits stays below 2^52, so the shift cannot overflow.
    // For example, 256 at zoom 19 gives 134217728.
    const qint64 size = qint64(std::max(1, tileSize)) << clampZoom(maxZoom);
    return static_cast<int>(std::min<qint64>(size, std::numeric_limits<int>::max()));
}

} // namespace Quillmere::Formats::Raster::Xyz
