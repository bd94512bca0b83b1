#pragma once

#include <QRectF>
#include <QString>

namespace Quillmere::Viewer::Labeling {

// A screen box that labels should keep clear of, made from a drawn feature.
struct LabelObstacle
{
    QRectF bounds;
    // Layer name and feature index + 1 of the feature that made the box; a
    // label of the same feature ignores it.
    QString layerKey;
    int featureId = -1;
    // Only obstacles of positive weight take part; the size of the weight has
    // no further effect.
    double weight = 1.0;

    bool isValid() const { return weight > 0.0 && bounds.width() > 0.0 && bounds.height() > 0.0; }
};

} // namespace Quillmere::Viewer::Labeling
