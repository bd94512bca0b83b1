// Shapes with attributes written into a GeoPackage through the conversion
// functions and GDAL, then read back: OGR's view of the file is compared with
// what was meant, and the conversion reads back what was written.

#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "support/OgrTestFiles.h"

#include <QDate>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTime>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <typeinfo>
#include <vector>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Core::Shapes;
using Quillmere::Core::Layers::Defs::GisAttributeDefinition;

// Builds three shapes in memory, writes them with their attributes into a temporary GeoPackage and
// opens that file again to see what survived. The attribute definitions are inferred from the
// shapes themselves, and the same definitions create the layer's fields and steer each value
// written. Features are matched to shapes by position, so shapes, rows, features and expected
// texts must keep one order. Each geometry is checked twice, as OGR's own text and as a shape
// converted back, and attributes are compared after their types have changed on the way.
GisShapePart ring(std::initializer_list<std::pair<double, double>> points)
{
    GisShapePart part;
    for (const auto& [x, y] : points)
        part.append(GisShapePoint(x, y));
    return part;
}

// The test relies on this order: point, polyline, polygon. The returned vector owns the shapes.
std::vector<std::unique_ptr<GisShape>> sampleShapes()
{
    std::vector<std::unique_ptr<GisShape>> shapes;
    auto point = std::make_unique<GisShapePoint>(7.25, 49.5);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; any detour through a double would
    // bring back 9007199254740992.
    point->attributes() = { { "name", QStringLiteral("Москва 東京") }, { "count", 9007199254740993LL },
        { "ratio", 0.125 }, { "open", true }, { "since", QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)) } };
    shapes.push_back(std::move(point));

    auto polyline = std::make_unique<GisShapePolyline>();
    polyline->parts() = { ring({ { 0, 0 }, { 1, 1 } }), ring({ { 2, 2 }, { 3, 2 }, { 4, 4 } }) };
    // No "ratio" is given, so that field must come back without a value. "since" is a plain date
    // here and a date-time on the point, and both go into one field.
    polyline->attributes() = { { "name", QStringLiteral("road name") }, { "count", -3 }, { "open", false },
        { "since", QDate(1999, 12, 31) } };
    shapes.push_back(std::move(polyline));

    auto polygon = std::make_unique<GisShapePolygon>();
    // The second ring lies inside the first and must become its hole, while the third stands apart
    // and becomes a polygon of its own. All three run counter-clockwise, so direction does not
    // tell the hole from the outer rings. The shape has no attributes at all.
    polygon->parts() = { ring({ { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, { 0, 0 } }),
        ring({ { 2, 2 }, { 8, 2 }, { 8, 8 }, { 2, 8 }, { 2, 2 } }),
        ring({ { 20, 20 }, { 30, 20 }, { 30, 30 }, { 20, 20 } }) };
    shapes.push_back(std::move(polygon));
    return shapes;
}

TEST(GeoPackageRoundTrip, OgrReadsWhatWasWrittenAndConversionReadsItBack)
{
    GDALAllRegister();
    QTemporaryDir folder;
    const QString path = folder.path() + "/features.gpkg";
    const std::vector<std::unique_ptr<GisShape>> shapes = sampleShapes();
    // These are borrowed pointers; the vector above must outlive the list.
    QList<GisShape*> list;
    for (const auto& shape : shapes)
        list.append(shape.get());
    const QList<GisAttributeDefinition> definitions = inferAttributeDefinitions(list);
    const QList<GisAttributes> rows = createRows(list, definitions);

    {
        // The dataset lives only in this block: its end closes the file and writes out what is
        // pending before the file is opened again.
        GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer(
            "features", nullptr, ogrGeometryTypeForShapeType(GisShapeType::None), nullptr);
        ASSERT_NE(layer, nullptr);
        // Fields are created in the order of the definitions, so one index serves both when the
        // values are set.
        for (const GisAttributeDefinition& definition : definitions) {
            OGRFieldDefn field(
                definition.name.toUtf8().constData(), ogrFieldTypeForAttributeDefinition(definition));
            ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        }
        for (qsizetype i = 0; i < list.size(); ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            for (int f = 0; f < definitions.size(); ++f)
                setOgrFieldValue(&feature, f, definitions[f], rows[i].value(definitions[f].name));
            // SetGeometryDirectly takes ownership, hence the release().
            feature.SetGeometryDirectly(ogrGeometryFromShape(*list[i]).release());
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }

    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* layer = firstLayer(dataset.get());
    ASSERT_NE(layer, nullptr);
    const char* const expectedWkt[] = {
        "POINT (7.25 49.5)",
        "MULTILINESTRING ((0 0,1 1),(2 2,3 2,4 4))",
        "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(2 2,8 2,8 8,2 8,2 2)),((20 20,30 20,30 30,20 20)))",
    };
    // OGR looks field names up without regard to case, so the upper-case names used below match
    // either spelling.
    const auto field = [layer](const char* name) { return layer->GetLayerDefn()->GetFieldIndex(name); };
    std::vector<std::unique_ptr<OGRFeature>> features;
    // The layer's iterator replaces its feature at each step, so copies are kept.
    for (auto& feature : *layer)
        features.emplace_back(feature->Clone());
    ASSERT_EQ(features.size(), 3u);

    for (std::size_t i = 0; i < features.size(); ++i) {
        const OGRFeature& feature = *features[i];
        ASSERT_NE(feature.GetGeometryRef(), nullptr);
        EXPECT_EQ(feature.GetGeometryRef()->exportToWkt(), expectedWkt[i]);
        const std::unique_ptr<GisShape> back = shapeFromOgrGeometry(feature.GetGeometryRef());
        ASSERT_NE(back, nullptr);
        // typeid needs references here to compare the objects' real classes; on the pointers it
        // would see only the base class.
        const GisShape& backShape = *back;
        const GisShape& written = *shapes[i];
        EXPECT_EQ(typeid(backShape), typeid(written));
        EXPECT_EQ(back->toWkt(), shapes[i]->toWkt());
    }

    // Types after the trip: Integer as 64-bit, Boolean as 0/1, dates as local
    // date-times, text as UTF-8.
    EXPECT_EQ(variantFromOgrField(features[0].get(), field("NAME")), QVariant(QStringLiteral("Москва 東京")));
    EXPECT_EQ(variantFromOgrField(features[0].get(), field("COUNT")), QVariant(9007199254740993LL));
    EXPECT_EQ(variantFromOgrField(features[0].get(), field("RATIO")), QVariant(0.125));
    EXPECT_EQ(variantFromOgrField(features[0].get(), field("OPEN")), QVariant(1));
    EXPECT_EQ(variantFromOgrField(features[0].get(), field("SINCE")),
        QVariant(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime)));
    EXPECT_EQ(variantFromOgrField(features[1].get(), field("COUNT")), QVariant(-3LL));
    EXPECT_EQ(variantFromOgrField(features[1].get(), field("OPEN")), QVariant(0));
    EXPECT_EQ(variantFromOgrField(features[1].get(), field("SINCE")),
        QVariant(QDateTime(QDate(1999, 12, 31), QTime(0, 0), Qt::LocalTime)));
    EXPECT_FALSE(variantFromOgrField(features[1].get(), field("RATIO")).isValid());
    for (const char* name : { "NAME", "COUNT", "RATIO", "OPEN", "SINCE" })
        EXPECT_FALSE(features[2]->IsFieldSetAndNotNull(field(name))) << name;
}

} // namespace
