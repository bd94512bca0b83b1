#pragma once

#include "core/shapes/GisExtent.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::Rendering {

// The counts of one layer entry over one render job, summed over its tiles.
struct RenderLayerMetrics
{
    // Position in the context's layer list (0 = top).
    int layerIndex = -1;
    QString name;
    // The feature source's path, else the layer's name.
    QString source;
    // Union of the query extents the layer was drawn for.
    Core::Shapes::GisExtent extent;
    bool hasExtent = false;
    // Records met while drawing, with their extents (verbose renders only).
    QHash<int, Core::Shapes::GisExtent> featureExtents;
    qint64 elapsedMs = 0;
    int featureCount = 0;
    int drawnCount = 0;
    int skippedCount = 0;
    int drawCalls = 0;
    int duplicateFeatureHits = 0;
    bool featureExtentsOmitted = false;
};

} // namespace Quillmere::Viewer::Rendering
