// Shape type and field list inferred from in-memory shapes, and the attribute
// rows built for writing them.

#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "support/RuntimeErrorText.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVariantList>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using namespace Quillmere::Core::Shapes;
using Quillmere::Core::Layers::Defs::GisAttributeDefinition;
using Quillmere::Core::Layers::Defs::GisAttributeType;

// Owns the shapes of one test and offers the list of plain pointers the tested functions take.
// Those pointers survive growth of owned, since the vector moves the unique_ptrs and not the
// shapes, but they end with this object.
struct Shapes
{
    std::vector<std::unique_ptr<GisShape>> owned;
    QList<GisShape*> list;

    // Accepts null and stores it in both members, so a test can put a gap at a chosen index. The
    // result is the plain pointer, null for a null shape; ownership stays here.
    GisShape* add(std::unique_ptr<GisShape> shape, GisAttributes attributes = {})
    {
        if (shape)
            shape->attributes() = std::move(attributes);
        // The raw pointer has to be taken before the next line moves the shape away; in the other
        // order the list would receive null.
        list.append(shape.get());
        owned.push_back(std::move(shape));
        return list.back();
    }
    GisShape* addPoint(GisAttributes attributes = {})
    {
        return add(std::make_unique<GisShapePoint>(1, 2), std::move(attributes));
    }
};

std::unique_ptr<GisShape> line()
{
    auto polyline = std::make_unique<GisShapePolyline>();
    polyline->parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 1) });
    return polyline;
}

// The list is searched in order past null and empty shapes, and the first one left gives the type.
// In mixed that is the third entry, the line, so the point after it changes nothing.
TEST(InferShapeType, FirstUsableShapeDecides)
{
    Shapes mixed;
    mixed.add(nullptr);
    mixed.add(std::make_unique<GisShapePolygon>());
    mixed.add(line());
    mixed.addPoint();
    EXPECT_EQ(inferShapeType(mixed.list), GisShapeType::Polyline);

    Shapes polygons;
    auto polygon = std::make_unique<GisShapePolygon>();
    polygon->parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(1, 1) });
    polygons.add(std::make_unique<GisShapePoint>());
    polygons.add(std::move(polygon));
    EXPECT_EQ(inferShapeType(polygons.list), GisShapeType::Polygon);

    Shapes empties;
    empties.add(std::make_unique<GisShapePoint>());
    empties.add(std::make_unique<GisShapePolyline>());
    for (const QList<GisShape*>& list : { QList<GisShape*>(), empties.list })
        EXPECT_EQ(Quillmere::Tests::runtimeErrorText([&] { inferShapeType(list); }),
            "Layer does not contain a supported vector geometry type.");
}

// Runs one value per row through inferAttributeDefinitions. The match is on the exact stored type
// and not on whether the value is numeric: qlonglong gives Integer, while long, a separate type to
// QVariant, falls to String.
TEST(InferAttributeDefinitions, ValueTypes)
{
    struct Row
    {
        QVariant value;
        GisAttributeType type;
    };
    // fromValue stores the C++ type as given. The plain QVariant constructor would promote a short
    // to int, and that row would merely repeat the int case.
    const Row rows[] = {
        { QVariant(true), GisAttributeType::Boolean },
        { QVariant(int(1)), GisAttributeType::Integer },
        { QVariant(uint(1)), GisAttributeType::Integer },
        { QVariant(qlonglong(1)), GisAttributeType::Integer },
        { QVariant(qulonglong(1)), GisAttributeType::Integer },
        { QVariant::fromValue(short(1)), GisAttributeType::Integer },
        { QVariant::fromValue(ushort(1)), GisAttributeType::Integer },
        { QVariant(1.5), GisAttributeType::Real },
        { QVariant(1.5f), GisAttributeType::Real },
        { QVariant(QDate(2020, 1, 1)), GisAttributeType::DateTime },
        { QVariant(QDateTime(QDate(2020, 1, 1), QTime(1, 2))), GisAttributeType::DateTime },
        { QVariant(QStringLiteral("x")), GisAttributeType::String },
        { QVariant(QTime(1, 2)), GisAttributeType::String },
        { QVariant::fromValue(long(1)), GisAttributeType::String },
        { QVariant::fromValue(ulong(1)), GisAttributeType::String },
        { QVariant::fromValue(char('a')), GisAttributeType::String },
        { QVariant::fromValue(uchar(1)), GisAttributeType::String },
        { QVariant(QByteArray("x")), GisAttributeType::String },
        { QVariant(QVariantList { 1 }), GisAttributeType::String },
        { QVariant(QVariantMap { { "a", 1 } }), GisAttributeType::String },
    };
    for (const Row& row : rows) {
        Shapes shapes;
        // A null value first: the first non-null value decides.
        shapes.addPoint({ { "value", QVariant(QMetaType(QMetaType::Int)) } });
        shapes.addPoint({ { "value", row.value } });
        const QList<GisAttributeDefinition> definitions = inferAttributeDefinitions(shapes.list);
        ASSERT_EQ(definitions.size(), 1);
        const GisAttributeDefinition& definition = definitions.front();
        EXPECT_EQ(definition.name, QStringLiteral("VALUE"));
        EXPECT_EQ(definition.type, row.type) << row.value.typeName();
        // Strings get a length of 254 and the other types 18, booleans and dates included.
        // Decimals are 6 for Real and 0 elsewhere, so 1.5 gives 18 and 6.
        EXPECT_EQ(definition.length, row.type == GisAttributeType::String ? 254 : 18) << row.value.typeName();
        EXPECT_EQ(definition.decimalCount, row.type == GisAttributeType::Real ? 6 : 0)
            << row.value.typeName();
    }
}

// Spellings that differ in case share one definition, yet its type is looked up under the spelling
// seen first. Name comes first with null, NAME then holds 5, and a later Name holds a string: the
// 5 is passed over and the type is String, not Integer.
TEST(InferAttributeDefinitions, NamesMergeIgnoringCaseButTypesMatchExactly)
{
    Shapes shapes;
    shapes.add(nullptr);
    shapes.addPoint({ { "Name", QVariant() } });
    shapes.addPoint({ { "NAME", QVariant(5) } });
    shapes.addPoint({ { "Name", QVariant(QStringLiteral("x")) } });
    // Both names are cut to their first ten characters, which are the same. They differ before the
    // cut, so they are kept apart, one Integer and one Real.
    shapes.addPoint({ { "road_name_left", 1 } });
    shapes.addPoint({ { "road_name_right", 2.5 } });
    shapes.addPoint({ { "nothing", QVariant() } });
    const QList<GisAttributeDefinition> definitions = inferAttributeDefinitions(shapes.list);
    ASSERT_EQ(definitions.size(), 4);
    // One entry for Name and NAME, typed by the first value under exactly "Name".
    EXPECT_EQ(definitions[0].name, QStringLiteral("NAME"));
    EXPECT_EQ(definitions[0].type, GisAttributeType::String);
    // Names that sanitise alike stay two definitions.
    EXPECT_EQ(definitions[1].name, QStringLiteral("ROAD_NAME_"));
    EXPECT_EQ(definitions[1].type, GisAttributeType::Integer);
    EXPECT_EQ(definitions[2].name, QStringLiteral("ROAD_NAME_"));
    EXPECT_EQ(definitions[2].type, GisAttributeType::Real);
    EXPECT_EQ(definitions[3].name, QStringLiteral("NOTHING"));
    // An attribute that has nothing but null values still gets a definition, with String as the
    // fallback type.
    EXPECT_EQ(definitions[3].type, GisAttributeType::String);
    EXPECT_TRUE(inferAttributeDefinitions({}).isEmpty());
}

// A value reaches a definition when the names are equal ignoring case, or become so once the
// attribute name is sanitised. POP matches pop directly, road name loses its space to match
// ROADNAME, and road_name_left is cut to ROAD_NAME_.
TEST(CreateRows, MatchByNameOrSanitisedName)
{
    const QList<GisAttributeDefinition> definitions = {
        { "ROADNAME", GisAttributeType::String, 254, 0 },
        { "pop", GisAttributeType::Integer, 18, 0 },
        { "MISSING", GisAttributeType::String, 254, 0 },
        { "ROAD_NAME_", GisAttributeType::String, 254, 0 },
        { "ROAD_NAME_", GisAttributeType::String, 254, 0 },
    };
    Shapes shapes;
    shapes.addPoint({ { "road name", "Main" }, { "POP", 12 }, { "road_name_left", "L" } });
    shapes.add(nullptr);
    shapes.addPoint({ { "RoadName", "Side" } });
    const QList<GisAttributes> rows = createRows(shapes.list, definitions);
    // The null shape gets a row too, so row i belongs to shape i.
    ASSERT_EQ(rows.size(), 3);
    for (const GisAttributes& row : rows)
        EXPECT_EQ(row.size(), 4) << "one key per distinct definition name";

    EXPECT_EQ(rows[0].value("ROADNAME"), QVariant("Main"));
    EXPECT_EQ(rows[0].value("pop"), QVariant(12));
    EXPECT_EQ(rows[0].value("ROAD_NAME_"), QVariant("L"));
    EXPECT_TRUE(rows[0].contains("MISSING"));
    EXPECT_FALSE(rows[0].value("MISSING").isValid());

    for (const QString& key : { "ROADNAME", "pop", "MISSING", "ROAD_NAME_" }) {
        EXPECT_TRUE(rows[1].contains(key));
        EXPECT_FALSE(rows[1].value(key).isValid()) << "null shape";
    }
    EXPECT_EQ(rows[2].value("ROADNAME"), QVariant("Side"));
    EXPECT_FALSE(rows[2].value("pop").isValid());
}

// The rows of inferred definitions find every value again.
TEST(CreateRows, InferredDefinitionsFindEveryValue)
{
    Shapes shapes;
    // Sanitising drops the hyphen, space, brackets and slash, capitalises and cuts to ten
    // characters: max-speed (km/h) gives MAXSPEEDKMH, then MAXSPEEDKM. Accented letters are kept.
    for (int i = 0; i < 50; ++i)
        shapes.addPoint({ { "max-speed (km/h)", i }, { "Name", QString::number(i) }, { "é t é", i * 0.5 } });
    const QList<GisAttributeDefinition> definitions = inferAttributeDefinitions(shapes.list);
    ASSERT_EQ(definitions.size(), 3);
    const QList<GisAttributes> rows = createRows(shapes.list, definitions);
    ASSERT_EQ(rows.size(), 50);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(rows[i].value("MAXSPEEDKM"), QVariant(i));
        EXPECT_EQ(rows[i].value("NAME"), QVariant(QString::number(i)));
        EXPECT_EQ(rows[i].value(QStringLiteral("ÉTÉ")), QVariant(i * 0.5));
    }
}

} // namespace
