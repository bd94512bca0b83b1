/*
 * Keeps the throw out of line, so the inline constructor holds only a test and a call.
 */
#include "core/spatial/SpatialIndexItem.h"

#include <stdexcept>

namespace Quillmere::Core::Spatial {

void SpatialIndexItem::throwNullShape()
{
    throw std::invalid_argument("SpatialIndexItem shape cannot be null.");
}

} // namespace Quillmere::Core::Spatial
