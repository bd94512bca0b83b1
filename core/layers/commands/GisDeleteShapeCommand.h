#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/commands/GisEditCommand.h"

#include <memory>

namespace Quillmere::Core::Shapes {
class GisShape;
}

namespace Quillmere::Core::Layers::Commands {

// Deletes one shape by id. The command owns the shape while it is out of the
// layer, so undo can put it back in its row.
class QUILLMERE_CORE_EXPORT GisDeleteShapeCommand : public GisEditCommand
{
public:
    explicit GisDeleteShapeCommand(int shapeId);
    ~GisDeleteShapeCommand() override;

    // "Delete shape".
    QString text() const override;
    // Takes the shape out of the layer; false when there is no such id.
    bool redo(GisLayerVector& layer) override;
    // Puts the shape back in its row; false when no shape is held or the layer
    // cannot take it at that row, and the command then keeps the shape.
    bool undo(GisLayerVector& layer) override;

    // The shape while it is out of the layer, else null.
    const Shapes::GisShape* removedShape() const { return m_removedShape.get(); }
    // The row the shape was taken from; -1 before the first redo.
    int row() const { return m_row; }
    int shapeId() const { return m_shapeId; }

private:
    std::unique_ptr<Shapes::GisShape> m_removedShape;
    int m_row = -1;
    int m_shapeId;
};

} // namespace Quillmere::Core::Layers::Commands
