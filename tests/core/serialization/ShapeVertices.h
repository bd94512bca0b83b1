#pragma once

// Shape parts as plain coordinate lists, so that tests can state and compare
// vertices without building points by hand.

#include "core/shapes/GisShapePoint.h"

#include <QList>

#include <initializer_list>
#include <utility>
#include <vector>

namespace Quillmere::Tests {

using Vertices = std::vector<std::vector<std::pair<double, double>>>;

// One part or ring from (x, y) pairs.
inline Core::Shapes::GisShapePart part(std::initializer_list<std::pair<double, double>> points)
{
    Core::Shapes::GisShapePart result;
    for (const auto& [x, y] : points)
        result.append(Core::Shapes::GisShapePoint(x, y));
    return result;
}

inline Vertices shapeVertices(const QList<Core::Shapes::GisShapePart>& parts)
{
    Vertices result;
    for (const Core::Shapes::GisShapePart& part : parts) {
        result.emplace_back();
        for (const Core::Shapes::GisShapePoint& p : part)
            result.back().emplace_back(p.x(), p.y());
    }
    return result;
}

inline QList<Core::Shapes::GisShapePart> partsFromVertices(const Vertices& vertices)
{
    QList<Core::Shapes::GisShapePart> parts;
    for (const auto& list : vertices) {
        Core::Shapes::GisShapePart part;
        for (const auto& [x, y] : list)
            part.append(Core::Shapes::GisShapePoint(x, y));
        parts.append(part);
    }
    return parts;
}

inline qsizetype vertexCount(const Vertices& vertices)
{
    qsizetype count = 0;
    for (const auto& list : vertices)
        count += static_cast<qsizetype>(list.size());
    return count;
}

} // namespace Quillmere::Tests
