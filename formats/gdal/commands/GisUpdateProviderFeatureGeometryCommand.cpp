/*
 * Swaps a feature's pending geometry edit for a new one and can put the former back. Redo passes
 * the layer a clone and collects the previous edit through two pointers; undo returns that edit
 * and does not touch the new shape.
 */
#include "formats/gdal/commands/GisUpdateProviderFeatureGeometryCommand.h"

#include "formats/gdal/GisLayerGdalVector.h"

#include <utility>

namespace Quillmere::Formats::Common::Gdal::Commands {

GisUpdateProviderFeatureGeometryCommand::GisUpdateProviderFeatureGeometryCommand(
    int featureId, std::unique_ptr<Core::Shapes::GisShape> newGeometry)
    : m_featureId(featureId)
    , m_newGeometry(std::move(newGeometry))
{
}

GisUpdateProviderFeatureGeometryCommand::~GisUpdateProviderFeatureGeometryCommand() = default;

QString GisUpdateProviderFeatureGeometryCommand::text() const
{
    return QStringLiteral("Update provider feature geometry");
}

bool GisUpdateProviderFeatureGeometryCommand::redo(Core::Layers::GisLayerVector& layer)
{
    auto* gdalLayer = dynamic_cast<GisLayerGdalVector*>(&layer);
    // Both tests must precede the clone below, which dereferences the shape; the constructor
    // accepts a null one.
    if (!gdalLayer || !m_newGeometry)
        return false;
    return gdalLayer->applyProviderFeatureGeometryEdit(
        m_featureId, m_newGeometry->clone(), &m_hadPreviousEdit, &m_previousGeometry);
}

bool GisUpdateProviderFeatureGeometryCommand::undo(Core::Layers::GisLayerVector& layer)
{
    auto* gdalLayer = dynamic_cast<GisLayerGdalVector*>(&layer);
    return gdalLayer
        && gdalLayer->restoreProviderFeatureGeometryEdit(m_featureId, m_hadPreviousEdit, m_previousGeometry);
}

} // namespace Quillmere::Formats::Common::Gdal::Commands
