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
};

} // namespace Quillmere::Viewer::Rendering
