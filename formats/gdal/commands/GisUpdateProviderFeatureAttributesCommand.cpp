/*
 * Swaps a feature's pending attribute edit for a new one and can put the former back. The new
 * values are moved in at construction, redo passes them to the layer and collects the previous
 * state, and undo returns that state.
 */
#include "formats/gdal/commands/GisUpdateProviderFeatureAttributesCommand.h"

#include "formats/gdal/GisLayerGdalVector.h"

#include <utility>

namespace Quillmere::Formats::Common::Gdal::Commands {

GisUpdateProviderFeatureAttributesCommand::GisUpdateProviderFeatureAttributesCommand(
    int featureId, Core::Shapes::GisAttributes attributes)
    : m_featureId(featureId)
    , m_attributes(std::move(attributes))
{
}

GisUpdateProviderFeatureAttributesCommand::~GisUpdateProviderFeatureAttributesCommand() = default;

QString GisUpdateProviderFeatureAttributesCommand::text() const
{
    return QStringLiteral("Update provider feature attributes");
}

bool GisUpdateProviderFeatureAttributesCommand::redo(Core::Layers::GisLayerVector& layer)
{
    auto* gdalLayer = dynamic_cast<GisLayerGdalVector*>(&layer);
    return gdalLayer
        && gdalLayer->applyProviderFeatureAttributesEdit(
            m_featureId, m_attributes, &m_hadPreviousEdit, &m_previousAttributes);
}

bool GisUpdateProviderFeatureAttributesCommand::undo(Core::Layers::GisLayerVector& layer)
{
    auto* gdalLayer = dynamic_cast<GisLayerGdalVector*>(&layer);
    // The flag goes along because an empty attribute set alone could not tell an earlier edit
    // without values from no edit.
    return gdalLayer
        && gdalLayer->restoreProviderFeatureAttributesEdit(m_featureId, m_hadPreviousEdit, m_previousAttributes);
}

} // namespace Quillmere::Formats::Common::Gdal::Commands
