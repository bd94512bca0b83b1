#pragma once

#include "core/layers/GisLayer.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GisFeatureSource.h"

#include <QString>

#include <memory>

namespace Quillmere::Viewer::Loading {

// What a layer load produced. Read in this order: cancelled (the load
// stopped; a partly opened layer may be present and is discarded), then a
// failure (no layer, or an error text; a layer may be present and is
// discarded), else success: the layer, and for vector layers that got one
// the opened feature source.
struct QUILLMERE_VIEWER_EXPORT LayerLoadResult
{
    LayerLoadResult();
    LayerLoadResult(LayerLoadResult&& other) noexcept;
    LayerLoadResult& operator=(LayerLoadResult&& other) noexcept;
    LayerLoadResult(const LayerLoadResult&) = delete;
    LayerLoadResult& operator=(const LayerLoadResult&) = delete;
    // Releases the error text, the feature source and then the layer.
    ~LayerLoadResult();

    std::unique_ptr<Core::Layers::GisLayer> layer;
    std::shared_ptr<FeatureSources::GisFeatureSource> featureSource;
    QString errorMessage;
    bool cancelled = false;
};

} // namespace Quillmere::Viewer::Loading
