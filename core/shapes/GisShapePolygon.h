#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"

#include <QList>

namespace Quillmere::Core::Shapes {

// A polygon as a list of rings. Outer rings and holes are not told apart: every
// operation treats all rings alike, and a ring may be stored open or closed.
class QUILLMERE_CORE_EXPORT GisShapePolygon : public GisShape
{
public:
    GisShapePolygon() { setShapeType(GisShapeType::Polygon); }
    GisShapePolygon(const GisShapePolygon&) = default;
    GisShapePolygon& operator=(const GisShapePolygon&) = default;
    ~GisShapePolygon() override;

    QList<GisShapePart>& parts() { return m_parts; }
    const QList<GisShapePart>& parts() const { return m_parts; }

    GisExtent extent() const override;
    // Empty when no ring has two or more vertices.
    bool isEmpty() const override;
    // Even-odd test against each ring; the tolerance is not used, and a point
    // in a hole counts as contained (it is inside its outer ring).
    bool contains(const GisShapePoint& point, double tolerance) const override;
    std::unique_ptr<GisShape> clone() const override;
    std::unique_ptr<GisShape> simplify(double tolerance) const override;
    QString toWkt() const override;
    void fromWkt(const QString& text) override;
    QByteArray toWkb() const override;
    void fromWkb(const QByteArray& bytes) override;
    QString toGeoJson() const override;
    void fromGeoJson(const QString& text) override;

    // Area centroid of the first ring with a non-negligible area, else the mean
    // of all vertices, else the empty point.
    GisShapePoint centroid() const;
    // The centroid when it lies inside, else the interior point, else the centroid.
    GisShapePoint labelPoint() const;
    // The 11 x 11 grid candidate inside the polygon farthest from its boundary.
    GisShapePoint findInteriorPoint() const;
    // Distance to the nearest stored segment; an open ring's closing edge does
    // not count. The largest finite double when there is no segment.
    double distanceToBoundary(const GisShapePoint& point) const;

    static double distancePointToSegment(
        const GisShapePoint& p, const GisShapePoint& a, const GisShapePoint& b);
    static void simplifyDouglasPeucker(
        const GisShapePart& points, int start, int end, double tolerance, QList<bool>& keep);
    static GisShapePart simplifyPart(const GisShapePart& points, double tolerance);
    // Even-odd crossing rule; the ring counts as closed either way.
    static bool pointInPolygon(const GisShapePoint& point, const GisShapePart& ring);
    // Area centroid of one ring; the empty point when |area| < 1e-12.
    static GisShapePoint calculatePolygonCentroid(const GisShapePart& ring);

private:
    QList<GisShapePart> m_parts;
};

} // namespace Quillmere::Core::Shapes
