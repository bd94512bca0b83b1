#pragma once

#include "core/shapes/GisExtent.h"
#include "viewer/feature_sources/GeometryCacheSnapshot.h"
#include "viewer/labeling/LabelCollectStats.h"
#include "viewer/rendering/VectorDrawBatchCounters.h"

#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::Rendering {

// Everything one feature-source layer pass counted and fixed, gathered so
// that its diagnostic rows can be written from one record. Times are
// nanoseconds unless the name says whole milliseconds.
struct FeatureSourcePassCounters
{
    QString layerName;
    QString layerPath;
    QString backendName;

    // The source: "gdal" or "unknown"; "gdal_spatial_filter", "spatial_index",
    // "locator_scan" or "unknown"; the index state text; how the source reads
    // its features (GdalShapefileFeatureSource::readModeText, "unknown" for
    // other sources).
    QString sourceText;
    QString queryModeText;
    QString indexStateText;
    QString readModeText = QStringLiteral("unknown");
    bool locator = false;
    bool indexReady = false;
    // -1 for a source other than the GDAL one.
    int sourceShapeType = -1;
    int sourceFeatures = -1;

    // The request and the query.
    Core::Shapes::GisExtent queryExtent;
    double unitsPerPixel = 0.0;
    int records = 0;
    qint64 queryNs = 0;

    // Flags fixed at the start of the pass.
    bool stageTiming = false;
    bool labelsActive = false;
    bool distributed = false;
    bool providerPointListUsed = false;
    // The pass label settings' candidates per feature.
    int maxPlacements = 0;

    // The record loop.
    int candidates = 0;
    int drawn = 0;
    int skipped = 0;
    int bboxSkipped = 0;
    int providerSimplified = 0;
    int polylineBatchFeatures = 0;
    qint64 recordLookupNs = 0;
    qint64 geometryReadNs = 0;
    qint64 labelPrefetchNs = 0;

    // Polygon ring building, measured while stage timing is on.
    int screenCalls = 0;
    int screenEmptyParts = 0;
    qint64 screenInputVertices = 0;
    qint64 screenOutputVertices = 0;
    qint64 screenNs = 0;
    qint64 screenMaxNs = 0;

    // Chunks of the plan.
    int attemptedChunks = 0;
    int completedChunks = 0;
    qint64 plannedRecords = 0;
    qint64 chunkTotalMs = 0;
    qint64 chunkMaxMs = 0;
    int chunkMaxRecords = 0;
    // Whole milliseconds of the chunk a cancellation stopped.
    qint64 cancelledChunkMs = 0;

    VectorDrawBatchCounters batches;
    Labeling::LabelCollectStats labels;
    // Alpha of the pass's polygon fill colour.
    int fillAlpha = 0;

    // The source's geometry cache at setup and at the end of the pass.
    FeatureSources::GeometryCacheSnapshot cacheBefore;
    FeatureSources::GeometryCacheSnapshot cacheAfter;
    // The viewer's screen-geometry cache, read under its mutex.
    qint64 screenCacheEntries = 0;
    qint64 screenCacheTotalCost = 0;
    qint64 screenCacheMaxCost = 0;
};

} // namespace Quillmere::Viewer::Rendering
