/*
 * Swaps the attribute hash of a shape, found by id, between the new hash given at construction and
 * the old one that redo reads from the layer.
 */
#include "core/layers/commands/GisUpdateShapeAttributesCommand.h"

#include "core/layers/GisLayerVector.h"

#include <utility>

namespace Quillmere::Core::Layers::Commands {

GisUpdateShapeAttributesCommand::GisUpdateShapeAttributesCommand(
    int shapeId, Shapes::GisAttributes newAttributes)
    : m_shapeId(shapeId)
    , m_newAttributes(std::move(newAttributes))
{
}

GisUpdateShapeAttributesCommand::~GisUpdateShapeAttributesCommand() = default;

QString GisUpdateShapeAttributesCommand::text() const
{
    return QStringLiteral("Update shape attributes");
}

bool GisUpdateShapeAttributesCommand::redo(GisLayerVector& layer)
{
    const Shapes::GisShape* shape = layer.getShape(m_shapeId);
    if (!shape)
        return false;
    // Copied before the write below, which replaces these attributes in the layer. Later redos
    // keep the first capture, so undo goes back to the same hash each time.
    if (!m_oldAttributesCaptured) {
        m_oldAttributes = shape->attributes();
        m_oldAttributesCaptured = true;
    }
    return layer.setShapeAttributesById(m_shapeId, m_newAttributes);
}

bool GisUpdateShapeAttributesCommand::undo(GisLayerVector& layer)
{
    if (!m_oldAttributesCaptured)
        return false;
    return layer.setShapeAttributesById(m_shapeId, m_oldAttributes);
}

} // namespace Quillmere::Core::Layers::Commands
