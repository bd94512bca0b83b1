/*
 * Gives edit commands a virtual destructor and an empty description unless they override it.
 */
#include "core/layers/commands/GisEditCommand.h"

namespace Quillmere::Core::Layers::Commands {

GisEditCommand::~GisEditCommand() = default;

QString GisEditCommand::text() const
{
    return QString();
}

} // namespace Quillmere::Core::Layers::Commands
