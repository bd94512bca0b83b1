#include "core/layers/commands/GisDeleteShapeCommand.h"

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShape.h"

#include <utility>

namespace Quillmere::Core::Layers::Commands {

GisDeleteShapeCommand::GisDeleteShapeCommand(int shapeId)
    : m_shapeId(shapeId)
{
}

GisDeleteShapeCommand::~GisDeleteShapeCommand() = default;

QString GisDeleteShapeCommand::text() const
{
    return QStringLiteral("Delete shape");
}

bool GisDeleteShapeCommand::redo(GisLayerVector& layer)
{
    int row = -1;
    m_removedShape = layer.takeShapeById(m_shapeId, &row);
    if (!m_removedShape)
        return false;
    m_row = row;
    return true;
}

bool GisDeleteShapeCommand::undo(GisLayerVector& layer)
{
    if (!m_removedShape)
        return false;
    // insertShapeAt destroys a shape it rejects; a row outside the layer is
    // the only reason it can reject a non-null one. Check first so that the
    // deleted feature is never lost and a later undo can still restore it.
    if (m_row < 0 || m_row > layer.count())
        return false;
    if (!layer.insertShapeAt(m_row, std::move(m_removedShape)))
        return false;
    m_shapeId = m_row + 1;
    return true;
}

} // namespace Quillmere::Core::Layers::Commands
