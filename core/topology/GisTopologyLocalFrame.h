#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"

#include <QList>

#include <memory>

namespace Quillmere::Core::Topology {

// A translation that brings the operands of a geometry computation (a split,
// an offset) near the origin before their coordinates are multiplied or
// compared, and takes the results back.
//
// Projected data lies far from the origin (UTM northings near 5e6, national
// grids near 1e7), where a double keeps only eight to ten significant digits
// below the unit: a shoelace sum, a line determinant or a comparison within a
// tolerance on such values loses the shape of anything small. Relative
// to a point inside the operands' box the same computations keep full
// precision.
//
// On each axis the origin is the middle of the box when the whole box lies
// within a factor of two on one side of zero; then every coordinate of the
// box minus the origin is exact (Sterbenz), and an input vertex taken there
// and back is the same double again. Otherwise that axis is not moved: its
// values are then not large against the box's own size, so nothing is lost
// there. An empty box gives the identity.
class QUILLMERE_CORE_EXPORT GisTopologyLocalFrame
{
public:
    using Point = Shapes::GisShapePoint;
    using Part = Shapes::GisShapePart;

    GisTopologyLocalFrame() = default;
    explicit GisTopologyLocalFrame(const Shapes::GisExtent& box);
    // The frame of the box of the points.
    explicit GisTopologyLocalFrame(const Part& points);

    double originX() const { return m_x; }
    double originY() const { return m_y; }
    bool isIdentity() const { return m_x == 0.0 && m_y == 0.0; }

    Point toLocal(const Point& p) const;
    Point toWorld(const Point& p) const;
    Part toLocal(const Part& part) const;
    Part toWorld(const Part& part) const;
    QList<Part> toLocal(const QList<Part>& parts) const;

    // A copy of a point, polyline or polygon in local coordinates, with id and
    // attributes; null for any other kind of shape.
    std::unique_ptr<Shapes::GisShape> localCopy(const Shapes::GisShape& shape) const;
    // Moves a point, polyline or polygon result back in place; other kinds
    // are left as they are.
    void moveToWorld(Shapes::GisShape& shape) const;

private:
    double m_x = 0.0;
    double m_y = 0.0;
};

} // namespace Quillmere::Core::Topology
