#include "core/spatial/SpatialIndexItem.h"

#include <stdexcept>

namespace Quillmere::Core::Spatial {

SpatialIndexItem::SpatialIndexItem(Shapes::GisShape* shape, const Shapes::GisExtent& extent)
    : m_shape(shape)
    , m_extent(extent)
{
    if (!m_shape)
        throw std::invalid_argument("SpatialIndexItem shape cannot be null.");
}

} // namespace Quillmere::Core::Spatial
