#pragma once

// Feature sources over sample and generated data, and OGR's C interface as
// the oracle for what they read.

#include "formats/gdal/VectorTestSupport.h"
#include "support/TestData.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace Quillmere::Tests {

using Viewer::FeatureSources::GdalShapefileFeatureSource;
using Viewer::FeatureSources::GisFeatureGeometry;
using Viewer::FeatureSources::SpatialIndexPreparationState;

inline bool hasGdalDriver(const char* name)
{
    GDALAllRegister();
    return GetGDALDriverManager()->GetDriverByName(name) != nullptr;
}

inline std::unique_ptr<GdalShapefileFeatureSource> makeSource(const QString& path,
    bool useSpatialIndex = false, int sourceLayerIndex = -1, std::function<void(int)> progress = {},
    std::function<void(SpatialIndexPreparationState)> stateChanged = {}, std::function<bool()> cancel = {})
{
    return std::make_unique<GdalShapefileFeatureSource>(path, Core::Spatial::SpatialIndexType::RTree,
        useSpatialIndex, std::move(progress), std::move(stateChanged), std::move(cancel), sourceLayerIndex);
}

// `count` polygons of `vertices` vertices each (plus the closing one) around
// random centres, with an integer field ID; one in `holeEvery` has a hole.
// Fixed seed: the same arguments give the same file.
inline void writePolygons(
    const char* driverName, const QString& path, int count, int vertices, int holeEvery = 10)
{
    GDALDatasetUniquePtr dataset = createVectorDataset(driverName, path);
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->CreateLayer("polygons", nullptr, wkbPolygon, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn id("ID", OFTInteger);
    ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
    ASSERT_EQ(layer->StartTransaction(), OGRERR_NONE);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> coordinate(0.0, 10000.0);
    const auto ring = [&](double cx, double cy, double radius) {
        auto made = std::make_unique<OGRLinearRing>();
        // Sized at once: adding point by point reallocates for each.
        made->setNumPoints(vertices + 1, FALSE);
        for (int i = 0; i < vertices; ++i) {
            const double angle = 2.0 * std::numbers::pi * i / vertices;
            made->setPoint(i, cx + radius * std::cos(angle), cy + radius * std::sin(angle));
        }
        made->setPoint(vertices, made->getX(0), made->getY(0));
        return made;
    };
    for (int i = 0; i < count; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        const double cx = coordinate(random);
        const double cy = coordinate(random);
        OGRPolygon polygon;
        polygon.addRingDirectly(ring(cx, cy, 10.0).release());
        if (holeEvery > 0 && i % holeEvery == 0)
            polygon.addRingDirectly(ring(cx, cy, 3.0).release());
        feature.SetGeometry(&polygon);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    ASSERT_EQ(layer->CommitTransaction(), OGRERR_NONE);
}

// A geometry as OGR's C interface lays it out: one part per point, line
// string and ring, in order, with x and y of every vertex. Written apart from
// the conversion under test.
struct OgrParts
{
    std::vector<std::vector<std::pair<double, double>>> parts;
    bool drawable = true;
};

inline void collectOgrParts(OGRGeometryH geometry, OgrParts& into)
{
    const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(geometry));
    switch (type) {
    case wkbPoint:
        if (!OGR_G_IsEmpty(geometry))
            into.parts.push_back({ { OGR_G_GetX(geometry, 0), OGR_G_GetY(geometry, 0) } });
        break;
    case wkbLineString: {
        std::vector<std::pair<double, double>> part;
        for (int i = 0; i < OGR_G_GetPointCount(geometry); ++i)
            part.emplace_back(OGR_G_GetX(geometry, i), OGR_G_GetY(geometry, i));
        if (!part.empty())
            into.parts.push_back(std::move(part));
        break;
    }
    case wkbPolygon:
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection:
        for (int i = 0; i < OGR_G_GetGeometryCount(geometry); ++i)
            collectOgrParts(OGR_G_GetGeometryRef(geometry, i), into);
        break;
    default:
        into.drawable = false;
        break;
    }
}

// The decoded geometry has exactly OGR's parts and points.
inline void expectSameParts(const GisFeatureGeometry& decoded, OGRGeometryH geometry)
{
    OgrParts expected;
    collectOgrParts(geometry, expected);
    ASSERT_EQ(decoded.partStarts.size(), static_cast<qsizetype>(expected.parts.size()));
    qsizetype point = 0;
    for (std::size_t part = 0; part < expected.parts.size(); ++part) {
        ASSERT_EQ(decoded.partStarts[static_cast<qsizetype>(part)], point) << "part " << part;
        for (const auto& [x, y] : expected.parts[part]) {
            ASSERT_LT(point, decoded.points.size());
            EXPECT_EQ(decoded.points[point].x(), x) << "point " << point;
            EXPECT_EQ(decoded.points[point].y(), y) << "point " << point;
            ++point;
        }
    }
    EXPECT_EQ(decoded.points.size(), point);
}

// The same points, compared by x and y.
inline bool samePoints(
    const QList<Core::Shapes::GisShapePoint>& a, const QList<Core::Shapes::GisShapePoint>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
        [](const auto& p, const auto& q) { return p.x() == q.x() && p.y() == q.y(); });
}

// The same geometry, member by member.
inline bool sameGeometry(const GisFeatureGeometry& a, const GisFeatureGeometry& b)
{
    const auto sameExtent = [](const Core::Shapes::GisExtent& e, const Core::Shapes::GisExtent& f) {
        return (e.isEmpty() && f.isEmpty())
            || (e.xMin() == f.xMin() && e.yMin() == f.yMin() && e.xMax() == f.xMax() && e.yMax() == f.yMax());
    };
    return a.shapeType == b.shapeType && sameExtent(a.extent, b.extent) && a.partStarts == b.partStarts
        && samePoints(a.points, b.points) && a.simplified == b.simplified
        && a.collapsedToPoint == b.collapsedToPoint;
}

} // namespace Quillmere::Tests
