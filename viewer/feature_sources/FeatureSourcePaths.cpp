/*
 * Sorts paths into vector formats by file name alone, with one case-insensitive suffix test behind
 * each predicate.
 */
#include "viewer/feature_sources/FeatureSourcePaths.h"

#include <QFileInfo>

namespace Quillmere::Viewer::FeatureSources {

namespace {

bool hasSuffix(const QString& path, QLatin1String suffix)
{
    // The suffix is passed without its dot: "Track.GPX" yields "GPX" and matches "gpx", while
    // "track.gpx.zip" yields "zip" and does not.
    return QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0;
}

} // namespace

bool isGpxVectorPath(const QString& path)
{
    return hasSuffix(path, QLatin1String("gpx"));
}

bool isGeoPackageVectorPath(const QString& path)
{
    return hasSuffix(path, QLatin1String("gpkg"));
}

bool isGmlVectorPath(const QString& path)
{
    return hasSuffix(path, QLatin1String("gml"));
}

bool isCsvVectorPath(const QString& path)
{
    return hasSuffix(path, QLatin1String("csv"));
}

bool isOsmVectorPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // "city.osm.pbf" has the suffix "pbf", so the first test already accepts it.
    return hasSuffix(path, QLatin1String("pbf")) || name.endsWith(QLatin1String(".osm"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".osm.pbf"), Qt::CaseInsensitive);
}

} // namespace Quillmere::Viewer::FeatureSources
