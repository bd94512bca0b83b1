#pragma once

#include "core/layers/commands/GisEditCommand.h"
#include "core/shapes/GisShape.h"
#include "formats/QuillmereFormatsExport.h"

namespace Quillmere::Formats::Common::Gdal::Commands {

// Sets the pending attribute edit of one dataset feature of a GDAL vector
// layer: the values to write for it, the fields not named keeping the file's.
// Each redo saves the edit the feature had before, and undo puts exactly that
// back (or none).
class QUILLMERE_FORMATS_EXPORT GisUpdateProviderFeatureAttributesCommand
    : public Core::Layers::Commands::GisEditCommand
{
public:
    GisUpdateProviderFeatureAttributesCommand(int featureId, Core::Shapes::GisAttributes attributes);
    ~GisUpdateProviderFeatureAttributesCommand() override;

    // "Update provider feature attributes".
    QString text() const override;
    // False on a layer that is not a GisLayerGdalVector, or when the layer
    // refuses the edit (applyProviderFeatureAttributesEdit).
    bool redo(Core::Layers::GisLayerVector& layer) override;
    bool undo(Core::Layers::GisLayerVector& layer) override;

    int featureId() const { return m_featureId; }
    const Core::Shapes::GisAttributes& attributes() const { return m_attributes; }

private:
    int m_featureId;
    Core::Shapes::GisAttributes m_attributes;
    bool m_hadPreviousEdit = false;
    Core::Shapes::GisAttributes m_previousAttributes;
};

} // namespace Quillmere::Formats::Common::Gdal::Commands
