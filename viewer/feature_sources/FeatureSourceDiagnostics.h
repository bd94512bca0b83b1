#pragma once

// The diagnostic writers of the GDAL feature source. Not exported.
//
// Three row writers put one row each into the process log for opening a
// source, building its locator table and saving or loading its index cache
// file; they write only in the logger's verbose mode. Source events report
// finer steps (opening, queries, reads) for GPX, OpenStreetMap and GTFS
// sources only, always, at warning level; those of OpenStreetMap sources
// also go to the file "osm_source_diag.tsv" beside the application.
// Diagnostics never throw and never change what the source does; every
// writer may run on any thread.

#include "core/shapes/GisExtent.h"

#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::FeatureSources {

// "1" or "0".
QString diagFlag(bool value);
// "empty", or GisExtent::toString().
QString diagExtentText(const Core::Shapes::GisExtent& extent);

// Channel "vector.source.open".
void writeVectorSourceOpenLog(const QString& phase, const QString& status, const QString& path,
    qint64 elapsedMs, bool usesLocator, bool cacheLocatorGeometry, bool useSpatialIndex,
    bool loadedPersistentIndex, qint64 locatorCount, qint64 featureCount, int shapeType);

// Channel "vector.locator.build".
void writeFeatureLocatorBuildLog(const QString& status, const QString& path, qint64 elapsedMs,
    bool cacheGeometry, qint64 expectedFeatures, qint64 processedFeatures, qint64 locatorCount,
    qint64 cachedGeometryCount, int shapeType);

// Channel "spatial_index.lifecycle"; action "save" or "load".
void writeSpatialIndexLifecycleLog(const QString& action, const QString& status, const QString& path,
    int indexType, qint64 elapsedMs, qint64 locatorCount, qint64 shapeCount, qint64 bytes,
    const QString& error);

// The channel of a source's events: "osm.source", "gtfs.source" or
// "gpx.source" by the kind of path, tested in that order; empty for every
// other path, whose events are not written. Looking at a GTFS archive reads
// it, so sources decide this once when they open.
QString vectorSourceDiagChannel(const QString& path);

// One event with the fields "path" and "details" (key=value items joined by
// semicolons) on the channel; nothing for an empty channel. Events of
// "osm.source" are also appended to the OpenStreetMap source log.
void writeVectorSourceDiag(const QString& channel, const QString& path, const QString& event,
    const QString& details, qint64 elapsedMs);

} // namespace Quillmere::Viewer::FeatureSources
