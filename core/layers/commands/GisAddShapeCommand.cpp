#include "core/layers/commands/GisAddShapeCommand.h"

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShape.h"

#include <utility>

namespace Quillmere::Core::Layers::Commands {

GisAddShapeCommand::GisAddShapeCommand(std::unique_ptr<Shapes::GisShape> shape)
    : m_shape(std::move(shape))
{
}

GisAddShapeCommand::~GisAddShapeCommand() = default;

QString GisAddShapeCommand::text() const
{
    return QStringLiteral("Add shape");
}

bool GisAddShapeCommand::redo(GisLayerVector& layer)
{
    if (!m_shape)
        return false;
    if (m_row < 0)
        m_row = layer.count();
    // insertShapeAt destroys a shape it rejects. The row is the only reason it
    // can reject a non-null shape, so check it first and keep the user's shape
    // when the layer has shrunk below it.
    if (m_row > layer.count())
        return false;
    if (!layer.insertShapeAt(m_row, std::move(m_shape)))
        return false;
    m_shapeId = m_row + 1;
    return true;
}

bool GisAddShapeCommand::undo(GisLayerVector& layer)
{
    int row = -1;
    m_shape = layer.takeShapeById(m_shapeId, &row);
    if (!m_shape)
        return false;
    m_row = row;
    return true;
}

} // namespace Quillmere::Core::Layers::Commands
