#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QString>

// Pure functions of the XYZ (slippy map) tile scheme: zoom z cuts the Web
// Mercator square into 2^z × 2^z tiles, columns counted from longitude −180,
// rows from the northern limit (about 85.0511°), with no row flip. They hold no
// state and may be called from any thread. Zoom levels 0..30 make up the
// scheme; other levels give finite numbers but have no meaning.
namespace Quillmere::Formats::Raster::Xyz {

// Fixed-point text with exactly eight decimals, as placed into tile URLs:
// 0 → "0.00000000", −20037508.342789244 → "-20037508.34278924".
QUILLMERE_FORMATS_EXPORT QString formatCoordinate(double value);

// Latitude in degrees of the northern edge of row y (the southern edge of row
// y − 1).
QUILLMERE_FORMATS_EXPORT double tileLatitudeDegrees(int z, int y);

// "xMin,yMin,xMax,yMax" of the tile in EPSG:3857 metres.
QUILLMERE_FORMATS_EXPORT QString tileBboxWebMercator(int z, int x, int y);
// "lonMin,latMin,lonMax,latMax" in degrees.
QUILLMERE_FORMATS_EXPORT QString tileBboxGeographicLonLat(int z, int x, int y);
// "latMin,lonMin,latMax,lonMax" in degrees (the EPSG:4326 axis order of WMS 1.3.0).
QUILLMERE_FORMATS_EXPORT QString tileBboxGeographicLatLon(int z, int x, int y);

} // namespace Quillmere::Formats::Raster::Xyz
