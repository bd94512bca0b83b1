/*
 * Swaps a shape in the layer by id for a clone of one of two shapes the command holds: the new one
 * on redo, the replaced one on undo.
 */
#include "core/layers/commands/GisUpdateShapeGeometryCommand.h"

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShape.h"

#include <utility>

namespace Quillmere::Core::Layers::Commands {

GisUpdateShapeGeometryCommand::GisUpdateShapeGeometryCommand(
    int shapeId, std::unique_ptr<Shapes::GisShape> newGeometry)
    : m_shapeId(shapeId)
    , m_newGeometry(std::move(newGeometry))
{
}

GisUpdateShapeGeometryCommand::~GisUpdateShapeGeometryCommand() = default;

QString GisUpdateShapeGeometryCommand::text() const
{
    return QStringLiteral("Update shape geometry");
}

bool GisUpdateShapeGeometryCommand::redo(GisLayerVector& layer)
{
    if (!m_newGeometry)
        return false;
    // The layer takes ownership of what it is given, so it gets a clone and m_newGeometry stays
    // for the next redo.
    std::unique_ptr<Shapes::GisShape> copy = m_newGeometry->clone();
    if (!copy)
        return false;
    std::unique_ptr<Shapes::GisShape> replaced = layer.replaceShapeById(m_shapeId, std::move(copy));
    if (!replaced)
        return false;
    // After an undo the layer holds a clone of the original; the original
    // itself stays here.
    if (!m_oldGeometry)
        m_oldGeometry = std::move(replaced);
    return true;
}

bool GisUpdateShapeGeometryCommand::undo(GisLayerVector& layer)
{
    if (!m_oldGeometry)
        return false;
    std::unique_ptr<Shapes::GisShape> copy = m_oldGeometry->clone();
    if (!copy)
        return false;
    // The shape taken out is deleted at once, as redo can clone m_newGeometry again; m_oldGeometry
    // stays for another undo.
    return layer.replaceShapeById(m_shapeId, std::move(copy)) != nullptr;
}

} // namespace Quillmere::Core::Layers::Commands
