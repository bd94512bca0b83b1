#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QImage>
#include <QString>

// Tiles asked for with a box in degrees. A server answers such a request
// with an image whose rows are evenly spaced in latitude, while the tile grid
// and the view space rows evenly in Web Mercator: drawn as they come, the
// worst row of a 256-pixel tile sits 37 pixels from its place at zoom 0, 73
// at zoom 1, 3 at zoom 6, and only from zoom 8 on does the bend stay below a
// pixel. Pure functions; any thread.
namespace Quillmere::Formats::Raster::Xyz {

// True when the URL template sends the tile's box in degrees (any of the
// {bbox-epsg-4326…} placeholders), so that its images are linear in latitude.
QUILLMERE_FORMATS_EXPORT bool templateHasGeographicRows(const QString& urlTemplate);

// The image of tile (z, x, y) of the Web Mercator grid, as a server gave it
// for the tile's box in degrees, with its rows moved to Web Mercator rows:
// each row takes the latitude of its centre and blends the two server rows
// nearest to it (linear weights, as the view blends tiles when it scales
// them). Columns, width and height stay; premultiplied alpha keeps
// transparent edges clean. The result is ARGB32_Premultiplied, or RGB32 for
// an image without alpha. A null image, an image of fewer than two rows, or a
// tile whose latitude span is empty or not finite comes back unchanged.
QUILLMERE_FORMATS_EXPORT QImage geographicTileToMercatorRows(const QImage& tile, int z, int y);

} // namespace Quillmere::Formats::Raster::Xyz
