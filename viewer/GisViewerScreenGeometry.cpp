#include "core/common/ThreadScratch.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "viewer/GisViewer.h"
#include "viewer/ScreenLineSimplifier.h"
#include "viewer/ViewScreenMapping.h"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace Quillmere::Viewer {

namespace {

using Core::Common::ThreadScratch;
using Core::CoordinateSystems::CoordinateTransformer;
using Core::Shapes::GisShapePoint;
using Rendering::RenderContext;

// Short parts are drawn as they come: simplifying them saves nothing worth
// the work, and small features keep their exact shape.
constexpr qsizetype maximumUnsimplifiedPoints = 12;
// Below these a drawn line or ring edge no longer shows its bends.
constexpr double defaultRingTolerance = 0.75;
constexpr double defaultLineTolerance = 0.35;
// A segment this short across a clip edge has no direction to interpolate
// along; its start stands for the crossing.
constexpr double clipCrossingEpsilon = 1e-12;

// Map units to device pixels with the view frozen in the context.
ViewScreenMapping screenMapping(const RenderContext& context)
{
    return ViewScreenMapping(
        context.extent, context.scale, context.horizontalPadding, context.verticalPadding);
}

// The points of a part, from `first` to `last`, in the map's system: all
// transformed through one call rather than one call each. A point that is
// empty, or that the transformation rejects, is NaN here: it is left out of
// the drawing, where its layer coordinates read as map coordinates would
// send an edge across the map. The lists are the calling thread's, reused
// from part to part while this lives; one that a rare large part grew gives
// its room back when this goes.
class MappedPart
{
public:
    MappedPart()
        : m_x(threadList<0>())
        , m_y(threadList<1>())
    {
    }

    void transform(const QList<GisShapePoint>& points, qsizetype first, qsizetype last,
        const CoordinateTransformer& transformer)
    {
        std::vector<double>& x = *m_x;
        std::vector<double>& y = *m_y;
        x.clear();
        y.clear();
        for (qsizetype i = first; i < last; ++i) {
            const GisShapePoint& point = points.at(i);
            x.push_back(point.x());
            y.push_back(point.y());
        }
        transformer.transform(x.data(), y.data(), x.size());
    }
    double x(qsizetype i) const { return (*m_x)[std::size_t(i)]; }
    double y(qsizetype i) const { return (*m_y)[std::size_t(i)]; }

private:
    template <int Axis>
    static ThreadScratch<double>& threadList()
    {
        thread_local ThreadScratch<double> list;
        return list;
    }

    ThreadScratch<double>::Use m_x;
    ThreadScratch<double>::Use m_y;
};

// One Sutherland-Hodgman pass: keeps the part of the ring on the inside of
// one edge. The result is open (its last point need not repeat its first).
template <typename Inside, typename Intersect>
[[maybe_unused]] QPolygonF clipPolygonEdge(const QPolygonF& ring, Inside inside, Intersect intersect)
{
    QPolygonF result;
    if (ring.isEmpty())
        return result;
    result.reserve(ring.size() + 2);
    const auto append = [&result](const QPointF& point) {
        if (result.isEmpty() || !(result.constLast() == point))
            result.append(point);
    };
    QPointF previous = ring.constLast();
    bool previousInside = inside(previous);
    for (const QPointF& current : ring) {
        const bool currentInside = inside(current);
        if (currentInside) {
            if (!previousInside)
                append(intersect(previous, current));
            append(current);
        } else if (previousInside) {
            append(intersect(previous, current));
        }
        previous = current;
        previousInside = currentInside;
    }
    return result;
}

// The part of a screen ring inside the rectangle; points on an edge count as
// inside.
[[maybe_unused]] QPolygonF clipPolygonToRect(const QPolygonF& ring, const QRectF& rectangle)
{
    const QRectF rect = rectangle.normalized();
    const double left = rect.left();
    const double right = left + rect.width();
    const double top = rect.top();
    const double bottom = top + rect.height();

    const auto atX = [](double x) {
        return [x](const QPointF& p, const QPointF& q) {
            const double dx = q.x() - p.x();
            const double y
                = std::abs(dx) <= clipCrossingEpsilon ? p.y() : p.y() + (q.y() - p.y()) * (x - p.x()) / dx;
            return QPointF(x, y);
        };
    };
    const auto atY = [](double y) {
        return [y](const QPointF& p, const QPointF& q) {
            const double dy = q.y() - p.y();
            const double x
                = std::abs(dy) <= clipCrossingEpsilon ? p.x() : p.x() + (q.x() - p.x()) * (y - p.y()) / dy;
            return QPointF(x, y);
        };
    };

    QPolygonF result = clipPolygonEdge(
        ring, [left](const QPointF& p) { return p.x() >= left; }, atX(left));
    result = clipPolygonEdge(
        result, [right](const QPointF& p) { return p.x() <= right; }, atX(right));
    result = clipPolygonEdge(
        result, [top](const QPointF& p) { return p.y() >= top; }, atY(top));
    return clipPolygonEdge(
        result, [bottom](const QPointF& p) { return p.y() <= bottom; }, atY(bottom));
}

} // namespace

QPolygonF GisViewer::buildSimplifiedScreenPart(const QList<GisShapePoint>& points, const GisLayer* layer,
    const RenderContext& context, const CoordinateTransformer* transformer, double tolerance,
    bool closed) const
{
    if (points.isEmpty())
        return {};

    qsizetype count = points.size();
    // The ring is closed again after thinning, from whatever first point
    // survives; a stored closing vertex would only be thinned against itself.
    if (closed && count > 2 && points.constFirst().x() == points.at(count - 1).x()
        && points.constFirst().y() == points.at(count - 1).y())
        --count;

    std::unique_ptr<CoordinateTransformer> ownTransformer;
    const CoordinateTransformer* activeTransformer = nullptr;
    if (canTransform(layer, context)) {
        if (transformer != nullptr) {
            activeTransformer = transformer;
        } else {
            try {
                ownTransformer
                    = std::make_unique<CoordinateTransformer>(*layer->coordinateSystem(), *context.crs);
                activeTransformer = ownTransformer.get();
            } catch (const std::exception&) {
                // Drawn untransformed: misplaced is better than missing.
            }
        }
    }

    // A tolerance that is not a positive number thins nothing.
    const double minimumSquared = tolerance > 0.0 ? tolerance * tolerance : 0.0;
    const ViewScreenMapping mapping = screenMapping(context);
    MappedPart mapped;
    if (activeTransformer != nullptr)
        mapped.transform(points, 0, count, *activeTransformer);
    QPolygonF output;
    output.reserve(count + 1);
    for (qsizetype i = 0; i < count; ++i) {
        const GisShapePoint& source = points.at(i);
        if (source.isEmpty())
            continue;
        QPointF screen;
        if (activeTransformer != nullptr) {
            screen = mapping.toScreen(mapped.x(i), mapped.y(i));
        } else {
            screen = mapping.toScreen(source.x(), source.y());
        }
        // A vertex the transformation lost, or one at or near infinity, is
        // left out as it is in file layers: the painter would take it as a
        // polygon the size of the plane.
        if (!isFiniteScreenPoint(screen)) [[unlikely]]
            continue;
        if (output.isEmpty()) {
            output.append(screen);
        } else if (closed || i != count - 1) {
            if (squaredDistance(screen, output.constLast()) >= minimumSquared)
                output.append(screen);
        } else if (!(screen == output.constLast())) {
            // The end of an open line stays where it is, however close to
            // the previous vertex, so lines that meet there still touch.
            output.append(screen);
        }
    }

    if (closed) {
        if (output.size() <= 2)
            return output;
        output.append(output.constFirst());
    }
    return simplifyScreenPoints(output, tolerance, closed);
}

QPolygonF GisViewer::buildFeatureScreenPart(const QList<GisShapePoint>& points, int begin, int end,
    const GisLayer* layer, const RenderContext& context, const CoordinateTransformer* transformer,
    double minimumDistance, bool closed, double tolerance) const
{
    const bool transformable = canTransform(layer, context);
    std::unique_ptr<CoordinateTransformer> ownTransformer;
    if (transformer == nullptr && transformable) {
        try {
            ownTransformer
                = std::make_unique<CoordinateTransformer>(*layer->coordinateSystem(), *context.crs);
            transformer = ownTransformer.get();
        } catch (const std::exception&) {
            // Drawn untransformed: misplaced is better than missing.
        }
    }
    return buildFeatureScreenPartBulk(points, begin, end, context, transformer,
        transformer != nullptr && transformable, minimumDistance, closed, tolerance);
}

QPolygonF GisViewer::buildFeatureScreenPartBulk(const QList<GisShapePoint>& points, int begin, int end,
    const RenderContext& context, const CoordinateTransformer* transformer, bool useTransformer,
    double minimumDistance, bool closed, double tolerance) const
{
    const qsizetype count = points.size();
    const qsizetype first = std::clamp<qsizetype>(begin, 0, count);
    const qsizetype last = std::min<qsizetype>(end, count);
    if (last <= first)
        return {};

    const CoordinateTransformer* activeTransformer = useTransformer ? transformer : nullptr;
    // Thinning compares layer coordinates.
    const bool thin = minimumDistance > 0.0;
    const double minimumSquared = thin ? minimumDistance * minimumDistance : 0.0;
    const ViewScreenMapping mapping = screenMapping(context);
    MappedPart mapped;
    if (activeTransformer != nullptr)
        mapped.transform(points, first, last, *activeTransformer);

    QPolygonF output;
    output.reserve(last - first + 1);
    bool kept = false;
    double keptX = 0.0;
    double keptY = 0.0;
    for (qsizetype i = first; i < last; ++i) {
        const GisShapePoint& source = points.at(i);
        if (source.isEmpty())
            continue;
        const double x = source.x();
        const double y = source.y();
        if (thin && kept && i != first && i != last - 1) {
            const double dx = x - keptX;
            const double dy = y - keptY;
            if (dx * dx + dy * dy < minimumSquared)
                continue;
        }
        const QPointF screen = activeTransformer != nullptr
            ? mapping.toScreen(mapped.x(i - first), mapped.y(i - first))
            : mapping.toScreen(x, y);
        // A point the transformation rejects (NaN), one at infinity and one
        // so far out that its pixels overflow are left out as empty ones
        // are: the painter takes an infinite vertex as an edge across
        // everything and spends minutes filling it.
        if (!isFiniteScreenPoint(screen)) [[unlikely]]
            continue;
        output.append(screen);
        kept = true;
        keptX = x;
        keptY = y;
    }

    if (closed) {
        if (output.size() > 2 && !(output.constFirst() == output.constLast()))
            output.append(output.constFirst());
        if (!(tolerance > 0.0))
            tolerance = defaultRingTolerance;
    } else if (!(tolerance > 0.0)) {
        tolerance = defaultLineTolerance;
    }
    return simplifyScreenPoints(output, tolerance, closed);
}

namespace {

// Douglas-Peucker marks of simplifyScreenPoints: false when the polygon is to
// be kept as it is; otherwise `keep` marks the points kept of the first
// `working` points, and `reclose` tells whether the first is appended again.
// The lists are the calling thread's, reused from call to call.
bool markSimplified(const QPointF* p, qsizetype count, double tolerance, bool closed, qsizetype& working,
    bool& reclose, std::vector<unsigned char>& keep)
{
    if (count < (closed ? 4 : 3) || !(tolerance > 0.0) || count <= maximumUnsimplifiedPoints)
        return false;

    reclose = closed && p[0] == p[count - 1];
    working = reclose ? count - 1 : count;
    if (working <= 2)
        return false;

    // Bounded on any line: one that goes back and forth is thinned in one
    // pass where splitting it would cost the square of its points.
    const qsizetype keptCount = ScreenLineSimplifier::mark(p, working, tolerance, keep).kept;
    // A ring reduced to a line has no area left to fill; the caller gets
    // the ring as it was.
    return !(closed && keptCount <= 2);
}

// Appends to `out` the points of the polygon that simplification keeps, the
// first again where a closed ring was closed; false, with nothing appended,
// when the polygon is to be kept as it is.
bool appendKeptPoints(const QPolygonF& polygon, double tolerance, bool closed, std::vector<QPointF>& out)
{
    thread_local ThreadScratch<unsigned char> keepList;
    const ThreadScratch<unsigned char>::Use keepUse(keepList);
    std::vector<unsigned char>& keep = *keepUse;
    qsizetype working = 0;
    bool reclose = false;
    const QPointF* p = polygon.constData();
    if (!markSimplified(p, polygon.size(), tolerance, closed, working, reclose, keep))
        return false;
    const std::size_t first = out.size();
    for (qsizetype i = 0; i < working; ++i) {
        if (keep[static_cast<std::size_t>(i)])
            out.push_back(p[i]);
    }
    if (closed && reclose)
        out.push_back(out[first]);
    return true;
}

} // namespace

QPolygonF GisViewer::simplifyScreenPoints(const QPolygonF& polygon, double tolerance, bool closed)
{
    thread_local ThreadScratch<QPointF> keptList;
    const ThreadScratch<QPointF>::Use keptUse(keptList);
    std::vector<QPointF>& kept = *keptUse;
    kept.clear();
    if (!appendKeptPoints(polygon, tolerance, closed, kept))
        return polygon;
    return QPolygonF(kept.begin(), kept.end());
}

void GisViewer::appendSimplifiedScreenPoints(
    const QPolygonF& polygon, double tolerance, bool closed, std::vector<QPointF>& out)
{
    if (!appendKeptPoints(polygon, tolerance, closed, out))
        out.insert(out.end(), polygon.constBegin(), polygon.constEnd());
}

} // namespace Quillmere::Viewer
