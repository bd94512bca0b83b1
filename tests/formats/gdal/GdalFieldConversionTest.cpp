// Attribute values between OGR fields and QVariants, with OGR itself as the
// oracle: fields are filled and read back through OGR's own setters and text
// forms, and the type tables are checked code by code.

#include "formats/gdal/GdalVectorLayer.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_feature.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using Quillmere::Core::Layers::Defs::GisAttributeDefinition;
using Quillmere::Core::Layers::Defs::GisAttributeType;
using Quillmere::Core::Shapes::GisShapeType;

// Checks both directions of the conversion between OGR fields and attribute values, along with the
// type tables it depends on and the clean-up of dBASE field names. The value tests build a
// one-field feature in memory, let either OGR or the conversion fill it, and read it with the
// other. A value that is missing or cannot be converted has to show up as an invalid variant on
// reading and as an unset field on writing, never as a zero or an empty text.
TEST(OgrTypeTables, FieldTypeToAttributeType)
{
    const std::pair<int, GisAttributeType> rows[] = {
        { OFTInteger, GisAttributeType::Integer },
        { OFTIntegerList, GisAttributeType::String },
        { OFTReal, GisAttributeType::Real },
        { OFTRealList, GisAttributeType::String },
        { OFTString, GisAttributeType::String },
        { OFTStringList, GisAttributeType::String },
        { OFTWideString, GisAttributeType::String },
        { OFTWideStringList, GisAttributeType::String },
        { OFTBinary, GisAttributeType::String },
        { OFTDate, GisAttributeType::DateTime },
        { OFTTime, GisAttributeType::String },
        { OFTDateTime, GisAttributeType::DateTime },
        { OFTInteger64, GisAttributeType::Integer },
        { OFTInteger64List, GisAttributeType::String },
    };
    for (const auto& [code, expected] : rows)
        EXPECT_EQ(attributeTypeFromOgrType(static_cast<OGRFieldType>(code)), expected) << code;
}

// Both tables use plain numbers that are cast to the enumeration, and a failure prints the number.
// An attribute type of 17 ends as text, just as 0 does. No geometry row yields a type with
// heights: 11, 13 and 15 give the same flat types as 1, 3 and 5.
TEST(OgrTypeTables, DefinitionToFieldTypeAndShapeToGeometryType)
{
    const std::pair<int, OGRFieldType> fields[] = {
        { 0, OFTString },
        { 1, OFTInteger64 },
        { 2, OFTReal },
        { 3, OFTInteger },
        { 4, OFTDateTime },
        { 17, OFTString },
    };
    for (const auto& [type, expected] : fields) {
        // Length and decimals are not consulted.
        const GisAttributeDefinition definition { "f", static_cast<GisAttributeType>(type), 3, 9 };
        EXPECT_EQ(ogrFieldTypeForAttributeDefinition(definition), expected) << type;
    }
    const std::pair<int, OGRwkbGeometryType> geometries[] = {
        { 0, wkbUnknown },
        { 1, wkbPoint },
        { 3, wkbMultiLineString },
        { 5, wkbMultiPolygon },
        { 8, wkbPoint },
        { 11, wkbPoint },
        { 13, wkbMultiLineString },
        { 15, wkbMultiPolygon },
        { 18, wkbUnknown },
        { 31, wkbUnknown },
    };
    for (const auto& [code, expected] : geometries)
        EXPECT_EQ(ogrGeometryTypeForShapeType(static_cast<GisShapeType>(code)), expected) << code;
}

// Covers the lookups that must cope with nothing being there: no dataset, a dataset without
// layers, and no field definition.
TEST(OgrFieldDefinitions, FirstLayerAndFieldDefinition)
{
    GDALAllRegister();
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
    ASSERT_NE(memory, nullptr);
    // The Memory driver keeps the dataset off the disk, so the empty name is enough.
    GDALDatasetUniquePtr dataset(memory->Create("", 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(firstLayer(nullptr), nullptr);
    EXPECT_EQ(firstLayer(dataset.get()), nullptr);
    OGRLayer* first = dataset->CreateLayer("first", nullptr, wkbPoint, nullptr);
    dataset->CreateLayer("second", nullptr, wkbPoint, nullptr);
    // With two layers present the one created first must be returned, compared as the very same
    // pointer.
    EXPECT_EQ(firstLayer(dataset.get()), first);

    // The name has letters outside ASCII, so it survives only if it is read as UTF-8.
    OGRFieldDefn field("Höhe über NN", OFTReal);
    field.SetWidth(12);
    field.SetPrecision(3);
    const GisAttributeDefinition definition = attributeDefinitionFromOgrField(&field);
    EXPECT_EQ(definition.name, QStringLiteral("Höhe über NN"));
    EXPECT_EQ(definition.type, GisAttributeType::Real);
    EXPECT_EQ(definition.length, 12);
    EXPECT_EQ(definition.decimalCount, 3);

    // A null field gives an empty text definition instead of a crash.
    const GisAttributeDefinition none = attributeDefinitionFromOgrField(nullptr);
    EXPECT_TRUE(none.name.isEmpty());
    EXPECT_EQ(none.type, GisAttributeType::String);
    EXPECT_EQ(none.length, 0);
    EXPECT_EQ(none.decimalCount, 0);
}

// One feature whose definition holds a single field of the given type.
struct SingleField
{
    // Declared before the feature so that it is destroyed after it. OGR counts references to a
    // definition, so the deleter gives one back rather than deleting the object.
    std::shared_ptr<OGRFeatureDefn> definition;
    std::unique_ptr<OGRFeature> feature;

    explicit SingleField(OGRFieldType type)
        : definition(new OGRFeatureDefn("t"), [](OGRFeatureDefn* d) { d->Release(); })
    {
        // A new definition starts with a count of 0. This call makes it 1 and the feature makes it
        // 2; the feature's end takes it back to 1, and the deleter's Release brings it to 0 and
        // frees it. Without this call the feature would free the definition first and the deleter
        // would touch freed memory.
        definition->Reference();
        OGRFieldDefn field("f", type);
        // The definition stores a copy of the field, so the local one may go. It must be added
        // before the feature is built, because a feature lays out its values from the definition
        // as it stands then.
        definition->AddFieldDefn(&field);
        feature = std::make_unique<OGRFeature>(definition.get());
    }
};

struct ReadCase
{
    const char* name;
    OGRFieldType type;
    // Fills the field through the OGR setter that fits its type; the field is always number 0.
    std::function<void(OGRFeature&)> fill;
    QVariant expected; // invalid: the text OGR gives for the field is expected
};

TEST(OgrFieldValues, ReadEveryFieldType)
{
    // The closing nullptr is how OGR finds the end of a string list.
    const char* strings[] = { "a", "b,c", nullptr };
    const int integers[] = { 1, -2 };
    const double reals[] = { 1.5, -2.25 };
    const GIntBig bigIntegers[] = { 9007199254740993LL };
    const GByte bytes[] = { 0x01, 0xAB };
    const ReadCase rows[] = {
        { "integer", OFTInteger, [](OGRFeature& f) { f.SetField(0, -7); }, QVariant(-7) },
        { "real", OFTReal, [](OGRFeature& f) { f.SetField(0, 2.5); }, QVariant(2.5) },
        { "integer64", OFTInteger64, [](OGRFeature& f) { f.SetField(0, GIntBig(1) << 40); },
            QVariant(qlonglong(1) << 40) },
        { "string", OFTString, [](OGRFeature& f) { f.SetField(0, "Москва 東京"); },
            QVariant(QStringLiteral("Москва 東京")) },
        { "date", OFTDate, [](OGRFeature& f) { f.SetField(0, 2021, 3, 4); }, QVariant(QDate(2021, 3, 4)) },
        // The offset (+08:00) is dropped: the same wall-clock time in local time.
        { "dateTimeWithZone", OFTDateTime,
            [](OGRFeature& f) { f.SetField(0, 2021, 3, 4, 5, 6, 7.8f, 100 + 32); },
            QVariant(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime)) },
        { "time", OFTTime, [](OGRFeature& f) { f.SetField(0, 0, 0, 0, 13, 14, 15.0f); }, QVariant() },
        { "integerList", OFTIntegerList, [&](OGRFeature& f) { f.SetField(0, 2, integers); }, QVariant() },
        { "realList", OFTRealList, [&](OGRFeature& f) { f.SetField(0, 2, reals); }, QVariant() },
        { "stringList", OFTStringList, [&](OGRFeature& f) { f.SetField(0, strings); }, QVariant() },
        { "integer64List", OFTInteger64List, [&](OGRFeature& f) { f.SetField(0, 1, bigIntegers); },
            QVariant() },
        { "binary", OFTBinary, [&](OGRFeature& f) { f.SetField(0, 2, bytes); }, QVariant() },
    };
    for (const ReadCase& row : rows) {
        SingleField single(row.type);
        row.fill(*single.feature);
        const QVariant value = variantFromOgrField(single.feature.get(), 0);
        if (row.expected.isValid()) {
            // The type is compared on its own because QVariant's equality converts between number
            // types: an int -7 would equal a 64-bit -7.
            EXPECT_EQ(value.typeId(), row.expected.typeId()) << row.name;
            EXPECT_EQ(value, row.expected) << row.name;
        } else {
            EXPECT_EQ(value.typeId(), QMetaType::QString) << row.name;
            EXPECT_EQ(value.toString(), QString::fromUtf8(single.feature->GetFieldAsString(0))) << row.name;
            // Guards the comparison above, which two empty texts would also pass.
            EXPECT_FALSE(value.toString().isEmpty()) << row.name;
        }
    }
}

TEST(OgrFieldValues, MissingValuesReadAsInvalid)
{
    // OGR tells a field that was never set from one set to null; both must read as invalid.
    SingleField single(OFTInteger);
    EXPECT_FALSE(variantFromOgrField(single.feature.get(), 0).isValid()) << "unset";
    single.feature->SetFieldNull(0);
    EXPECT_FALSE(variantFromOgrField(single.feature.get(), 0).isValid()) << "null";
    // The field now holds a value, so the invalid results that follow can come only from the index
    // or the null feature. With one field, -1 and 1 are the nearest indexes outside the range.
    single.feature->SetField(0, 3);
    EXPECT_FALSE(variantFromOgrField(single.feature.get(), -1).isValid());
    EXPECT_FALSE(variantFromOgrField(single.feature.get(), 1).isValid());
    EXPECT_FALSE(variantFromOgrField(nullptr, 0).isValid());
    EXPECT_EQ(variantFromOgrField(single.feature.get(), 0), QVariant(3));

    // Seconds no int can hold (a damaged file): no value, and no overflow.
    // Nor does an hour no clock shows become midnight.
    for (const auto& [hour, second] : { std::pair(5, 1e12f), std::pair(25, 0.0f) }) {
        SingleField damaged(OFTDateTime);
        damaged.feature->SetField(0, 2021, 3, 4, hour, 6, second, 0);
        // Makes sure OGR did store the odd time, so that the invalid result comes from the
        // conversion and not from an empty field.
        ASSERT_TRUE(damaged.feature->IsFieldSetAndNotNull(0)) << hour;
        EXPECT_FALSE(variantFromOgrField(damaged.feature.get(), 0).isValid()) << hour;
    }
}

// The attribute type both picks the OGR field's type and decides how the value is converted.
struct WriteCase
{
    const char* name;
    GisAttributeType type;
    QVariant value;
    const char* expected; // OGR's text of the field, or nullptr when it must stay unset
};

TEST(OgrFieldValues, WriteByDefinitionType)
{
    // The long number given as text must be parsed as an integer, since a double would turn its
    // final 3 into a 2. 1 << 63 is one more than the largest signed 64-bit integer. A date-time of
    // 5.6 seconds is written as 05. The null rows hold variants that are valid but null, whose
    // toBool() and toInt() give false and 0, so testing isValid() alone would write a 0.
    const WriteCase rows[] = {
        { "integerFromText", GisAttributeType::Integer, QVariant(QStringLiteral("9007199254740993")),
            "9007199254740993" },
        { "integerFromPaddedText", GisAttributeType::Integer, QVariant(QStringLiteral(" 42 ")), "42" },
        // Numbers an integer cannot hold exactly are rounded half away from
        // zero, as Qt rounds them.
        { "integerFromReal", GisAttributeType::Integer, QVariant(-2.5), "-3" },
        { "integerFromRealText", GisAttributeType::Integer, QVariant(QStringLiteral("2.5")), "3" },
        { "integerFromBoolean", GisAttributeType::Integer, QVariant(true), "1" },
        // What is no number, or none 64 bits hold, writes nothing: not the 0
        // or the lowest integer Qt's own conversion makes of it.
        { "textThatIsNoInteger", GisAttributeType::Integer, QVariant(QStringLiteral("abc")), nullptr },
        { "realBeyond64Bits", GisAttributeType::Integer, QVariant(1e30), nullptr },
        { "notANumberIntoInteger", GisAttributeType::Integer, QVariant(std::nan("")), nullptr },
        { "unsignedBeyond64Bits", GisAttributeType::Integer, QVariant(qulonglong(1) << 63), nullptr },
        { "dateIntoInteger", GisAttributeType::Integer, QVariant(QDate(2020, 1, 2)), nullptr },
        { "real", GisAttributeType::Real, QVariant(2.5), "2.5" },
        { "realFromText", GisAttributeType::Real, QVariant(QStringLiteral("-0.125")), "-0.125" },
        { "textThatIsNoReal", GisAttributeType::Real, QVariant(QStringLiteral("n/a")), nullptr },
        { "booleanTrue", GisAttributeType::Boolean, QVariant(true), "1" },
        { "booleanFalse", GisAttributeType::Boolean, QVariant(false), "0" },
        { "dateTime", GisAttributeType::DateTime, QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 600))),
            "2020/01/02 03:04:05" },
        { "dateAtMidnight", GisAttributeType::DateTime, QVariant(QDate(2020, 1, 2)), "2020/01/02 00:00:00" },
        { "textThatIsNoDate", GisAttributeType::DateTime, QVariant(QStringLiteral("next tuesday")), nullptr },
        { "string", GisAttributeType::String, QVariant(QStringLiteral("Москва 東京")), "Москва 東京" },
        { "numberAsString", GisAttributeType::String, QVariant(42), "42" },
        { "nullIntoBoolean", GisAttributeType::Boolean, QVariant(QMetaType(QMetaType::Bool)), nullptr },
        { "nullIntoInteger", GisAttributeType::Integer, QVariant(QMetaType(QMetaType::Int)), nullptr },
        { "invalidIntoString", GisAttributeType::String, QVariant(), nullptr },
    };
    for (const WriteCase& row : rows) {
        const GisAttributeDefinition definition { "f", row.type, 0, 0 };
        SingleField single(ogrFieldTypeForAttributeDefinition(definition));
        setOgrFieldValue(single.feature.get(), 0, definition, row.value);
        if (row.expected == nullptr) {
            // IsFieldSet is also true for a field set to null, so this shows that not even a null
            // was written.
            EXPECT_FALSE(single.feature->IsFieldSet(0)) << row.name;
        } else {
            ASSERT_TRUE(single.feature->IsFieldSetAndNotNull(0)) << row.name;
            EXPECT_STREQ(single.feature->GetFieldAsString(0), row.expected) << row.name;
        }
    }
    // A null feature and an index GDAL does not know are no crash.
    setOgrFieldValue(nullptr, 0, { "f", GisAttributeType::String, 0, 0 }, QVariant(QStringLiteral("x")));
    SingleField single(OFTString);
    // Keeps any GDAL message about the bad index out of the test's output. Handlers form a stack,
    // so the pop below must match this push.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    setOgrFieldValue(
        single.feature.get(), 5, { "f", GisAttributeType::String, 0, 0 }, QVariant(QStringLiteral("x")));
    CPLPopErrorHandler();
    // The feature's only field must be untouched by the write to index 5.
    EXPECT_FALSE(single.feature->IsFieldSet(0));
}

// Characters other than letters, digits and underscores go first, then the name is cut to ten and
// upper-cased: "max-speed (km/h)" becomes "maxspeedkmh", then "maxspeedkm", then "MAXSPEEDKM".
// Cutting first would leave only "MAXSPEED". A name with nothing left becomes "FIELD".
TEST(DbaseFieldNames, Sanitize)
{
    // The limit counts UTF-16 units and not bytes, so ten "Ä" are kept although they take 20 bytes
    // in UTF-8. The literal with the escapes is split before "b" because b is a hexadecimal digit
    // and would be read as part of \x80.
    const std::pair<const char*, const char*> rows[] = {
        { "road name", "ROADNAME" },
        { "max-speed (km/h)", "MAXSPEEDKM" },
        { "---", "FIELD" },
        { "", "FIELD" },
        { "été", "ÉTÉ" },
        { "1st_lane", "1ST_LANE" },
        { "abcdefghijklmnop", "ABCDEFGHIJ" },
        // Cut to 10 UTF-16 units before upper-casing.
        { "ääääääääääää", "ÄÄÄÄÄÄÄÄÄÄ" },
        // Surrogate halves are dropped, non-ASCII digits kept.
        { "a\xF0\x9F\x98\x80"
          "b\xD9\xA3",
            "AB\xD9\xA3" },
        { "road_name_left", "ROAD_NAME_" },
    };
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(sanitizeDbaseFieldName(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
}

} // namespace
