#pragma once

#include <vector>

namespace Quillmere::Viewer::Rendering {

// How a render job cuts a layer's tiles into bands that are read one after
// the other (JobLayerReads): the band of each tile, in the tiles' order
// (bands are runs of consecutive tiles, 0 .. count - 1), and a version that
// a new cut changes.
struct LayerReadBanding
{
    int version = 0;
    int count = 1;
    // Empty: one band of all tiles.
    std::vector<int> bandOfTile;
    // What each tile's part of a read was reckoned to hold when the cut was
    // made (bytes), or empty.
    std::vector<double> weights;

    int bandOf(int tileIndex) const
    {
        if (tileIndex < 0 || static_cast<std::size_t>(tileIndex) >= bandOfTile.size())
            return 0;
        return bandOfTile[static_cast<std::size_t>(tileIndex)];
    }
};

} // namespace Quillmere::Viewer::Rendering
