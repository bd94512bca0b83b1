/*
 * Loads the sample counties and manages the GEOS memory that goes with them. GeosContext owns a
 * handle and hands out unique pointers that free geometries through it. readNorthCarolina walks
 * the first layer, fills a County from each feature that has a geometry, and gives its GEOS copy
 * to such a pointer. The context must therefore outlive every County made with it.
 */
#pragma once

// The 100 North Carolina counties of the sample data, read through OGR: each
// as a core polygon (every ring of every member) and as a GEOS geometry built
// from OGR's WKB, so the oracle never sees the engine's own conversion.

#include "TopologyTestShapes.h"
#include "support/TestData.h"

#include <gdal_priv.h>
#include <geos_c.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <vector>

namespace Quillmere::Tests::Topology {

// One GEOS context for a test; geometries are released through it.
class GeosContext
{
public:
    GeosContext()
        : m_handle(GEOS_init_r())
    {
    }
    ~GeosContext() { GEOS_finish_r(m_handle); }
    // A copy would finish the same handle a second time in its destructor.
    GeosContext(const GeosContext&) = delete;
    GeosContext& operator=(const GeosContext&) = delete;

    GEOSContextHandle_t handle() const { return m_handle; }

    struct Deleter
    {
        // Stored as a plain handle, which does not keep the context alive.
        GEOSContextHandle_t handle;
        void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(handle, g); }
    };
    using Geometry = std::unique_ptr<GEOSGeometry, Deleter>;

    // Takes over the geometry, so the caller must not destroy it or give it to another owner.
    Geometry own(GEOSGeometry* g) const { return Geometry(g, Deleter { m_handle }); }

    double area(const GEOSGeometry* g) const
    {
        double value = 0;
        GEOSArea_r(m_handle, g, &value);
        return value;
    }

private:
    GEOSContextHandle_t m_handle;
};

struct County
{
    GisShapePolygon shape;
    GeosContext::Geometry geometry;
};

// Returns an empty list when the dataset does not open.
inline std::vector<County> readNorthCarolina(const GeosContext& geos)
{
    GDALAllRegister();
    std::vector<County> counties;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(
        testDataPath("vector/nc.shp").toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset)
        return counties;
    GEOSWKBReader* reader = GEOSWKBReader_create_r(geos.handle());
    int fid = 0;
    for (auto& feature : *dataset->GetLayer(0)) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry == nullptr)
            continue;
        County county { GisShapePolygon(), GeosContext::Geometry(nullptr, { geos.handle() }) };
        // Counted after the null check, so ids run from 1 without gaps even if a feature has no
        // geometry.
        county.shape.setId(++fid);
        county.shape.attributes().insert("NAME", QString::fromUtf8(feature->GetFieldAsString("NAME")));
        // OGR yields a polygon's exterior ring before its holes, so the county's first part is the
        // outer ring of its first member.
        const auto addPolygon = [&county](const OGRPolygon& polygon) {
            for (const OGRLinearRing* ring : polygon) {
                GisShapePart part;
                for (int i = 0; i < ring->getNumPoints(); ++i)
                    part.append(GisShapePoint(ring->getX(i), ring->getY(i)));
                county.shape.parts().append(part);
            }
        };
        if (const auto* multi = dynamic_cast<const OGRMultiPolygon*>(geometry)) {
            for (const OGRPolygon* member : multi)
                addPolygon(*member);
        } else if (const auto* single = dynamic_cast<const OGRPolygon*>(geometry)) {
            addPolygon(*single);
        }
        // Sized up front because exportToWkb writes into the buffer without growing it.
        std::vector<unsigned char> wkb(geometry->WkbSize());
        geometry->exportToWkb(wkbNDR, wkb.data());
        county.geometry = geos.own(GEOSWKBReader_read_r(geos.handle(), reader, wkb.data(), wkb.size()));
        counties.push_back(std::move(county));
    }
    GEOSWKBReader_destroy_r(geos.handle(), reader);
    return counties;
}

} // namespace Quillmere::Tests::Topology
