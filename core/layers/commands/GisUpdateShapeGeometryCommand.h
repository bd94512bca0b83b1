#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/commands/GisEditCommand.h"

#include <memory>

namespace Quillmere::Core::Shapes {
class GisShape;
}

namespace Quillmere::Core::Layers::Commands {

// Replaces the whole shape object of an id, attributes included: the layer
// receives an unchanged clone of the new geometry. A caller that wants to keep
// the attributes puts them on the new shape before making the command.
class QUILLMERE_CORE_EXPORT GisUpdateShapeGeometryCommand : public GisEditCommand
{
public:
    GisUpdateShapeGeometryCommand(int shapeId, std::unique_ptr<Shapes::GisShape> newGeometry);
    ~GisUpdateShapeGeometryCommand() override;

    // "Update shape geometry".
    QString text() const override;
    // Puts a clone of the new geometry in place. The shape replaced by the
    // first successful redo is kept for undo; later ones are deleted.
    bool redo(GisLayerVector& layer) override;
    // Puts a clone of the kept shape back in place.
    bool undo(GisLayerVector& layer) override;

    int shapeId() const { return m_shapeId; }
    // The prototype the layer's copies are cloned from.
    const Shapes::GisShape* newGeometry() const { return m_newGeometry.get(); }
    // The shape the first successful redo replaced, or null.
    const Shapes::GisShape* oldGeometry() const { return m_oldGeometry.get(); }

private:
    int m_shapeId;
    std::unique_ptr<Shapes::GisShape> m_newGeometry;
    std::unique_ptr<Shapes::GisShape> m_oldGeometry;
};

} // namespace Quillmere::Core::Layers::Commands
