#pragma once

namespace Quillmere::Formats::Common::Gdal {

// One tile of a raster: a source window in full-resolution pixels, its output
// size and the overview level (as in GdalRasterWindowRequest).
struct GdalRasterTileKey
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int outWidth = 0;
    int outHeight = 0;
    int overviewLevel = -2;
};

} // namespace Quillmere::Formats::Common::Gdal
