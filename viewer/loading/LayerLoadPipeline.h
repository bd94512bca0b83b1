#pragma once

#include "core/layers/GisLayer.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/feature_sources/GisFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadResult.h"

#include <QString>
#include <gdal_priv.h>

#include <memory>

namespace Quillmere::Viewer::Loading {

// Turns a path into a ready layer: recognises the format and creates the
// layer (LayerFormatRegistry), applies the default style, opens the layer
// (metadata only for GDAL vector layers; for GDAL rasters the open, the
// memory tile-cache policy and, when worthwhile, an overview pyramid),
// creates and opens the feature source of a vector layer, and rejects vector
// data with nothing to draw. Progress runs 0 to 70 for the open and 70 to 100
// for the feature source (0 to 100 for layers without one).
//
// Every report polls cancel first. Synchronous, on the caller's thread, with
// no state of its own.
class QUILLMERE_VIEWER_EXPORT LayerLoadPipeline
{
public:
    static bool isSupportedPath(const QString& path);
    static QString formatNameForPath(const QString& path);
    // The layer for the path's format, null when no format is recognised.
    // The layer keeps the path made absolute (absoluteDataPath), so that it
    // names the same data after the working folder changes and a project
    // can store it relative to its own folder. Throws std::runtime_error for
    // a path that names a pipe, a device or a socket (isEndlessStream).
    static std::unique_ptr<Core::Layers::GisLayer> createLayerForPath(const QString& path);
    // Whether the path, after its links are followed, names something that
    // exists and is neither a regular file nor a folder: a pipe, a device or
    // a socket, whose reading may never end (or, for a pipe, never begin).
    // Folders stay readable, as some formats read one as a dataset.
    static bool isEndlessStream(const QString& path);
    // Whether the path names something of the file system, as opposed to a
    // GDAL virtual file (/vsizip/, /vsicurl/ ...), a connection string or a
    // URL (PG:..., GTFS:..., https://...), whose first segment holds a colon.
    static bool isFileSystemPath(const QString& path);
    // A relative file-system path joined to the working folder of the
    // moment, cleaned; any other path (empty, absolute, virtual, a
    // connection string) as given.
    static QString absoluteDataPath(const QString& path);

    // The answer of cancel when it is set, else false.
    static bool isCancellationRequested(const LayerLoadOptions& options);
    // Unless cancellation is requested or there is no progress callback:
    // the percent clamped to 0..100.
    static void reportProgress(const LayerLoadOptions& options, int percent);
    // Unless cancellation is requested or there is no status callback: the
    // text unchanged.
    static void reportStatus(const LayerLoadOptions& options, const QString& text);
    // The options with progress mapped from 0..100 onto start..end (integer
    // arithmetic, truncating) and, for a non-empty statusText, every status
    // report replaced by that text. Cancel and index-state callbacks stay.
    static LayerLoadOptions scaledProgressOptions(
        LayerLoadOptions options, int start, int end, QString statusText);

    // Opens a created layer; its open's failures arrive as exceptions
    // (std::runtime_error with the layer's text). A failed or cancelled
    // pyramid build is not a failure.
    static void openLayer(Core::Layers::GisLayer& layer, const LayerLoadOptions& options);
    // The opened feature source of a vector layer with a path (not DXF, nor
    // WFS); null for other layers and when the open was cancelled. Throws
    // std::runtime_error "GDAL feature source could not be prepared." when
    // the source fails to open otherwise.
    static std::shared_ptr<FeatureSources::GisFeatureSource> createFeatureSourceForLayer(
        const Core::Layers::GisLayer& layer, const LayerLoadOptions& options);
    // The same, the source reading through `dataset` (the dataset the
    // layer's open read, GisLayerGdalVector::takeLoadDataset) rather than
    // opening the file again.
    static std::shared_ptr<FeatureSources::GisFeatureSource> createFeatureSourceForLayer(
        const Core::Layers::GisLayer& layer, const LayerLoadOptions& options, GDALDatasetUniquePtr dataset);
    // The whole load. A std::exception on the way becomes the error text (or
    // the cancelled mark when cancellation is requested at that moment);
    // exceptions of other types pass.
    static LayerLoadResult loadFromPath(const QString& path, const LayerLoadOptions& options);
};

} // namespace Quillmere::Viewer::Loading
