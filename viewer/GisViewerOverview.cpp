#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "core/shapes/GisShapeType.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/feature_sources/GisFeatureRequest.h"
#include "viewer/rendering/PolygonRingOrientation.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace Quillmere::Viewer {

namespace {

using Core::CoordinateSystems::CoordinateTransformer;
using Core::Layers::GisLayerStyle;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapeType;
using FeatureSources::GisFeatureGeometry;

// The overview is a thumbnail: it draws at most this many features of a
// layer's own shapes and as many of its feature source, a coarse tolerance
// is enough to keep its shapes recognisable, and polygons of a pixel or two
// may come from the source as their centre point.
constexpr int maximumFeaturesPerLayer = 2500;
constexpr double simplifyTolerance = 0.65;
constexpr double collapsePixelSize = 1.5;
constexpr int extentSamplesPerEdge = 8;
constexpr double pointDiameter = 3.6;
constexpr double pointOutlineWidth = 0.8;

const QColor fallbackLineColor(111, 131, 128);
const QColor fallbackPointColor(47, 128, 194);
const QColor fallbackFillColor(200, 214, 210);

bool isPointClass(int type)
{
    return type == int(GisShapeType::Point) || type == int(GisShapeType::MultiPoint)
        || type == int(GisShapeType::PointZ) || type == int(GisShapeType::MultiPointZ);
}

bool isPolygonClass(int type)
{
    return type == int(GisShapeType::Polygon) || type == int(GisShapeType::PolygonZ);
}

bool isFinitePoint(const GisShapePoint& point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

// The pens and fills of one layer style, parsed once per layer.
struct OverviewLook
{
    QPen linePen;
    QPen pointPen;
    QBrush pointBrush;
    QBrush polygonBrush;
    // A polygon that the source handed back as its centre point shows as a
    // dot of its fill, as in the map itself, instead of vanishing: a square
    // of collapsePixelSize device pixels, filled rather than drawn as a
    // point, which the painter would stroke as a path of its own.
    QBrush collapsedBrush;
    double collapsedSide = collapsePixelSize;

    OverviewLook(const GisLayerStyle& style, const QTransform& device)
    {
        const QColor line = GisViewer::parseColor(style.lineColor(), fallbackLineColor);
        linePen = QPen(
            line, std::max(double(style.lineWidth()), 1.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        linePen.setCosmetic(true);
        pointPen = QPen(line, pointOutlineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        pointBrush = QBrush(GisViewer::parseColor(style.pointColor(), fallbackPointColor));
        QColor fill = GisViewer::parseColor(style.fillColor(), fallbackFillColor);
        fill.setAlpha(std::clamp(style.fillOpacity(), 0, 255));
        polygonBrush = QBrush(fill);
        collapsedBrush = QBrush(fill);
        const double deviceScale = std::sqrt(std::abs(device.determinant()));
        if (std::isfinite(deviceScale) && deviceScale > 0.0)
            collapsedSide = collapsePixelSize / deviceScale;
    }
};

// Maps points of the view's system into the target rectangle, each axis on
// its own so that the extent fills the rectangle; toView, when set, first
// takes a point from the layer's system into the view's.
class OverviewMapping
{
public:
    OverviewMapping(const QRectF& target, const GisExtent& extent, const CoordinateTransformer* toView)
        : m_target(target)
        , m_extent(extent)
        , m_toView(toView)
    {
    }

    // False for a point that does not transform or is not finite.
    bool map(const GisShapePoint& point, QPointF& out) const
    {
        GisShapePoint viewPoint = point;
        if (m_toView != nullptr) {
            try {
                viewPoint = m_toView->transform(point);
            } catch (const std::exception&) {
                return false;
            }
        }
        if (viewPoint.isEmpty() || !isFinitePoint(viewPoint))
            return false;
        const double sx
            = m_target.x() + (viewPoint.x() - m_extent.xMin()) / m_extent.width() * m_target.width();
        const double sy = m_target.y() + m_target.height()
            - m_target.height() * (viewPoint.y() - m_extent.yMin()) / m_extent.height();
        out = QPointF(sx, sy);
        return std::isfinite(sx) && std::isfinite(sy);
    }

private:
    QRectF m_target;
    GisExtent m_extent;
    const CoordinateTransformer* m_toView;
};

void paintOverviewGeometry(QPainter& painter, const GisFeatureGeometry& geometry,
    const OverviewMapping& mapping, const OverviewLook& look)
{
    if (isPointClass(geometry.shapeType)) {
        painter.setPen(look.pointPen);
        painter.setBrush(look.pointBrush);
        QPointF screen;
        for (const GisShapePoint& point : geometry.points) {
            if (mapping.map(point, screen)) {
                painter.drawEllipse(QRectF(screen.x() - pointDiameter / 2.0, screen.y() - pointDiameter / 2.0,
                    pointDiameter, pointDiameter));
            }
        }
        return;
    }

    const bool closed = isPolygonClass(geometry.shapeType);
    if (closed && geometry.simplified && geometry.points.size() == 1) {
        QPointF screen;
        if (mapping.map(geometry.points.constFirst(), screen)) {
            const double half = look.collapsedSide / 2.0;
            painter.fillRect(
                QRectF(screen.x() - half, screen.y() - half, look.collapsedSide, look.collapsedSide),
                look.collapsedBrush);
        }
        return;
    }

    const qsizetype pointCount = geometry.points.size();
    const qsizetype partCount = geometry.partStarts.isEmpty() ? 1 : geometry.partStarts.size();
    QList<QPolygonF> parts;
    for (qsizetype part = 0; part < partCount; ++part) {
        const qsizetype begin = geometry.partStarts.isEmpty() ? 0 : geometry.partStarts.at(part);
        const qsizetype end = part + 1 < partCount ? geometry.partStarts.at(part + 1) : pointCount;
        if (begin < 0 || begin >= end || begin >= pointCount)
            continue;
        QPolygonF screenPart;
        screenPart.reserve(std::min(end, pointCount) - begin + 1);
        QPointF screen;
        for (qsizetype i = begin; i < std::min(end, pointCount); ++i) {
            if (mapping.map(geometry.points.at(i), screen))
                screenPart.append(screen);
        }
        if (closed && screenPart.size() > 2 && screenPart.constFirst() != screenPart.constLast())
            screenPart.append(screenPart.constFirst());
        screenPart = GisViewer::simplifyScreenPoints(screenPart, simplifyTolerance, closed);
        if (screenPart.size() >= (closed ? 3 : 2))
            parts.append(screenPart);
    }
    if (parts.isEmpty())
        return;

    painter.setPen(look.linePen);
    if (!closed) {
        painter.setBrush(Qt::NoBrush);
        for (const QPolygonF& part : std::as_const(parts))
            painter.drawPolyline(part);
        return;
    }
    // One path per feature, holes running against their shell and filled
    // with the non-zero rule, so a hole shows what lies below it.
    Rendering::orientPolygonRings(parts);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QPolygonF& ring : std::as_const(parts)) {
        path.addPolygon(ring);
        path.closeSubpath();
    }
    painter.setBrush(look.polygonBrush);
    painter.drawPath(path);
}

// The shape's geometry in the form the feature source gives; false for a
// shape of a class the overview does not draw.
bool shapeGeometry(const Core::Shapes::GisShape& shape, GisFeatureGeometry& geometry)
{
    geometry = GisFeatureGeometry();
    geometry.shapeType = int(shape.shapeType());
    geometry.extent = shape.extent();
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        geometry.points.append(GisShapePoint(point->x(), point->y()));
        return true;
    }
    const QList<Core::Shapes::GisShapePart>* parts = nullptr;
    if (const auto* polyline = dynamic_cast<const Core::Shapes::GisShapePolyline*>(&shape)) {
        parts = &polyline->parts();
    } else if (const auto* polygon = dynamic_cast<const Core::Shapes::GisShapePolygon*>(&shape)) {
        parts = &polygon->parts();
        geometry.shapeType = int(GisShapeType::Polygon);
    } else {
        return false;
    }
    for (const Core::Shapes::GisShapePart& part : *parts) {
        if (part.isEmpty())
            continue;
        geometry.partStarts.append(int(geometry.points.size()));
        geometry.points.append(part);
    }
    return true;
}

} // namespace

void GisViewer::drawOverview(QPainter& painter, const QRectF& target, const GisExtent& extent) const
{
    // An extent without area (or with a bound that is not finite) cannot be
    // stretched over the rectangle: nothing is drawn for it either.
    if (!(target.width() > 0.0) || !(target.height() > 0.0) || extent.isEmpty() || !(extent.width() > 0.0)
        || !(extent.height() > 0.0) || !std::isfinite(extent.width()) || !std::isfinite(extent.height()))
        return;

    painter.save();
    painter.setClipRect(target, Qt::ReplaceClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double viewScale = scale();

    // From the top layer down: a lower layer is painted over the ones above
    // it where they overlap.
    for (const LayerEntry& entry : layers) {
        GisLayer* layer = entry.layer;
        if (layer == nullptr || !layer->isVisibleAtScale(viewScale))
            continue;

        std::unique_ptr<CoordinateTransformer> toView;
        GisExtent queryExtent = extent;
        if (canTransform(layer)) {
            try {
                toView = std::make_unique<CoordinateTransformer>(
                    *layer->coordinateSystem(), *viewCoordinateSystem);
                const CoordinateTransformer toLayer(*viewCoordinateSystem, *layer->coordinateSystem());
                queryExtent = transformExtent(extent, toLayer, extentSamplesPerEdge);
            } catch (const std::exception&) {
                toView.reset();
                queryExtent = extent;
            }
        }
        // No sample of the extent reaches the layer's system: nothing of the
        // layer can show (and an empty window would ask a source for all).
        if (queryExtent.isEmpty())
            continue;

        const OverviewLook look(layer->style(), painter.deviceTransform());
        const OverviewMapping mapping(target, extent, toView.get());
        GisFeatureGeometry geometry;

        if (auto* vector = dynamic_cast<GisLayerVector*>(layer)) {
            int painted = 0;
            for (const GisShape* shape : vector->query(queryExtent)) {
                if (painted >= maximumFeaturesPerLayer)
                    break;
                if (shape == nullptr || shape->isEmpty() || !shapeGeometry(*shape, geometry))
                    continue;
                paintOverviewGeometry(painter, geometry, mapping, look);
                ++painted;
            }
        }

        if (const auto* source
            = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(entry.featureSource.get())) {
            FeatureSources::GisFeatureRequest request;
            request.extent = queryExtent;
            request.mode = 1;
            const double unitsDown
                = target.height() > 1.0 ? queryExtent.height() / target.height() : queryExtent.height();
            const double unitsAcross
                = target.width() > 1.0 ? queryExtent.width() / target.width() : queryExtent.width();
            request.unitsPerPixel = std::max(unitsDown, unitsAcross);
            request.minimumPixelSize = collapsePixelSize;
            // Only the first features are drawn, so only they are looked for,
            // their geometries read on the way where the source can.
            std::vector<GisFeatureGeometry> geometries;
            source->queryWithGeometries(request, int(maximumFeaturesPerLayer), geometries);
            for (const GisFeatureGeometry& read : geometries) {
                if (!read.points.isEmpty())
                    paintOverviewGeometry(painter, read, mapping, look);
            }
        }
    }
    painter.restore();
}

} // namespace Quillmere::Viewer
