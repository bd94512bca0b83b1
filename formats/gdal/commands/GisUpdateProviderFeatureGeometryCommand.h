#pragma once

#include "core/layers/commands/GisEditCommand.h"
#include "core/shapes/GisShape.h"
#include "formats/QuillmereFormatsExport.h"

#include <memory>

namespace Quillmere::Formats::Common::Gdal::Commands {

// Gives one dataset feature of a GDAL vector layer a replacement geometry.
// The command keeps its own shape and hands the layer a fresh copy on every
// redo, so nothing the layer does to its copy reaches the command. Each redo
// saves the geometry edit the feature had before, and undo puts exactly that
// back (or none).
class QUILLMERE_FORMATS_EXPORT GisUpdateProviderFeatureGeometryCommand
    : public Core::Layers::Commands::GisEditCommand
{
public:
    GisUpdateProviderFeatureGeometryCommand(int featureId, std::unique_ptr<Core::Shapes::GisShape> newGeometry);
    ~GisUpdateProviderFeatureGeometryCommand() override;

    // "Update provider feature geometry".
    QString text() const override;
    // False without a geometry, on a layer that is not a GisLayerGdalVector,
    // or when the layer refuses (applyProviderFeatureGeometryEdit).
    bool redo(Core::Layers::GisLayerVector& layer) override;
    bool undo(Core::Layers::GisLayerVector& layer) override;

    int featureId() const { return m_featureId; }
    const Core::Shapes::GisShape* newGeometry() const { return m_newGeometry.get(); }

private:
    int m_featureId;
    std::unique_ptr<Core::Shapes::GisShape> m_newGeometry;
    bool m_hadPreviousEdit = false;
    // Shared with the table entry it was taken from.
    std::shared_ptr<const Core::Shapes::GisShape> m_previousGeometry;
};

} // namespace Quillmere::Formats::Common::Gdal::Commands
