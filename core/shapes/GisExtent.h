#pragma once

#include "core/QuillmereCoreExport.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillmere::Core::Shapes {

class GisShapePoint;

// Axis-aligned bounding box in map units. NaN is the empty marker: an extent is
// empty as soon as any of its four fields is NaN, and an empty extent answers
// false to every spatial test. A plain value of four doubles.
class QUILLMERE_CORE_EXPORT GisExtent
{
public:
    // The empty extent (four quiet NaNs).
    GisExtent() = default;

    // Orders the two corners with std::min/std::max: when a comparison fails on
    // a NaN the first corner's value is taken for both bounds of that axis.
    GisExtent(double x1, double y1, double x2, double y2)
        : m_xMin(std::min(x1, x2))
        , m_yMin(std::min(y1, y2))
        , m_xMax(std::max(x1, x2))
        , m_yMax(std::max(y1, y2))
    {
    }

    double xMin() const { return m_xMin; }
    double yMin() const { return m_yMin; }
    double xMax() const { return m_xMax; }
    double yMax() const { return m_yMax; }

    // No emptiness check: NaN for an empty extent.
    double width() const { return m_xMax - m_xMin; }
    double height() const { return m_yMax - m_yMin; }

    bool isEmpty() const
    {
        return std::isnan(m_xMin) || std::isnan(m_yMin) || std::isnan(m_xMax) || std::isnan(m_yMax);
    }

    static GisExtent empty() { return GisExtent(); }

    // Inclusive: extents that only touch along an edge or at a corner intersect.
    bool intersects(const GisExtent& other) const
    {
        if (isEmpty() || other.isEmpty())
            return false;
        return !(
            other.m_xMin > m_xMax || m_xMin > other.m_xMax || other.m_yMin > m_yMax || m_yMin > other.m_yMax);
    }

    // Union; an empty operand yields the other one unchanged.
    GisExtent expand(const GisExtent& other) const
    {
        if (isEmpty())
            return other;
        if (other.isEmpty())
            return *this;
        return GisExtent(std::min(m_xMin, other.m_xMin), std::min(m_yMin, other.m_yMin),
            std::max(m_xMax, other.m_xMax), std::max(m_yMax, other.m_yMax));
    }

    // Grown by dx left and right and dy below and above; negative amounts shrink
    // it, and shrinking past the middle re-orders the corners.
    GisExtent inflate(double dx, double dy) const
    {
        return GisExtent(m_xMin - dx, m_yMin - dy, m_xMax + dx, m_yMax + dy);
    }

    // Inclusive point test; false for an empty extent or an empty point.
    bool contains(const GisShapePoint& point) const;
    bool contains(double x, double y) const
    {
        return m_xMin <= x && x <= m_xMax && m_yMin <= y && y <= m_yMax;
    }

    GisShapePoint center() const;

    // "xMin, yMin, xMax, yMax" with six significant digits each.
    QString toString() const;

private:
    double m_xMin = std::numeric_limits<double>::quiet_NaN();
    double m_yMin = std::numeric_limits<double>::quiet_NaN();
    double m_xMax = std::numeric_limits<double>::quiet_NaN();
    double m_yMax = std::numeric_limits<double>::quiet_NaN();
};

} // namespace Quillmere::Core::Shapes
