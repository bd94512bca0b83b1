#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/layers/GisLayerVector.h"
#include "core/layers/LabelPlacementMode.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/labeling/LabelCandidate.h"
#include "viewer/labeling/LabelCollectStats.h"
#include "viewer/labeling/LabelEngine.h"
#include "viewer/labeling/LabelPlacementAlternative.h"
#include "viewer/labeling/LabelResolveStats.h"
#include "viewer/labeling/LabelSettings.h"
#include "viewer/rendering/IRenderBackend.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace Quillmere::Viewer {

namespace {

using Core::Common::Logger;
using Core::Common::LogLevel;
using Core::CoordinateSystems::CoordinateTransformer;
using Core::Layers::GisLayerStyle;
using Core::Layers::GisLayerVector;
using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using FeatureSources::GisFeatureGeometry;
using Labeling::LabelCandidate;
using Labeling::LabelCollectStats;
using Labeling::LabelEngine;
using Labeling::LabelPlacementAlternative;
using Labeling::LabelPlacementAnchor;
using Labeling::LabelResolveStats;
using Labeling::LabelSettings;
using Rendering::RenderContext;

constexpr int MaxPriority = 1000;
// The label box is the measured text with a little air around it.
constexpr double BoxPaddingWidth = 4.0;
constexpr double BoxPaddingHeight = 2.0;
// A label narrower than this (text plus halo on both sides) cannot be read.
constexpr double MinimumLabelWidth = 14.0;
// Gap between a feature's anchor and a label placed beside it, on top of the
// halo.
constexpr double PlacementGap = 4.0;
// An along-line label needs a run of at least this many pixels, or this
// share of its own width when that is longer.
constexpr double MinimumPathLength = 24.0;
constexpr double PathLengthPerLabelWidth = 0.35;
// Labels just outside the view are still collected: their box may reach in.
constexpr double ViewportMargin = 64.0;
constexpr double RotationThreshold = 0.001;
// Obstacles are only worth their index entry from a few pixels up.
constexpr double MinimumObstacleArea = 36.0;
constexpr double ObstacleGrowth = 1.0;
// Lines and polygons smaller than this on both axes get no label.
constexpr double MinimumFeatureSide = 2.0;
// Larger features win over smaller ones of the same priority: their box area
// in pixels / 128, at most 100.
constexpr double AreaPerPriorityPoint = 128.0;
constexpr double MaxAreaBonus = 100.0;
// Collision padding and the most labels drawn per pixel area of the target.
constexpr double CollisionMargin = 4.0;
constexpr double PixelsPerDrawnLabel = 1800.0;
constexpr int MinimumDrawnLabels = 48;
constexpr int MaximumDrawnLabels = 700;
constexpr qint64 SlowLabelRenderMs = 999;

constexpr int PointType = 1;
constexpr int PolylineType = 3;
constexpr int PolygonType = 5;
constexpr int MultiPointType = 8;
// Font sizes in points a label is drawn at: below 1 nothing can be read, and
// above 200 a single label outgrows any screen while its outline still
// costs its full size to build.
constexpr double MinimumFontPoints = 1.0;
constexpr double MaximumFontPoints = 200.0;
// Horizontal lines across a polygon on which its label point is sought.
constexpr int LabelScanLines = 7;

// The placements offered to a point-like label, in the order they are
// collected: diagonals before sides, right before left. The offset of the
// placement centre from the anchor is (dx · (hw + g), dy · (hh + g)).
struct StandardPlacement
{
    LabelPlacementAnchor anchor;
    double cost;
    int dx;
    int dy;
};
constexpr StandardPlacement StandardPlacements[] = {
    { LabelPlacementAnchor::Center, 0.0, 0, 0 },
    { LabelPlacementAnchor::TopRight, 1.0, 1, -1 },
    { LabelPlacementAnchor::TopLeft, 1.1, -1, -1 },
    { LabelPlacementAnchor::BottomRight, 1.2, 1, 1 },
    { LabelPlacementAnchor::BottomLeft, 1.3, -1, 1 },
    { LabelPlacementAnchor::Right, 1.5, 1, 0 },
    { LabelPlacementAnchor::Left, 1.6, -1, 0 },
    { LabelPlacementAnchor::Top, 1.7, 0, -1 },
    { LabelPlacementAnchor::Bottom, 1.8, 0, 1 },
};
constexpr int StandardPlacementCount = static_cast<int>(std::size(StandardPlacements));

// The most labels a target of this size shows: one per 1800 square pixels,
// from 48 to 700.
int drawnLabelLimit(const QSize& size)
{
    const double cells = std::ceil(double(size.width()) * double(size.height()) / PixelsPerDrawnLabel);
    return static_cast<int>(std::clamp(cells, double(MinimumDrawnLabels), double(MaximumDrawnLabels)));
}

QRectF boxAround(const QPointF& centre, double width, double height)
{
    return QRectF(centre.x() - width / 2.0, centre.y() - height / 2.0, width, height);
}

// An angle of a label along a line, so that its text never reads upside
// down: into (-180, 180] first, then a half turn folds it into (-90, 90].
// Lines drawn in either direction get the same angle.
double uprightAngle(double degrees)
{
    double angle = std::fmod(degrees, 360.0);
    if (angle > 180.0)
        angle -= 360.0;
    else if (angle <= -180.0)
        angle += 360.0;
    if (angle > 90.0)
        angle -= 180.0;
    else if (angle <= -90.0)
        angle += 180.0;
    return angle;
}

// The longest run of screen points of a line: parts split the points, and
// a vertex that cannot be projected splits its part.
struct ScreenRun
{
    QList<QPointF> points;
    double length = 0.0;
};

double segmentLength(const QPointF& a, const QPointF& b)
{
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}

// A shape as the label collection reads features: its type and extent, and
// its points part by part (a point one, a polyline its parts, a polygon its
// rings).
GisFeatureGeometry labelGeometry(const GisShape& shape)
{
    GisFeatureGeometry geometry;
    geometry.extent = shape.extent();
    const auto appendParts = [&](const QList<GisShapePart>& parts) {
        for (const GisShapePart& part : parts) {
            geometry.partStarts.append(static_cast<int>(geometry.points.size()));
            geometry.points.append(part);
        }
    };
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        geometry.shapeType = static_cast<int>(shape.shapeType());
        geometry.points.append(*point);
    } else if (const auto* polyline = dynamic_cast<const Core::Shapes::GisShapePolyline*>(&shape)) {
        geometry.shapeType = static_cast<int>(shape.shapeType());
        appendParts(polyline->parts());
    } else if (const auto* polygon = dynamic_cast<const Core::Shapes::GisShapePolygon*>(&shape)) {
        geometry.shapeType = static_cast<int>(Core::Shapes::GisShapeType::Polygon);
        appendParts(polygon->parts());
    }
    return geometry;
}

// The squared distance from p to the segment a-b.
double squaredSegmentDistance(double px, double py, const GisShapePoint& a, const GisShapePoint& b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length = dx * dx + dy * dy;
    double t = length > 0.0 ? ((px - a.x()) * dx + (py - a.y()) * dy) / length : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x() + t * dx - px;
    const double ey = a.y() + t * dy - py;
    return ex * ex + ey * ey;
}

// Calls edge(a, b) for every edge of the polygon's rings, each ring closed
// back to its first point.
template <typename Edge>
void forEachRingEdge(const GisFeatureGeometry& geometry, Edge edge)
{
    const int pointCount = static_cast<int>(geometry.points.size());
    const int ringCount = geometry.partStarts.isEmpty() ? 1 : static_cast<int>(geometry.partStarts.size());
    for (int ring = 0; ring < ringCount; ++ring) {
        const int begin
            = geometry.partStarts.isEmpty() ? 0 : std::clamp(geometry.partStarts.at(ring), 0, pointCount);
        const int end = ring + 1 < ringCount ? std::clamp(geometry.partStarts.at(ring + 1), begin, pointCount)
                                             : pointCount;
        for (int i = begin; i < end; ++i)
            edge(geometry.points.at(i), geometry.points.at(i + 1 < end ? i + 1 : begin));
    }
}

// A point inside a polygon (by the even-odd rule, so never in a hole) with
// room around it for the label, in the layer's coordinates. The middle of the
// bounding box falls into the notch of a U or the hole of a ring. On each of
// a few horizontal lines across the polygon the widest stretch inside is
// found, and of these stretches' middles the one farthest from every ring
// wins, which puts the label into the largest part. The work is a fixed
// number of passes over the vertices whatever the shape; the empty point
// when no line meets the inside.
GisShapePoint polygonLabelPoint(const GisFeatureGeometry& geometry)
{
    double yMin = std::numeric_limits<double>::infinity();
    double yMax = -std::numeric_limits<double>::infinity();
    for (const GisShapePoint& p : geometry.points) {
        if (std::isfinite(p.x()) && std::isfinite(p.y())) {
            yMin = std::min(yMin, p.y());
            yMax = std::max(yMax, p.y());
        }
    }
    if (!(yMax > yMin))
        return GisShapePoint();

    GisShapePoint best;
    double bestClearance = -1.0;
    std::vector<double> crossings;
    for (int line = 0; line < LabelScanLines; ++line) {
        const double y = yMin + (yMax - yMin) * (line + 0.5) / LabelScanLines;
        crossings.clear();
        forEachRingEdge(geometry, [&](const GisShapePoint& a, const GisShapePoint& b) {
            // Half-open in y, so a vertex on the line counts once.
            if ((a.y() > y) == (b.y() > y))
                return;
            const double x = a.x() + (y - a.y()) / (b.y() - a.y()) * (b.x() - a.x());
            if (std::isfinite(x))
                crossings.push_back(x);
        });
        std::sort(crossings.begin(), crossings.end());
        double widest = 0.0;
        double middle = 0.0;
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            if (crossings[i + 1] - crossings[i] > widest) {
                widest = crossings[i + 1] - crossings[i];
                middle = 0.5 * (crossings[i] + crossings[i + 1]);
            }
        }
        if (!(widest > 0.0))
            continue;
        double clearance = std::numeric_limits<double>::infinity();
        forEachRingEdge(geometry, [&](const GisShapePoint& a, const GisShapePoint& b) {
            clearance = std::min(clearance, squaredSegmentDistance(middle, y, a, b));
        });
        if (clearance > bestClearance) {
            bestClearance = clearance;
            best = GisShapePoint(middle, y);
        }
    }
    return best;
}

} // namespace

Labeling::LabelSettings GisViewer::labelSettingsFromStyle(const GisLayerStyle& style) const
{
    LabelSettings settings;
    settings.setEnabled(style.showLabels());
    settings.setFieldName(style.labelField());

    QFont font;
    font.setFamily(style.labelFontFamily().isEmpty() ? QStringLiteral("Arial") : style.labelFontFamily());
    // NaN and sizes below the range draw at the smallest size.
    const double size = style.labelFontSize();
    font.setPointSizeF(size > MinimumFontPoints ? std::min(size, MaximumFontPoints) : MinimumFontPoints);
    font.setWeight(style.labelBold() ? QFont::Bold : QFont::Normal);
    font.setItalic(style.labelItalic());
    settings.setFont(font);

    settings.setColor(parseColor(style.labelColor(), QColor(Qt::yellow)));
    settings.setHaloEnabled(style.labelHaloEnabled());
    settings.setHaloColor(parseColor(style.labelHaloColor(), QColor(Qt::black)));
    settings.setHaloWidth(style.labelHaloWidth());

    settings.setPriority(style.labelPriority());
    settings.setPriorityFieldName(style.labelPriorityField());
    settings.setMinimumScale(style.labelMinVisibleScale());
    settings.setMaximumScale(style.labelMaxVisibleScale());
    settings.setRepeatDistance(style.labelRepeatDistance());

    settings.setShowAllLabels(style.labelAllowOverlap());
    settings.setAvoidLabelOverlap(!style.labelAllowOverlap());
    settings.setAvoidObstacles(style.labelAvoidObstacles());
    settings.setObstacleWeight(style.labelObstacleWeight());
    settings.setMaxCandidatesPerFeature(style.labelMaxCandidatesPerFeature());

    // The style numbers its modes differently; every value it does not name
    // as horizontal or curved is automatic.
    switch (style.labelPlacementMode()) {
    case Core::Layers::LabelPlacementMode::Horizontal:
        settings.setPlacementMode(Labeling::LabelPlacementMode::Horizontal);
        break;
    case Core::Layers::LabelPlacementMode::Curved:
        settings.setPlacementMode(Labeling::LabelPlacementMode::Curved);
        break;
    default:
        settings.setPlacementMode(Labeling::LabelPlacementMode::Automatic);
        break;
    }
    return settings;
}

QString GisViewer::labelTextForFeature(const LayerEntry& entry, int featureIndex,
    const Labeling::LabelSettings& settings, const FeatureValueOverlay& overlay) const
{
    const QString field = settings.fieldName().trimmed();
    const auto* vector = dynamic_cast<const GisLayerVector*>(entry.layer);
    const bool dxf = vector != nullptr && vector->path().endsWith(QLatin1String(".dxf"), Qt::CaseInsensitive);
    const QString textField = QStringLiteral("text");
    const QString handleField = QStringLiteral("handle");

    const auto read = [&](const QString& name) {
        const QString value
            = attributeValueForFeature(entry, featureIndex, name, overlay).toString().simplified();
        // A DXF hatch carries the fill pattern's name as its text: no label.
        if (dxf && name.compare(textField, Qt::CaseInsensitive) == 0
            && value.compare(QLatin1String("SOLID"), Qt::CaseInsensitive) == 0) {
            const QString entity
                = attributeValueForFeature(entry, featureIndex, QStringLiteral("entity"), overlay)
                      .toString()
                      .trimmed();
            if (entity.compare(QLatin1String("HATCH"), Qt::CaseInsensitive) == 0)
                return QString();
        }
        return value;
    };

    const QString text = read(field);
    if (!text.isEmpty() || !dxf)
        return text;
    // DXF entities without the chosen field still say something through
    // their text, or at least their handle.
    if (field.compare(textField, Qt::CaseInsensitive) != 0) {
        const QString fallback = read(textField);
        if (!fallback.isEmpty())
            return fallback;
    }
    if (field.compare(handleField, Qt::CaseInsensitive) != 0)
        return read(handleField);
    return QString();
}

bool GisViewer::hasInformativeLabelText(const QString& text)
{
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if ((unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z')
            || (unit >= u'0' && unit <= u'9'))
            return true;
        if (unit > 127 && c.isLetterOrNumber())
            return true;
    }
    return false;
}

int GisViewer::labelPriorityForFeature(const LayerEntry& entry, int featureIndex,
    const Labeling::LabelSettings& settings, const FeatureValueOverlay& overlay) const
{
    const int result = settings.priority();
    const QString field = settings.priorityFieldName().trimmed();
    if (field.isEmpty())
        return result;
    const QVariant value = attributeValueForFeature(entry, featureIndex, field, overlay);
    bool ok = false;
    const int whole = value.toInt(&ok);
    if (ok)
        return std::clamp(whole, 0, MaxPriority);
    const double real = value.toDouble(&ok);
    // A value that is no number (NaN) has no nearest integer: the layer's
    // priority stands.
    if (!ok || std::isnan(real))
        return result;
    return static_cast<int>(std::round(std::clamp(real, 0.0, double(MaxPriority))));
}

bool GisViewer::labelOffsetCollected(int offset, int limit, int records)
{
    if (limit <= 0 || records <= limit)
        return true;
    const qint64 i = offset;
    const qint64 l = limit;
    const qint64 r = records;
    return (i * l) / r < ((i + 1) * l) / r;
}

int GisViewer::labelCollectionLimitForQuery(
    const QSize& viewport, int queryCount, const Labeling::LabelSettings& /*settings*/)
{
    // Labels that may overlap are bounded as well: no more of them are
    // drawn than of the others, and each one collected costs its text and
    // measurement however few are drawn.
    if (queryCount <= 0)
        return 0;
    // Denser queries collect fewer labels per drawn one: their candidates
    // crowd each other out anyway.
    int floor = 576;
    int factor = 12;
    if (queryCount > 50000) {
        floor = 384;
        factor = 8;
    } else if (queryCount > 20000) {
        floor = 432;
        factor = 9;
    } else if (queryCount > 10000) {
        floor = 480;
        factor = 10;
    } else if (queryCount > 5000) {
        floor = 528;
        factor = 11;
    }
    const double cells
        = std::ceil(double(viewport.width()) * double(viewport.height()) / PixelsPerDrawnLabel);
    if (cells < MinimumDrawnLabels)
        return queryCount > floor ? floor : 0;
    const int limit = factor * static_cast<int>(std::min(cells, double(MaximumDrawnLabels)));
    return queryCount > limit ? limit : 0;
}

int GisViewer::labelObstacleLimit(const QSize& target)
{
    const double cells = std::ceil(double(std::max(target.width(), 0)) * std::max(target.height(), 0) / 96.0);
    return static_cast<int>(std::clamp(cells, 256.0, 12000.0));
}

void GisViewer::collectShapeLabelCandidate(Labeling::LabelEngine& engine, const LayerEntry& entry,
    const GisShape& shape, const RenderContext& ctx, const CoordinateTransformer* transformer,
    const Labeling::LabelSettings& settings, Labeling::LabelCollectStats& stats) const
{
    const int featureIndex = shape.id() > 0 ? shape.id() - 1 : -1;
    if (featureIndex < 0)
        return;
    QElapsedTimer timer;
    timer.start();
    // The shape's index would name another feature in a file layer's rows
    // or source: its text and priority come from the shape itself.
    collectFeatureLabelCandidate(engine, entry, labelGeometry(shape), featureIndex, ctx, transformer,
        settings, stats, FeatureValueOverlay::ownValuesOf(shape));
    const qint64 ns = timer.nsecsElapsed();
    stats.collectNs += ns;
    stats.collectMs += ns / 1000000;
}

void GisViewer::collectFeatureLabelCandidate(Labeling::LabelEngine& engine, const LayerEntry& entry,
    const FeatureSources::GisFeatureGeometry& geometry, int featureIndex, const RenderContext& ctx,
    const CoordinateTransformer* transformer, const Labeling::LabelSettings& settings,
    Labeling::LabelCollectStats& stats, const FeatureValueOverlay& overlay) const
{
    // 1. The gate.
    stats.attempted += 1;
    const auto* layer = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (entry.layer == nullptr || geometry.points.isEmpty() || layer == nullptr || !settings.enabled()
        || !settings.isVisibleAtScale(ctx.scale)) {
        stats.rejected += 1;
        return;
    }

    // 2. The collection limit.
    if (stats.limit > 0 && stats.candidates >= stats.limit) {
        stats.limitRejected += 1;
        return;
    }
    stats.geometryDecoded += 1;

    // 3. and 4. The feature's extent in the map's system.
    GisExtent extent = geometry.extent;
    if (extent.isEmpty()) {
        for (const GisShapePoint& point : geometry.points) {
            if (!point.isEmpty())
                extent = extent.expand(point.extent());
        }
    }
    if (extent.isEmpty()) {
        stats.rejected += 1;
        return;
    }
    if (canTransform(layer, ctx)) {
        if (transformer != nullptr) {
            extent = transformExtent(extent, *transformer, 4);
        } else {
            // Without a transformer from the pass, one is made here; when
            // GDAL cannot make it the extent stays in layer units.
            try {
                const CoordinateTransformer toMap(*layer->coordinateSystem(), *ctx.crs);
                extent = transformExtent(extent, toMap, 4);
            } catch (const std::exception&) {
            }
        }
    }

    // 5.
    if (extent.isEmpty() || !extent.intersects(ctx.queryExtent)) {
        stats.rejected += 1;
        return;
    }

    // 6. Along the line only for plain polylines: the curved mode asks for
    // it, and the automatic style value does too.
    const GisLayerStyle& style = layer->style();
    const bool alongLine = geometry.shapeType == PolylineType
        && (settings.placementMode() == Labeling::LabelPlacementMode::Curved
            || style.labelPlacementMode() == Core::Layers::LabelPlacementMode::Automatic);

    // 7. The feature's box on screen.
    const QPointF p1 = worldToScreen(GisShapePoint(extent.xMin(), extent.yMax()), ctx);
    const QPointF p2 = worldToScreen(GisShapePoint(extent.xMax(), extent.yMin()), ctx);
    const QRectF featureRect = QRectF(p1, QSizeF(p2.x() - p1.x(), p2.y() - p1.y())).normalized();
    const bool pointLike = geometry.shapeType == PointType || geometry.shapeType == MultiPointType;
    if (!pointLike && featureRect.width() < MinimumFeatureSide && featureRect.height() < MinimumFeatureSide) {
        stats.rejected += 1;
        return;
    }

    // 8. The obstacle comes before the text, so a feature without a label
    // still keeps other labels off itself.
    if (settings.avoidObstacles() && settings.avoidLabelOverlap() && !settings.showAllLabels()) {
        if (featureRect.width() * featureRect.height() < MinimumObstacleArea
            || (stats.obstacleLimit > 0 && stats.obstacles >= stats.obstacleLimit)) {
            stats.obstaclesSkipped += 1;
        } else if (engine.addObstacle(
                       featureRect.adjusted(-ObstacleGrowth, -ObstacleGrowth, ObstacleGrowth, ObstacleGrowth),
                       layer->name(), featureIndex + 1, settings.obstacleWeight())) {
            stats.obstacles += 1;
        }
    }

    // 9. The text.
    stats.attributesRead += 1;
    QElapsedTimer timer;
    timer.start();
    const QString text = labelTextForFeature(entry, featureIndex, settings, overlay);
    stats.attributeNs += timer.nsecsElapsed();
    if (text.isEmpty() || !hasInformativeLabelText(text)) {
        stats.textRejected += 1;
        return;
    }

    // 10. Its size, measured on this thread.
    timer.start();
    const QRectF textRect = QFontMetricsF(settings.font()).boundingRect(text).normalized();
    stats.fontNs += timer.nsecsElapsed();
    if (!(textRect.width() > 0.0) || !(textRect.height() > 0.0)) {
        stats.rejected += 1;
        return;
    }
    const double halo = std::max(settings.haloWidth(), 0.0);
    if (2.0 * halo + textRect.width() < MinimumLabelWidth) {
        stats.textRejected += 1;
        stats.tinyTextRejected += 1;
        return;
    }
    const double boxWidth = textRect.width() + BoxPaddingWidth;
    const double boxHeight = textRect.height() + BoxPaddingHeight;

    // 11. Anchor and angle.
    timer.start();
    // A rotation that is not a finite number turns nothing.
    double angle = std::isfinite(style.labelRotationDegrees()) ? style.labelRotationDegrees() : 0.0;
    QPointF anchor;
    QList<QPointF> path;
    if (alongLine) {
        ScreenRun best;
        ScreenRun run;
        const auto closeRun = [&] {
            if (run.length > best.length)
                best = run;
            run = ScreenRun();
        };
        const int pointCount = static_cast<int>(geometry.points.size());
        const int partCount
            = geometry.partStarts.isEmpty() ? 1 : static_cast<int>(geometry.partStarts.size());
        for (int part = 0; part < partCount; ++part) {
            const int begin
                = geometry.partStarts.isEmpty() ? 0 : std::clamp(geometry.partStarts.at(part), 0, pointCount);
            const int end = part + 1 < partCount
                ? std::clamp(geometry.partStarts.at(part + 1), begin, pointCount)
                : pointCount;
            for (int i = begin; i < end; ++i) {
                const GisShapePoint projected = projectPoint(geometry.points.at(i), layer, ctx, transformer);
                if (projected.isEmpty()) {
                    closeRun();
                    continue;
                }
                const QPointF screen = worldToScreen(projected, ctx);
                if (!run.points.isEmpty())
                    run.length += segmentLength(run.points.constLast(), screen);
                run.points.append(screen);
            }
            closeRun();
        }
        if (best.length < std::max(PathLengthPerLabelWidth * boxWidth, MinimumPathLength)) {
            stats.rejected += 1;
            return;
        }
        // The middle of the run by length.
        const double half = best.length / 2.0;
        double walked = 0.0;
        bool found = false;
        QPointF direction;
        for (int i = 0; i + 1 < best.points.size(); ++i) {
            const QPointF a = best.points.at(i);
            const QPointF b = best.points.at(i + 1);
            const double length = segmentLength(a, b);
            if (!(length > 0.0))
                continue;
            if (walked + length >= half) {
                const double t = std::clamp((half - walked) / length, 0.0, 1.0);
                anchor = a + (b - a) * t;
                direction = b - a;
                found = true;
                break;
            }
            walked += length;
        }
        if (!found) {
            const int last = static_cast<int>(best.points.size()) - 1;
            anchor = best.points.at(last);
            direction = best.points.at(last) - best.points.at(last - 1);
        }
        angle = uprightAngle(std::atan2(direction.y(), direction.x()) * 180.0 / std::numbers::pi + angle);
        path = best.points;
    } else {
        anchor = worldToScreen(extent.center(), ctx);
        if (geometry.shapeType == PolygonType) {
            const GisShapePoint inside = polygonLabelPoint(geometry);
            const GisShapePoint projected
                = inside.isEmpty() ? GisShapePoint() : projectPoint(inside, layer, ctx, transformer);
            if (!projected.isEmpty())
                anchor = worldToScreen(projected, ctx);
        }
    }

    // 12.
    anchor += QPointF(style.labelOffsetX(), style.labelOffsetY());

    // 13. The box, grown to hold the turned text.
    double width = boxWidth;
    double height = boxHeight;
    if (std::abs(angle) > RotationThreshold) {
        const double radians = angle * std::numbers::pi / 180.0;
        const double c = std::abs(std::cos(radians));
        const double s = std::abs(std::sin(radians));
        width = c * boxWidth + s * boxHeight;
        height = s * boxWidth + c * boxHeight;
    }
    const QRectF bounds = boxAround(anchor, width, height);

    // 14.
    const QRectF viewport(-ViewportMargin, -ViewportMargin, ctx.size.width() + 2.0 * ViewportMargin,
        ctx.size.height() + 2.0 * ViewportMargin);
    if (!bounds.intersects(viewport)) {
        stats.rejected += 1;
        return;
    }

    // 15.
    LabelCandidate candidate;
    candidate.text = text;
    candidate.layerKey = layer->name();
    candidate.featureId = featureIndex + 1;
    candidate.anchorPoint = anchor;
    candidate.bounds = bounds;
    candidate.featureRect = featureRect;
    candidate.allowOverlap = style.labelAllowOverlap();
    candidate.rotation = angle;
    candidate.path = path;
    candidate.anchorKind = alongLine ? LabelPlacementAnchor::AlongLine : LabelPlacementAnchor::Center;
    const double area = featureRect.width() * featureRect.height();
    const int areaBonus
        = area > 0.0 ? static_cast<int>(std::min(area / AreaPerPriorityPoint, MaxAreaBonus)) : 0;
    candidate.priority
        = std::min(labelPriorityForFeature(entry, featureIndex, settings, overlay) + areaBonus, MaxPriority);

    // 16. The placements the engine may choose from.
    if (alongLine) {
        LabelPlacementAlternative alternative;
        alternative.anchorKind = LabelPlacementAnchor::AlongLine;
        alternative.anchorPoint = anchor;
        alternative.bounds = bounds;
        alternative.path = path;
        alternative.rotation = angle;
        alternative.cost = 0.0;
        alternative.index = 0;
        candidate.addPlacementAlternative(alternative);
    } else {
        const int count = settings.showAllLabels() || !settings.avoidLabelOverlap()
            ? 1
            : std::min(settings.maxCandidatesPerFeature(), StandardPlacementCount);
        const double hw = width / 2.0;
        const double hh = height / 2.0;
        const double gap = std::max(settings.haloWidth(), 0.0) + PlacementGap;
        for (int i = 0; i < count; ++i) {
            const StandardPlacement& placement = StandardPlacements[i];
            LabelPlacementAlternative alternative;
            alternative.anchorKind = placement.anchor;
            alternative.anchorPoint = anchor + QPointF(placement.dx * (hw + gap), placement.dy * (hh + gap));
            alternative.bounds = boxAround(alternative.anchorPoint, width, height);
            alternative.rotation = angle;
            alternative.cost = placement.cost;
            alternative.index = i;
            candidate.addPlacementAlternative(alternative);
        }
    }
    stats.placementNs += timer.nsecsElapsed();

    // 17.
    if (engine.addCandidate(candidate, settings, ctx.scale)) {
        stats.candidates += 1;
        stats.alternatives += static_cast<int>(candidate.alternatives.size());
    }
}

bool GisViewer::hasVisibleLabels(const RenderContext& ctx) const
{
    for (const LayerEntry& entry : ctx.layers) {
        if (entry.layer == nullptr || !entry.layer->isVisibleAtScale(ctx.scale))
            continue;
        const auto* vector = dynamic_cast<const GisLayerVector*>(entry.layer);
        if (vector == nullptr)
            continue;
        const LabelSettings settings = labelSettingsFromStyle(vector->style());
        if (settings.enabled() && settings.isVisibleAtScale(ctx.scale))
            return true;
    }
    return false;
}

void GisViewer::drawLabels(
    Rendering::IRenderBackend& backend, const Labeling::LabelEngine& engine, const RenderContext& ctx) const
{
    if (engine.candidateCount() == 0)
        return;
    QElapsedTimer timer;
    timer.start();
    const int limit = drawnLabelLimit(ctx.size);
    LabelResolveStats stats;
    const QList<LabelCandidate> labels = engine.resolveCollisions(ctx.scale, CollisionMargin, limit, &stats);

    backend.save();
    backend.setClipRect(QRect(0, 0, ctx.size.width(), ctx.size.height()));
    for (const LabelCandidate& label : labels) {
        if (isRenderCancelled(ctx))
            break;
        if (label.placementMode == Labeling::LabelPlacementMode::Curved && label.path.size() > 1
            && backend.drawTextOnPath(QPolygonF(label.path), label.text, label.font, label.color,
                label.haloEnabled, label.haloColor, label.haloWidth))
            continue;
        backend.drawText(label.bounds, label.text, label.font, label.color, label.haloEnabled,
            label.haloColor, label.haloWidth, label.rotation);
    }
    backend.restore();
    const qint64 elapsed = timer.elapsed();

    const QString detail
        = QStringLiteral("candidates=%1;visible=%2;ordered=%3;accepted=%4;drawn=%5;alternativesTested=%6;"
                         "repeatRejected=%7;collisionRejected=%8;placementRejected=%9;obstaclePenalized=%10;"
                         "overlapAccepted=%11;limit=%12")
              .arg(QString::number(engine.candidateCount()), QString::number(stats.visible),
                  QString::number(stats.ordered), QString::number(stats.accepted),
                  QString::number(stats.drawn), QString::number(stats.alternativesTested),
                  QString::number(stats.repeatRejected), QString::number(stats.collisionRejected),
                  QString::number(stats.placementRejected))
              .arg(QString::number(stats.obstaclePenalized), QString::number(stats.overlapAccepted),
                  QString::number(limit));
    writeRenderStepLog(ctx.generation, QStringLiteral("label.render.end"), elapsed, detail);

    if (elapsed > SlowLabelRenderMs) {
        Logger::writeEvent(QStringLiteral("viewer.render.performance"), QStringLiteral("slow.label.render"),
            LogLevel::Warning, elapsed,
            { { QStringLiteral("candidates"), QString::number(engine.candidateCount()) },
                { QStringLiteral("visible"), QString::number(stats.visible) },
                { QStringLiteral("accepted"), QString::number(stats.accepted) },
                { QStringLiteral("drawn"), QString::number(stats.drawn) },
                { QStringLiteral("alternativesTested"), QString::number(stats.alternativesTested) },
                { QStringLiteral("overlapAccepted"), QString::number(stats.overlapAccepted) },
                { QStringLiteral("limit"), QString::number(limit) }, { QStringLiteral("detail"), detail } });
    }
}

} // namespace Quillmere::Viewer
