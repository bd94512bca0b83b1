#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QString>

#include <functional>

namespace Quillmere::Viewer {

// How GisViewer::buildRoutingGraphForLayer turns a line layer into a road
// graph. The snap tolerance is in the layer's coordinate units (degrees on a
// geographic layer), speeds in km/h. The roads' lengths are metres on a
// geographic layer and layer units on any other.
struct QUILLMERE_VIEWER_EXPORT GisViewerRoutingBuildOptions
{
    // Line ends closer than this share a node. Not positive or not finite
    // (the default) lets the viewer choose: 1e-6 on a layer in degrees, 0.01
    // on any other.
    double snapTolerance = 0.0;
    // Every line is also a road in the opposite direction; most line layers
    // draw streets, not one-way lanes.
    bool bidirectional = true;
    // Attribute holding a road's speed in km/h.
    QString speedField = QStringLiteral("SPEED");
    // Attribute holding a road's name.
    QString nameField = QStringLiteral("AD");
    // km/h for roads without a speed; also the speed of later route requests
    // that give none (50 when this is not positive).
    double defaultSpeed = 50.0;
    // Whole percentages, called on the thread that builds; may be empty.
    std::function<void(int)> progress;
};

} // namespace Quillmere::Viewer
