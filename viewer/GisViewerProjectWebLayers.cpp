// The web-service layers of a project file (XYZ, WMS, WMTS, WFS), built
// unopened from their layer element's attributes. Opening them, their display
// settings, style and renderer are the business of the project reader.

#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerWMS.h"
#include "formats/web/GisLayerWMTS.h"
#include "formats/web/GisLayerXYZ.h"
#include "viewer/GisViewer.h"

#include <QDir>
#include <QXmlStreamAttributes>

#include <stdexcept>

namespace Quillmere::Viewer {

using Formats::Raster::Wfs::GisLayerWFS;
using Formats::Raster::Wms::GisLayerWMS;
using Formats::Raster::Wmts::GisLayerWMTS;
using Formats::Raster::Xyz::GisLayerXYZ;

namespace {

QString text(const QXmlStreamAttributes& attributes, const char* name, const QString& fallback = {})
{
    return GisViewer::parseStringAttribute(attributes, QLatin1String(name), fallback);
}

int number(const QXmlStreamAttributes& attributes, const char* name, int fallback)
{
    return GisViewer::parseIntAttribute(attributes, QLatin1String(name), fallback);
}

QString nativePath(const QXmlStreamAttributes& attributes, const char* name)
{
    return QDir::fromNativeSeparators(text(attributes, name));
}

// The stored template, else the stored path in this system's form.
QString storedTemplate(const QXmlStreamAttributes& attributes)
{
    const QString urlTemplate = text(attributes, "urlTemplate");
    return urlTemplate.isEmpty() ? nativePath(attributes, "path") : urlTemplate;
}

// The cache switch as stored (the layer's own value when absent) and the cache
// folder, which a project may only name inside its own folder: anything else
// keeps the layer's default cache, so that a project from elsewhere cannot
// have tiles written where it likes.
void configureProjectCache(GisLayerXYZ& layer, const QXmlStreamAttributes& attributes,
    const QString& projectPath, const QString& relativeDirectory)
{
    layer.setLocalCacheEnabled(GisViewer::parseBoolAttribute(
        attributes, QStringLiteral("localCacheEnabled"), layer.localCacheEnabled()));
    const QString directory = GisViewer::resolveProjectDirectoryPath(
        projectPath, nativePath(attributes, "cacheDirectory"), relativeDirectory);
    if (!directory.isEmpty())
        layer.setCacheDirectory(directory);
}

} // namespace

std::unique_ptr<GisLayerXYZ> GisViewer::createProjectXyzLayer(
    const QXmlStreamAttributes& attributes, const QString& projectPath)
{
    const QString urlTemplate = storedTemplate(attributes);
    if (urlTemplate.isEmpty())
        throw std::runtime_error("XYZ project layer has no URL template.");
    auto layer = std::make_unique<GisLayerXYZ>(text(attributes, "name", QStringLiteral("XYZ Layer")),
        urlTemplate, number(attributes, "minZoom", 0), number(attributes, "maxZoom", 19),
        number(attributes, "tileSize", 256), text(attributes, "attribution"));
    configureProjectCache(*layer, attributes, projectPath, nativePath(attributes, "relativeCacheDirectory"));
    return layer;
}

std::unique_ptr<GisLayerXYZ> GisViewer::createProjectWmsLayer(
    const QXmlStreamAttributes& attributes, const QString& projectPath)
{
    auto layer = std::make_unique<GisLayerWMS>(text(attributes, "name", QStringLiteral("WMS Layer")),
        text(attributes, "serviceUrl"), text(attributes, "layers"), text(attributes, "styles"),
        text(attributes, "version", QStringLiteral("1.3.0")),
        text(attributes, "crs", QStringLiteral("EPSG:3857")),
        text(attributes, "format", QStringLiteral("image/png")),
        parseBoolAttribute(attributes, QStringLiteral("transparent"), true), number(attributes, "minZoom", 0),
        number(attributes, "maxZoom", 19), number(attributes, "tileSize", 256),
        text(attributes, "attribution"));
    configureProjectCache(*layer, attributes, projectPath, QString());
    return layer;
}

std::unique_ptr<GisLayerXYZ> GisViewer::createProjectWmtsLayer(
    const QXmlStreamAttributes& attributes, const QString& projectPath)
{
    QString urlTemplate = storedTemplate(attributes);
    if (urlTemplate.isEmpty()) {
        urlTemplate = GisLayerWMTS::buildKvpUrlTemplate(text(attributes, "serviceUrl"),
            text(attributes, "layer"), text(attributes, "style", QStringLiteral("default")),
            text(attributes, "format", QStringLiteral("image/png")),
            text(attributes, "tileMatrixSet", QStringLiteral("WebMercatorQuad")));
    }
    auto layer = std::make_unique<GisLayerWMTS>(text(attributes, "name", QStringLiteral("WMTS Layer")),
        urlTemplate, number(attributes, "minZoom", 0), number(attributes, "maxZoom", 19),
        number(attributes, "tileSize", 256), text(attributes, "attribution"));
    configureProjectCache(*layer, attributes, projectPath, QString());
    return layer;
}

std::unique_ptr<GisLayerWFS> GisViewer::createProjectWfsLayer(const QXmlStreamAttributes& attributes)
{
    // The layer reads its coordinate system from srsName as a definition
    // only, never from a file or URL the text names.
    return std::make_unique<GisLayerWFS>(text(attributes, "name", QStringLiteral("WFS Layer")),
        text(attributes, "serviceUrl"), text(attributes, "typeName"),
        text(attributes, "version", QStringLiteral("1.1.0")),
        text(attributes, "srsName", QStringLiteral("EPSG:4326")),
        text(attributes, "outputFormat", QStringLiteral("application/json")),
        number(attributes, "maxFeatures", 0));
}

} // namespace Quillmere::Viewer
