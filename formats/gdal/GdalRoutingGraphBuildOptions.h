#pragma once

#include "core/routing/RoutingCoordinates.h"

#include <QString>

#include <functional>

namespace Quillmere::Formats::Common::Gdal {

// How GdalRoutingGraphBuilder turns a line dataset into a routing graph.
struct GdalRoutingGraphBuildOptions
{
    // End points closer than this (in the dataset's coordinate units) share a
    // node; see RoutingGraph::snapKey. Callers set it for their data: the
    // value 0 leaves only the graph's fallback of 1e-9, so only ends that
    // meet exactly are joined.
    double snapTolerance = 0.0;
    // Also build the reverse edge of every road; callers set it as well.
    bool bidirectional = false;
    // Field whose value becomes the edge speed in km/h; empty keeps the
    // feature's own "SPEED".
    QString speedField = QStringLiteral("SPEED");
    // Field whose value becomes the road name ("AD", and "name" on the forward
    // edge); empty keeps the feature's own "AD".
    QString nameField = QStringLiteral("AD");
    // km/h for roads without a speed, a null one included.
    double defaultSpeed = 50.0;
    // How the dataset's coordinates are read: Geographic for longitude and
    // latitude in degrees gives edge lengths in metres on the ground; Planar
    // keeps them in the coordinate units. The caller knows the system it
    // reads the layer in.
    Core::Routing::RoutingCoordinates coordinates = Core::Routing::RoutingCoordinates::Planar;
    // Whole percentages 0 to 100, on the calling thread; may be empty.
    std::function<void(int)> progress;
};

} // namespace Quillmere::Formats::Common::Gdal
