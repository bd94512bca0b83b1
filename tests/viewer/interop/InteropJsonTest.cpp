/*
 * Checks how attribute values, points and extents cross between Qt types and JSON text, in both
 * directions. Outgoing values are compared as whole strings, so member order and spacing count as
 * much as the numbers. Incoming text is checked by the type and validity of each resulting
 * QVariant, since a converting read could hide a wrong type. The two small helpers turn literals
 * into parsed JSON for tests that start from a value rather than from text.
 */
#include "viewer/interop/InteropJson.h"

#include <QDate>
#include <QJsonDocument>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::Interop::InteropJson;

// Text that does not parse gives an empty object here, not an error, so a mistyped literal shows
// up as missing members in the test that uses it.
QJsonObject object(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The value under test must be stored under the key "v"; without that key the result is Undefined
// rather than null.
QJsonValue member(const char* text)
{
    return object(text).value(QStringLiteral("v"));
}

TEST(InteropJsonTest, OnlyJsonBooleansAreReadAsBooleans)
{
    const QJsonObject json = object(R"({"t":true,"f":false,"zero":0,"one":1,"text":"false","null":null,)"
                                    R"("array":[true],"object":{"v":true}})");
    EXPECT_TRUE(InteropJson::jsonBoolValue(json, "t", false));
    EXPECT_FALSE(InteropJson::jsonBoolValue(json, "f", true));
    // Both defaults are tried because one alone proves little: a 1 converted to true would still
    // pass with the default true, and only the default false exposes it.
    for (const char* key : { "zero", "one", "text", "null", "array", "object", "missing" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(InteropJson::jsonBoolValue(json, key, true));
        EXPECT_FALSE(InteropJson::jsonBoolValue(json, key, false));
    }
}

TEST(InteropJsonTest, DocumentsAreCompactWithNonFiniteNumbersAsNull)
{
    EXPECT_EQ(InteropJson::toText(InteropJson::pointToJsonObject(GisShapePoint())), QStringLiteral(R"({"x":null,"y":null})"));
    EXPECT_EQ(InteropJson::toText(InteropJson::pointToJsonObject(GisShapePoint(5.0, -0.25))),
        QStringLiteral(R"({"x":5,"y":-0.25})"));
    // The larger corner is passed first, and the text must still give 1 and 2 as the minimums.
    EXPECT_EQ(InteropJson::toText(InteropJson::extentToJsonObject(GisExtent(3, 4, 1, 2))),
        QStringLiteral(R"({"xMax":3,"xMin":1,"yMax":4,"yMin":2})"));
    EXPECT_EQ(InteropJson::toText(InteropJson::extentToJsonObject(GisExtent())),
        QStringLiteral(R"({"xMax":null,"xMin":null,"yMax":null,"yMin":null})"));
}

TEST(InteropJsonTest, AttributesGoOutThroughQtsStandardConversion)
{
    EXPECT_EQ(InteropJson::attributesToJson({}), QStringLiteral("{}"));
    const QHash<QString, QVariant> attributes {
        { QStringLiteral("missing"), QVariant() },
        { QStringLiteral("count"), 3 },
        { QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN() },
        { QStringLiteral("empty"), QString() },
        { QStringLiteral("flag"), true },
        { QStringLiteral("day"), QDate(2024, 2, 29) },
        { QStringLiteral("names"), QStringList { QStringLiteral("a"), QStringLiteral("b") } },
        { QStringLiteral("big"), QVariant(qlonglong(9007199254740993LL)) },
    };
    // QHash has no fixed order, but QJsonObject keeps its keys sorted, which makes the exact text
    // predictable. An unset value and a NaN both end as null, while the null QString stays an
    // empty string.
    EXPECT_EQ(InteropJson::attributesToJson(attributes),
        QStringLiteral(R"({"big":9007199254740993,"count":3,"day":"2024-02-29","empty":"","flag":true,)"
                       R"("missing":null,"names":["a","b"],"nan":null})"));
}

TEST(InteropJsonTest, AttributesComeInFromObjectsOnly)
{
    struct Case
    {
        const wchar_t* text;
        bool ok;
        int count;
    };
    // No text at all, whether null, empty or blank, counts as success with no attributes. Text
    // that is present must be one complete object.
    const Case cases[] = {
        { nullptr, true, 0 },
        { L"", true, 0 },
        { L" \t\n", true, 0 },
        { L"[1,2]", false, 0 },
        { L"{\"a\":1", false, 0 },
        { L"\"text\"", false, 0 },
        { L"  {\"a\":1}  ", true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? QString::fromWCharArray(c.text).toStdString() : std::string("null"));
        // Starts as the opposite of the expected result, so a call that leaves the flag untouched
        // fails the check.
        bool ok = !c.ok;
        EXPECT_EQ(InteropJson::attributesFromJson(c.text, &ok).size(), c.count);
        EXPECT_EQ(ok, c.ok);
    }

    bool ok = false;
    const QHash<QString, QVariant> values
        = InteropJson::attributesFromJson(L"{\"n\":null,\"list\":[1],\"s\":\"x\",\"b\":true,\"map\":{\"k\":2.5}}", &ok);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(values.value(QStringLiteral("n")).isValid());
    const QVariantList list = values.value(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().toDouble(), 1.0);
    EXPECT_EQ(values.value(QStringLiteral("s")), QVariant(QStringLiteral("x")));
    // The type is checked first because toBool would also turn a number or a string into true.
    EXPECT_EQ(values.value(QStringLiteral("b")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(values.value(QStringLiteral("b")).toBool());
    EXPECT_EQ(values.value(QStringLiteral("map")).toMap().value(QStringLiteral("k")).toDouble(), 2.5);
}

// Whole numbers that fit 64 bits keep every digit (a double would turn the
// id 9007199254740993 into ...992); other numbers are doubles.
TEST(InteropJsonTest, WholeNumbersThatFitSixtyFourBitsStayExact)
{
    struct Case
    {
        const char* json;
        QMetaType::Type type;
        // Compared only when the type is LongLong; the other rows leave it 0 and are compared
        // through the double below.
        qlonglong whole;
        double number;
    };
    // The rows sit on the edges: 9007199254740993 is 2^53 + 1, the first positive whole number a
    // double cannot hold, and 9223372036854775808 is 2^63, one more than a signed 64-bit integer
    // can hold. The same digits with a minus sign still fit.
    const Case cases[] = {
        { R"({"v":9007199254740993})", QMetaType::LongLong, 9007199254740993LL, 0 },
        { R"({"v":-9007199254740993})", QMetaType::LongLong, -9007199254740993LL, 0 },
        { R"({"v":42})", QMetaType::LongLong, 42, 0 },
        { R"({"v":42.0})", QMetaType::LongLong, 42, 0 },
        { R"({"v":-9223372036854775808})", QMetaType::LongLong, std::numeric_limits<qlonglong>::min(), 0 },
        { R"({"v":42.5})", QMetaType::Double, 0, 42.5 },
        { R"({"v":9223372036854775808})", QMetaType::Double, 0, 9223372036854775808.0 },
        { R"({"v":1e300})", QMetaType::Double, 0, 1e300 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QVariant value = InteropJson::variantFromJsonValue(member(c.json));
        // Stops the test on a wrong type, since a double 42.0 would convert to 42 and pass the
        // comparison below.
        ASSERT_EQ(value.typeId(), c.type);
        if (c.type == QMetaType::LongLong)
            EXPECT_EQ(value.toLongLong(), c.whole);
        else
            EXPECT_EQ(value.toDouble(), c.number);
    }
    EXPECT_EQ(InteropJson::variantFromJsonValue(member(R"({"v":"9"})")).typeId(), QMetaType::QString);
    EXPECT_FALSE(InteropJson::variantFromJsonValue(member(R"({"v":null})")).isValid());
    EXPECT_FALSE(InteropJson::variantFromJsonValue(QJsonValue(QJsonValue::Undefined)).isValid());
}

TEST(InteropJsonTest, ParseObjectRejectsEverythingButAnObject)
{
    EXPECT_TRUE(InteropJson::parseObject(QStringLiteral("{}")).has_value());
    // The last text starts with a complete object, so this also requires that nothing but the
    // object is present.
    for (const char* text : { "", "  ", "[]", "{", "null", "3", "{} {}" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(InteropJson::parseObject(QString::fromUtf8(text)).has_value());
    }
}

} // namespace
