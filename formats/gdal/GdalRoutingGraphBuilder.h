#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GdalRoutingGraphBuildOptions.h"
#include "formats/gdal/GdalRoutingGraphBuildResult.h"

#include <QString>

namespace Quillmere::Formats::Common::Gdal {

class GisLayerGdalVector;

// Builds a routing graph from the lines of a vector dataset: every part of two
// or more points of every line feature becomes one road (an edge, and its
// reverse when asked) between the nodes its end points snap to, carrying all
// of the feature's attributes. The speed field's value becomes the road's
// "SPEED" in km/h and the name field's value its "AD" (the edge's "name");
// a field that is missing or null leaves the feature's own "SPEED" or "AD",
// and a road that still has no speed gets the default speed. A speed that is
// not a number gives 0, as the graph reads it. Points and polygons are
// skipped and counted. Road lengths are metres on the ground when the options
// say the coordinates are longitude and latitude, else coordinate units.
//
// Progress, when set, runs 0, the read scaled to 0..70, then
// 70 + i * 20 / shapes after every 256th shape i (from shape 0 on), then 100.
//
// Synchronous, on the calling thread; the lines read are held in memory
// before the graph is built.
class QUILLMERE_FORMATS_EXPORT GdalRoutingGraphBuilder
{
public:
    // Reads the dataset's first layer. Throws std::runtime_error "Cannot open
    // vector dataset with GDAL: <path>" or "Vector dataset has no readable
    // GDAL layer: <path>" (the path as given), as readVectorDataset does. A
    // dataset without lines is no error: its result is empty and its counters
    // tell why.
    static GdalRoutingGraphBuildResult buildFromPath(
        const QString& path, const GdalRoutingGraphBuildOptions& options);
    // The graph over the tables the layer shows: its source layer index, or
    // every layer of the dataset when that is negative (non-line features of
    // the other tables are skipped and counted). The dataset is read again
    // from the layer's file, so shapes the layer holds in memory and edits it
    // has not committed are not part of the graph. Throws as buildFromPath,
    // "no readable GDAL layer" also when the index names no layer.
    static GdalRoutingGraphBuildResult buildFromLayer(
        const GisLayerGdalVector& layer, const GdalRoutingGraphBuildOptions& options);
};

} // namespace Quillmere::Formats::Common::Gdal
