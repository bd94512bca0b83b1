#include "viewer/rendering/VectorDrawBatches.h"

#include "viewer/rendering/IRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

VectorDrawBatches::VectorDrawBatches(IRenderBackend& backend, const Resources& resources)
    : m_backend(backend)
    , m_resources(resources)
{
}

void VectorDrawBatches::addPointRecord(const QPointF*, int) {}
void VectorDrawBatches::addLinePart(const QPolygonF&) {}
void VectorDrawBatches::addPolygonRing(const QPolygonF&) {}
void VectorDrawBatches::addPolygonRings(const QList<QPolygonF>&) {}
void VectorDrawBatches::addProviderPoint(const QPointF&) {}
void VectorDrawBatches::flushPolygons() {}
void VectorDrawBatches::flushPolylines() {}
void VectorDrawBatches::drawEndOfPass() {}
void VectorDrawBatches::drawProviderPoints() {}
void VectorDrawBatches::discard()
{
    // Placeholder body until the batches are written.
    (void)m_backend;
    m_polygonBatchOpen = false;
    m_polygonBatchPartCount = m_polygonBatchVertexCount = m_polylineBatchVertexCount = 0;
}

} // namespace Quillmere::Viewer::Rendering
