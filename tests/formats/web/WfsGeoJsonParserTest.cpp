/*
 * Checks a streaming GeoJSON parser by giving the same bytes to it and to a reference reading,
 * then comparing whether each accepts the text and which features come out. One table of sample
 * texts feeds both the direct comparison and a run over truncated and mutated copies, and both
 * tests pick entries by index, so the order of the table matters. The remaining tests state their
 * expectations outright: exact error messages and the nesting bound, the rules for attribute
 * types, and the coordinate system name taken from the root object.
 */
#include "formats/web/WfsGeoJsonParser.h"

#include "tests/formats/web/WfsGeoJsonReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>

using Quillmere::Core::Layers::Defs::GisAttributeType;
using Quillmere::Formats::Raster::Wfs::WfsGeoJsonParser;
using Quillmere::Tests::readingDifference;
using Quillmere::Tests::referenceReading;
using Quillmere::Tests::refusedOnlyWhatQtToleratesBeyondJson;

namespace {

// Documents the streaming parser must read exactly as a JSON document would.
const char* const kDocuments[] = {
    R"({"type":"FeatureCollection","features":[]})",
    R"({"type":"FeatureCollection"})",
    R"({"type":"FeatureCollection","features":{}})",
    R"({"features":[{"geometry":{"coordinates":[1,2],"type":"point"}}],"type":"featureCOLLECTION"})",
    R"({"type":"FeatureCollection","features":[1,"x",null,[],{},{"geometry":null},{"geometry":[1,2]},
        {"geometry":{"type":"Point"}},{"geometry":{"type":7,"coordinates":[1,2]}},
        {"geometry":{"type":"Point","coordinates":[1]}},{"geometry":{"type":"Point","coordinates":[1,"2"]}},
        {"geometry":{"type":"Point","coordinates":[[1,2]]}},{"geometry":{"type":"Circle","coordinates":[1,2]}},
        {"geometry":{"type":"Point","coordinates":[1.5,-2e3,{"m":[1]},"z"]},"properties":5}]})",
    R"({"type":"FeatureCollection","features":[
        {"geometry":{"type":"LineString","coordinates":[]}},
        {"geometry":{"type":"LineString","coordinates":[[0,0],[1,1,1],[2,2,[3]]]}},
        {"geometry":{"type":"LineString","coordinates":[[0,0],5]}},
        {"geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[],[[2,2]]]}},
        {"geometry":{"type":"MultiLineString","coordinates":[[[0,0]],7]}},
        {"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.4,0.2],[0.2,0.4],[0.2,0.2]]]}},
        {"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,1],[0,0]]],[[[5,5],[6,5],[5,6],[5,5]]],[]]}},
        {"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,1],[0,0]]],3]}},
        {"geometry":{"type":"MultiPolygon","coordinates":[]}}]})",
    R"({"type":"FeatureCollection","features":[{"geometry":{"type":"Point","coordinates":[0,0]},
        "properties":{"b":1," a ":2,"a":3,"a ":4,"":5,"  ":6,"z":true,"n":null,"l":[1,"x",null,{"k":2}],
        "o":{"y":1,"x":[2],"y":3},"s":"\u00e9\ud83d\ude00\ud800\n\"\\\/\t","d":2.0,"e":1e3,"f":0.5,
        "big":12345678901234567890,"max":9223372036854775807,"min":-9223372036854775808,"over":9223372036854775808,
        "neg0":-0,"negf":-0.0,"dup":1,"dup":"two"}}]})",
    R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[2,0],[2,2],[0,0]]]},"properties":{"k":"v"}})",
    R"({"properties":{"k":"v"},"geometry":{"coordinates":[3,4],"type":"Point"},"type":"feature"})",
    R"({"type":"Feature","geometry":null,"properties":{"k":"v"}})",
    R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,1],[0,0]]]],"features":[{"geometry":{"type":"Point","coordinates":[9,9]}}]})",
    R"({"coordinates":[7,8],"type":"Point"})",
    R"({"type":"GeometryCollection","geometries":[]})",
    R"({"type":"Point","coordinates":[1,2],"type":"LineString"})",
    R"({"type":"FeatureCollection","features":[{"geometry":{"type":"Point","coordinates":[1,2]}}],"features":[]})",
    R"({"typ\u0065":"FeatureCollection","f\u0065atures":[{"g\u0065ometry":{"typ\u0065":"Point","coordinat\u0065s":[1,2]},"prop\u0065rties":{"\u0020k\u00e9":1}}]})",
    "\xEF\xBB\xBF {\"type\":\"Point\",\"coordinates\":[1,2]} \n\t\r ",
    R"({"type":"Point","coordinates":[-0,0.1,1e308]})",
    R"({"type":"Point","coordinates":[1E+2,2e-2]})",
    // Not objects, or not JSON.
    "",
    "   ",
    "[1,2]",
    "\"text\"",
    "null",
    "{",
    "{\"type\"",
    "{\"type\":}",
    "{\"type\":\"Point\",}",
    "{\"a\" 1}",
    "{\"a\":1 \"b\":2}",
    "{\"a\":[1,]}",
    "{\"a\":[1 2]}",
    "{\"a\":01}",
    "{\"a\":1.}",
    "{\"a\":.5}",
    "{\"a\":-}",
    "{\"a\":1e}",
    "{\"a\":1e400}",
    "{\"a\":1e-400}",
    "{\"a\":-1e400}",
    "{\"a\":tru}",
    "{\"a\":nul}",
    "{\"a\":\"\\x\"}",
    "{\"a\":\"\\u12\"}",
    "{\"a\":\"\\u12G4\"}",
    "{\"a\":\"abc}",
    "{\"a\":\"\xff\"}",
    "{\"a\":\"\xc0\x80\"}",
    "{\"a\":\"\xed\xa0\x80\"}",
    "{\"a\":\"\xf4\x90\x80\x80\"}",
    "{\"\xe9\":1}",
    "{} x",
    "{}{}",
    "{\"a\":1}}",
    "{\"a\":[1]]}",
    "{'a':1}",
    "{a:1}",
    "{\"a\":+1}",
    "{\"a\":NaN}",
    "{\"a\":Infinity}",
    // U+FEFF in strings and names: the JSON document reading drops it at the
    // start of a string without escapes and keeps it everywhere else.
    "{\"type\":\"FeatureCollection\",\"features\":[{\"geometry\":{\"type\":\"Point\",\"coordinates\":[1,2]},"
    "\"properties\":{\"\xef\xbb\xbfk\":\"\xef\xbb\xbf\xef\xbb\xbfx\",\"e\":\"\\u00e9\xef\xbb\xbf\"}}]}",
    // A name that starts with U+FEFF comes back without it, beside the same
    // name without one: the reading keeps both, in the order of the names as
    // written, and the later one read back wins.
    "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
    "\"coordinates\":[1,2]},\"properties\":{\"\xef\xbb\xbf"
    "c\":1,\"b&\":\"x\",\"c\":3.5}}]}",
    "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
    "\"coordinates\":[1,2]},\"properties\":{\"c\":3.5,\"\xef\xbb\xbf"
    "c\":1}}]}",
};

// The parser and the JSON document reading agree on the text.
void expectSameReading(const QByteArray& text, const WfsGeoJsonParser::Result& parsed)
{
    // The reference reads the text on its own, so the expected outcome needs no hand-written table
    // entry and a new sample text is enough to add a case.
    const auto reference = referenceReading(text);
    // Only one direction of disagreement is tolerated: the parser may refuse what the reference
    // accepts, if the helper agrees that the refusal is for a leniency of Qt. A text that the
    // parser accepts and the reference refuses goes on to the checks below and fails there.
    if (reference.ok && !parsed.error.isEmpty()) {
        EXPECT_TRUE(refusedOnlyWhatQtToleratesBeyondJson(text, parsed.error))
            << text.toStdString() << " / " << parsed.error.toStdString();
        // A refused text has no reading to hold against the reference's features, so the
        // comparison below would report a false difference.
        return;
    }
    // Only success or failure is compared here; the wording of the errors is pinned in
    // ErrorsAreDescribedAndNestingIsBounded.
    EXPECT_EQ(parsed.error.isEmpty(), reference.ok) << text.toStdString();
    // The helper describes the first mismatch as text and an empty description means equality, so
    // a failure prints what differs. This runs for texts refused by both sides too.
    EXPECT_EQ(readingDifference(parsed.features, reference.features).toStdString(), "") << text.toStdString();
}

} // namespace

// The whole table is compared with the reference first. Fixed expectations for one document
// follow, so that an error shared by parser and reference would still show in those values.
TEST(WfsGeoJsonParser, ReadsAsTheJsonDocumentReadingDoes)
{
    for (const char* text : kDocuments) {
        // The length comes from the terminating NUL, so a table entry cannot contain a NUL byte;
        // anything after it would be dropped unnoticed.
        const QByteArray bytes(text);
        expectSameReading(bytes, WfsGeoJsonParser::parse(bytes));
    }
    // Numbers and strings come back as the JSON document gives them.
    const auto parsed = WfsGeoJsonParser::parse(kDocuments[6]);
    // Must stop the test on a mismatch, because features[0] is read next. Index 6 is the document
    // with the long properties object; an entry inserted before it would shift the index.
    ASSERT_EQ(parsed.features.size(), 1u);
    const auto& attributes = parsed.features[0].attributes;
    // Blanks around names are dropped, so " a ":2, "a":3 and "a ":4 all land on "a", and the last
    // one, 4, stays.
    EXPECT_EQ(attributes.value(QStringLiteral("a")), QVariant(qlonglong(4)));
    // The type follows the value and not the spelling: 2.0 is whole and comes back as an integer,
    // while 0.5 below stays a double.
    EXPECT_EQ(attributes.value(QStringLiteral("d")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(attributes.value(QStringLiteral("f")).typeId(), QMetaType::Double);
    // Negative zero written as -0.0 loses its sign, as an integer has none.
    EXPECT_EQ(attributes.value(QStringLiteral("negf")), QVariant(qlonglong(0)));
    // 12345678901234567890 is above the largest qint64, 9223372036854775807, so it can only be
    // kept as a double.
    EXPECT_EQ(attributes.value(QStringLiteral("big")).typeId(), QMetaType::Double);
    // The lowest qint64 still fits and must not be lost to an overflow while its digits are read
    // before the sign is applied.
    EXPECT_EQ(attributes.value(QStringLiteral("min")).toLongLong(), std::numeric_limits<qint64>::min());
    // For a name given twice the later value wins, even when its type differs: 1 is replaced by
    // "two".
    EXPECT_EQ(attributes.value(QStringLiteral("dup")), QVariant(QStringLiteral("two")));
    EXPECT_EQ(attributes.value(QStringLiteral("s")).toString(),
        QString::fromUtf16(u"\u00e9\U0001F600") + QChar(0xD800) + QStringLiteral("\n\"\\/\t"));
    // The names "" and "  " are both empty once the blanks are gone, and such attributes are left
    // out.
    EXPECT_FALSE(attributes.contains(QString()));
}

// Every prefix of a document and many one-byte changes of it: the parser
// agrees with the JSON document reading on whether the text is an object and
// on everything read from it, and never reads beyond the text.
TEST(WfsGeoJsonParser, DamagedDocumentsAgreeWithTheJsonDocumentReading)
{
    // The fixed seed gives the same cases on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(7u);
    // Drawn as int and cast later, since the standard does not allow char as the type of this
    // distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    // Bytes that matter to JSON: punctuation, digits, number signs and the letters of true, false
    // and null, then a valid two-byte UTF-8 sequence and 0xFF, which is never valid in UTF-8.
    const char interesting[] = "{}[],:\"\\0123456789-+.eEtrufalsn \xc3\xa9\xff";
    // Both bounds are inclusive and sizeof counts the terminating NUL: 35 characters make a sizeof
    // of 36, so the highest index drawn is 34.
    std::uniform_int_distribution<int> pick(0, int(sizeof(interesting)) - 2);
    QList<QByteArray> cases;
    for (const QByteArray& document : { QByteArray(kDocuments[5]), QByteArray(kDocuments[6]) }) {
        // Starts with the empty text and stops one byte short of the whole document, which the
        // previous test covers.
        for (qsizetype cut = 0; cut < document.size(); ++cut)
            cases.append(document.left(cut));
    }
    // The document depends on i % 2 and the kind of change on i % 3, so each of the six pairings
    // comes up 1000 times.
    for (int i = 0; i < 6000; ++i) {
        const QByteArray document = kDocuments[5 + i % 2];
        QByteArray changed = document;
        // The upper bound is inclusive, so the position is that of an existing byte; an insertion
        // therefore lands before some byte and not after the last one.
        const qsizetype at = std::uniform_int_distribution<qsizetype>(0, changed.size() - 1)(random);
        switch (i % 3) {
        case 0:
            // The new byte may equal the old one, which leaves the document intact; that is still
            // a valid case, since only agreement is checked. An arbitrary byte may also be NUL,
            // which QByteArray holds like any other.
            changed[at] = char(i % 2 ? interesting[pick(random)] : byte(random));
            break;
        case 1:
            changed.remove(at, 1);
            break;
        default:
            changed.insert(at, interesting[pick(random)]);
            break;
        }
        cases.append(changed);
    }
    // The const view keeps the loop from detaching the list, which would copy it.
    for (const QByteArray& text : std::as_const(cases)) {
        // A copy exactly the size of the text, so that the sanitizers catch
        // a read past its end.
        const std::unique_ptr<char[]> exact(new char[size_t(text.size())]);
        // For the empty prefix this copies nothing; new char[0] still gives a non-null pointer, so
        // the call stays valid.
        std::memcpy(exact.get(), text.constData(), size_t(text.size()));
        // The view carries no terminating NUL, so the parser has to stop by length alone. The
        // reference reads the original text.
        expectSameReading(text, WfsGeoJsonParser::parse(QByteArrayView(exact.get(), text.size())));
        // The expectations inside the helper do not end the test, so the loop stops itself at the
        // first bad text instead of reporting thousands.
        if (HasFailure())
            break;
    }
}

// Messages are compared word for word, so a changed wording in the parser has to be changed here
// as well. The deeply nested rows have balanced brackets, which leaves depth as the only
// JSON-level reason to refuse them, both under an unrelated name and as coordinates.
TEST(WfsGeoJsonParser, ErrorsAreDescribedAndNestingIsBounded)
{
    const struct
    {
        QByteArray text;
        const char* error;
    } rows[] = {
        { "[1]", "the document is not a JSON object" },
        { "", "illegal value" },
        { "{\"a\":1", "unterminated object" },
        { "{\"a\":[1", "unterminated array" },
        { "{\"a\":\"x", "unterminated string" },
        { "{\"a\":1e999}", "illegal number" },
        { "{\"a\":\"\\u12\"}", "invalid escape sequence" },
        { "{\"a\":\"\xff\"}", "invalid UTF8 string" },
        { "{} {}", "garbage at the end of the document" },
        { "{\"a\":" + QByteArray(1100, '[') + QByteArray(1100, ']') + "}", "too deeply nested document" },
        { "{\"type\":\"Point\",\"coordinates\":" + QByteArray(1100, '[') + QByteArray(1100, ']') + "}",
            "too deeply nested document" },
    };
    for (const auto& row : rows) {
        const auto parsed = WfsGeoJsonParser::parse(row.text);
        // Shortened to 40 bytes, as the nested rows run to over 2200.
        EXPECT_EQ(parsed.error, QLatin1String(row.error)) << row.text.left(40).toStdString();
        // An error comes with no features at all, so a caller cannot mistake part of a document
        // for the whole.
        EXPECT_TRUE(parsed.features.empty());
    }
    // Deep nesting within the bound is fine.
    const QByteArray deep = "{\"a\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}";
    // 1000 arrays inside one object pass and 1100 fail, so the limit lies somewhere between; this
    // check does not fix its exact value.
    EXPECT_TRUE(WfsGeoJsonParser::parse(deep).error.isEmpty());
}

TEST(WfsGeoJsonParser, AttributeTypesJoinOverFeatures)
{
    using T = GisAttributeType;
    // Equal types stay, Integer and Real give Real in either order, and the other mixtures listed
    // fall back to String, which can hold any of the values.
    const struct
    {
        T a, b, joined;
    } rows[] = {
        { T::Integer, T::Integer, T::Integer },
        { T::Integer, T::Real, T::Real },
        { T::Real, T::Integer, T::Real },
        { T::Boolean, T::Integer, T::String },
        { T::Boolean, T::Boolean, T::Boolean },
        { T::String, T::Real, T::String },
        { T::Real, T::String, T::String },
    };
    for (const auto& row : rows)
        EXPECT_EQ(WfsGeoJsonParser::combinedType(row.a, row.b), row.joined);

    // A double counts as Integer when it is whole or very nearly so: 2.0000000001 does, 2.00000001
    // does not. Size plays no part, as 1.2e19 is Integer although it exceeds qint64. Text is not
    // examined for numbers, and null and lists count as String.
    const struct
    {
        QVariant value;
        T type;
    } values[] = {
        { QVariant(true), T::Boolean },
        { QVariant(qlonglong(3)), T::Integer },
        { QVariant(2.00000001), T::Real },
        { QVariant(2.0000000001), T::Integer },
        { QVariant(1.2e19), T::Integer },
        { QVariant(QStringLiteral("1")), T::String },
        { QVariant::fromValue(nullptr), T::String },
        { QVariant(QVariantList { 1 }), T::String },
    };
    for (const auto& row : values)
        EXPECT_EQ(WfsGeoJsonParser::attributeType(row.value), row.type) << row.value.toString().toStdString();
}

// The root's named crs member, wherever it stands among the members; other
// forms of the member name nothing, and a crs member never changes the
// coordinates read.
TEST(WfsGeoJsonParser, ReportsTheNameOfTheRootCrsMember)
{
    // The first two rows differ in the place of the member, and the second also shows that blanks
    // around the name are dropped and that "Name" matches "name". The others expect an empty name:
    // another type, a plain string, a member inside a feature, and none.
    const struct
    {
        const char* json;
        const char* crsName;
    } rows[] = {
        { R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::4326"}},
            "features":[{"geometry":{"type":"Point","coordinates":[48,11]}}]})",
            "urn:ogc:def:crs:EPSG::4326" },
        { R"({"type":"FeatureCollection","features":[{"geometry":{"type":"Point","coordinates":[48,11]}}],
            "crs":{"properties":{"name":" http://www.opengis.net/def/crs/EPSG/0/4326 "},"type":"Name"}})",
            "http://www.opengis.net/def/crs/EPSG/0/4326" },
        { R"({"type":"FeatureCollection","features":[{"geometry":{"type":"Point","coordinates":[48,11]}}],
            "crs":{"type":"EPSG","properties":{"code":4326}}})",
            "" },
        { R"({"type":"FeatureCollection","features":[{"geometry":{"type":"Point","coordinates":[48,11]}}],
            "crs":"urn:ogc:def:crs:EPSG::4326"})",
            "" },
        { R"({"type":"FeatureCollection","features":[{"geometry":{"type":"Point","coordinates":[48,11]},
            "crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::4326"}}}]})",
            "" },
        { R"({"type":"FeatureCollection","features":[{"geometry":{"type":"Point","coordinates":[48,11]}}]})",
            "" },
    };
    for (const auto& row : rows) {
        // Adds the document to any failure below, which would otherwise not tell which row it came
        // from.
        SCOPED_TRACE(row.json);
        const WfsGeoJsonParser::Result result = WfsGeoJsonParser::parse(QByteArrayView(row.json));
        ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        EXPECT_EQ(result.crsName, QString::fromLatin1(row.crsName));
        // Guards features[0] below; a failed ASSERT leaves the whole test, so later rows are then
        // not run.
        ASSERT_EQ(result.features.size(), 1u);
        const auto* point
            = dynamic_cast<const Quillmere::Core::Shapes::GisShapePoint*>(result.features[0].shape.get());
        // The cast gives null for any other kind of shape, so this has to come before the
        // coordinates are read.
        ASSERT_NE(point, nullptr);
        // The order of the numbers is kept, 48 as x and 11 as y, even where the named system is
        // EPSG:4326, which defines latitude first. Both values are exact as doubles, so plain
        // equality is enough.
        EXPECT_EQ(point->x(), 48.0);
        EXPECT_EQ(point->y(), 11.0);
    }
}
