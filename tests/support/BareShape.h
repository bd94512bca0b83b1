#pragma once

#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"

namespace Quillmere::Tests {

// A shape class of another library that overrides only what it must: not a
// point, polyline or polygon, never empty, extent (0, 0)-(1, 1).
class BareShape : public Core::Shapes::GisShape
{
public:
    Core::Shapes::GisExtent extent() const override { return Core::Shapes::GisExtent(0, 0, 1, 1); }
    bool isEmpty() const override { return false; }
    bool contains(const Core::Shapes::GisShapePoint&, double) const override { return false; }
    QString toWkt() const override { return {}; }
    void fromWkt(const QString&) override { }
};

} // namespace Quillmere::Tests
