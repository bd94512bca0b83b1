#pragma once

#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/QuillmereViewerExport.h"

#include <QList>

#include <functional>
#include <memory>

// The geometry checks behind adding features: vertices are cleaned, a ring
// is tested for area and for crossings, and a crossing ring is replaced by
// its convex hull. All coordinates are in the layer's system.
namespace Quillmere::Viewer::EditGeometry {

using Point = Core::Shapes::GisShapePoint;

// Two vertices closer than this on both axes are one vertex.
constexpr double sameVertexTolerance = 1e-9;

QUILLMERE_VIEWER_EXPORT bool sameVertex(const Point& a, const Point& b);

// Maps every point, skipping one that repeats the last kept point; false at
// the first point that maps to a missing or infinite coordinate.
QUILLMERE_VIEWER_EXPORT bool mapEditPoints(
    const QList<Point>& points, const std::function<Point(const Point&)>& map, QList<Point>& kept);

// A copy of a point, polyline or polygon with every stored vertex (the
// closing vertex of a ring too) handed to mapOne, which changes it in place
// or refuses it; null for other kinds of shape or a refused vertex.
QUILLMERE_VIEWER_EXPORT std::unique_ptr<Core::Shapes::GisShape> mappedShapeCopy(
    const Core::Shapes::GisShape& shape, const std::function<bool(Point&)>& mapOne);

// An open ring: the shoelace area beyond a tolerance relative to the ring's
// size (so a ring of a few millimetres in metres still counts).
QUILLMERE_VIEWER_EXPORT bool hasNonZeroPolygonArea(const QList<Point>& ring);
// An open ring: two non-adjacent edges cross or touch (1e-9).
QUILLMERE_VIEWER_EXPORT bool hasSelfIntersection(const QList<Point>& ring);
// The convex hull of the ring's distinct points by the monotone chain:
// counter-clockwise from the smallest point (x, then y), open, without
// collinear vertices.
QUILLMERE_VIEWER_EXPORT QList<Point> convexHullForEditRing(const QList<Point>& ring);

enum class RingCheck
{
    Ok,
    TooFewDistinct,
    ZeroArea,
    Unrepairable,
};

// Cleans a mapped ring for a new polygon: opened when closed, checked for
// distinct vertices and area, repaired by its hull when it crosses itself
// (repaired set), then closed exactly once. The ring is changed only on Ok.
QUILLMERE_VIEWER_EXPORT RingCheck prepareEditRing(QList<Point>& ring, bool* repaired);

} // namespace Quillmere::Viewer::EditGeometry
