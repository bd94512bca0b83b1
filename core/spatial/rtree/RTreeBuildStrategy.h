#pragma once

namespace Quillmere::Core::Spatial::RTree {

// Order in which an R-tree groups its entries into leaves, in a bulk build and
// when a leaf overflows. Any value other than Hilbert groups like SortAxis.
enum class RTreeBuildStrategy : int
{
    // Centres sorted along the longer side of the total extent.
    SortAxis = 0,
    // Centres sorted by their position on a Hilbert curve over the total extent,
    // which keeps leaves compact in both directions.
    Hilbert = 1,
};

} // namespace Quillmere::Core::Spatial::RTree
