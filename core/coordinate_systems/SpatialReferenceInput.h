#pragma once

// Internal to the coordinate-system sources; not installed API.

#include <QString>
#include <ogr_spatialref.h>

namespace Quillmere::Core::CoordinateSystems::Detail {

// Fills a reference from a CRS text ("EPSG:4326", WKT, a PROJ string ...) given
// as UTF-8. Such texts come from data files, project files and hosts, so GDAL
// is not allowed to follow a file path or URL named in them (it would read
// local files or go to the network): only the definition itself is parsed.
inline OGRErr setFromDefinition(OGRSpatialReference& reference, const QByteArray& utf8)
{
    return reference.SetFromUserInput(
        utf8.constData(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get());
}

inline OGRErr setFromDefinition(OGRSpatialReference& reference, const QString& text)
{
    return setFromDefinition(reference, text.toUtf8());
}

} // namespace Quillmere::Core::CoordinateSystems::Detail
