#pragma once

// The polygon features the vector benchmarks write in set-up: feature i has
// an integer ID (i), a 64-bit CODE, a real AREA, a text NAME ("parcel i"), a
// date SINCE and a polygon of 8 to 12 vertices around a random centre, one in
// ten with a hole. The same seed gives the same features in every benchmark.

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>

namespace Quillmere::Bench {

inline void addRing(
    OGRPolygon& polygon, std::mt19937_64& random, double cx, double cy, double radius, int vertices)
{
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    auto ring = std::make_unique<OGRLinearRing>();
    for (int i = 0; i < vertices; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / vertices;
        const double r = radius * jitter(random);
        ring->addPoint(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    ring->closeRings();
    polygon.addRingDirectly(ring.release());
}

// The five fields, in the order fillPolygonFeature sets them; false when the
// driver refuses one.
inline bool createPolygonFields(OGRLayer& layer)
{
    const std::pair<const char*, OGRFieldType> fields[] = {
        { "ID", OFTInteger },
        { "CODE", OFTInteger64 },
        { "AREA", OFTReal },
        { "NAME", OFTString },
        { "SINCE", OFTDate },
    };
    for (const auto& [name, type] : fields) {
        OGRFieldDefn field(name, type);
        if (type == OFTString)
            field.SetWidth(16);
        if (layer.CreateField(&field) != OGRERR_NONE)
            return false;
    }
    return true;
}

// Fields and geometry of feature i, drawn from the generator in a fixed order.
inline void fillPolygonFeature(OGRFeature& feature, int i, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> coordinate(0.0, 100000.0);
    std::uniform_int_distribution<int> vertexCount(8, 12);
    std::uniform_int_distribution<int> day(1, 28);
    feature.SetField(0, i);
    feature.SetField(1, static_cast<GIntBig>(i) * 1000003LL);
    feature.SetField(2, coordinate(random) / 7.0);
    feature.SetField(3, ("parcel " + std::to_string(i)).c_str());
    feature.SetField(4, 2000 + i % 20, 1 + i % 12, day(random));
    const double cx = coordinate(random);
    const double cy = coordinate(random);
    OGRPolygon polygon;
    addRing(polygon, random, cx, cy, 20.0, vertexCount(random));
    if (i % 10 == 0)
        addRing(polygon, random, cx, cy, 5.0, 6);
    feature.SetGeometry(&polygon);
}

// Writes `count` features of fillPolygonFeature into a new dataset of the
// driver at `path`, in one transaction; the reason of a failure ("create",
// "layer", "feature") or null.
inline const char* writePolygonDataset(const char* driverName, const char* path, int count, std::uint64_t seed)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    GDALDatasetUniquePtr dataset(
        driver == nullptr ? nullptr : driver->Create(path, 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return "create";
    OGRLayer* layer = dataset->CreateLayer("polygons", nullptr, wkbPolygon, nullptr);
    if (layer == nullptr || !createPolygonFields(*layer))
        return "layer";
    dataset->StartTransaction();
    std::mt19937_64 random(seed);
    for (int f = 0; f < count; ++f) {
        OGRFeature feature(layer->GetLayerDefn());
        fillPolygonFeature(feature, f, random);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            return "feature";
    }
    dataset->CommitTransaction();
    return nullptr;
}

} // namespace Quillmere::Bench
