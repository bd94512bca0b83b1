#pragma once

namespace Quillmere::Core::Topology {

// The boolean operation GisTopology::Combine runs. The numeric values are what
// hosts pass through the C interface, so they are fixed.
enum class GisTopologyCombineType : int
{
    Union = 0,
    Intersection = 1,
    Difference = 2,
    SymmetricalDifference = 3,
};

} // namespace Quillmere::Core::Topology
