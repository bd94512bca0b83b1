#pragma once

#include "core/shapes/GisExtent.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace Quillmere::Viewer::Rendering {

// A finished frame with the view it was drawn for, so that painting can place
// it under a view that has moved since.
struct RenderSnapshot
{
    QImage image;
    Core::Shapes::GisExtent extent;
    QSize size { -1, -1 };
    int generation = -1;
    double scale = 0.0;
    double horizontalPadding = 0.0;
    double verticalPadding = 0.0;
    QString layerCacheSignature;
};

} // namespace Quillmere::Viewer::Rendering
