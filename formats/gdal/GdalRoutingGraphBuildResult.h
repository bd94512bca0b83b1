#pragma once

#include "core/routing/RoutingGraph.h"

#include <QtGlobal>

namespace Quillmere::Formats::Common::Gdal {

// A routing graph built from a line dataset, with what happened to the
// features on the way.
struct GdalRoutingGraphBuildResult
{
    Core::Routing::RoutingGraph graph;
    // The dataset's feature count as the read reported it (features without a
    // usable geometry included).
    qint64 featuresRead = 0;
    // Line parts of two or more points handed to the graph.
    qint64 polylinesAccepted = 0;
    // Shapes that are points or polygons.
    qint64 skippedNonPolyline = 0;
    // Line parts of fewer than two points.
    qint64 skippedInvalidPolyline = 0;

    // No node or no edge: nothing to route over.
    bool isEmpty() const { return graph.nodeCount() == 0 || graph.edgeCount() == 0; }
};

} // namespace Quillmere::Formats::Common::Gdal
