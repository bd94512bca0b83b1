// Hit tests and the feature selection through the C interface, checked
// against OGR reading the same real county shapefile: the features found in
// random extents and screen rectangles, near random points, their ids,
// bounding boxes and attributes, and the selection changes a host sees as
// events.

#include "InteropTestSupport.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QSet>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::copySample;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::exportedText;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;

// One county as OGR reads it.
struct County
{
    int row = 0; // 1-based
    OGREnvelope envelope;
    std::unique_ptr<OGRGeometry> geometry;
    std::unique_ptr<OGRFeature> feature;
};

// A point inside the geometry, from GEOS through OGR.
GisShapePoint pointOnSurface(const OGRGeometry& geometry)
{
    const std::unique_ptr<OGRGeometry> point(OGRGeometry::FromHandle(
        OGR_G_PointOnSurface(OGRGeometry::ToHandle(const_cast<OGRGeometry*>(&geometry)))));
    EXPECT_TRUE(point);
    return point ? GisShapePoint(point->toPoint()->getX(), point->toPoint()->getY()) : GisShapePoint();
}

QJsonArray parseArray(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    EXPECT_TRUE(document.isArray()) << text.left(200).toStdString();
    return document.array();
}

QJsonObject parseObject(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    EXPECT_TRUE(document.isObject()) << text.left(200).toStdString();
    return document.object();
}

QSet<int> featureIds(const QJsonArray& hits)
{
    QSet<int> ids;
    for (const QJsonValue& hit : hits)
        ids.insert(hit.toObject().value(QStringLiteral("featureId")).toInt());
    return ids;
}

// A viewer of 300 x 200 pixels showing the 100 North Carolina counties (in
// their own geographic coordinates, which the view adopts), and the counties
// as OGR reads them.
class InteropHitTestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
        path = copySample(folder, QStringLiteral("vector/nc.shp"));
        handle = QuillmereViewer_Create(300, 200);
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str()));
        viewer = InteropBridge::viewerFrom(handle);

        GDALAllRegister();
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->GetLayer(0);
        for (auto& feature : *layer) {
            County county;
            county.row = static_cast<int>(feature->GetFID()) + 1;
            feature->GetGeometryRef()->getEnvelope(&county.envelope);
            county.geometry.reset(feature->GetGeometryRef()->clone());
            county.feature.reset(feature->Clone());
            counties.push_back(std::move(county));
        }
        ASSERT_EQ(counties.size(), 100u);
    }

    void TearDown() override { QuillmereViewer_Destroy(handle); }

    // The counties whose bounding boxes meet the extent, edges included.
    QSet<int> countiesMeeting(const GisExtent& extent) const
    {
        QSet<int> rows;
        for (const County& county : counties) {
            const OGREnvelope& e = county.envelope;
            if (e.MinX <= extent.xMax() && e.MaxX >= extent.xMin() && e.MinY <= extent.yMax()
                && e.MaxY >= extent.yMin())
                rows.insert(county.row);
        }
        return rows;
    }

    const County& county(int row) const { return counties.at(static_cast<std::size_t>(row - 1)); }

    QString hitsInExtent(double x0, double y0, double x1, double y1) const
    {
        return exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestFeaturesInExtentJson(handle, b, c, x0, y0, x1, y1);
        });
    }
    QString hitsAt(int tolerancePx, const QPointF& screen) const
    {
        return exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestFeaturesAtJson(handle, tolerancePx, b, c, screen.x(), screen.y());
        });
    }
    QJsonObject topHitAt(int tolerancePx, const QPointF& screen) const
    {
        return parseObject(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestTopFeatureAtJson(handle, tolerancePx, b, c, screen.x(), screen.y());
        }));
    }
    // A point inside the county, well away from its edges where possible, on screen.
    QPointF insideOnScreen(int row) const
    {
        return viewer->worldToScreen(pointOnSurface(*county(row).geometry));
    }

    // Every member of a hit object against the county OGR read.
    void expectCountyHit(const QJsonObject& hit, int row) const
    {
        const County& expected = county(row);
        const QStringList keys { "attributes", "extent", "featureId", "isProviderFeature", "isValid",
            "layerIndex", "layerName", "shapeId", "shapeType", "worldPoint" };
        EXPECT_EQ(hit.keys(), keys);
        EXPECT_TRUE(hit.value("isValid").toBool());
        EXPECT_EQ(hit.value("layerIndex").toInt(), 0);
        EXPECT_EQ(hit.value("layerName").toString(), QStringLiteral("nc"));
        EXPECT_EQ(hit.value("featureId").toInt(), row);
        EXPECT_EQ(hit.value("shapeId").toInt(), row);
        EXPECT_EQ(hit.value("shapeType").toInt(), 5);
        EXPECT_TRUE(hit.value("isProviderFeature").toBool());
        const QJsonObject extent = hit.value("extent").toObject();
        EXPECT_NEAR(extent.value("xMin").toDouble(), expected.envelope.MinX, 1e-9);
        EXPECT_NEAR(extent.value("yMin").toDouble(), expected.envelope.MinY, 1e-9);
        EXPECT_NEAR(extent.value("xMax").toDouble(), expected.envelope.MaxX, 1e-9);
        EXPECT_NEAR(extent.value("yMax").toDouble(), expected.envelope.MaxY, 1e-9);
        const QJsonObject attributes = hit.value("attributes").toObject();
        const OGRFeatureDefn* definition = expected.feature->GetDefnRef();
        EXPECT_EQ(attributes.size(), definition->GetFieldCount());
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            const OGRFieldDefn* field = definition->GetFieldDefn(i);
            const QJsonValue value = attributes.value(QString::fromUtf8(field->GetNameRef()));
            if (field->GetType() == OFTString)
                EXPECT_EQ(value.toString(), QString::fromUtf8(expected.feature->GetFieldAsString(i)))
                    << field->GetNameRef();
            else
                EXPECT_DOUBLE_EQ(value.toDouble(), expected.feature->GetFieldAsDouble(i))
                    << field->GetNameRef();
        }
    }

    QTemporaryDir folder;
    QString path;
    QuillmereViewerHandle handle = nullptr;
    GisViewer* viewer = nullptr;
    std::vector<County> counties;
};

TEST_F(InteropHitTestTest, ExtentSearchesFindTheCountiesWhoseBoundingBoxesMeetTheExtent)
{
    std::mt19937 random(44);
    std::uniform_real_distribution<double> x(-85.0, -75.0);
    std::uniform_real_distribution<double> y(33.5, 37.0);
    for (int i = 0; i < 60; ++i) {
        // Corners in either order: the search takes the smaller as minimum.
        const double x0 = x(random), y0 = y(random), x1 = x(random), y1 = y(random);
        const GisExtent extent(x0, y0, x1, y1);
        const QJsonArray hits = parseArray(hitsInExtent(x0, y0, x1, y1));
        EXPECT_EQ(featureIds(hits), countiesMeeting(extent)) << i;
        EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(handle, x0, y0, x1, y1), hits.size()) << i;
        for (const QJsonValue& hit : hits) {
            const QJsonObject point = hit.toObject().value("worldPoint").toObject();
            EXPECT_DOUBLE_EQ(point.value("x").toDouble(), (extent.xMin() + extent.xMax()) / 2);
            EXPECT_DOUBLE_EQ(point.value("y").toDouble(), (extent.yMin() + extent.yMax()) / 2);
        }
    }
    // Every county once, each object complete and equal to what OGR reads.
    const QString allText = hitsInExtent(-90, 30, -70, 40);
    const QJsonArray all = parseArray(allText);
    // Compact, keys in order, numbers as Qt's JSON writer gives them.
    EXPECT_EQ(InteropJson::toText(all), allText);
    ASSERT_EQ(all.size(), 100);
    for (const QJsonValue& hit : all)
        expectCountyHit(hit.toObject(), hit.toObject().value("featureId").toInt());
    EXPECT_EQ(hitsInExtent(0, 0, 1, 1), QStringLiteral("[]"));
    EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(handle, 0, 0, 1, 1), 0);
}

TEST_F(InteropHitTestTest, ScreenRectanglesByCornersSearchTheMapExtentBetweenTheirCorners)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> column(-20, 320);
    std::uniform_int_distribution<int> row(-20, 220);
    for (int i = 0; i < 60; ++i) {
        const int left = column(random), top = row(random), right = column(random), bottom = row(random);
        const QRect rect = QRect(QPoint(left, top), QPoint(right, bottom)).normalized();
        const GisShapePoint a = viewer->screenToWorld(QPointF(rect.topLeft()));
        const GisShapePoint b = viewer->screenToWorld(QPointF(rect.bottomRight()));
        const QJsonArray hits = parseArray(exportedText([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_HitTestFeaturesInScreenRectJson(
                handle, left, top, right, bottom, buffer, capacity);
        }));
        EXPECT_EQ(featureIds(hits), countiesMeeting(GisExtent(a.x(), a.y(), b.x(), b.y())))
            << left << "," << top << " " << right << "," << bottom;
    }
    // Reversed corners find the counties between them.
    const auto byCorners = [&](int l, int t, int r, int b) {
        return exportedText([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_HitTestFeaturesInScreenRectJson(handle, l, t, r, b, buffer, capacity);
        });
    };
    EXPECT_EQ(featureIds(parseArray(byCorners(300, 200, 100, 50))),
        featureIds(parseArray(byCorners(101, 51, 299, 199))));
    EXPECT_FALSE(parseArray(byCorners(300, 200, 100, 50)).isEmpty());
}

TEST_F(InteropHitTestTest, PointSearchesFindTheCountiesHoldingThePoint)
{
    // Polygons are hit from inside only; the pixel tolerance reaches points
    // and lines (see APointFeatureIsHitWithinThePixelTolerance).
    std::mt19937 random(3);
    std::uniform_real_distribution<double> column(0, 300);
    std::uniform_real_distribution<double> row(0, 200);
    int inside = 0;
    for (int i = 0; i < 120; ++i) {
        const QPointF screen(column(random), row(random));
        const GisShapePoint world = viewer->screenToWorld(screen);
        const OGRPoint point(world.x(), world.y());
        QSet<int> holding;
        bool onEdge = false;
        for (const County& county : counties) {
            if (county.geometry->Intersects(&point))
                holding.insert(county.row);
            const std::unique_ptr<OGRGeometry> boundary(county.geometry->Boundary());
            onEdge = onEdge || boundary->Distance(&point) < 1e-9;
        }
        if (onEdge)
            continue;
        inside += holding.isEmpty() ? 0 : 1;
        for (const int tolerancePx : { 0, 1, 6 })
            EXPECT_EQ(featureIds(parseArray(hitsAt(tolerancePx, screen))), holding)
                << i << " px " << tolerancePx;
    }
    EXPECT_GT(inside, 15);

    // Map points: a negative or NaN tolerance, or a NaN point, finds nothing.
    const GisShapePoint within = pointOnSurface(*county(1).geometry);
    const auto nearMapPoint = [&](double x, double y, double tolerance) {
        return exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestFeaturesJson(handle, b, c, x, y, tolerance);
        });
    };
    EXPECT_TRUE(featureIds(parseArray(nearMapPoint(within.x(), within.y(), 0))).contains(1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(nearMapPoint(within.x(), within.y(), -1), QStringLiteral("[]"));
    EXPECT_EQ(nearMapPoint(within.x(), within.y(), nan), QStringLiteral("[]"));
    EXPECT_EQ(nearMapPoint(nan, within.y(), 1), QStringLiteral("[]"));
}

TEST_F(InteropHitTestTest, TopHitIsOneObjectAndAnEmptyHitWhenNothingIsThere)
{
    for (const int row : { 1, 37, 100 }) {
        const QJsonObject hit = topHitAt(1, insideOnScreen(row));
        expectCountyHit(hit, row);
        const GisShapePoint world = viewer->screenToWorld(insideOnScreen(row));
        EXPECT_NEAR(hit.value("worldPoint").toObject().value("x").toDouble(), world.x(), 1e-9);
    }
    const QPointF outside = viewer->worldToScreen(GisShapePoint(-76.0, 34.0)); // in the sea
    EXPECT_EQ(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_HitTestTopFeatureAtJson(handle, 1, b, c, outside.x(), outside.y());
    }),
        QStringLiteral(
            "{\"attributes\":{},\"extent\":{},\"featureId\":-1,\"isProviderFeature\":false,"
            "\"isValid\":false,\"layerIndex\":-1,\"layerName\":\"\",\"shapeId\":-1,\"shapeType\":0,"
            "\"worldPoint\":{\"x\":null,\"y\":null}}"));
    // Truncated text still reports the whole length.
    wchar_t small[5];
    const int length = QuillmereViewer_HitTestTopFeatureAtJson(handle, 1, small, 5, outside.x(), outside.y());
    EXPECT_GT(length, 100);
    EXPECT_EQ(QString::fromWCharArray(small), QStringLiteral("{\"at"));
}

TEST_F(InteropHitTestTest, PointSelectionsChangeTheSelectionOnlyOnAHitAndTellTheHost)
{
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(handle, &EventRecorder::callback, &recorder);
    const auto selectionEvents = [&] {
        std::vector<int> counts;
        for (const auto& event : recorder.events)
            if (event.data.eventType == QuillmereViewerEvent_SelectionChanged)
                counts.push_back(event.data.intValue1);
        return counts;
    };
    const QPointF sea = viewer->worldToScreen(GisShapePoint(-76.0, 34.0));
    const QPointF first = insideOnScreen(1);
    const QPointF second = insideOnScreen(50);

    EXPECT_TRUE(QuillmereViewer_SelectTopFeatureAt(handle, 1, first.x(), first.y()));
    EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(handle), 1);
    EXPECT_FALSE(QuillmereViewer_SelectTopFeatureAt(handle, 1, sea.x(), sea.y()));
    EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(handle), 1);
    EXPECT_TRUE(QuillmereViewer_AddTopFeatureToSelectionAt(handle, 1, second.x(), second.y()));
    EXPECT_TRUE(QuillmereViewer_AddTopFeatureToSelectionAt(handle, 1, second.x(), second.y()));
    EXPECT_FALSE(QuillmereViewer_AddTopFeatureToSelectionAt(handle, 1, sea.x(), sea.y()));
    EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(handle), 2);
    EXPECT_EQ(selectionEvents(), (std::vector<int> { 1, 2 }));

    // Toggling twice deselects, then selects again: true both times.
    EXPECT_TRUE(QuillmereViewer_ToggleTopFeatureSelectionAt(handle, 0, first.x(), first.y()));
    EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(handle), 1);
    EXPECT_TRUE(QuillmereViewer_ToggleTopFeatureSelectionAt(handle, 0, first.x(), first.y()));
    EXPECT_FALSE(QuillmereViewer_ToggleTopFeatureSelectionAt(handle, 0, sea.x(), sea.y()));
    EXPECT_EQ(selectionEvents(), (std::vector<int> { 1, 2, 1, 2 }));

    // The read-back lists the selection in its order, each hit complete.
    const QJsonArray selected = parseArray(exportedText(
        [&](wchar_t* b, int c) { return QuillmereViewer_GetSelectedFeaturesJson(handle, b, c); }));
    ASSERT_EQ(selected.size(), 2);
    expectCountyHit(selected.at(0).toObject(), 50);
    expectCountyHit(selected.at(1).toObject(), 1);

    // Zooming shows both counties with a margin.
    EXPECT_TRUE(QuillmereViewer_ZoomToSelectedFeatures(handle));
    double extent[4];
    ASSERT_TRUE(QuillmereViewer_GetViewExtent(handle, extent));
    for (const int row : { 1, 50 }) {
        EXPECT_LT(extent[0], county(row).envelope.MinX);
        EXPECT_GT(extent[2], county(row).envelope.MaxX);
        EXPECT_LT(extent[1], county(row).envelope.MinY);
        EXPECT_GT(extent[3], county(row).envelope.MaxY);
    }
    QuillmereViewer_ClearSelectedFeatures(handle);
    EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(handle), 0);
    EXPECT_EQ(selectionEvents().back(), 0);
    // An empty selection has nothing to zoom to; the view stays.
    EXPECT_FALSE(QuillmereViewer_ZoomToSelectedFeatures(handle));
    double after[4];
    ASSERT_TRUE(QuillmereViewer_GetViewExtent(handle, after));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], extent[i]);
    QuillmereViewer_SetEventCallback(handle, nullptr, nullptr);
}

TEST_F(InteropHitTestTest, RectangleSelectionReplacesTogglesOrAddsByMode)
{
    const auto selectedIds = [&] {
        return featureIds(parseArray(exportedText(
            [&](wchar_t* b, int c) { return QuillmereViewer_GetSelectedFeaturesJson(handle, b, c); })));
    };
    // Rectangles by corner and size: columns x .. x + width - 1.
    const auto hitsOf = [&](int x, int y, int w, int h) {
        return featureIds(parseArray(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestFeaturesInScreenRectJson(handle, x, y, x + w - 1, y + h - 1, b, c);
        })));
    };
    const QSet<int> west = hitsOf(0, 0, 60, 200);
    const QSet<int> east = hitsOf(240, 0, 60, 200);
    ASSERT_FALSE(west.isEmpty());
    ASSERT_FALSE(east.isEmpty());
    ASSERT_FALSE(west.intersects(east));

    EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(handle, 0, 0, 60, 200, 0), west.size());
    EXPECT_EQ(selectedIds(), west);
    // A rectangle without width or height changes nothing.
    EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(handle, 0, 0, 0, 200, 0), 0);
    EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(handle, 0, 0, 60, -1, 1), 0);
    EXPECT_EQ(selectedIds(), west);
    // Any mode but 0 and 2 adds; hits already selected stay once.
    EXPECT_EQ(
        QuillmereViewer_SelectFeaturesInScreenRect(handle, 240, 0, 60, 200, 7), west.size() + east.size());
    EXPECT_EQ(
        QuillmereViewer_SelectFeaturesInScreenRect(handle, 0, 0, 60, 200, 1), west.size() + east.size());
    // Toggling over the west strip and one more deselects the west.
    EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(handle, 0, 0, 60, 200, 2), east.size());
    EXPECT_EQ(selectedIds(), east);
    // Mode 0 over empty space (beyond the counties) clears the selection.
    const QPointF sea = viewer->worldToScreen(GisShapePoint(-75.6, 33.6));
    ASSERT_TRUE(hitsOf(int(sea.x()), int(sea.y()), 2, 2).isEmpty());
    EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(handle, int(sea.x()), int(sea.y()), 2, 2, 0), 0);
    EXPECT_TRUE(selectedIds().isEmpty());

    // Mode 2 over two counties of which one is selected swaps them.
    const QRect pair = QRect(insideOnScreen(1).toPoint(), insideOnScreen(1).toPoint() + QPoint(1, 1));
    const QSet<int> both = hitsOf(pair.x(), pair.y(), 2, 2);
    ASSERT_GE(both.size(), 1);
    const int one = *both.begin();
    EXPECT_TRUE(
        QuillmereViewer_SelectTopFeatureAt(handle, 1, insideOnScreen(one).x(), insideOnScreen(one).y()));
    EXPECT_EQ(
        QuillmereViewer_SelectFeaturesInScreenRect(handle, pair.x(), pair.y(), 2, 2, 2), both.size() - 1);
    EXPECT_EQ(selectedIds(), QSet<int>(both).subtract({ one }));
    // Extreme numbers are only a very large rectangle.
    constexpr int most = std::numeric_limits<int>::max();
    EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(handle, -1000000, -1000000, most, most, 0), 100);
    EXPECT_GE(QuillmereViewer_SelectFeaturesInScreenRect(
                  handle, most, std::numeric_limits<int>::min(), most, most, 0),
        0);
}

// Every field of a hit's or a row's attributes against a feature OGR read:
// a field OGR finds unset or null is null in the JSON (a text field may read
// back empty instead).
void expectAttributesOf(const QJsonObject& attributes, const OGRFeature& feature)
{
    const OGRFeatureDefn* definition = feature.GetDefnRef();
    EXPECT_EQ(attributes.size(), definition->GetFieldCount());
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        const OGRFieldDefn* field = definition->GetFieldDefn(i);
        const QJsonValue value = attributes.value(QString::fromUtf8(field->GetNameRef()));
        if (field->GetType() == OFTString)
            EXPECT_EQ(value.toString().toStdString(), feature.GetFieldAsString(i)) << field->GetNameRef();
        else if (!feature.IsFieldSetAndNotNull(i))
            EXPECT_TRUE(value.isNull()) << field->GetNameRef();
        else
            EXPECT_DOUBLE_EQ(value.toDouble(), feature.GetFieldAsDouble(i)) << field->GetNameRef();
    }
}

// Once an edit session has added a feature, the file's features still answer
// with their own attributes and their pending edits, through hits, the
// selection and the attribute rows, also across undo and redo; and what they
// answer is what the commit then writes.
TEST_F(InteropHitTestTest, FileFeaturesKeepTheirAttributesOnceAFeatureIsAdded)
{
    const auto rowNamed = [this](const char* name) {
        for (const County& county : counties) {
            if (std::string(county.feature->GetFieldAsString("NAME")) == name)
                return county.row;
        }
        return -1;
    };
    const int wake = rowNamed("Wake");
    const int durham = rowNamed("Durham");
    ASSERT_GT(wake, 0);
    ASSERT_GT(durham, 0);
    const auto hitOn = [this](int row) {
        const QJsonArray hits = parseArray(hitsAt(1, insideOnScreen(row)));
        EXPECT_EQ(hits.size(), 1);
        return hits.isEmpty() ? QJsonObject() : hits.at(0).toObject();
    };
    const auto attributeRow = [this](int row) {
        return parseObject(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_GetLayerFeatureAttributesJson(handle, 0, row, b, c);
        }));
    };
    const auto bir74
        = [](const QJsonObject& attributes) { return attributes.value(QStringLiteral("BIR74")).toDouble(); };

    ASSERT_TRUE(QuillmereViewer_BeginEditLayer(handle, 0));
    // A triangle in the sea; the view has the layer's coordinates.
    const double triangle[] = { -76.0, 33.0, -75.5, 33.0, -75.5, 33.5 };
    ASSERT_TRUE(QuillmereViewer_AddPolygonToEditLayerWithAttributes(
        handle, 0, triangle, 3, L"{\"NAME\":\"Offshore\",\"BIR74\":1}"));
    const QPointF onDurham = insideOnScreen(durham);
    ASSERT_TRUE(QuillmereViewer_SelectTopFeatureAt(handle, 1, onDurham.x(), onDurham.y()));
    ASSERT_TRUE(QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(handle));

    expectCountyHit(hitOn(wake), wake);
    expectAttributesOf(attributeRow(0), *county(1).feature);
    EXPECT_TRUE(attributeRow(durham - 1).isEmpty());
    const double fileBirths = county(wake).feature->GetFieldAsDouble("BIR74");
    ASSERT_TRUE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(handle, 0, 0, wake, L"{\"BIR74\":4242}"));
    const struct
    {
        const char* step;
        bool (*call)(QuillmereViewerHandle, int);
        double births;
    } steps[] = { { "set", nullptr, 4242 }, { "undo", &QuillmereViewer_UndoEditLayer, fileBirths },
        { "redo", &QuillmereViewer_RedoEditLayer, 4242 } };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        if (step.call)
            ASSERT_TRUE(step.call(handle, 0));
        const QJsonObject hit = hitOn(wake);
        EXPECT_EQ(hit.value("featureId").toInt(), wake);
        EXPECT_EQ(bir74(hit.value("attributes").toObject()), step.births);
        EXPECT_EQ(bir74(attributeRow(wake - 1)), step.births);
        const QPointF onWake = insideOnScreen(wake);
        ASSERT_TRUE(QuillmereViewer_SelectTopFeatureAt(handle, 1, onWake.x(), onWake.y()));
        const QJsonArray selected = parseArray(exportedText(
            [&](wchar_t* b, int c) { return QuillmereViewer_GetSelectedFeaturesJson(handle, b, c); }));
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(bir74(selected.at(0).toObject().value("attributes").toObject()), step.births);
    }
    QuillmereViewer_ClearSelectedFeatures(handle);

    // Everything the session shows, then the commit.
    const QJsonArray hits = parseArray(hitsInExtent(-85, 33, -75, 37));
    EXPECT_EQ(hits.size(), 100);
    const int rowCount = QuillmereViewer_GetLayerFeatureCount(handle, 0);
    EXPECT_EQ(rowCount, 100);
    std::vector<QJsonObject> rows;
    for (int row = 0; row < rowCount; ++row)
        rows.push_back(attributeRow(row));
    ASSERT_TRUE(QuillmereViewer_CommitEditLayer(handle, 0));

    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    std::vector<std::unique_ptr<OGRFeature>> committed;
    std::map<QString, const OGRFeature*> byName;
    for (auto& feature : *dataset->GetLayer(0)) {
        committed.emplace_back(feature->Clone());
        byName[QString::fromUtf8(feature->GetFieldAsString("NAME"))] = committed.back().get();
    }
    // The 99 counties left, then the new feature.
    ASSERT_EQ(committed.size(), 100u);
    EXPECT_EQ(byName.count(QStringLiteral("Durham")), 0u);
    EXPECT_STREQ(committed.back()->GetFieldAsString("NAME"), "Offshore");
    EXPECT_EQ(committed.back()->GetFieldAsDouble("BIR74"), 1.0);
    EXPECT_EQ(byName.at(QStringLiteral("Wake"))->GetFieldAsDouble("BIR74"), 4242.0);
    for (const QJsonValue& value : hits) {
        const QJsonObject attributes = value.toObject().value("attributes").toObject();
        const QString name = attributes.value("NAME").toString();
        SCOPED_TRACE("hit on " + name.toStdString());
        ASSERT_EQ(byName.count(name), 1u);
        expectAttributesOf(attributes, *byName.at(name));
    }
    // Row numbers hold until the commit, which closes the gap of the deleted one.
    for (int row = 0; row < rowCount; ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        if (row == durham - 1)
            EXPECT_TRUE(rows[std::size_t(row)].isEmpty());
        else
            expectAttributesOf(
                rows[std::size_t(row)], *committed[std::size_t(row < durham - 1 ? row : row - 1)]);
    }
}

TEST(InteropHitTestNullViewer, EveryExportGivesItsFailureResult)
{
    const auto arrayText = [](const std::function<int(wchar_t*, int)>& call) {
        wchar_t buffer[8] = { L'x', L'x', L'x', L'x' };
        const int length = call(buffer, 8);
        return std::make_pair(length, QString::fromWCharArray(buffer));
    };
    const std::pair<int, QString> emptyArray { 2, QStringLiteral("[]") };
    EXPECT_EQ(arrayText([](wchar_t* b, int c) {
        return QuillmereViewer_HitTestFeaturesAtJson(nullptr, 6, b, c, 1, 1);
    }),
        emptyArray);
    EXPECT_EQ(arrayText([](wchar_t* b, int c) {
        return QuillmereViewer_HitTestFeaturesJson(nullptr, b, c, 1, 1, 1);
    }),
        emptyArray);
    EXPECT_EQ(arrayText([](wchar_t* b, int c) {
        return QuillmereViewer_HitTestFeaturesInScreenRectJson(nullptr, 0, 0, 9, 9, b, c);
    }),
        emptyArray);
    EXPECT_EQ(arrayText([](wchar_t* b, int c) {
        return QuillmereViewer_HitTestFeaturesInExtentJson(nullptr, b, c, 0, 0, 9, 9);
    }),
        emptyArray);
    EXPECT_EQ(
        arrayText([](wchar_t* b, int c) { return QuillmereViewer_GetSelectedFeaturesJson(nullptr, b, c); }),
        emptyArray);
    EXPECT_EQ(arrayText([](wchar_t* b, int c) {
        return QuillmereViewer_HitTestTopFeatureAtJson(nullptr, 6, b, c, 1, 1);
    }),
        std::make_pair(2, QStringLiteral("{}")));
    EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(nullptr, 0, 0, 9, 9), 0);
    EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(nullptr), 0);
    EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(nullptr, 0, 0, 9, 9, 0), 0);
    EXPECT_FALSE(QuillmereViewer_SelectTopFeatureAt(nullptr, 6, 1, 1));
    EXPECT_FALSE(QuillmereViewer_AddTopFeatureToSelectionAt(nullptr, 6, 1, 1));
    EXPECT_FALSE(QuillmereViewer_ToggleTopFeatureSelectionAt(nullptr, 6, 1, 1));
    EXPECT_FALSE(QuillmereViewer_ZoomToSelectedFeatures(nullptr));
    QuillmereViewer_ClearSelectedFeatures(nullptr);
}

TEST(InteropHitTestPoints, APointFeatureIsHitWithinThePixelToleranceAndHasAnExtentOfOnePoint)
{
    const QuillmereViewerHandle handle = QuillmereViewer_Create(300, 200);
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    ASSERT_EQ(viewer->addPointLayer(
                  QStringLiteral("stops"), { GisShapePoint(5, 7), GisShapePoint(20, 30) }, {}, nullptr),
        0);
    const QPointF stop = viewer->worldToScreen(GisShapePoint(5, 7));
    const auto hitCount = [&](int tolerancePx, double dx) {
        return parseArray(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestFeaturesAtJson(handle, tolerancePx, b, c, stop.x() + dx, stop.y());
        })).size();
    };
    // 0 and below are 6 pixels; 1 stays 1.
    for (const int tolerancePx : { 0, -3, 6 }) {
        EXPECT_EQ(hitCount(tolerancePx, 5), 1) << tolerancePx;
        EXPECT_EQ(hitCount(tolerancePx, 7), 0) << tolerancePx;
    }
    EXPECT_EQ(hitCount(1, 0.5), 1);
    EXPECT_EQ(hitCount(1, 2), 0);

    // Extreme numbers are answers, not failures: everything, or nothing.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(parseArray(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_HitTestFeaturesJson(handle, b, c, 5, 7, inf);
    })).size(),
        2);
    EXPECT_EQ(hitCount(std::numeric_limits<int>::max(), 0), 2);
    const std::pair<double, int> extremes[] = { { inf, 0 }, { -inf, 1 }, { nan, 0 }, { 1e308, 0 } };
    for (const auto& extreme : extremes) {
        const double coordinate = extreme.first;
        EXPECT_EQ(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestFeaturesAtJson(handle, 6, b, c, coordinate, coordinate);
        }),
            QStringLiteral("[]"));
        EXPECT_FALSE(parseObject(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestTopFeatureAtJson(handle, 6, b, c, coordinate, 0);
        }))
                         .value("isValid")
                         .toBool());
        // The extent from the corner to (10, 10) holds the point (5, 7) only
        // when it reaches to minus infinity.
        EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(handle, coordinate, 0, 10, 10), extreme.second)
            << coordinate;
    }

    const QJsonArray hits = parseArray(exportedText(
        [&](wchar_t* b, int c) { return QuillmereViewer_HitTestFeaturesJson(handle, b, c, 5.5, 7, 1); }));
    ASSERT_EQ(hits.size(), 1);
    const QJsonObject hit = hits.at(0).toObject();
    EXPECT_EQ(hit.value("shapeType").toInt(), 1);
    EXPECT_EQ(hit.value("featureId").toInt(), 1);
    EXPECT_FALSE(hit.value("isProviderFeature").toBool());
    EXPECT_EQ(hit.value("layerName").toString(), QStringLiteral("stops"));
    EXPECT_EQ(InteropJson::toText(hit.value("extent").toObject()),
        QStringLiteral("{\"xMax\":5,\"xMin\":5,\"yMax\":7,\"yMin\":7}"));
    EXPECT_EQ(InteropJson::toText(hit.value("worldPoint").toObject()), QStringLiteral("{\"x\":5.5,\"y\":7}"));
    // Arrays are compact text, keys in order.
    EXPECT_EQ(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_HitTestFeaturesInExtentJson(handle, b, c, 0, 0, 30, 40);
    }),
        QStringLiteral(
            "[{\"attributes\":{},\"extent\":{\"xMax\":5,\"xMin\":5,\"yMax\":7,\"yMin\":7},\"featureId\":1,"
            "\"isProviderFeature\":false,\"isValid\":true,\"layerIndex\":0,\"layerName\":\"stops\","
            "\"shapeId\":1,"
            "\"shapeType\":1,\"worldPoint\":{\"x\":15,\"y\":20}},"
            "{\"attributes\":{},\"extent\":{\"xMax\":20,\"xMin\":20,\"yMax\":30,\"yMin\":30},\"featureId\":2,"
            "\"isProviderFeature\":false,\"isValid\":true,\"layerIndex\":0,\"layerName\":\"stops\","
            "\"shapeId\":2,"
            "\"shapeType\":1,\"worldPoint\":{\"x\":15,\"y\":20}}]"));
    QuillmereViewer_Destroy(handle);
}

// A GeoPackage grid of `count` squares of 8 m on a 10 m pitch in EPSG:32633
// (UTM 33N), as a host keeps parcels, in a viewer of 400 x 400 pixels that
// shows the whole grid, and OGR's answers on the same file.
class InteropHitTestGrid
{
public:
    static constexpr double originX = 500000.0;
    static constexpr double originY = 5000000.0;
    static constexpr double pitch = 10.0;
    static constexpr double side = 8.0;

    explicit InteropHitTestGrid(int count)
        : squares(count)
        , columns(int(std::ceil(std::sqrt(double(count)))))
    {
        EXPECT_TRUE(folder.isValid());
        path = folder.filePath(QStringLiteral("grid.gpkg"));
        GDALAllRegister();
        {
            GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
            GDALDatasetUniquePtr dataset(
                driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
            OGRSpatialReference utm;
            utm.importFromEPSG(32633);
            OGRLayer* layer = dataset->CreateLayer("grid", &utm, wkbPolygon, nullptr);
            OGRFieldDefn id("ID", OFTInteger);
            EXPECT_EQ(layer->CreateField(&id), OGRERR_NONE);
            EXPECT_EQ(layer->StartTransaction(), OGRERR_NONE);
            for (int i = 0; i < count; ++i) {
                const double x = originX + (i % columns) * pitch;
                const double y = originY + (i / columns) * pitch;
                OGRLinearRing ring;
                ring.addPoint(x, y);
                ring.addPoint(x + side, y);
                ring.addPoint(x + side, y + side);
                ring.addPoint(x, y + side);
                ring.closeRings();
                OGRPolygon square;
                square.addRing(&ring);
                OGRFeature feature(layer->GetLayerDefn());
                feature.SetField(0, i);
                feature.SetGeometry(&square);
                EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
            }
            EXPECT_EQ(layer->CommitTransaction(), OGRERR_NONE);
        }
        handle = QuillmereViewer_Create(400, 400);
        EXPECT_TRUE(QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str()));
        viewer = InteropBridge::viewerFrom(handle);
        const double extent = columns * pitch;
        QuillmereViewer_SetViewExtent(handle, originX, originY, originX + extent, originY + extent);
    }
    ~InteropHitTestGrid() { QuillmereViewer_Destroy(handle); }

    // The features OGR's rectangle filter finds (squares are their own
    // bounding boxes, so exact and box tests agree).
    int ogrCount(const GisExtent& box) const
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
        OGRLayer* layer = dataset->GetLayer(0);
        layer->SetSpatialFilterRect(box.xMin(), box.yMin(), box.xMax(), box.yMax());
        return int(layer->GetFeatureCount(TRUE));
    }
    // The feature ids of a JSON array of hits, in its order.
    static std::vector<int> idsInOrder(const QString& text)
    {
        std::vector<int> ids;
        for (const QJsonValue& hit : parseArray(text))
            ids.push_back(hit.toObject().value(QStringLiteral("featureId")).toInt());
        return ids;
    }
    std::vector<int> rectangleHits(const QRect& rect) const
    {
        return idsInOrder(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestFeaturesInScreenRectJson(
                handle, rect.left(), rect.top(), rect.right(), rect.bottom(), b, c);
        }));
    }
    std::vector<int> selection() const
    {
        return idsInOrder(exportedText(
            [&](wchar_t* b, int c) { return QuillmereViewer_GetSelectedFeaturesJson(handle, b, c); }));
    }
    // The world box a screen rectangle searches, as the viewer maps it.
    GisExtent worldBox(const QRect& rect) const
    {
        const GisShapePoint a = viewer->screenToWorld(QPointF(rect.left(), rect.top()));
        const GisShapePoint b = viewer->screenToWorld(QPointF(rect.right(), rect.bottom()));
        return GisExtent(a.x(), a.y(), b.x(), b.y());
    }

    // The squares whose box meets the box without lying inside it: those a
    // box's edges pass through (or graze).
    int squaresOnEdges(const GisExtent& box) const
    {
        int crossing = 0;
        for (int i = 0; i < squares; ++i) {
            const double x = originX + (i % columns) * pitch;
            const double y = originY + (i / columns) * pitch;
            const GisExtent square(x, y, x + side, y + side);
            const bool inside = box.contains(x, y) && box.contains(x + side, y + side);
            if (square.intersects(box) && !inside)
                ++crossing;
        }
        return crossing;
    }
    int hitSearchCount(const GisExtent& box) const
    {
        return int(parseArray(exportedText([&](wchar_t* b, int c) {
            return QuillmereViewer_HitTestFeaturesInExtentJson(
                handle, b, c, box.xMin(), box.yMin(), box.xMax(), box.yMax());
        })).size());
    }
    int hitCount(const GisExtent& box) const
    {
        return QuillmereViewer_HitTestFeatureCountInExtent(
            handle, box.xMin(), box.yMin(), box.xMax(), box.yMax());
    }

    QTemporaryDir folder;
    QString path;
    int squares = 0;
    int columns = 0;
    QuillmereViewerHandle handle = nullptr;
    GisViewer* viewer = nullptr;
};

// A rectangle selection of thousands of features is one change of the
// selection: the host hears one event, whatever the count, and the selection
// keeps the order in which the features came (mode 0 and 1 append in hit
// order, mode 2 drops the selected ones in place and appends the others).
// Membership is checked against a brute-force list.
TEST(InteropHitTestAtScale, ARectangleSelectionIsOneChangeHoweverManyFeaturesItSelects)
{
    for (const int count : { 2000, 20000 }) {
        SCOPED_TRACE(count);
        InteropHitTestGrid grid(count);
        EventRecorder recorder;
        QuillmereViewer_SetEventCallback(grid.handle, &EventRecorder::callback, &recorder);
        const auto selectionEvents = [&] {
            std::vector<int> counts;
            for (const auto& event : recorder.events) {
                if (event.data.eventType == QuillmereViewerEvent_SelectionChanged)
                    counts.push_back(event.data.intValue1);
            }
            recorder.events.clear();
            return counts;
        };
        // The west three fifths, then a band over its east part and beyond.
        const QRect west(0, 0, 240, 400);
        const QRect band(160, 100, 200, 200);
        const std::vector<int> westHits = grid.rectangleHits(west);
        const std::vector<int> bandHits = grid.rectangleHits(band);
        ASSERT_EQ(int(westHits.size()), grid.ogrCount(grid.worldBox(west)));
        ASSERT_EQ(int(bandHits.size()), grid.ogrCount(grid.worldBox(band)));
        ASSERT_GT(westHits.size(), std::size_t(count / 2));

        EXPECT_EQ(
            QuillmereViewer_SelectFeaturesInScreenRect(grid.handle, 0, 0, 240, 400, 0), int(westHits.size()));
        EXPECT_EQ(selectionEvents(), std::vector<int> { int(westHits.size()) });
        EXPECT_EQ(grid.selection(), westHits);

        // Toggling: what both hold goes, in place; the rest of the band follows.
        std::vector<int> expected;
        for (const int id : westHits) {
            if (std::find(bandHits.begin(), bandHits.end(), id) == bandHits.end())
                expected.push_back(id);
        }
        for (const int id : bandHits) {
            if (std::find(westHits.begin(), westHits.end(), id) == westHits.end())
                expected.push_back(id);
        }
        EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(grid.handle, 160, 100, 200, 200, 2),
            int(expected.size()));
        EXPECT_EQ(selectionEvents(), std::vector<int> { int(expected.size()) });
        EXPECT_EQ(grid.selection(), expected);

        // Adding the west again brings back what the toggle took, at the end.
        for (const int id : westHits) {
            if (std::find(expected.begin(), expected.end(), id) == expected.end())
                expected.push_back(id);
        }
        EXPECT_EQ(
            QuillmereViewer_SelectFeaturesInScreenRect(grid.handle, 0, 0, 240, 400, 1), int(expected.size()));
        EXPECT_EQ(selectionEvents(), std::vector<int> { int(expected.size()) });
        EXPECT_EQ(grid.selection(), expected);
        // Adding what is all selected already changes nothing, and says nothing.
        EXPECT_EQ(
            QuillmereViewer_SelectFeaturesInScreenRect(grid.handle, 0, 0, 240, 400, 1), int(expected.size()));
        EXPECT_TRUE(selectionEvents().empty());
        QuillmereViewer_SetEventCallback(grid.handle, nullptr, nullptr);
    }
}

// The hit count over an extent is OGR's count and the length of the hit
// list, for a box of a tenth of the grid, one around all of it, one whose
// edges cut squares and one that falls between them; and it makes no hit
// to count them.
TEST(InteropHitTestAtScale, AHitCountCountsWithoutMakingTheHits)
{
    for (const int count : { 2000, 20000 }) {
        SCOPED_TRACE(count);
        InteropHitTestGrid grid(count);
        const double extent = grid.columns * InteropHitTestGrid::pitch;
        const double x0 = InteropHitTestGrid::originX;
        const double y0 = InteropHitTestGrid::originY;
        const double tenth = extent * std::sqrt(0.1);
        const struct
        {
            const char* name;
            GisExtent box;
        } boxes[] = {
            { "a tenth", GisExtent(x0 + 100.5, y0 + 100.5, x0 + 100.5 + tenth, y0 + 100.5 + tenth) },
            { "all of it", GisExtent(x0 - 50, y0 - 50, x0 + extent + 50, y0 + extent + 50) },
            { "edges through squares", GisExtent(x0 + 34, y0 + 21, x0 + 263, y0 + 187) },
            { "between the squares", GisExtent(x0 + 8.5, y0 - 5, x0 + 9.5, y0 + extent) },
        };
        for (const auto& entry : boxes) {
            SCOPED_TRACE(entry.name);
            const GisExtent box = entry.box;
            const qint64 hitsBefore = GisViewerTestAccess::hitTestHitsMade(*grid.viewer);
            const int counted = QuillmereViewer_HitTestFeatureCountInExtent(
                grid.handle, box.xMin(), box.yMin(), box.xMax(), box.yMax());
            EXPECT_EQ(GisViewerTestAccess::hitTestHitsMade(*grid.viewer) - hitsBefore, 0)
                << "hits made to count";
            EXPECT_EQ(counted, grid.ogrCount(box));
            const QJsonArray hits = parseArray(exportedText([&](wchar_t* b, int c) {
                return QuillmereViewer_HitTestFeaturesInExtentJson(
                    grid.handle, b, c, box.xMin(), box.yMin(), box.xMax(), box.yMax());
            }));
            EXPECT_EQ(counted, hits.size());
        }
    }
}

// A hit count takes the features whose bounding box lies inside its box
// from the layer's spatial index, without reading them: only the features
// on the box's edges are read, so the rows read follow the length of the
// edges, not the count (ten times the squares, about three times the rows),
// and a box around the whole layer reads none. The count is still OGR's and
// the hit search's.
TEST(InteropHitTestAtScale, AHitCountReadsOnlyTheFeaturesOnTheEdgesOfItsBox)
{
    for (const int count : { 2000, 20000 }) {
        SCOPED_TRACE(count);
        InteropHitTestGrid grid(count);
        const double extent = grid.columns * InteropHitTestGrid::pitch;
        const double x0 = InteropHitTestGrid::originX;
        const double y0 = InteropHitTestGrid::originY;
        const struct
        {
            const char* name;
            GisExtent box;
        } boxes[] = {
            { "around the layer", GisExtent(x0 - 50, y0 - 50, x0 + extent + 50, y0 + extent + 50) },
            { "edges through squares",
                GisExtent(x0 + 34, y0 + 21, x0 + 0.6 * extent + 3, y0 + 0.5 * extent + 7) },
            { "edges between squares",
                GisExtent(x0 + 9, y0 - 1, x0 + 0.7 * extent - 1, y0 + 0.4 * extent + 9) },
        };
        for (const auto& entry : boxes) {
            SCOPED_TRACE(entry.name);
            const qint64 readBefore = GisViewerTestAccess::hitTestRowsRead(*grid.viewer);
            const int counted = grid.hitCount(entry.box);
            const qint64 read = GisViewerTestAccess::hitTestRowsRead(*grid.viewer) - readBefore;
            EXPECT_EQ(counted, grid.ogrCount(entry.box));
            EXPECT_EQ(counted, grid.hitSearchCount(entry.box));
            EXPECT_LE(read, grid.squaresOnEdges(entry.box)) << "rows read of " << counted << " counted";
            EXPECT_GT(counted, 4 * read);
        }
    }
}

// Pending edits count as the hit search counts them, for features the index
// puts inside the box as for those on its edges: a deleted feature not at
// all, a moved one where it is now (also outside the layer's extent, and
// into a box its old place is not in).
TEST(InteropHitTestAtScale, AHitCountCountsPendingEditsAsTheHitSearchDoes)
{
    InteropHitTestGrid grid(2000);
    const double extent = grid.columns * InteropHitTestGrid::pitch;
    const double x0 = InteropHitTestGrid::originX;
    const double y0 = InteropHitTestGrid::originY;
    const GisExtent whole(x0 - 50, y0 - 50, x0 + extent + 50, y0 + extent + 50);
    ASSERT_TRUE(QuillmereViewer_BeginEditLayer(grid.handle, 0));
    // Squares in the north-west corner deleted; squares in the middle moved
    // east, well past the layer's edge, and a few in the south moved north
    // by two rows.
    const int deleted = QuillmereViewer_SelectFeaturesInScreenRect(grid.handle, 10, 10, 40, 40, 0);
    ASSERT_GT(deleted, 0);
    ASSERT_TRUE(QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(grid.handle));
    const int movedOut = QuillmereViewer_SelectFeaturesInScreenRect(grid.handle, 200, 200, 30, 30, 0);
    ASSERT_GT(movedOut, 0);
    ASSERT_TRUE(QuillmereViewer_MoveSelectedFeaturesInEditLayer(grid.handle, 0.7 * extent, 0.0));
    const int movedUp = QuillmereViewer_SelectFeaturesInScreenRect(grid.handle, 100, 350, 20, 20, 0);
    ASSERT_GT(movedUp, 0);
    ASSERT_TRUE(QuillmereViewer_MoveSelectedFeaturesInEditLayer(grid.handle, 0.0, 20.0));
    QuillmereViewer_ClearSelectedFeatures(grid.handle);

    const GisExtent middle = grid.worldBox(QRect(190, 190, 50, 50));
    const GisExtent south = grid.worldBox(QRect(90, 330, 40, 50));
    const struct
    {
        const char* name;
        GisExtent box;
    } boxes[] = {
        { "around the layer", whole },
        { "around the deleted corner", grid.worldBox(QRect(0, 0, 80, 80)) },
        { "edges through the deleted corner", grid.worldBox(QRect(25, 25, 100, 100)) },
        { "where the moved squares were", middle },
        { "where they are now, past the layer",
            GisExtent(x0 + extent, y0 - 50, x0 + 2 * extent, y0 + extent + 50) },
        { "over the squares moved north", south },
        { "edges through them",
            GisExtent(south.xMin() + 4, south.yMin() + 3, south.xMax() - 3, south.yMax() - 4) },
    };
    for (const auto& entry : boxes) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(grid.hitCount(entry.box), grid.hitSearchCount(entry.box));
    }
    EXPECT_EQ(grid.hitCount(whole), 2000 - deleted - movedOut);
    EXPECT_EQ(grid.hitCount(boxes[4].box), movedOut);
    QuillmereViewer_RollbackEditLayer(grid.handle, 0);
}

} // namespace
