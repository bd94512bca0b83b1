#pragma once

#include "core/shapes/GisExtent.h"
#include "viewer/LayerEntry.h"
#include "viewer/ShapeEntry.h"
#include "viewer/rendering/RenderBackendPreference.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateSystem;
}

namespace Quillmere::Viewer::Rendering {

struct RenderMetrics;
class JobLayerReads;
class JobShapeScreens;

// The snapshot of one render: what part of the world is drawn into how many
// pixels, in which coordinate system, with which layers and overlay shapes.
// Built on the GUI thread and copied to render threads; copies share the
// lists and shared pointers, so a render in flight never sees later changes.
struct RenderContext
{
    Core::Shapes::GisExtent extent;
    Core::Shapes::GisExtent queryExtent;
    QSize size { -1, -1 };
    double scale = 0.0;
    double horizontalPadding = 0.0;
    double verticalPadding = 0.0;
    QRect target;
    std::shared_ptr<Core::CoordinateSystems::CoordinateSystem> crs;
    std::shared_ptr<RenderMetrics> metrics;
    // Common to all copies of one render: cleared when a web tile was missing.
    std::shared_ptr<std::atomic<bool>> externalResourcesComplete;
    // A render job's reads of its file-backed layers, shared by its tiles;
    // null outside a job (a pass then reads its own window).
    std::shared_ptr<JobLayerReads> layerReads;
    // A render job's screen parts of its overlay shapes, shared by its
    // tiles; null outside a job (each pass then makes its own).
    std::shared_ptr<JobShapeScreens> shapeScreens;
    QList<LayerEntry> layers;
    QList<ShapeEntry> shapes;
    QString layerCacheSignature;
    int generation = 0;
    int workerCount = 1;
    bool preview = false;
    bool useHardware = true;
    RenderBackendPreference backendPreference = RenderBackendPreference::Auto;
    // The map's background, copied so that render threads never read the
    // widget's live setting while the GUI thread changes it.
    QColor mapBackgroundColor { 228, 228, 228 };
};

} // namespace Quillmere::Viewer::Rendering
