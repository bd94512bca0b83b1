// Putting web map services on a viewer through the C interface: the
// OpenStreetMap preset, XYZ tiles, WMS and WMTS drawn as tiles, and a WFS
// feature type loaded into memory. The layers belong to the viewer, not to
// the interface's registry.

#include "core/common/Logger.h"
#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerWMS.h"
#include "formats/web/GisLayerWMTS.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LogLevel;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Formats::Raster::Wfs::GisLayerWFS;
using Quillmere::Formats::Raster::Wms::GisLayerWMS;
using Quillmere::Formats::Raster::Wmts::GisLayerWMTS;
using Quillmere::Formats::Raster::Xyz::GisLayerXYZ;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

namespace {

// A text the layer cannot do without: trimmed, and nothing when blank.
std::optional<QString> required(const wchar_t* text)
{
    QString trimmed = InteropBridge::fromWide(text).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

void configureTileLayer(GisLayerXYZ& layer, bool cacheEnabled, const wchar_t* cacheDirectory)
{
    layer.setLocalCacheEnabled(cacheEnabled);
    const QString directory = InteropBridge::fromWide(cacheDirectory).trimmed();
    if (!directory.isEmpty())
        layer.setCacheDirectory(directory);
}

// Opens the layer and hands it to the viewer: its index (0, the top, unless a
// host callback moved the list) when the viewer keeps it; else -1, and the
// layer is gone.
int openAndAdd(GisViewer& viewer, std::unique_ptr<GisLayer> layer)
{
    // A WFS download serves the thread's events while it waits, and the host
    // may destroy the viewer in one of them.
    const QPointer<GisViewer> guard(&viewer);
    layer->open();
    if (!guard)
        return -1;
    return InteropBridge::addViewerOwnedLayer(viewer, std::move(layer));
}

} // namespace

extern "C" {

int QuillmereViewer_AddOpenStreetMapLayer(QuillmereViewerHandle handle, bool localCacheEnabled)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        return viewer ? viewer->addOpenStreetMapLayer(localCacheEnabled) : -1;
    });
}

int QuillmereViewer_AddXyzLayer(QuillmereViewerHandle handle, const wchar_t* name, const wchar_t* urlTemplate,
    int minZoom, int maxZoom, int tileSize, const wchar_t* attribution, bool cacheEnabled,
    const wchar_t* cacheDirectory)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const std::optional<QString> url = required(urlTemplate);
        if (!viewer || !url)
            return -1;
        auto layer
            = std::make_unique<GisLayerXYZ>(InteropBridge::nonEmptyOr(name, QStringLiteral("XYZ Layer")),
                *url, minZoom, maxZoom, tileSize, InteropBridge::fromWide(attribution));
        configureTileLayer(*layer, cacheEnabled, cacheDirectory);
        return openAndAdd(*viewer, std::move(layer));
    });
}

int QuillmereViewer_AddWmsLayer(QuillmereViewerHandle handle, const wchar_t* name, const wchar_t* serviceUrl,
    const wchar_t* layers, const wchar_t* styles, const wchar_t* version, const wchar_t* crs,
    const wchar_t* format, bool transparent, int minZoom, int maxZoom, int tileSize,
    const wchar_t* attribution, bool cacheEnabled, const wchar_t* cacheDirectory)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const std::optional<QString> service = required(serviceUrl);
        const std::optional<QString> layerNames = required(layers);
        if (!viewer || !service || !layerNames)
            return -1;
        const QString system = InteropBridge::nonEmptyOr(crs, QStringLiteral("EPSG:3857"));
        if (!GisLayerWMS::servesCrs(system)) {
            // The host hears only -1: the reason goes to the diagnostic log.
            const QString served = GisLayerWMS::servedCrsCodes().join(QStringLiteral(", "));
            Logger::writeEvent(QStringLiteral("web.wms"), QStringLiteral("layer.add.refused"),
                LogLevel::Error, -1,
                { { QStringLiteral("crs"), system }, { QStringLiteral("served"), served },
                    { QStringLiteral("error"),
                        QStringLiteral("A WMS layer draws Web Mercator tiles and cannot request them in "
                                       "%1. It serves %2.")
                            .arg(system, served) } });
            return -1;
        }
        auto layer = std::make_unique<GisLayerWMS>(
            InteropBridge::nonEmptyOr(name, QStringLiteral("WMS Layer")), *service, *layerNames,
            InteropBridge::fromWide(styles), InteropBridge::nonEmptyOr(version, QStringLiteral("1.3.0")),
            system, InteropBridge::nonEmptyOr(format, QStringLiteral("image/png")), transparent, minZoom,
            maxZoom, tileSize, InteropBridge::fromWide(attribution));
        configureTileLayer(*layer, cacheEnabled, cacheDirectory);
        return openAndAdd(*viewer, std::move(layer));
    });
}

int QuillmereViewer_AddWmtsLayer(QuillmereViewerHandle handle, const wchar_t* name, const wchar_t* serviceUrl,
    const wchar_t* layer, const wchar_t* style, const wchar_t* format, const wchar_t* tileMatrixSet,
    const wchar_t* customUrlTemplate, int minZoom, int maxZoom, int tileSize, const wchar_t* attribution,
    bool cacheEnabled, const wchar_t* cacheDirectory)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const std::optional<QString> service = required(serviceUrl);
        const std::optional<QString> layerName = required(layer);
        if (!viewer || !service || !layerName)
            return -1;
        // The interface's own default matrix set, so that the layer is never
        // handed an empty one.
        auto tiles
            = std::make_unique<GisLayerWMTS>(InteropBridge::nonEmptyOr(name, QStringLiteral("WMTS Layer")),
                *service, *layerName, InteropBridge::nonEmptyOr(style, QStringLiteral("default")),
                InteropBridge::nonEmptyOr(format, QStringLiteral("image/png")),
                InteropBridge::nonEmptyOr(tileMatrixSet, QStringLiteral("GoogleMapsCompatible")), minZoom,
                maxZoom, tileSize, InteropBridge::fromWide(attribution));
        const QString restTemplate = InteropBridge::fromWide(customUrlTemplate).trimmed();
        if (!restTemplate.isEmpty())
            tiles->setCustomUrlTemplate(restTemplate);
        configureTileLayer(*tiles, cacheEnabled, cacheDirectory);
        return openAndAdd(*viewer, std::move(tiles));
    });
}

int QuillmereViewer_AddWfsLayer(QuillmereViewerHandle handle, const wchar_t* name, const wchar_t* serviceUrl,
    const wchar_t* typeName, const wchar_t* version, const wchar_t* srsName, const wchar_t* outputFormat,
    int maxFeatures)
{
    return InteropBridge::guarded(-1, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        const std::optional<QString> service = required(serviceUrl);
        const std::optional<QString> type = required(typeName);
        if (!viewer || !service || !type)
            return -1;
        // The layer reads its coordinate system from srsName with file and
        // network access off; open() blocks for the download.
        auto features
            = std::make_unique<GisLayerWFS>(InteropBridge::nonEmptyOr(name, QStringLiteral("WFS Layer")),
                *service, *type, InteropBridge::nonEmptyOr(version, QStringLiteral("1.1.0")),
                InteropBridge::nonEmptyOr(srsName, QStringLiteral("EPSG:4326")),
                InteropBridge::nonEmptyOr(outputFormat, QStringLiteral("application/json")), maxFeatures);
        return openAndAdd(*viewer, std::move(features));
    });
}

} // extern "C"
