#pragma once

// The engine's polygon answers held against GEOS through OGR: the answer is
// read in the form the engine gives it (each piece's shell, then that piece's
// holes running the other way), or, for engines that promise no order, by
// which ring lies inside which; it agrees with GEOS's when it is valid, has
// as many polygons and holes, and the area of the symmetric difference is at
// most a millionth of the larger of the two areas.

#include "TopologyTestShapes.h"
#include "core/topology/GisTopology.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Quillmere::Tests::Topology {

using Core::Topology::GisTopology;
using OgrGeometry = std::unique_ptr<OGRGeometry>;

inline OGRLinearRing ogrRing(const GisShapePart& part)
{
    OGRLinearRing ring;
    for (const GisShapePoint& p : part)
        ring.addPoint(p.x(), p.y());
    ring.closeRings();
    return ring;
}

// A polygon whose only ring is the coordinates, closed.
inline OgrGeometry ogrPolygon(const Coordinates& coordinates)
{
    OGRLinearRing ring = ogrRing(part(coordinates));
    auto polygon = std::make_unique<OGRPolygon>();
    polygon->addRing(&ring);
    return polygon;
}

// GEOS's answer to the engine's operation, through OGR.
inline OgrGeometry ogrCombine(
    const OGRGeometry& a, const OGRGeometry& b, Core::Topology::GisTopologyCombineType type)
{
    using Type = Core::Topology::GisTopologyCombineType;
    switch (type) {
    case Type::Intersection:
        return OgrGeometry(a.Intersection(&b));
    case Type::Difference:
        return OgrGeometry(a.Difference(&b));
    case Type::SymmetricalDifference:
        return OgrGeometry(a.SymDifference(&b));
    case Type::Union:
        break;
    }
    return OgrGeometry(a.Union(&b));
}

// The rings as the engine promises them: the first is a shell, a ring
// running its way starts the next piece, a ring running the other way is a
// hole of the piece before it. Null when a ring is open or too short.
inline OgrGeometry ogrFromForm(const GisShape& shape)
{
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape);
    if (polygon == nullptr)
        return nullptr;
    auto multi = std::make_unique<OGRMultiPolygon>();
    if (polygon->parts().isEmpty())
        return multi;
    const bool shellsCounterClockwise = GisTopology::RingArea(polygon->parts().constFirst()) > 0;
    OGRPolygon piece;
    for (const GisShapePart& part : polygon->parts()) {
        if (part.size() < 4 || part.constFirst().x() != part.constLast().x()
            || part.constFirst().y() != part.constLast().y())
            return nullptr;
        OGRLinearRing ring = ogrRing(part);
        if ((GisTopology::RingArea(part) > 0) == shellsCounterClockwise) {
            if (!piece.IsEmpty())
                multi->addGeometry(&piece);
            piece.empty();
        } else if (piece.IsEmpty()) {
            return nullptr;
        }
        piece.addRing(&ring);
    }
    multi->addGeometry(&piece);
    return multi;
}

// The rings organised into polygons by which lies inside which, whatever
// their order and direction.
inline OgrGeometry ogrFromAnyOrder(const GisShape& shape)
{
    const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape);
    if (polygon == nullptr)
        return nullptr;
    if (polygon->parts().isEmpty())
        return std::make_unique<OGRMultiPolygon>();
    std::vector<OGRGeometry*> rings;
    for (const GisShapePart& part : polygon->parts()) {
        auto* single = new OGRPolygon;
        OGRLinearRing ring = ogrRing(part);
        single->addRing(&ring);
        rings.push_back(single);
    }
    int valid = 0;
    return OgrGeometry(
        OGRGeometryFactory::organizePolygons(rings.data(), static_cast<int>(rings.size()), &valid, nullptr));
}

// GEOS's union of the polygons of all the geometries, through OGR.
template <typename Geometries>
OgrGeometry ogrUnionOfAll(const Geometries& geometries)
{
    OGRMultiPolygon all;
    for (const auto& geometry : geometries) {
        if (const auto* polygon = dynamic_cast<const OGRPolygon*>(geometry.get()))
            all.addGeometry(polygon);
        else if (const auto* multi = dynamic_cast<const OGRMultiPolygon*>(geometry.get())) {
            for (const OGRPolygon* member : multi)
                all.addGeometry(member);
        }
    }
    return OgrGeometry(all.UnionCascaded());
}

inline double ogrArea(const OGRGeometry& geometry)
{
    if (const auto* surface = dynamic_cast<const OGRSurface*>(&geometry))
        return surface->get_Area();
    if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(&geometry))
        return collection->get_Area();
    return 0.0;
}

inline void countPieces(const OGRGeometry& geometry, int& polygons, int& holes)
{
    if (const auto* polygon = dynamic_cast<const OGRPolygon*>(&geometry)) {
        if (!polygon->IsEmpty()) {
            ++polygons;
            holes += polygon->getNumInteriorRings();
        }
    } else if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(&geometry)) {
        for (const OGRGeometry* member : collection)
            countPieces(*member, polygons, holes);
    }
}

enum class Form
{
    // Each piece's shell, then its holes.
    Engine,
    // Any order and direction.
    AnyOrder,
};

// Empty when the answer agrees with GEOS's, else what differs.
inline std::string disagreement(const GisShape& ours, const OGRGeometry& expected, Form form = Form::Engine)
{
    const OgrGeometry region = form == Form::Engine ? ogrFromForm(ours) : ogrFromAnyOrder(ours);
    if (!region)
        return "not a polygon in the engine's form";
    std::ostringstream why;
    int polygons[2] = { 0, 0 };
    int holes[2] = { 0, 0 };
    countPieces(*region, polygons[0], holes[0]);
    countPieces(expected, polygons[1], holes[1]);
    if (polygons[0] != polygons[1] || holes[0] != holes[1])
        why << polygons[0] << " polygons with " << holes[0] << " holes, GEOS " << polygons[1] << " with "
            << holes[1] << "; ";
    if (!region->IsValid())
        why << "not valid; ";
    const OgrGeometry apart(region->SymDifference(&expected));
    const double larger = std::max(ogrArea(*region), ogrArea(expected));
    const double off = apart ? ogrArea(*apart) : larger;
    if (!(off <= 1e-6 * larger))
        why << "area " << ogrArea(*region) << ", GEOS " << ogrArea(expected) << ", apart " << off << "; ";
    return why.str();
}

} // namespace Quillmere::Tests::Topology
