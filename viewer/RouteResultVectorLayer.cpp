/*
 * Opens and closes a vector layer through the inherited setter alone, without checking its current
 * state.
 */
#include "viewer/RouteResultVectorLayer.h"

namespace Quillmere::Viewer {

RouteResultVectorLayer::RouteResultVectorLayer()
    : GisLayerVector(QString())
{
}

RouteResultVectorLayer::~RouteResultVectorLayer() = default;

void RouteResultVectorLayer::open()
{
    setIsOpen(true);
}

void RouteResultVectorLayer::close()
{
    // No features are cleared or saved here.
    setIsOpen(false);
}

} // namespace Quillmere::Viewer
