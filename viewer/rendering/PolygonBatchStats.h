#pragma once

#include <QRectF>
#include <QtGlobal>

namespace Quillmere::Viewer::Rendering {

// What a backend reports about the polygon batch it closed last. A backend
// that measures nothing answers with valid false, and callers then add nothing.
struct PolygonBatchStats
{
    bool valid = false;
    bool filled = false;
    bool stroked = false;
    bool fillAntialiased = false;
    bool strokeAntialiased = false;
    bool semiTransparentSourceFill = false;
    bool denseFillAntialiasingDisabled = false;
    // Pixels; ignored unless both sides are positive.
    QRectF pathBounds;
    // Nanoseconds; a negative value counts as 0.
    qint64 reportedNs = 0;
    qint64 detachNs = 0;
    qint64 fillNs = 0;
    qint64 strokeNs = 0;
};

} // namespace Quillmere::Viewer::Rendering
