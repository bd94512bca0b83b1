#pragma once

#include "core/layers/GisLayerStyle.h"
#include "core/spatial/SpatialIndexType.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/SpatialIndexPreparationState.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace Quillmere::Viewer::Loading {

// The settings of one layer load and the callbacks through which it reports
// and asks whether to stop. An empty callback is never called; an empty
// cancel never asks to stop. Copies clone the callbacks, so the pipeline may
// wrap those of a copy without touching the caller's value. The callbacks run
// on the thread that runs the load.
struct QUILLMERE_VIEWER_EXPORT LayerLoadOptions
{
    LayerLoadOptions();
    LayerLoadOptions(const LayerLoadOptions& other);
    LayerLoadOptions(LayerLoadOptions&& other) noexcept;
    LayerLoadOptions& operator=(const LayerLoadOptions& other);
    LayerLoadOptions& operator=(LayerLoadOptions&& other) noexcept;
    ~LayerLoadOptions();

    // Given to vector layers and to the feature source.
    Core::Spatial::SpatialIndexType spatialIndexType = Core::Spatial::SpatialIndexType::RTree;
    bool useSpatialIndex = true;
    // A feature source is made for vector layers (never for DXF).
    bool buildFeatureSource = true;
    // A missing overview pyramid of a GDAL raster may be built.
    bool prepareRasterOverviews = true;
    // Rasters of fewer pixels (width x height) get no pyramid.
    qint64 rasterOverviewMinimumPixels = qint64(2048) * 2048;
    // GDAL resampling name of the pyramid.
    QString rasterOverviewResampling = QStringLiteral("AVERAGE");
    bool rasterTileCacheEnabled = true;
    // Budget of the raster provider's memory tile cache, in pixels.
    int rasterTileCachePixelBudget = 1 << 25;
    // Largest image, in pixels, that cache accepts.
    int rasterTileCacheMaximumItemPixels = 1 << 22;
    bool applyDefaultStyle = false;
    Core::Layers::GisLayerStyle defaultStyle;

    // Percentages 0 to 100.
    std::function<void(int)> progress;
    // Phase texts such as "Layer is loading...".
    std::function<void(const QString&)> status;
    // Polled during the load; true asks it to stop.
    std::function<bool()> cancel;
    // The feature source's preparation states.
    std::function<void(FeatureSources::SpatialIndexPreparationState)> spatialIndexState;
};

} // namespace Quillmere::Viewer::Loading
