#include "viewer/GisViewer.h"

#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <stdexcept>

namespace Quillmere::Viewer {

// Placeholders until the project reader and writer land: every call fails.

bool GisViewer::saveProject(const QString& /*path*/) const
{
    return false;
}

bool GisViewer::openProject(const QString& /*path*/, const std::function<void(int, const QString&)>& /*progress*/)
{
    return false;
}

bool GisViewer::openProject(const QString& path)
{
    return openProject(path, {});
}

void GisViewer::closeProject() { }

void GisViewer::writeProjectSerializationLog(const QString& /*action*/, const QString& /*status*/,
    const QString& /*path*/, qint64 /*elapsedMs*/, int /*layerCount*/, const QString& /*error*/)
{
}

QString GisViewer::layerTypeForLayer(const GisLayer& /*layer*/, const QString& /*path*/)
{
    return {};
}

QString GisViewer::layerTypeForPath(const QString& /*path*/)
{
    return {};
}

QString GisViewer::relativeProjectPath(const QString& /*projectPath*/, const QString& /*path*/)
{
    return {};
}

QString GisViewer::resolveProjectLayerPath(
    const QString& /*projectPath*/, const QString& path, const QString& /*relativePath*/)
{
    return path;
}

QString GisViewer::resolveProjectDirectoryPath(
    const QString& /*projectPath*/, const QString& /*directory*/, const QString& /*relativeDirectory*/)
{
    return {};
}

QString GisViewer::spatialIndexTypeText(SpatialIndexType /*type*/)
{
    return QStringLiteral("RTree");
}

bool GisViewer::parseBoolAttribute(const QXmlStreamAttributes& /*attributes*/, const QString& /*name*/, bool fallback)
{
    return fallback;
}

int GisViewer::parseIntAttribute(const QXmlStreamAttributes& /*attributes*/, const QString& /*name*/, int fallback)
{
    return fallback;
}

double GisViewer::parseDoubleAttribute(
    const QXmlStreamAttributes& /*attributes*/, const QString& /*name*/, double fallback)
{
    return fallback;
}

QString GisViewer::parseStringAttribute(
    const QXmlStreamAttributes& /*attributes*/, const QString& /*name*/, const QString& fallback)
{
    return fallback;
}

GisViewer::SpatialIndexType GisViewer::parseSpatialIndexType(
    const QXmlStreamAttributes& /*attributes*/, const QString& /*name*/, SpatialIndexType fallback)
{
    return fallback;
}

GisViewer::RenderBackendPreference GisViewer::parseRenderBackendPreferenceAttribute(
    const QXmlStreamAttributes& /*attributes*/, const QString& /*name*/, RenderBackendPreference fallback)
{
    return fallback;
}

void GisViewer::writeStyleXml(QXmlStreamWriter& /*writer*/, const GisLayerStyle& /*style*/) { }

void GisViewer::readStyleElement(QXmlStreamReader& /*reader*/, GisLayerStyle& /*style*/) { }

void GisViewer::writeSymbologyXml(QXmlStreamWriter& /*writer*/, const Core::Symbology::GisSymbolRenderer& /*renderer*/)
{
}

std::unique_ptr<Core::Symbology::GisSymbolRenderer> GisViewer::readSymbologyElement(
    QXmlStreamReader& /*reader*/, const GisLayerStyle& /*base*/)
{
    return {};
}

void GisViewer::openProjectLayer(
    GisLayer& /*layer*/, const QXmlStreamAttributes& /*attributes*/, const std::function<void(int)>& /*progress*/)
{
    throw std::runtime_error("Project layers cannot be opened yet.");
}

void GisViewer::openProjectLayer(GisLayer& layer, const std::function<void(int)>& progress)
{
    openProjectLayer(layer, QXmlStreamAttributes(), progress);
}

std::unique_ptr<GisViewer::GisLayer> GisViewer::createProjectLayerForPath(const QString& /*path*/)
{
    throw std::runtime_error("Unsupported Quillmere project layer format.");
}

int GisViewer::projectProgressValue(int /*completed*/, int /*total*/, int current)
{
    return current;
}

int GisViewer::projectPhaseProgress(int start, int /*end*/, int /*completed*/, int /*total*/, int /*current*/)
{
    return start;
}

} // namespace Quillmere::Viewer
