#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

void GisViewer::scheduleRender()
{
}

void GisViewer::invalidateRenderCache(bool clearTileCache, bool clearLayerCache)
{
}

void GisViewer::completeInteraction()
{
}

void GisViewer::releaseRetiredRenderObjectsIfIdle()
{
}

void GisViewer::updateRenderSnapshotImmediately()
{
}

bool GisViewer::hasVisibleRasterLayer() const
{
    return false;
}

bool GisViewer::shouldPaintDirectGpuFrame() const
{
    return false;
}

void GisViewer::writeViewContinuityLog(int generation, const QString& reason, const GisExtent& before, const GisExtent& requested, const GisExtent& applied, const QPointF* screenAnchor, const GisShapePoint* worldAnchor, double factor, const QString& detail) const
{
}

void GisViewer::initializeGL()
{
}

void GisViewer::paintGL()
{
}

} // namespace Quillmere::Viewer
