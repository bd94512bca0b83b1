/*
 * Turns a georeferencing kind into its fixed lower-case name.
 */
#include "formats/gdal/GdalRasterGeoreferencing.h"

namespace Quillmere::Formats::Common::Gdal {

QString georeferencingName(GdalRasterGeoreferencing georeferencing)
{
    switch (georeferencing) {
    case GdalRasterGeoreferencing::GeoTransform:
        return QStringLiteral("geotransform");
    case GdalRasterGeoreferencing::Gcps:
        return QStringLiteral("gcps");
    case GdalRasterGeoreferencing::None:
        break;
    }
    // Placed after the switch so that a value matching no case still yields a name.
    return QStringLiteral("none");
}

} // namespace Quillmere::Formats::Common::Gdal
