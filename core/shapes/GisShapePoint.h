#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisShape.h"

#include <QtGlobal>

#include <limits>

namespace Quillmere::Core::Shapes {

// A point; empty when x or y is NaN. Also the vertex type of polylines and
// polygons, so every vertex is a complete point value.
class QUILLMERE_CORE_EXPORT GisShapePoint : public GisShape
{
public:
    GisShapePoint() { setShapeType(GisShapeType::Point); }
    GisShapePoint(double x, double y)
        : m_x(x)
        , m_y(y)
    {
        setShapeType(GisShapeType::Point);
    }
    GisShapePoint(const GisShapePoint&) = default;
    GisShapePoint& operator=(const GisShapePoint&) = default;
    // Inline: point lists destroy their vertices one by one.
    ~GisShapePoint() override = default;

    double x() const { return m_x; }
    double y() const { return m_y; }
    void setX(double x) { m_x = x; }
    void setY(double y) { m_y = y; }

    // A square of side 2e-9 around the point, so a point extent has an area.
    GisExtent extent() const override;
    bool isEmpty() const override;
    // Euclidean distance at most the tolerance; NaN anywhere gives false.
    bool contains(const GisShapePoint& point, double tolerance) const override;
    // Always type code 1, whatever this point's code is.
    std::unique_ptr<GisShape> clone() const override;
    QString toWkt() const override;
    void fromWkt(const QString& text) override;
    QByteArray toWkb() const override;
    void fromWkb(const QByteArray& bytes) override;
    QString toGeoJson() const override;
    void fromGeoJson(const QString& text) override;

private:
    double m_x = std::numeric_limits<double>::quiet_NaN();
    double m_y = std::numeric_limits<double>::quiet_NaN();
};

using GisShapePart = QList<GisShapePoint>;

} // namespace Quillmere::Core::Shapes

// Nothing in a point refers to the point itself, so lists of points may move
// their vertices as raw memory when they grow, rather than one by one.
Q_DECLARE_TYPEINFO(Quillmere::Core::Shapes::GisShapePoint, Q_RELOCATABLE_TYPE);
