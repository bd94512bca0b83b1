#include "viewer/GisViewer.h"

#include "formats/web/GisLayerWFS.h"
#include "formats/web/GisLayerXYZ.h"

#include <QXmlStreamAttributes>

#include <stdexcept>

namespace Quillmere::Viewer {

// Placeholders until the web-service layers of projects land: no web layer
// of a project can be built yet.

std::unique_ptr<Formats::Raster::Xyz::GisLayerXYZ> GisViewer::createProjectXyzLayer(
    const QXmlStreamAttributes& /*attributes*/, const QString& /*projectPath*/)
{
    throw std::runtime_error("Web-service project layers cannot be read yet.");
}

std::unique_ptr<Formats::Raster::Xyz::GisLayerXYZ> GisViewer::createProjectWmsLayer(
    const QXmlStreamAttributes& /*attributes*/)
{
    throw std::runtime_error("Web-service project layers cannot be read yet.");
}

std::unique_ptr<Formats::Raster::Xyz::GisLayerXYZ> GisViewer::createProjectWmtsLayer(
    const QXmlStreamAttributes& /*attributes*/)
{
    throw std::runtime_error("Web-service project layers cannot be read yet.");
}

std::unique_ptr<Formats::Raster::Wfs::GisLayerWFS> GisViewer::createProjectWfsLayer(
    const QXmlStreamAttributes& /*attributes*/)
{
    throw std::runtime_error("Web-service project layers cannot be read yet.");
}

} // namespace Quillmere::Viewer
