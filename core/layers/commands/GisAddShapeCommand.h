#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/commands/GisEditCommand.h"

#include <memory>

namespace Quillmere::Core::Shapes {
class GisShape;
}

namespace Quillmere::Core::Layers::Commands {

// Adds one shape. The first redo appends it; later redos put it back in the
// same row. While the shape is out of the layer the command owns it.
class QUILLMERE_CORE_EXPORT GisAddShapeCommand : public GisEditCommand
{
public:
    explicit GisAddShapeCommand(std::unique_ptr<Shapes::GisShape> shape);
    ~GisAddShapeCommand() override;

    // "Add shape".
    QString text() const override;
    // False when no shape is held or the layer cannot take it at the row; the
    // command then keeps the shape, so a later redo can still succeed.
    bool redo(GisLayerVector& layer) override;
    // Takes the shape back out of the layer; false when its id is gone.
    bool undo(GisLayerVector& layer) override;

    // The shape while it is not in the layer, else null.
    const Shapes::GisShape* shape() const { return m_shape.get(); }
    // -1 until the first redo.
    int row() const { return m_row; }
    // The id the shape has in the layer after redo; 0 before the first one.
    int shapeId() const { return m_shapeId; }

private:
    std::unique_ptr<Shapes::GisShape> m_shape;
    int m_row = -1;
    int m_shapeId = 0;
};

} // namespace Quillmere::Core::Layers::Commands
