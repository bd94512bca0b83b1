#pragma once

namespace Quillmere::Formats::Common::Gdal {

// One read of a raster: a window of full-resolution source pixels delivered
// at an output size.
struct GdalRasterWindowRequest
{
    // Left column, top row and size of the source window.
    int xOff = 0;
    int yOff = 0;
    int xSize = 0;
    int ySize = 0;
    // Size of the delivered image; below 1 means the window's own size.
    int outWidth = 0;
    int outHeight = 0;
    // Optional fractional source window (left, top, right, bottom) in
    // full-resolution pixels. An axis whose far edge is not beyond its near
    // edge uses the integer window instead.
    double srcX0 = 0.0;
    double srcY0 = 0.0;
    double srcX1 = 0.0;
    double srcY1 = 0.0;
    // -2 or lower: chosen from the downsampling; -1: full resolution; 0 or
    // more: that entry of the provider's overview list.
    int overviewLevel = -2;
};

} // namespace Quillmere::Formats::Common::Gdal
