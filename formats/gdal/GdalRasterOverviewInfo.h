#pragma once

namespace Quillmere::Formats::Common::Gdal {

// Size in pixels of one overview (reduced copy) of a raster's first band. A
// size of 0 x 0 stands for an overview GDAL lists but cannot hand out, so that
// list positions stay the overview indexes GDAL expects.
struct GdalRasterOverviewInfo
{
    int width = 0;
    int height = 0;
};

} // namespace Quillmere::Formats::Common::Gdal
