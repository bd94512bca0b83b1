#include "core/common/Logger.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "support/OgrTestFiles.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <utility>

// Point tests skip the decode of a polygon row whose bounds do not hold the
// point. These cases guard that shortcut: rings far apart in one record, and
// rows met by the search box but not holding the point.

namespace {

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::FeatureSources::FeatureHitTestResult;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;

OGRLinearRing* square(double x, double y, double side)
{
    auto* ring = new OGRLinearRing();
    ring->addPoint(x, y);
    ring->addPoint(x, y + side);
    ring->addPoint(x + side, y + side);
    ring->addPoint(x + side, y);
    ring->closeRings();
    return ring;
}

// Row 0: two squares 90 units apart, (0, 0)-(10, 10) and (100, 100)-(110,
// 110). Row 1: the square (200, 0)-(210, 10) with a ring (220, 0)-(230, 10)
// beside it that a writer may call a hole; either way the point in it lies
// inside an odd number of rings.
QString writeShapes(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("apart.shp"));
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("ESRI Shapefile", path);
    if (!dataset)
        return {};
    OGRLayer* layer = dataset->CreateLayer("apart", nullptr, wkbPolygon, nullptr);
    EXPECT_NE(layer, nullptr);
    if (layer == nullptr)
        return {};
    OGRMultiPolygon apart;
    for (const double corner : { 0.0, 100.0 }) {
        OGRPolygon part;
        part.addRingDirectly(square(corner, corner, 10));
        apart.addGeometry(&part);
    }
    OGRPolygon strayHole;
    strayHole.addRingDirectly(square(200, 0, 10));
    strayHole.addRingDirectly(square(220, 0, 10));
    for (const OGRGeometry* geometry :
        { static_cast<const OGRGeometry*>(&apart), static_cast<const OGRGeometry*>(&strayHole) }) {
        OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        feature->SetGeometry(geometry);
        EXPECT_EQ(layer->CreateFeature(feature.get()), OGRERR_NONE);
    }
    return path;
}

QList<int> featureIds(const QList<FeatureHitTestResult>& hits)
{
    QList<int> ids;
    for (const FeatureHitTestResult& hit : hits)
        ids.append(hit.featureId);
    return ids;
}

// The detail of the one "hitTest.point.end" row a point test writes.
QString pointRow(GisViewer& viewer, const GisShapePoint& point, double tolerance)
{
    QTemporaryDir logFolder;
    const QString logPath = logFolder.filePath(QStringLiteral("hits.tsv"));
    const LoggingMode mode = Logger::mode();
    Logger::setLogPath(logPath);
    Logger::setMode(LoggingMode::Verbose);
    viewer.hitTestFeatures(point, tolerance);
    Logger::setMode(mode);
    Logger::setLogPath(QString());
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QString& row : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (row.contains(QStringLiteral("hitTest.point.end")))
            return row;
    }
    return {};
}

TEST(GisViewerHitTestingBounds, RingsFarApartAndRowsBesideThePoint)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = writeShapes(folder);
    ASSERT_FALSE(path.isEmpty());

    // With the locator table (bounds known without a decode) and without it
    // (rows read through OGR's filter), the hits are the same.
    for (const bool withIndex : { true, false }) {
        SCOPED_TRACE(withIndex ? "locator table" : "OGR filter");
        GisViewer viewer;
        viewer.resize(900, 600);
        auto layer = std::make_unique<GisLayerSHP>(path);
        layer->open();
        auto source = std::make_shared<GdalShapefileFeatureSource>(path,
            Quillmere::Core::Spatial::SpatialIndexType::RTree, withIndex, nullptr, nullptr, nullptr, -1);
        ASSERT_TRUE(source->open());
        ASSERT_EQ(source->usesFeatureLocatorTable(), withIndex);
        viewer.addLayer(std::unique_ptr<GisLayer>(std::move(layer)), source);
        ASSERT_EQ(viewer.layerCount(), 1);
        viewer.setViewExtent(GisExtent(-10, -10, 240, 120));

        const struct
        {
            const char* what;
            GisShapePoint point;
            double tolerance;
            QList<int> ids;
        } cases[] = {
            { "first square", GisShapePoint(5, 5), 0.5, { 1 } },
            { "the square far from it, same row", GisShapePoint(105, 105), 0.5, { 1 } },
            { "between them, inside the row's bounds", GisShapePoint(50, 50), 0.5, {} },
            { "square of the second row", GisShapePoint(205, 5), 0.5, { 2 } },
            { "its ring beside it", GisShapePoint(225, 5), 0.5, { 2 } },
            { "between its rings", GisShapePoint(215, 5), 0.5, {} },
            // The box meets both rows' bounds; the point is in neither.
            { "just outside, large tolerance", GisShapePoint(111, 50), 200.0, {} },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(featureIds(viewer.hitTestFeatures(c.point, c.tolerance)), c.ids) << c.what;
            const FeatureHitTestResult first = viewer.hitTestFirstFeatureInLayer(0, c.point, c.tolerance);
            EXPECT_EQ(first.isValid() ? QList<int> { first.featureId } : QList<int> {}, c.ids) << c.what;
        }

        // Both rows come back from the query; with bounds at hand neither
        // is decoded for a point that neither's bounds hold.
        const QString row = pointRow(viewer, GisShapePoint(111, 50), 200.0);
        EXPECT_TRUE(row.contains(QStringLiteral("candidates=2"))) << row.toStdString();
        EXPECT_TRUE(row.contains(withIndex ? QStringLiteral("decoded=0") : QStringLiteral("decoded=2")))
            << row.toStdString();
    }
}

} // namespace
