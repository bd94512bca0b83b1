#pragma once

#include "core/QuillmereCoreExport.h"

#include <QString>

namespace Quillmere::Core::Layers {
class GisLayerVector;
}

namespace Quillmere::Core::Layers::Commands {

// One undoable change of a vector layer during an edit session. The first
// redo is the execution itself. Both redo and undo return false when they
// could not act; the history then keeps the command where it was. Commands of
// other libraries derive from it, so the slot order below is binding.
class QUILLMERE_CORE_EXPORT GisEditCommand
{
public:
    virtual ~GisEditCommand();

    // A short description for the user; empty in the base.
    virtual QString text() const;
    virtual bool redo(GisLayerVector& layer) = 0;
    virtual bool undo(GisLayerVector& layer) = 0;

protected:
    GisEditCommand() = default;
    GisEditCommand(const GisEditCommand&) = default;
    GisEditCommand& operator=(const GisEditCommand&) = default;
};

} // namespace Quillmere::Core::Layers::Commands
