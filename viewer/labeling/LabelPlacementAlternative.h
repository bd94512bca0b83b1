#pragma once

#include "viewer/labeling/LabelPlacementAnchor.h"

#include <QList>
#include <QPointF>
#include <QRectF>

namespace Quillmere::Viewer::Labeling {

// One possible position of a label, in screen pixels of the render target
// (x to the right, y downwards); angles in degrees.
struct LabelPlacementAlternative
{
    LabelPlacementAnchor anchorKind = LabelPlacementAnchor::Center;
    // Point the label is attached to at this placement.
    QPointF anchorPoint;
    // Axis-aligned label box at this placement, rotation included.
    QRectF bounds;
    // Screen path of an along-line placement; empty for the others.
    QList<QPointF> path;
    double rotation = 0.0;
    // Lower is better.
    double cost = 0.0;
    // Position in the collection order; breaks ties of equal cost.
    int index = 0;

    bool isValid() const { return bounds.width() > 0.0 && bounds.height() > 0.0; }
};

} // namespace Quillmere::Viewer::Labeling
