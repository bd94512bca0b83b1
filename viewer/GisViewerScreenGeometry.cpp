#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

QPolygonF GisViewer::buildSimplifiedScreenPart(const QList<GisShapePoint>&, const GisLayer*, const RenderContext&,
    const CoordinateTransformer*, double, bool) const
{
    return {};
}

QPolygonF GisViewer::buildFeatureScreenPart(const QList<GisShapePoint>&, int, int, const GisLayer*,
    const RenderContext&, const CoordinateTransformer*, double, bool, double) const
{
    return {};
}

QPolygonF GisViewer::buildFeatureScreenPartBulk(const QList<GisShapePoint>&, int, int, const RenderContext&,
    const CoordinateTransformer*, bool, double, bool, double) const
{
    return {};
}

QPolygonF GisViewer::simplifyScreenPoints(const QPolygonF& polygon, double, bool)
{
    return polygon;
}

} // namespace Quillmere::Viewer
