#pragma once

namespace Quillmere::Viewer::Rendering {

// How much of the visible file rasters one pass found: what painting needs to
// know before it trusts the raster tile cache alone for a frame.
struct RasterTilePreviewStats
{
    int layers = 0;
    int drawnTiles = 0;
    int cacheHits = 0;
    int cacheMisses = 0;
    // Cells of the tile grids the pass went through, shown or culled: the
    // pass's work, which a whole-raster view keeps near that of a view at
    // full resolution.
    int visitedTiles = 0;
};

} // namespace Quillmere::Viewer::Rendering
