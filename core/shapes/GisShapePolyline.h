#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShapePoint.h"

#include <QList>

namespace Quillmere::Core::Shapes {

// A polyline of one or more parts; a part may hold any number of vertices.
class QUILLMERE_CORE_EXPORT GisShapePolyline : public GisShape
{
public:
    GisShapePolyline() { setShapeType(GisShapeType::Polyline); }
    GisShapePolyline(const GisShapePolyline&) = default;
    GisShapePolyline& operator=(const GisShapePolyline&) = default;
    ~GisShapePolyline() override;

    QList<GisShapePart>& parts() { return m_parts; }
    const QList<GisShapePart>& parts() const { return m_parts; }

    GisExtent extent() const override;
    // Empty when no part has two or more vertices.
    bool isEmpty() const override;
    // Within the tolerance of some segment of some part.
    bool contains(const GisShapePoint& point, double tolerance) const override;
    std::unique_ptr<GisShape> clone() const override;
    // Douglas-Peucker per part; parts left with fewer than two vertices drop.
    std::unique_ptr<GisShape> simplify(double tolerance) const override;
    QString toWkt() const override;
    void fromWkt(const QString& text) override;
    QByteArray toWkb() const override;
    void fromWkb(const QByteArray& bytes) override;
    QString toGeoJson() const override;
    void fromGeoJson(const QString& text) override;

    // Euclidean distance from p to the segment a-b (to a when a == b).
    static double distancePointToSegment(
        const GisShapePoint& p, const GisShapePoint& a, const GisShapePoint& b);
    // Marks in keep the vertices strictly between start and end that the
    // Douglas-Peucker rule keeps (start and end are flagged by the caller).
    // Iterative, so a million-vertex line cannot overflow a worker's stack.
    static void simplifyDouglasPeucker(
        const GisShapePart& points, int start, int end, double tolerance, QList<bool>& keep);
    // The simplified vertex list; unchanged for <= 2 vertices or tolerance <= 0.
    static GisShapePart simplifyPart(const GisShapePart& points, double tolerance);

private:
    QList<GisShapePart> m_parts;
};

} // namespace Quillmere::Core::Shapes
