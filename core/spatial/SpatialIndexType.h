#pragma once

#include <cstdint>

namespace Quillmere::Core::Spatial {

// Which index an owner creates. The enumerator names are also the texts under
// which project files store the choice. Owners treat any other value as RTree.
enum class SpatialIndexType : std::int32_t
{
    // LinearSpatialIndex
    Linear = 0,
    // RTreeSpatialIndex, 64 items per node, sorted along one axis
    RTree = 1,
    // RTreeSpatialIndex, 64 items per node, Hilbert order
    RTreeHilbert = 2,
    // QuadTreeSpatialIndex, 64 items per node, depth 16
    QuadTree = 3,
};

} // namespace Quillmere::Core::Spatial
