#pragma once

#include "core/layers/GisLayer.h"
#include "viewer/QuillmereViewerExport.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace Quillmere::Viewer::Loading {

// The files the viewer opens and the layer class of each: 38 formats,
// recognised from a path (a file, or a folder for vector-tile sets, GTFS
// feeds and file geodatabases) mostly by suffix; vector-tile folders,
// gzipped tiles and GTFS feeds by the path, and files with the suffix json or
// xml by their content. Layers are created unopened.
//
// Reading content: an xml file is read up to its first start element; a json
// file up to kJsonSniffPrefixBytes, the decision of a larger file being made
// from that prefix (GeoJSON when the prefix does not tell), and remembered
// for the file's path, size and modification time, so loading a large file
// costs one bounded read however often its format is asked for.
//
// Any thread; nothing throws for an unrecognised, missing or unreadable path.
class QUILLMERE_VIEWER_EXPORT LayerFormatRegistry
{
public:
    static constexpr qint64 kJsonSniffPrefixBytes = qint64(16) << 20;

    static bool isSupportedPath(const QString& path);
    // The format's display name ("Shapefile", "GeoJSON" ...), "Layer" when
    // none is recognised.
    static QString formatNameForPath(const QString& path);
    // The unopened layer of the recognised format; null when none is. The
    // caller owns it.
    static std::unique_ptr<Core::Layers::GisLayer> createLayerForPath(const QString& path);
};

} // namespace Quillmere::Viewer::Loading
