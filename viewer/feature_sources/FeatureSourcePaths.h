#pragma once

// What kind of file a feature source reads, by its path alone: the suffix is
// the part after the last dot of the file name, compared without regard to
// case. Nothing is read from the file. Not exported.

#include <QString>

namespace Quillmere::Viewer::FeatureSources {

// Suffix "gpx".
bool isGpxVectorPath(const QString& path);
// Suffix "gpkg".
bool isGeoPackageVectorPath(const QString& path);
// Suffix "gml".
bool isGmlVectorPath(const QString& path);
// Suffix "csv".
bool isCsvVectorPath(const QString& path);
// Suffix "pbf", or a file name ending in ".osm" or ".osm.pbf".
bool isOsmVectorPath(const QString& path);

} // namespace Quillmere::Viewer::FeatureSources
