#pragma once

// North Carolina's 100 counties of the sample data (tests/data/vector/nc.shp)
// as neighbours sharing borders: read through OGR, optionally reprojected
// into another system, each held as its polygons' rings, from which both the
// engine's polygon and OGR's geometry are built. A county can take one extra
// vertex on the border it shares with a neighbour (a T-junction, as data from
// two sources or after an edit has it).

#include "core/shapes/GisShapePolygon.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quillmere::Tests {

struct NorthCarolinaCounty
{
    using XY = std::pair<double, double>;
    using Ring = std::vector<XY>;

    std::string name;
    // Member polygons, each its shell and then its holes, closed as read.
    std::vector<std::vector<Ring>> polygons;

    // Every ring, member after member: the engine's polygon.
    Core::Shapes::GisShapePolygon shape() const
    {
        Core::Shapes::GisShapePolygon result;
        for (const auto& polygon : polygons) {
            for (const Ring& ring : polygon) {
                Core::Shapes::GisShapePart part;
                for (const auto& [x, y] : ring)
                    part.append(Core::Shapes::GisShapePoint(x, y));
                result.parts().append(part);
            }
        }
        return result;
    }

    // The same rings as OGR's multi-polygon.
    std::unique_ptr<OGRGeometry> geometry() const
    {
        auto multi = std::make_unique<OGRMultiPolygon>();
        for (const auto& polygon : polygons) {
            OGRPolygon member;
            for (const Ring& ring : polygon) {
                OGRLinearRing linear;
                for (const auto& [x, y] : ring)
                    linear.addPoint(x, y);
                member.addRing(&linear);
            }
            multi->addGeometry(&member);
        }
        return multi;
    }

    // A copy with the midpoint of its longest edge that `neighbour` has too
    // (same two vertices, either way round) put between that edge's ends;
    // the point into `added`. False when the two share no edge.
    bool withVertexOnBorder(const NorthCarolinaCounty& neighbour, NorthCarolinaCounty& copy, XY& added) const
    {
        std::set<std::pair<XY, XY>> theirs;
        for (const auto& polygon : neighbour.polygons) {
            for (const Ring& ring : polygon) {
                for (size_t i = 0; i + 1 < ring.size(); ++i)
                    theirs.insert(std::minmax(ring[i], ring[i + 1]));
            }
        }
        double longest = 0;
        size_t where[3] = { 0, 0, 0 };
        for (size_t p = 0; p < polygons.size(); ++p) {
            for (size_t r = 0; r < polygons[p].size(); ++r) {
                const Ring& ring = polygons[p][r];
                for (size_t i = 0; i + 1 < ring.size(); ++i) {
                    const double length
                        = std::hypot(ring[i + 1].first - ring[i].first, ring[i + 1].second - ring[i].second);
                    if (length > longest && theirs.count(std::minmax(ring[i], ring[i + 1])) > 0) {
                        longest = length;
                        where[0] = p;
                        where[1] = r;
                        where[2] = i;
                    }
                }
            }
        }
        if (longest == 0)
            return false;
        copy = *this;
        Ring& ring = copy.polygons[where[0]][where[1]];
        const XY& from = ring[where[2]];
        const XY& to = ring[where[2] + 1];
        added = XY((from.first + to.first) / 2, (from.second + to.second) / 2);
        ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(where[2]) + 1, added);
        return true;
    }
};

// The counties in file order, reprojected into the EPSG system given (in
// x = easting or longitude order), or as stored for 0. Empty when the file
// cannot be read.
inline std::vector<NorthCarolinaCounty> readNorthCarolinaCounties(const std::string& path, int epsg)
{
    GDALAllRegister();
    std::vector<NorthCarolinaCounty> counties;
    const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset)
        return counties;
    OGRLayer* layer = dataset->GetLayer(0);
    std::unique_ptr<OGRCoordinateTransformation> transformation;
    if (epsg != 0) {
        OGRSpatialReference source(*layer->GetSpatialRef());
        OGRSpatialReference target;
        if (target.importFromEPSG(epsg) != OGRERR_NONE)
            return counties;
        source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        transformation.reset(OGRCreateCoordinateTransformation(&source, &target));
        if (!transformation)
            return counties;
    }
    for (auto& feature : *layer) {
        std::unique_ptr<OGRGeometry> geometry(feature->StealGeometry());
        if (!geometry || (transformation && geometry->transform(transformation.get()) != OGRERR_NONE))
            continue;
        NorthCarolinaCounty county;
        county.name = feature->GetFieldAsString("NAME");
        const auto addPolygon = [&county](const OGRPolygon& polygon) {
            std::vector<NorthCarolinaCounty::Ring> rings;
            for (const OGRLinearRing* ring : polygon) {
                NorthCarolinaCounty::Ring points;
                for (int i = 0; i < ring->getNumPoints(); ++i)
                    points.emplace_back(ring->getX(i), ring->getY(i));
                rings.push_back(std::move(points));
            }
            county.polygons.push_back(std::move(rings));
        };
        if (const auto* multi = dynamic_cast<const OGRMultiPolygon*>(geometry.get())) {
            for (const OGRPolygon* member : multi)
                addPolygon(*member);
        } else if (const auto* single = dynamic_cast<const OGRPolygon*>(geometry.get())) {
            addPolygon(*single);
        }
        counties.push_back(std::move(county));
    }
    return counties;
}

// The pairs (i < j) of counties that share a stretch of border: their
// common part has a length, not only a point.
inline std::vector<std::pair<int, int>> northCarolinaNeighbours(
    const std::vector<NorthCarolinaCounty>& counties)
{
    std::vector<std::unique_ptr<OGRGeometry>> geometries;
    for (const NorthCarolinaCounty& county : counties)
        geometries.push_back(county.geometry());
    std::vector<std::pair<int, int>> pairs;
    for (size_t i = 0; i < geometries.size(); ++i) {
        for (size_t j = i + 1; j < geometries.size(); ++j) {
            if (!geometries[i]->Intersects(geometries[j].get()))
                continue;
            const std::unique_ptr<OGRGeometry> common(geometries[i]->Intersection(geometries[j].get()));
            if (common && !common->IsEmpty() && common->getDimension() >= 1)
                pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
        }
    }
    return pairs;
}

} // namespace Quillmere::Tests
