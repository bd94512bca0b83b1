#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/commands/GisEditCommand.h"
#include "core/shapes/GisShape.h"

namespace Quillmere::Core::Layers::Commands {

// Replaces the whole attribute hash of a shape (no merge). The hash the shape
// had before the first successful redo is kept for undo.
class QUILLMERE_CORE_EXPORT GisUpdateShapeAttributesCommand : public GisEditCommand
{
public:
    GisUpdateShapeAttributesCommand(int shapeId, Shapes::GisAttributes newAttributes);
    ~GisUpdateShapeAttributesCommand() override;

    // "Update shape attributes".
    QString text() const override;
    // False when there is no shape with the id.
    bool redo(GisLayerVector& layer) override;
    // False before a successful redo or when the id is gone.
    bool undo(GisLayerVector& layer) override;

    int shapeId() const { return m_shapeId; }
    const Shapes::GisAttributes& newAttributes() const { return m_newAttributes; }
    // Meaningful only when oldAttributesCaptured() is true.
    const Shapes::GisAttributes& oldAttributes() const { return m_oldAttributes; }
    bool oldAttributesCaptured() const { return m_oldAttributesCaptured; }

private:
    int m_shapeId;
    Shapes::GisAttributes m_newAttributes;
    Shapes::GisAttributes m_oldAttributes;
    bool m_oldAttributesCaptured = false;
};

} // namespace Quillmere::Core::Layers::Commands
