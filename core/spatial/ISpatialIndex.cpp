#include "core/spatial/ISpatialIndex.h"

namespace Quillmere::Core::Spatial {

// Out of line so that the vtable and type information live in this library,
// which the owners' dynamic_cast across libraries relies on.
ISpatialIndex::~ISpatialIndex() = default;

} // namespace Quillmere::Core::Spatial
