// Shape checking and part-by-part repair of GisTopology, all under the
// engine's tolerance: repeated and empty vertices go, rings are closed, parts
// too short to stand and rings without area are dropped.

#include "core/topology/GisTopology.h"

#include <cmath>
#include <utility>

namespace Quillmere::Core::Topology {

using Shapes::GisShape;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

bool GisTopology::CheckShape(const GisShape& shape) const
{
    if (shape.isEmpty())
        return false;
    if (dynamic_cast<const GisShapePoint*>(&shape) != nullptr)
        return true;
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape)) {
        for (const Part& part : line->parts()) {
            if (CleanPart(part, false, false, m_tolerance).size() > 1)
                return true;
        }
        return false;
    }
    if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        // The first ring that can stand decides alone; later rings, holes
        // among them, are not looked at.
        for (const Part& ring : polygon->parts()) {
            const Part cleaned = CleanPart(ring, true, false, m_tolerance);
            if (cleaned.size() <= 3)
                continue;
            // The area is held against the tolerance itself, a length used as
            // an area bound.
            if (std::abs(RingArea(cleaned)) <= m_tolerance)
                return false;
            return !PartHasSelfIntersection(cleaned, true, m_tolerance);
        }
        return false;
    }
    return false;
}

std::unique_ptr<GisShape> GisTopology::FixShapeEx(const GisShape& shape, bool keepDegenerate) const
{
    std::unique_ptr<GisShape> fixed;
    if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape)) {
        auto result = std::make_unique<GisShapePolyline>();
        for (const Part& part : line->parts()) {
            Part cleaned = CleanPart(part, false, keepDegenerate, m_tolerance);
            if (keepDegenerate || !cleaned.isEmpty())
                result->parts().append(std::move(cleaned));
        }
        fixed = std::move(result);
    } else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape)) {
        auto result = std::make_unique<GisShapePolygon>();
        for (const Part& ring : polygon->parts()) {
            Part cleaned = CleanPart(ring, true, keepDegenerate, m_tolerance);
            if (keepDegenerate || (!cleaned.isEmpty() && std::abs(RingArea(cleaned)) > m_tolerance))
                result->parts().append(std::move(cleaned));
        }
        fixed = std::move(result);
    } else {
        // A point needs no repair; a foreign kind throws here.
        return CloneShape(shape);
    }
    fixed->setId(shape.id());
    fixed->attributes() = shape.attributes();
    return fixed;
}

std::unique_ptr<GisShape> GisTopology::FixShape(const GisShape& shape) const
{
    return FixShapeEx(shape, false);
}

std::unique_ptr<GisShape> GisTopology::ClearShape(const GisShape& shape) const
{
    return FixShapeEx(shape, false);
}

std::unique_ptr<GisShape> GisTopology::FindAndDeleteLoops(const GisShape& shape) const
{
    std::unique_ptr<GisShape> fixed = FixShape(shape);
    if (auto* polygon = dynamic_cast<GisShapePolygon*>(fixed.get())) {
        QList<Part>& rings = polygon->parts();
        rings.removeIf([this](const Part& ring) { return PartHasSelfIntersection(ring, true, m_tolerance); });
    }
    return fixed;
}

} // namespace Quillmere::Core::Topology
