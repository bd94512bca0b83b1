#pragma once

#include "core/layers/GisLayerVector.h"
#include "viewer/QuillmereViewerExport.h"

namespace Quillmere::Viewer {

// The in-memory layer that shows one route (GisViewer::createRouteLayer): an
// ordinary editable vector layer whose open and close only set its open flag,
// as it has no data source behind it.
class QUILLMERE_VIEWER_EXPORT RouteResultVectorLayer : public Core::Layers::GisLayerVector
{
public:
    RouteResultVectorLayer();
    ~RouteResultVectorLayer() override;

    void open() override;
    void close() override;
};

} // namespace Quillmere::Viewer
