/*
 * Deletes one dataset feature in a way that can be undone. Redo has the GDAL layer do the deletion
 * and fill four members through pointers; undo hands the same members back, so it relies on an
 * earlier successful redo on that layer.
 */
#include "formats/gdal/commands/GisDeleteProviderFeatureCommand.h"

#include "formats/gdal/GisLayerGdalVector.h"

namespace Quillmere::Formats::Common::Gdal::Commands {

GisDeleteProviderFeatureCommand::GisDeleteProviderFeatureCommand(int featureId)
    : m_featureId(featureId)
{
}

GisDeleteProviderFeatureCommand::~GisDeleteProviderFeatureCommand() = default;

QString GisDeleteProviderFeatureCommand::text() const
{
    return QStringLiteral("Delete provider feature");
}

bool GisDeleteProviderFeatureCommand::redo(Core::Layers::GisLayerVector& layer)
{
    auto* gdalLayer = dynamic_cast<GisLayerGdalVector*>(&layer);
    // The null test comes first, so with another layer type the saved members stay as they were.
    return gdalLayer
        && gdalLayer->applyProviderFeatureDeleteEdit(
            m_featureId, &m_hadAttributeEdit, &m_previousAttributes, &m_hadGeometryEdit, &m_previousGeometry);
}

bool GisDeleteProviderFeatureCommand::undo(Core::Layers::GisLayerVector& layer)
{
    auto* gdalLayer = dynamic_cast<GisLayerGdalVector*>(&layer);
    return gdalLayer
        && gdalLayer->restoreProviderFeatureDeleteEdit(
            m_featureId, m_hadAttributeEdit, m_previousAttributes, m_hadGeometryEdit, m_previousGeometry);
}

} // namespace Quillmere::Formats::Common::Gdal::Commands
