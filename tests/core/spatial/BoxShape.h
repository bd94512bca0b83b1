#pragma once

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"

#include <QList>

#include <vector>

namespace Quillmere::Tests {

// A shape that is nothing but a given extent, so index tests control exactly
// what an index stores (degenerate and empty extents included).
class BoxShape : public Core::Shapes::GisShape
{
public:
    explicit BoxShape(const Core::Shapes::GisExtent& box)
        : m_box(box)
    {
    }

    Core::Shapes::GisExtent extent() const override { return m_box; }
    bool isEmpty() const override { return m_box.isEmpty(); }
    bool contains(const Core::Shapes::GisShapePoint&, double) const override { return false; }
    QString toWkt() const override { return QString(); }
    void fromWkt(const QString&) override { }

private:
    Core::Shapes::GisExtent m_box;
};

// Results as a std::vector: Qt 6.4's QList<T*>::operator== hands a null
// pointer to memcmp when one side is an unallocated empty list, which
// UndefinedBehaviorSanitizer rejects.
inline std::vector<Core::Shapes::GisShape*> asVector(const QList<Core::Shapes::GisShape*>& shapes)
{
    return std::vector<Core::Shapes::GisShape*>(shapes.begin(), shapes.end());
}

} // namespace Quillmere::Tests
