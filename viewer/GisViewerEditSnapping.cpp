#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/GisViewer.h"
#include "viewer/ViewScreenMapping.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace Quillmere::Viewer {

using Core::Common::Logger;
using Core::CoordinateSystems::CoordinateTransformer;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;

namespace {

constexpr double smallestSnapTolerance = 1.0;
constexpr double largestSnapTolerance = 64.0;
// A segment shorter than this on screen (squared pixels) has no direction to
// project on; its ends are candidates of their own.
constexpr double shortestSnapSegment2 = 1e-12;

// A feature coordinate taken into the view; invalid when it has no place
// there.
struct ViewCoordinate
{
    double x = 0.0;
    double y = 0.0;
    bool valid = false;
};

// The nearest candidate so far, with the counts the verbose log reports.
// A later candidate at the same distance replaces an earlier one. Runs for
// every vertex of every feature near the cursor on each mouse move, so it
// keeps coordinates and builds a point only for the answer.
struct SnapSearch
{
    enum class Best
    {
        Fallback,
        SketchVertex,
        FeatureVertex,
        SegmentFoot,
    };

    SnapSearch(const ViewScreenMapping& mapping, const QPointF& cursor, double tolerance)
        : mapping(mapping)
        , cursor(cursor)
        , bestD2(tolerance * tolerance)
    {
    }

    void sketchVertex(const GisShapePoint& vertex)
    {
        ++sketchVertices;
        if (take(mapping.toScreen(vertex))) {
            kind = Best::SketchVertex;
            sketchBest = vertex;
        }
    }

    void featureVertex(const ViewCoordinate& view, const QPointF& screen)
    {
        if (take(screen)) {
            kind = Best::FeatureVertex;
            bestX = view.x;
            bestY = view.y;
        }
    }

    void segment(const QPointF& a, const QPointF& b)
    {
        ++segments;
        // A segment whose bounding box lies farther from the cursor than the
        // nearest candidate so far cannot be nearer itself; the slack keeps
        // every segment whose foot could round to a tie.
        const double outX
            = std::max({ std::min(a.x(), b.x()) - cursor.x(), cursor.x() - std::max(a.x(), b.x()), 0.0 });
        const double outY
            = std::max({ std::min(a.y(), b.y()) - cursor.y(), cursor.y() - std::max(a.y(), b.y()), 0.0 });
        if (outX * outX + outY * outY > bestD2 * (1.0 + 1e-9) + 1e-9)
            return;
        const double dx = b.x() - a.x();
        const double dy = b.y() - a.y();
        const double length2 = dx * dx + dy * dy;
        if (length2 <= shortestSnapSegment2)
            return;
        const double t
            = std::clamp(((cursor.x() - a.x()) * dx + (cursor.y() - a.y()) * dy) / length2, 0.0, 1.0);
        const QPointF foot(a.x() + t * dx, a.y() + t * dy);
        const double d2 = squaredDistance(foot, cursor);
        if (d2 <= bestD2) {
            bestD2 = d2;
            bestScreen = foot;
            kind = Best::SegmentFoot;
            found = true;
        }
    }

    // The stored points of one feature part: every vertex first, then the
    // segments between them (and the closing one of a ring). A point that
    // cannot be taken into the view is no candidate and breaks the segments
    // on either side of it.
    template <typename ToView>
    void part(const GisShapePart& points, const ToView& toView, bool closing)
    {
        const std::size_t n = std::size_t(points.size());
        screen.resize(n);
        valid.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const ViewCoordinate view = toView(points.at(qsizetype(i)));
            valid[i] = view.valid ? 1 : 0;
            if (!view.valid)
                continue;
            screen[i] = mapping.toScreen(view.x, view.y);
            featureVertex(view, screen[i]);
        }
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (valid[i] && valid[i + 1])
                segment(screen[i], screen[i + 1]);
        }
        if (closing && n > 2 && valid.front() && valid.back())
            segment(screen.back(), screen.front());
    }

    GisShapePoint result(const GisShapePoint& fallback) const
    {
        switch (kind) {
        case Best::SketchVertex:
            return sketchBest;
        case Best::FeatureVertex:
            return GisShapePoint(bestX, bestY);
        case Best::SegmentFoot:
            return mapping.toWorld(bestScreen);
        case Best::Fallback:
            break;
        }
        return fallback;
    }

    const ViewScreenMapping& mapping;
    QPointF cursor;
    double bestD2;
    Best kind = Best::Fallback;
    GisShapePoint sketchBest;
    double bestX = 0.0;
    double bestY = 0.0;
    QPointF bestScreen;
    bool found = false;
    int sketchVertices = 0;
    int vertices = 0;
    int segments = 0;
    int hits = 0;
    int shapes = 0;
    std::vector<QPointF> screen;
    std::vector<unsigned char> valid;

private:
    bool take(const QPointF& screenPoint)
    {
        ++vertices;
        const double d2 = squaredDistance(screenPoint, cursor);
        if (d2 > bestD2)
            return false;
        bestD2 = d2;
        found = true;
        return true;
    }
};

// The candidates of one feature, part after part.
template <typename ToView>
void snapToShape(SnapSearch& search, const GisShape& shape, const ToView& toView)
{
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape)) {
        const ViewCoordinate view = toView(*point);
        if (view.valid)
            search.featureVertex(view, search.mapping.toScreen(view.x, view.y));
    } else if (const auto* polyline = dynamic_cast<const GisShapePolyline*>(&shape)) {
        for (const GisShapePart& part : polyline->parts())
            search.part(part, toView, false);
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        for (const GisShapePart& ring : polygon->parts())
            search.part(ring, toView, true);
    }
}

} // namespace

bool GisViewer::editSnappingEnabled() const
{
    return editSnapping;
}

void GisViewer::setEditSnappingEnabled(bool enabled)
{
    if (enabled == editSnapping)
        return;
    editSnapping = enabled;
    clearEditSnapPreview();
    setExtraInfoText(enabled ? QStringLiteral("Snapping enabled") : QStringLiteral("Snapping disabled"));
    update();
}

double GisViewer::editSnappingTolerancePixels() const
{
    return editSnappingTolerance;
}

void GisViewer::setEditSnappingTolerancePixels(double pixels)
{
    if (!std::isfinite(pixels))
        return;
    editSnappingTolerance = std::clamp(pixels, smallestSnapTolerance, largestSnapTolerance);
    clearEditSnapPreview();
    update();
}

GisViewer::GisShapePoint GisViewer::snappedEditWorldPoint(const QPointF& screenPoint, bool* snapped)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (snapped)
        *snapped = false;
    const GisShapePoint fallback = screenToWorld(screenPoint);
    if (!editSnapping || !(editSnappingTolerance > 0.0))
        return fallback;

    const ViewScreenMapping mapping(viewExtent(), scale(), horizontalPadding(), verticalPadding());
    SnapSearch search(mapping, screenPoint, editSnappingTolerance);

    // The sketch's own vertices and segments, stored in view coordinates.
    for (const GisShapePoint& vertex : std::as_const(editSketchPoints))
        search.sketchVertex(vertex);
    for (qsizetype i = 0; i + 1 < editSketchPoints.size(); ++i)
        search.segment(
            mapping.toScreen(editSketchPoints.at(i)), mapping.toScreen(editSketchPoints.at(i + 1)));

    // Only the layer being edited attracts the cursor. The one bounded
    // search is a box a little wider than the tolerance: a point query would
    // find a polygon only from inside, and its edges would never attract a
    // cursor outside it (drawing a neighbouring parcel).
    try {
        GisLayerVector* layer = layerAt(activeEditLayer);
        if (layer && mapping.scale > 0.0 && !fallback.isEmpty()) {
            const double window = std::ceil(editSnappingTolerance + 2.0) / mapping.scale;
            const QList<FeatureHitTestResult> hits = hitTestFeaturesInExtent(GisExtent(
                fallback.x() - window, fallback.y() - window, fallback.x() + window, fallback.y() + window));
            search.hits = int(hits.size());
            // One transformation for all features: projectPoint would set one
            // up per vertex. A layer that cannot reach the view throws here
            // and the cursor stays unsnapped.
            std::unique_ptr<CoordinateTransformer> transformer;
            if (canTransform(layer))
                transformer = std::make_unique<CoordinateTransformer>(
                    *layer->coordinateSystem(), *coordinateSystem());
            const auto inView = [](const GisShapePoint& point) {
                return ViewCoordinate { point.x(), point.y(),
                    std::isfinite(point.x()) && std::isfinite(point.y()) };
            };
            const auto transformed = [&transformer, &inView](const GisShapePoint& point) {
                try {
                    return inView(transformer->transform(point));
                } catch (const std::exception&) {
                    return ViewCoordinate();
                }
            };
            for (const FeatureHitTestResult& hit : hits) {
                if (hit.layer != layer || !hit.shape)
                    continue;
                ++search.shapes;
                if (transformer)
                    snapToShape(search, *hit.shape, transformed);
                else
                    snapToShape(search, *hit.shape, inView);
            }
        }
    } catch (const std::exception& error) {
        writeEditDiagnosticLog(QStringLiteral("snap.error"), QStringLiteral("error"),
            QStringLiteral("screen=%1,%2 exception=%3")
                .arg(diagnosticNumber(screenPoint.x()), diagnosticNumber(screenPoint.y()),
                    QString::fromUtf8(error.what())),
            elapsed.elapsed());
        return fallback;
    } catch (...) {
        writeEditDiagnosticLog(QStringLiteral("snap.error"), QStringLiteral("error"),
            QStringLiteral("screen=%1,%2 exception=unknown")
                .arg(diagnosticNumber(screenPoint.x()), diagnosticNumber(screenPoint.y())),
            elapsed.elapsed());
        return fallback;
    }

    const GisShapePoint result = search.result(fallback);
    if (snapped)
        *snapped = search.found;

    // The long text is built only when verbose mode keeps it.
    if (Logger::isVerbose() && (search.found || search.hits > 0 || !editSketchPoints.isEmpty())) {
        const double distance = search.bestD2 > 0.0 ? std::sqrt(search.bestD2) : 0.0;
        writeEditDiagnosticLog(QStringLiteral("snap.end"), QStringLiteral("ok"),
            QStringLiteral("screen=%1,%2 fallback=%3,%4 result=%5,%6 snapped=%7 hits=%8 shapes=%9 "
                           "sketchVertices=%10 vertices=%11 segments=%12 distancePx=%13")
                .arg(diagnosticNumber(screenPoint.x()), diagnosticNumber(screenPoint.y()),
                    diagnosticNumber(fallback.x()), diagnosticNumber(fallback.y()),
                    diagnosticNumber(result.x()), diagnosticNumber(result.y()), boolText(search.found),
                    QString::number(search.hits), QString::number(search.shapes))
                .arg(QString::number(search.sketchVertices), QString::number(search.vertices),
                    QString::number(search.segments), diagnosticNumber(distance)),
            elapsed.elapsed());
    }
    return result;
}

void GisViewer::updateEditSnapPreview(const QPointF& screenPoint)
{
    bool snapped = false;
    const GisShapePoint point = snappedEditWorldPoint(screenPoint, &snapped);
    editSnapPreviewVisible = snapped;
    editSnapPreviewPoint = snapped ? point : GisShapePoint();
}

void GisViewer::clearEditSnapPreview()
{
    editSnapPreviewVisible = false;
    editSnapPreviewPoint = GisShapePoint();
}

} // namespace Quillmere::Viewer
