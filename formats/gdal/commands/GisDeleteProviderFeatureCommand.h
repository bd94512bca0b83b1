#pragma once

#include "core/layers/commands/GisEditCommand.h"
#include "core/shapes/GisShape.h"
#include "formats/QuillmereFormatsExport.h"

#include <memory>

namespace Quillmere::Formats::Common::Gdal::Commands {

// Marks one dataset feature of a GDAL vector layer as deleted. The feature's
// pending attribute and geometry edits go with it; each redo saves them, and
// undo brings the feature back with exactly those edits.
class QUILLMERE_FORMATS_EXPORT GisDeleteProviderFeatureCommand : public Core::Layers::Commands::GisEditCommand
{
public:
    explicit GisDeleteProviderFeatureCommand(int featureId);
    ~GisDeleteProviderFeatureCommand() override;

    // "Delete provider feature".
    QString text() const override;
    // False on a layer that is not a GisLayerGdalVector, or when the layer
    // refuses (applyProviderFeatureDeleteEdit: a feature deleted already).
    bool redo(Core::Layers::GisLayerVector& layer) override;
    bool undo(Core::Layers::GisLayerVector& layer) override;

    int featureId() const { return m_featureId; }

private:
    int m_featureId;
    bool m_hadAttributeEdit = false;
    Core::Shapes::GisAttributes m_previousAttributes;
    bool m_hadGeometryEdit = false;
    // Shared with the table entry it was taken from.
    std::shared_ptr<const Core::Shapes::GisShape> m_previousGeometry;
};

} // namespace Quillmere::Formats::Common::Gdal::Commands
