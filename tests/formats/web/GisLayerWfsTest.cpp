/*
 * Drives GisLayerWFS through its URL building, its reading of GeoJSON answers and its failure
 * handling, with HTTP servers run inside the test process. The settings tests open nothing; the
 * others call open() and then look at the shapes, attribute definitions, extent and error text it
 * leaves. Handler functions pick a canned reply, wfsReply and the axis-order test by the request
 * path and standardWfsReply by the query. The oracle tests hand the same data to GDAL and compare
 * it with the layer after ringsOf and ogrRings flatten both to plain coordinate lists. That
 * comparison is exact, which works because the body builders print the doubles that matter with 17
 * digits.
 */
#include "formats/web/GisLayerWFS.h"

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "tests/formats/web/HttpTestServer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

using namespace Quillmere::Formats::Raster::Wfs;
using Quillmere::Core::Layers::Defs::GisAttributeType;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;

// Needs no server: the static builder and a layer constructed from the same settings must give the
// same URL, and constructing a layer must not open it.
TEST(GisLayerWfs, FeatureUrlsFromSettings)
{
    // The rows pin these rules. Settings are trimmed, and a blank version becomes 1.1.0. Version
    // 2.0.0 uses TYPENAMES and COUNT, while 1.0.0, 1.1.0 and a bare "2" use TYPENAME. A limit of 0
    // or -4 adds no limit parameter. A blank srsName adds no SRSNAME. The default format keeps its
    // slash, whereas a given one is percent-encoded, so application/geo+json becomes
    // application%2Fgeo%2Bjson. An address that already has "?map=x" is continued with "&", and
    // one ending in "?" gets no second separator. A blank address gives a blank URL.
    const struct
    {
        const char *service, *version, *typeName, *srsName, *format;
        int maxFeatures;
        const char* expected;
    } rows[] = {
        { "http://h/wfs", "2.0.0", "ns:roads", "EPSG:4326", "", 500,
            "http://h/wfs?SERVICE=WFS&REQUEST=GetFeature&VERSION=2.0.0&TYPENAMES=ns%3Aroads"
            "&OUTPUTFORMAT=application/json&SRSNAME=EPSG%3A4326&COUNT=500" },
        { " http://h/wfs?map=x ", "  ", " roads ", " ", " geojson ", 10,
            "http://h/"
            "wfs?map=x&SERVICE=WFS&REQUEST=GetFeature&VERSION=1.1.0&TYPENAME=roads&OUTPUTFORMAT=geojson"
            "&MAXFEATURES=10" },
        { "http://h/wfs?", "1.0.0", "r", "", "application/geo+json", 0,
            "http://h/"
            "wfs?SERVICE=WFS&REQUEST=GetFeature&VERSION=1.0.0&TYPENAME=r&OUTPUTFORMAT=application%2Fgeo%"
            "2Bjson" },
        { "http://h/wfs", "2", "r", "", "", -4,
            "http://h/wfs?SERVICE=WFS&REQUEST=GetFeature&VERSION=2&TYPENAME=r&OUTPUTFORMAT=application/"
            "json" },
        { "", "2.0.0", "r", "", "", 0, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        const QString url = GisLayerWFS::buildFeatureUrl(QString::fromLatin1(row.service),
            QString::fromLatin1(row.version), QString::fromLatin1(row.typeName),
            QString::fromLatin1(row.srsName), QString::fromLatin1(row.format), row.maxFeatures);
        EXPECT_EQ(url, QString::fromLatin1(row.expected));
        // The constructor takes the display name first and then the service, whereas
        // buildFeatureUrl starts at the service; with so many string arguments a swapped pair
        // would still compile.
        const GisLayerWFS layer(QString(), QString::fromLatin1(row.service),
            QString::fromLatin1(row.typeName), QString::fromLatin1(row.version),
            QString::fromLatin1(row.srsName), QString::fromLatin1(row.format), row.maxFeatures);
        EXPECT_EQ(layer.featureUrl(), url);
        EXPECT_EQ(layer.path(), url);
        // An empty display name falls back to this text.
        EXPECT_EQ(layer.name(), QStringLiteral("WFS Layer"));
        // A negative limit is stored as 0, so -4 reads back as 0, the value that means no limit.
        EXPECT_EQ(layer.maxFeatures(), std::max(0, row.maxFeatures));
        // The getters return the text as it was given: the second row reads back two spaces as its
        // version although its URL says 1.1.0. Trimming and defaults belong to URL building only.
        EXPECT_EQ(layer.version(), QString::fromLatin1(row.version));
        EXPECT_EQ(layer.typeName(), QString::fromLatin1(row.typeName));
        EXPECT_FALSE(layer.isOpen());
        EXPECT_EQ(layer.count(), 0);
    }
    EXPECT_EQ(GisLayerWFS::buildGetCapabilitiesUrl(QStringLiteral("http://h/wfs"), QString()),
        QStringLiteral("http://h/wfs?SERVICE=WFS&REQUEST=GetCapabilities&VERSION=1.1.0"));

    // The setters must take effect on the URL without an open() in between. The layer starts with
    // blank version, srsName and format, and each part of the final URL comes from a setter called
    // below.
    GisLayerWFS layer(QStringLiteral("Roads"), QStringLiteral("http://h/wfs"), QStringLiteral("r"), QString(),
        QString(), QString(), 0);
    layer.setVersion(QStringLiteral("2.0.2"));
    // The negative limit must not block the later one: after -1 and then 7 the URL ends in
    // COUNT=7, spelled COUNT because the version is now 2.0.2.
    layer.setMaxFeatures(-1);
    layer.setMaxFeatures(7);
    layer.setOutputFormat(QStringLiteral("json"));
    layer.setTypeName(QStringLiteral("t"));
    layer.setServiceUrl(QStringLiteral("http://o/wfs"));
    EXPECT_EQ(layer.path(),
        QStringLiteral(
            "http://o/wfs?SERVICE=WFS&REQUEST=GetFeature&VERSION=2.0.2&TYPENAMES=t&OUTPUTFORMAT=json"
            "&COUNT=7"));
    // The default cap is 256 MiB, that is 268,435,456 bytes.
    EXPECT_EQ(layer.maxResponseBytes(), qint64(256) * 1024 * 1024);
    layer.setMaxResponseBytes(10);
    EXPECT_EQ(layer.maxResponseBytes(), 10);
    // Zero does not mean "no bytes allowed": it brings back the default cap. The failure table
    // further down relies on this for its rows with a cap of 0.
    layer.setMaxResponseBytes(0);
    EXPECT_EQ(layer.maxResponseBytes(), GisLayerWFS::DefaultMaxResponseBytes);
}

// The system is worked out from the srsName alone, so no request is needed. An unknown or blank
// name gives a null system, not some default, and callers must test for it.
TEST(GisLayerWfs, CoordinateSystemFollowsTheSrsName)
{
    // Names match whatever their case, and several names can share one system: 900913 is reported
    // as 3857, and both spellings of CRS84 are reported as 4326.
    const struct
    {
        const char* srsName;
        int epsg; // 0: none
    } rows[] = {
        { "EPSG:3857", 3857 },
        { "epsg:900913", 3857 },
        { "EPSG:4326", 4326 },
        { "crs:84", 4326 },
        { "urn:ogc:def:crs:OGC:1.3:CRS84", 4326 },
        { "EPSG:32632", 32632 },
        { "", 0 },
        { "not a crs", 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.srsName);
        GisLayerWFS layer(QString(), QStringLiteral("http://h/wfs"), QStringLiteral("t"), QString(),
            QString::fromLatin1(row.srsName), QString(), 0);
        if (row.epsg == 0) {
            EXPECT_EQ(layer.coordinateSystem(), nullptr);
        } else {
            // A fatal assertion, because the next line dereferences the pointer.
            ASSERT_NE(layer.coordinateSystem(), nullptr);
            EXPECT_EQ(layer.coordinateSystem()->epsgCode(), row.epsg);
        }
        // Changing the name must replace the system that was derived before, including the rows
        // where it was null.
        layer.setSrsName(QStringLiteral("EPSG:4326"));
        ASSERT_NE(layer.coordinateSystem(), nullptr);
        EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 4326);
    }
}

namespace {

// The x values add up to 1 + 3 + 5 = 9 and there is a single attribute, "id"; the re-open test
// checks both numbers to recognise this content.
const QByteArray kPoints = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"id":1}},
 {"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"id":2}},
 {"type":"Feature","geometry":{"type":"Point","coordinates":[5,6]},"properties":{"id":3}}]})";

// Eight entries, of which four are readable: the point, the line, the polygon and the
// multipolygon. The null geometry, the empty GeometryCollection, the bare 42 and the polygon with
// "x" as a coordinate must be skipped without failing the whole answer. The property values are
// chosen to clash between features, so changing one here can change an inferred type in the
// mixed-collection test.
const QByteArray kMixed = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10,20,30]},
  "properties":{"count":1,"name":"a","flag":true," spaced ":1,"nothing":null,"ratio":1,"Zeta":0.5}},
 {"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]},
  "properties":{"count":2.5,"name":3,"flag":1,"spaced":"x","nothing":null,"ratio":2.0000000000001,"":"dropped"}},
 {"type":"Feature","geometry":null,"properties":{"count":"not looked at","ghost":1}},
 {"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]]},"properties":{"count":4}},
 {"type":"Feature","geometry":{"type":"GeometryCollection","geometries":[]},"properties":{"ghost":2}},
 42,
 {"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],["x",0]]]},"properties":{"ghost":3}},
 {"type":"Feature","geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6,5],[6,6],[5,5]]]]},
  "properties":{"list":[1,2],"obj":{"a":1}}}]})";

// Builds points at (0,0), (1,0), (2,0) and so on, without a "properties" member. Each feature
// takes at least 66 bytes, so the 200 used below make more than 13,000 bytes, well over the
// 1024-byte cap of the failure test and far under the default one.
QByteArray bigCollection(int features)
{
    QByteArray body = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < features; ++i) {
        // The comma goes before every feature but the first, since JSON allows no trailing comma.
        if (i > 0)
            body += ',';
        body += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + QByteArray::number(i)
            + ",0]}}";
    }
    return body + "]}";
}

// Path "/wfs/<variant>" selects the answer; the query is ignored.
HttpTestReply wfsReply(const HttpTestRequest& request)
{
    // For "/wfs/points?SERVICE=WFS" the part before "?" splits at "/" into "", "wfs" and "points",
    // so index 2 is the variant. value() gives an empty array when there is no such part, which
    // then falls through to the 404.
    const QByteArray variant = request.target.split('?').value(0).split('/').value(2);
    const auto json
        = [](QByteArray body) { return HttpTestReply::ok(std::move(body), "application/geo+json"); };
    if (variant == "points")
        return json(kPoints);
    if (variant == "mixed")
        return json(kMixed);
    if (variant == "empty")
        return json(R"({"type":"FeatureCollection","features":[]})");
    if (variant == "nofeatures")
        return json(R"({"type":"FeatureCollection"})");
    // A lone Feature as the document root, with no collection around it.
    if (variant == "feature")
        return json(R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[2,2]]},)"
                    R"("properties":{"kind":"road"}})");
    // A bare geometry as the root: it can give a shape but carries no properties.
    if (variant == "geometry")
        return json(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})");
    // "Circle" is not a GeoJSON geometry type, so the document parses but holds nothing readable.
    if (variant == "badgeometry")
        return json(R"({"type":"Circle","coordinates":[0,0]})");
    // GeoJSON type names are case-sensitive by the standard; this body spells two of them in lower
    // case, and the layer is expected to read it all the same.
    if (variant == "lowercase")
        return json(R"({"type":"featurecollection","features":[{"type":"Feature","geometry":)"
                    R"({"type":"point","coordinates":[7,8]},"properties":{}}]})");
    // The target has no query, which lets a test tell the followed request from the ones a layer
    // builds itself.
    if (variant == "moved")
        return HttpTestReply::redirect(302, "/wfs/points");
    if (variant == "fail") {
        HttpTestReply reply = HttpTestReply::ok("oops", "text/plain");
        reply.status = 500;
        reply.reason = "Internal Server Error";
        return reply;
    }
    // Cut off in the middle of a member, so the JSON parser itself must report the error.
    if (variant == "malformed")
        return json(R"({"type":"FeatureCollection","features":[{"type":)");
    if (variant == "array")
        return json("[1,2,3]");
    if (variant == "blank")
        return json(QByteArray());
    if (variant == "big")
        return json(bigCollection(200));
    // The same body as "big" with another contentLength setting, so that the size cap is tried on
    // both kinds of reply.
    if (variant == "stream") {
        HttpTestReply reply = json(bigCollection(200));
        reply.contentLength = -2;
        return reply;
    }
    // Announces 100 bytes more than it sends and then closes the connection. The JSON that arrives
    // is complete, so only the short transfer can make this answer fail.
    if (variant == "cut") {
        HttpTestReply reply = json(kPoints);
        reply.contentLength = reply.body.size() + 100;
        reply.close = true;
        return reply;
    }
    // This reply is tied to the gate "hold", which the re-open test opens by name once it has
    // looked at the layer during the wait.
    if (variant == "hold") {
        HttpTestReply reply = json(kMixed);
        reply.gate = QStringLiteral("hold");
        return reply;
    }
    // A variant not listed above, such as "missing", ends here, which is how tests ask for a 404.
    return HttpTestReply::status404Html();
}

// Gives each test a server of its own, since GoogleTest constructs a new fixture object per test;
// requests logged by one test are therefore not seen by the next.
class WfsServerTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test goes on to talk
    // to a server that never started.
    void SetUp() override { ASSERT_TRUE(m_server.isListening()); }

    // Returns the address without a query, for the layer to append its parameters. The name must
    // match one tested in wfsReply, or the reply is a 404.
    QString service(const char* variant) const
    {
        return m_server.baseUrl() + QStringLiteral("/wfs/") + QLatin1String(variant);
    }

    // open(), returning the error text it threw (empty when it did not).
    static QString openError(GisLayerWFS& layer)
    {
        // Only std::runtime_error is turned into text. An exception of another type passes through
        // and fails the test, so the type that open() throws is checked here too.
        try {
            layer.open();
        } catch (const std::runtime_error& error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    }

    HttpTestServer m_server { wfsReply, 2 };
};

// Reduces the definitions to name and type, in the layer's order, and checks on the way that
// length and decimal count are both 0. The checks are EXPECT and not ASSERT because a fatal
// assertion cannot be used in a function that returns a value.
QList<QPair<QString, GisAttributeType>> definitions(const GisLayerWFS& layer)
{
    QList<QPair<QString, GisAttributeType>> result;
    for (const auto& definition : layer.attributeDefinitions()) {
        EXPECT_EQ(definition.length, 0);
        EXPECT_EQ(definition.decimalCount, 0);
        result.append({ definition.name, definition.type });
    }
    return result;
}

} // namespace

TEST_F(WfsServerTest, RequestCarriesVersionNamesAndHeaders)
{
    // Both rows send the same type name and srsName, so only the version decides the spelling of
    // the type and limit parameters.
    const struct
    {
        const char* version;
        int maxFeatures;
        const char* query;
    } rows[] = {
        { "2.0.0", 500,
            "SERVICE=WFS&REQUEST=GetFeature&VERSION=2.0.0&TYPENAMES=ns%3Aroads&OUTPUTFORMAT=application/json"
            "&SRSNAME=EPSG%3A4326&COUNT=500" },
        { "", 25,
            "SERVICE=WFS&REQUEST=GetFeature&VERSION=1.1.0&TYPENAME=ns%3Aroads&OUTPUTFORMAT=application/json"
            "&SRSNAME=EPSG%3A4326&MAXFEATURES=25" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        GisLayerWFS layer(QStringLiteral("Roads"), service("points"), QStringLiteral("ns:roads"),
            QString::fromLatin1(row.version), QStringLiteral("EPSG:4326"), QString(), row.maxFeatures);
        ASSERT_EQ(openError(layer), QString());
        EXPECT_TRUE(layer.isOpen());
        EXPECT_EQ(layer.count(), 3);
        // The log grows with each row of the loop, so the request just made is the last one.
        const HttpTestRequest request = m_server.requests().last();
        // Compares the raw request target: the %3A must arrive as it was built, neither decoded
        // nor encoded a second time to %253A.
        EXPECT_EQ(request.target, "/wfs/points?" + QByteArray(row.query));
        EXPECT_EQ(request.header("User-Agent"), QByteArray("Quillmere/1.0"));
        // The JSON types carry no q value and so count as 1, which ranks them above the catch-all
        // at 0.8.
        EXPECT_EQ(request.header("Accept"),
            QByteArray("application/geo+json,application/json,text/json,*/*;q=0.8"));
    }
}

TEST_F(WfsServerTest, MixedCollectionInfersTypesAndSkipsUnreadableFeatures)
{
    GisLayerWFS layer(QString(), service("mixed"), QStringLiteral("t"), QString(), QString(), QString(), 0);
    ASSERT_EQ(openError(layer), QString());
    EXPECT_TRUE(layer.lastError().isEmpty());
    EXPECT_TRUE(layer.isOpen());
    EXPECT_FALSE(layer.isDirty());
    ASSERT_EQ(layer.count(), 4);
    // A point, a line and two polygons share no one type, so the layer reports None.
    EXPECT_EQ(layer.shapeType(), GisShapeType::None);

    using T = GisAttributeType;
    // Sorted by UTF-16 code units: upper case first; "ghost" belongs only to
    // skipped features, the empty key is dropped, " spaced " and "spaced"
    // are one attribute.
    const QList<QPair<QString, GisAttributeType>> expected { { "Zeta", T::Real }, { "count", T::Real },
        { "flag", T::String }, { "list", T::String }, { "name", T::String }, { "nothing", T::String },
        { "obj", T::String }, { "ratio", T::Integer }, { "spaced", T::String } };
    // Types are inferred over the kept features only. "count" sees 1, 2.5 and 4 and becomes Real;
    // the text in the skipped feature has no say. "flag" mixes true with 1, "name" mixes "a" with
    // 3 and "spaced" mixes 1 with "x", so all three become String, as do the list, the object and
    // the attribute that is only ever null. "ratio" stays Integer because 2.0000000000001 is
    // within 1e-13 of a whole number.
    EXPECT_EQ(definitions(layer), expected);

    // The kept shapes stand in document order, with no holes where entries were skipped.
    const QList<GisShape*> shapes = layer.items();
    const auto* point = dynamic_cast<const GisShapePoint*>(shapes[0]);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->x(), 10.0);
    EXPECT_EQ(point->y(), 20.0);
    // Ids count the kept shapes from 1: the multipolygon is the eighth entry of the body, yet its
    // id below is 4.
    EXPECT_EQ(point->id(), 1);
    // Values are stored as the JSON library converts them, not coerced.
    EXPECT_EQ(point->attributes().value(QStringLiteral("count")).typeId(), QMetaType::LongLong);
    // The value stays a bool although the definition of "flag" says String, so code that reads
    // attributes cannot rely on the declared type.
    EXPECT_EQ(point->attributes().value(QStringLiteral("flag")), QVariant(true));
    EXPECT_EQ(point->attributes().value(QStringLiteral("spaced")).toInt(), 1);
    EXPECT_FALSE(point->attributes().contains(QStringLiteral(" spaced ")));
    EXPECT_EQ(shapes[1]->attributes().value(QStringLiteral("count")).toDouble(), 2.5);
    // Seven keys in the body less the empty one. The null "nothing" is counted, so null values are
    // kept as attributes.
    EXPECT_EQ(shapes[1]->attributes().size(), 6);
    EXPECT_NE(dynamic_cast<const GisShapePolyline*>(shapes[1]), nullptr);
    EXPECT_EQ(shapes[2]->attributes().size(), 1);
    // A MultiPolygon becomes one polygon shape with two parts, not two shapes.
    const auto* multi = dynamic_cast<const GisShapePolygon*>(shapes[3]);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->parts().size(), 2);
    EXPECT_EQ(multi->id(), 4);
    EXPECT_EQ(shapes[3]->attributes().value(QStringLiteral("list")).toList().size(), 2);
    // The spatial index is built: a window finds the polygon and the
    // multipolygon.
    EXPECT_EQ(layer.query(Quillmere::Core::Shapes::GisExtent(3.5, 3.5, 3.9, 3.9)).size(), 2);
    // In the query above the multipolygon is found although its parts cover only 0 to 1 and 5 to
    // 6: its overall extent of 0 to 6 is what meets the window. Here the largest x is the point's
    // 10, and the layer's extent reaches 1e-9 beyond it.
    EXPECT_EQ(layer.extent().xMax(), 10.0 + 1e-9);
}

TEST_F(WfsServerTest, RootShapesOtherThanCollections)
{
    // Each row gives the expected number of shapes, their common type and the number of
    // attributes. The "moved" row expects what "points" holds, because that is where the redirect
    // leads.
    const struct
    {
        const char* variant;
        int shapes;
        GisShapeType type;
        int attributes;
    } rows[] = {
        { "feature", 1, GisShapeType::Polyline, 1 },
        { "geometry", 1, GisShapeType::Polygon, 0 },
        { "lowercase", 1, GisShapeType::Point, 0 },
        { "moved", 3, GisShapeType::Point, 1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variant);
        GisLayerWFS layer(
            QString(), service(row.variant), QStringLiteral("t"), QString(), QString(), QString(), 0);
        ASSERT_EQ(openError(layer), QString());
        EXPECT_EQ(layer.count(), row.shapes);
        EXPECT_EQ(layer.shapeType(), row.type);
        EXPECT_EQ(layer.attributeDefinitions().size(), row.attributes);
    }
    // The redirect was followed. Qt may send a request again on a fresh
    // connection when a kept-alive one closes under it, so the order of the
    // server's log is not the client's.
    const QList<HttpTestRequest> requests = m_server.requests();
    // The layer's own request went to "/wfs/moved" with a query behind it, so a target of exactly
    // "/wfs/points" can only come from following the redirect.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
        [](const HttpTestRequest& request) { return request.target == "/wfs/points"; }));
}

// Every failure throws with a clear text, keeps it in lastError(), and
// leaves a first-time layer empty and closed.
TEST_F(WfsServerTest, FailuresThrowClearTexts)
{
    // The bare "*" rows accept any text, since the wording there may come from Qt or depend on the
    // connection. "big" and "stream" must give the same message.
    const struct
    {
        const char* variant;
        qint64 cap;
        const char* text; // exact, or a prefix when it ends in "*"
    } rows[] = {
        { "empty", 0, "WFS GeoJSON did not contain readable features." },
        { "nofeatures", 0, "WFS GeoJSON did not contain readable features." },
        { "badgeometry", 0, "WFS GeoJSON did not contain readable features." },
        { "malformed", 0, "Invalid WFS GeoJSON: *" },
        { "array", 0, "Invalid WFS GeoJSON: the document is not a JSON object" },
        { "blank", 0, "WFS returned an empty response." },
        { "fail", 0, "*" },
        { "missing", 0, "*" },
        { "big", 1024, "WFS response is larger than 1024 bytes." },
        { "stream", 1024, "WFS response is larger than 1024 bytes." },
        { "cut", 0, "*" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variant);
        GisLayerWFS layer(
            QString(), service(row.variant), QStringLiteral("t"), QString(), QString(), QString(), 0);
        // Rows with a cap of 0 run under the default cap, so their failure has nothing to do with
        // size.
        layer.setMaxResponseBytes(row.cap);
        const QString error = openError(layer);
        const QString expected = QString::fromLatin1(row.text);
        // Must come before the prefix check: a bare "*" is cut down to an empty prefix, which an
        // empty error would match as well.
        ASSERT_FALSE(error.isEmpty());
        if (expected.endsWith(u'*'))
            EXPECT_TRUE(error.startsWith(expected.chopped(1))) << error.toStdString();
        else
            EXPECT_EQ(error, expected);
        EXPECT_EQ(layer.lastError(), error);
        EXPECT_FALSE(layer.isOpen());
        EXPECT_EQ(layer.count(), 0);
    }
    // The bodies within the default cap open.
    GisLayerWFS big(QString(), service("stream"), QStringLiteral("t"), QString(), QString(), QString(), 0);
    // The reply that was refused above opens here with all 200 points, which shows that the cap
    // alone caused that failure.
    ASSERT_EQ(openError(big), QString());
    EXPECT_EQ(big.count(), 200);
}

// Qt's error text names the URL with its query: credentials in it are
// hidden before the text reaches lastError().
TEST_F(WfsServerTest, ErrorTextsHideUrlSecrets)
{
    // The address brings its own query, to which the layer appends its parameters. The variant is
    // still "fail", because wfsReply looks only at the path before "?".
    GisLayerWFS layer(QString(), service("fail") + QStringLiteral("?api_key=s3cret&map=x"),
        QStringLiteral("t"), QString(), QString(), QString(), 0);
    const QString error = openError(layer);
    // The server's reason phrase must survive, so hiding the credentials may not replace the whole
    // message.
    EXPECT_TRUE(error.contains(QStringLiteral("Internal Server Error"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("api_key=REDACTED"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("s3cret")));
    // The request itself carried the key.
    EXPECT_TRUE(m_server.requests().last().target.contains("api_key=s3cret"));
}

// Re-opening a listed layer keeps its shapes whole and readable while the
// answer is awaited (the event loop may draw the map meanwhile), replaces
// them in one step, and drops them, closed, when the new answer fails.
TEST_F(WfsServerTest, ReopenSwapsShapesOnlyWhenTheNewAnswerIsComplete)
{
    // The first open gives the old content, the three points, that the probe expects to find
    // later.
    GisLayerWFS layer(
        QStringLiteral("Live"), service("points"), QStringLiteral("t"), QString(), QString(), QString(), 0);
    ASSERT_EQ(openError(layer), QString());
    ASSERT_EQ(layer.count(), 3);

    // A new address alone changes nothing in the loaded content; only the next open() does.
    layer.setServiceUrl(service("hold"));
    int checks = 0;
    // The timer can fire only while an event loop runs, and the test starts none itself. The
    // callback therefore runs inside open(), which processes events while it waits.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Inside open(): the old content is still all there.
        ++checks;
        EXPECT_TRUE(layer.isOpen());
        ASSERT_EQ(layer.count(), 3);
        // The window covers all three points, so a sum of 1 + 3 + 5 = 9 shows that the spatial
        // index still leads to live shapes and not just that the count is right. The cast holds
        // because the old content is points only.
        double sum = 0;
        for (GisShape* shape : layer.query(Quillmere::Core::Shapes::GisExtent(0, 0, 10, 10)))
            sum += static_cast<GisShapePoint*>(shape)->x();
        EXPECT_EQ(sum, 9.0);
        EXPECT_EQ(layer.attributeDefinitions().size(), 1);
        // The answer is held until the third tick, so at least three looks at the old content
        // happen before the new one can arrive. Testing for exactly 3 opens the gate once.
        if (checks == 3)
            m_server.openGate(QStringLiteral("hold"));
    });
    probe.start(20);
    ASSERT_EQ(openError(layer), QString());
    // The callback demands three shapes, and the next open() below runs events while four are
    // listed, so a timer left running would fail there.
    probe.stop();
    // More ticks may pass between opening the gate and the end of the answer, so 3 is a lower
    // bound.
    EXPECT_GE(checks, 3);
    EXPECT_EQ(layer.count(), 4);
    // The nine attributes of the mixed body; "id" from the earlier answer must not linger among
    // them.
    EXPECT_EQ(layer.attributeDefinitions().size(), 9);

    // close() only changes the open state: the four shapes stay until the next open() replaces
    // them.
    layer.close();
    EXPECT_FALSE(layer.isOpen());
    EXPECT_EQ(layer.count(), 4);
    layer.setServiceUrl(service("points"));
    ASSERT_EQ(openError(layer), QString());
    EXPECT_EQ(layer.count(), 3);
    EXPECT_TRUE(layer.lastError().isEmpty());
}

// A re-open that fails, whatever the cause, gives one answer: the exception,
// the same text in lastError(), and a closed layer with no shapes, attribute
// definitions or extent left from the answer before.
TEST_F(WfsServerTest, FailedReopenLeavesTheLayerEmptyAndClosed)
{
    // A port nobody listens on: the connection is refused.
    QTcpServer closed;
    // Listening without a port number makes the system choose a free one.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port is read before close(), as serverPort() gives 0 once the server no longer listens.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/wfs").arg(closed.serverPort());
    closed.close();

    // The causes fail at different stages: before any request (blank address), while connecting,
    // at the HTTP status, in the JSON parser, and after parsing when nothing readable is found.
    const struct
    {
        const char* cause;
        QString url;
    } rows[] = {
        { "HTTP 500", service("fail") },
        { "HTTP 404", service("missing") },
        { "refused connection", refused },
        { "blank service URL", QString() },
        { "malformed JSON", service("malformed") },
        { "empty collection", service("empty") },
        { "empty body", service("blank") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cause);
        // Each row starts from a freshly opened layer with four shapes, so nothing can pass merely
        // because an earlier row had emptied it.
        GisLayerWFS layer(QStringLiteral("Live"), service("mixed"), QStringLiteral("t"), QString(), QString(),
            QString(), 0);
        ASSERT_EQ(openError(layer), QString());
        ASSERT_TRUE(layer.isOpen());
        ASSERT_EQ(layer.count(), 4);
        // Confirms that there is an extent to lose; otherwise the empty one checked further down
        // would prove nothing.
        ASSERT_FALSE(layer.extent().isEmpty());

        layer.setServiceUrl(row.url);
        const QString error = openError(layer);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(layer.lastError(), error);
        EXPECT_FALSE(layer.isOpen());
        EXPECT_EQ(layer.count(), 0);
        EXPECT_TRUE(layer.attributeDefinitions().isEmpty());
        EXPECT_TRUE(layer.extent().isEmpty());
        // The window covers every shape of the earlier answer, so an empty result shows that the
        // spatial index was cleared along with the list.
        EXPECT_TRUE(layer.query(Quillmere::Core::Shapes::GisExtent(-100, -100, 100, 100)).isEmpty());
        // The path still follows the current settings after a failure, also for the blank address.
        EXPECT_EQ(layer.path(), layer.featureUrl());

        // The next good answer opens it again.
        layer.setServiceUrl(service("points"));
        // A failed open must leave no lasting state: the same object opens again once its address
        // is good.
        ASSERT_EQ(openError(layer), QString());
        EXPECT_TRUE(layer.isOpen());
        EXPECT_EQ(layer.count(), 3);
    }
}

namespace {

// Every ring, line or point of a shape as lists of (x, y).
using Rings = QList<QList<QPair<double, double>>>;

// A point gives one list with one position, a line or polygon one list per part in stored order.
// Any other shape gives an empty result, which cannot equal what OGR returns for a real geometry.
// The order has to match that of ogrRings for the comparison to work.
Rings ringsOf(const GisShape& shape)
{
    Rings rings;
    const auto add = [&rings](const QList<GisShapePoint>& part) {
        QList<QPair<double, double>> ring;
        for (const GisShapePoint& p : part)
            ring.append({ p.x(), p.y() });
        rings.append(ring);
    };
    if (const auto* point = dynamic_cast<const GisShapePoint*>(&shape))
        rings.append({ { point->x(), point->y() } });
    else if (const auto* line = dynamic_cast<const GisShapePolyline*>(&shape))
        for (const auto& part : line->parts())
            add(part);
    else if (const auto* polygon = dynamic_cast<const GisShapePolygon*>(&shape))
        for (const auto& part : polygon->parts())
            add(part);
    return rings;
}

// Walks down to the geometries without children and appends the points of each. A Point or
// LineString is such a leaf itself, a Polygon leads to its rings, and a MultiPolygon to polygons
// and then rings, so two polygons of one ring each give two lists. It appends to the list it is
// given, so callers pass an empty one for each feature. The child handles belong to the parent and
// are not destroyed here.
void ogrRings(OGRGeometryH geometry, Rings& rings)
{
    const int count = OGR_G_GetGeometryCount(geometry);
    if (count == 0) {
        QList<QPair<double, double>> ring;
        for (int i = 0; i < OGR_G_GetPointCount(geometry); ++i)
            ring.append({ OGR_G_GetX(geometry, i), OGR_G_GetY(geometry, i) });
        rings.append(ring);
        return;
    }
    for (int i = 0; i < count; ++i)
        ogrRings(OGR_G_GetGeometryRef(geometry, i), rings);
}

// The fixed seed makes a failure repeatable within one build. C++ leaves open which operand of "+"
// is evaluated first, so another compiler may produce other coordinates; that does no harm, as
// both readers get the same bytes.
QByteArray randomCollection(unsigned seed, int features)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-180.0, 180.0);
    std::uniform_int_distribution<int> kind(0, 4);
    // 17 significant digits are enough for a double to survive being written as text and read
    // back, which the exact comparison depends on.
    const auto position = [&] {
        return "[" + QByteArray::number(coordinate(random), 'g', 17) + ","
            + QByteArray::number(coordinate(random), 'g', 17) + "]";
    };
    // Repeats the first position at the end, because a GeoJSON ring must be closed: ring(5) writes
    // six positions.
    const auto ring = [&](int points) {
        QByteArray first = position();
        QByteArray text = "[" + first;
        for (int i = 1; i < points; ++i)
            text += "," + position();
        return text + "," + first + "]";
    };
    QByteArray body = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < features; ++i) {
        QByteArray geometry;
        switch (kind(random)) {
        case 0:
            geometry = R"({"type":"Point","coordinates":)" + position() + "}";
            break;
        case 1:
            geometry = R"({"type":"LineString","coordinates":[)" + position() + "," + position() + "]}";
            break;
        case 2:
            geometry = R"({"type":"MultiLineString","coordinates":[[)" + position() + "," + position() + "],["
                + position() + "," + position() + "]]}";
            break;
        case 3:
            // The second ring is written as a hole, but its position is random and need not lie
            // inside the first. Only the coordinates are compared, so the polygons need not be
            // valid.
            geometry = R"({"type":"Polygon","coordinates":[)" + ring(5) + "," + ring(3) + "]}";
            break;
        default:
            geometry = R"({"type":"MultiPolygon","coordinates":[[)" + ring(4) + "],[" + ring(6) + "]]}";
            break;
        }
        // "n" is the feature's index, so the test can notice a shape that was paired with the
        // wrong attributes.
        body += (i ? "," : "") + QByteArray(R"({"type":"Feature","geometry":)") + geometry
            + R"(,"properties":{"n":)" + QByteArray::number(i) + "}}";
    }
    return body + "]}";
}

} // namespace

// The shapes match OGR's reading of the same GeoJSON, ring by ring.
TEST(GisLayerWfsOracle, ShapesMatchOgrReadingOfTheSameBody)
{
    // Declared before the server and the layer because it must outlive its users: the handler
    // captures it by reference, and GDAL later reads the same memory in place.
    const QByteArray body = randomCollection(20240611u, 300);
    HttpTestServer server(
        [&body](const HttpTestRequest&) { return HttpTestReply::ok(body, "application/json"); });
    ASSERT_TRUE(server.isListening());
    GisLayerWFS layer(QString(), server.baseUrl() + QStringLiteral("/wfs"), QStringLiteral("t"), QString(),
        QString(), QString(), 0);
    layer.open();
    ASSERT_EQ(layer.count(), 300);

    GDALAllRegister();
    const char* path = "/vsimem/wfs_oracle.geojson";
    // FALSE leaves the memory with the byte array, so GDAL must not free it and the array may not
    // change until the file is unlinked. Closing the handle at once is fine, as the in-memory file
    // exists under its path until VSIUnlink. The const_cast only satisfies the signature.
    VSIFCloseL(VSIFileFromMemBuffer(path, reinterpret_cast<GByte*>(const_cast<char*>(body.constData())),
        vsi_l_offset(body.size()), FALSE));
    GDALDatasetH dataset = GDALOpenEx(path, GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(dataset, nullptr);
    OGRLayerH ogrLayer = GDALDatasetGetLayer(dataset, 0);
    const QList<GisShape*> shapes = layer.items();
    int row = 0;
    OGR_L_ResetReading(ogrLayer);
    while (OGRFeatureH feature = OGR_L_GetNextFeature(ogrLayer)) {
        // Starts empty for each feature, since ogrRings appends.
        Rings expected;
        // The geometry still belongs to the feature, so its coordinates are copied out before the
        // feature is destroyed.
        ogrRings(OGR_F_GetGeometryRef(feature), expected);
        // Shapes and features are paired by position, which works because both readers keep
        // document order and the body has no entry that would be skipped.
        EXPECT_EQ(ringsOf(*shapes[row]), expected) << "feature " << row;
        EXPECT_EQ(shapes[row]->attributes().value(QStringLiteral("n")).toLongLong(),
            OGR_F_GetFieldAsInteger64(feature, OGR_F_GetFieldIndex(feature, "n")));
        OGR_F_Destroy(feature);
        ++row;
    }
    // Without this check the test would pass if OGR stopped early or read nothing.
    EXPECT_EQ(row, 300);
    // The dataset goes first, as it reads from the in-memory file that the next call removes.
    GDALClose(dataset);
    VSIUnlink(path);
}

namespace {

// Known places as (longitude, latitude), and the same count of Gauss-Krüger
// zone 3 positions as (easting, northing).
const QList<QPair<double, double>> kPlaces { { 11.5755, 48.1374 }, { -3.7038, 40.4168 },
    { 151.2093, -33.8688 }, { -74.006, 40.7128 }, { 18.4241, -33.9249 }, { 139.6917, 35.6895 } };
// These positions also serve the rows for EPSG:3857 and EPSG:32632 in the axis-order test. There
// only the order of the two numbers matters, not which place they denote. Index 5 is used below,
// so six entries are the minimum.
const QList<QPair<double, double>> kGaussKruger { { 3468000.5, 5333000.25 }, { 3469100, 5334200 },
    { 3470300, 5331900 }, { 3471000, 5330000 }, { 3466000, 5332000 }, { 3467000, 5336000 } };

// Takes (east, north) and swaps only the written text: (11.5755, 48.1374) is written latitude
// first when northFirst is set. The digits suffice for an exact read-back.
QByteArray position(QPair<double, double> point, bool northFirst)
{
    const double first = northFirst ? point.second : point.first;
    const double second = northFirst ? point.first : point.second;
    return "[" + QByteArray::number(first, 'g', 17) + "," + QByteArray::number(second, 'g', 17) + "]";
}

// Three points, a line through the next three and a polygon over the first
// four, written north first when asked, with a named crs member when given.
QByteArray placesCollection(const QList<QPair<double, double>>& places, bool northFirst, const char* crsName)
{
    const auto at = [&](int i) { return position(places[i], northFirst); };
    QByteArray body = R"({"type":"FeatureCollection",)";
    // A null name leaves the whole member out, which is a different case for the layer than a
    // member with a name in it.
    if (crsName)
        body += R"("crs":{"type":"name","properties":{"name":")" + QByteArray(crsName) + R"("}},)";
    body += R"("features":[)";
    for (int i = 0; i < 3; ++i)
        body += R"({"type":"Feature","geometry":{"type":"Point","coordinates":)" + at(i)
            + "},\"properties\":{}},";
    body += R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[)" + at(3) + "," + at(4) + ","
        + at(5) + "]},\"properties\":{}},";
    body += R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[)" + at(0) + "," + at(1) + ","
        + at(2) + "," + at(3) + "," + at(0) + "]]},\"properties\":{}}";
    return body + "]}";
}

// The counterpart of placesCollection: the same five shapes in the same order, but always east
// first, whatever order the body was written in. A change to the features in one has to be made in
// the other.
Rings expectedPlaces(const QList<QPair<double, double>>& places)
{
    Rings rings;
    for (int i = 0; i < 3; ++i)
        rings.append({ places[i] });
    rings.append({ places[3], places[4], places[5] });
    rings.append({ places[0], places[1], places[2], places[3], places[0] });
    return rings;
}

} // namespace

// A system named as URN or URI whose first axis is latitude or northing
// promises its coordinates in that order: the answer's crs member decides,
// without one the srsName. Short codes, CRS:84 and GeoJSON without a crs
// member stay longitude first.
TEST(GisLayerWfsAxisOrder, CoordinatesFollowTheAxisOrderTheirSystemDeclares)
{
    // The rows where the two names disagree show which one wins. A short "EPSG:4326" srsName with
    // a URN member is read north first, and a URN srsName with a CRS84 member longitude first. A
    // URN alone does not mean a swap either: 3857 and 32632 start with easting and stay as
    // written.
    const struct
    {
        const char* srsName;
        const char* crsMember; // null: none
        bool gaussKruger;
        bool northFirst; // as the server writes them
    } rows[] = {
        { "urn:ogc:def:crs:EPSG::4326", "urn:ogc:def:crs:EPSG::4326", false, true },
        { "urn:ogc:def:crs:EPSG::4326", "http://www.opengis.net/def/crs/EPSG/0/4326", false, true },
        { "urn:ogc:def:crs:EPSG::4326", nullptr, false, true },
        { "http://www.opengis.net/def/crs/EPSG/0/4258", nullptr, false, true },
        { "EPSG:4326", "urn:x-ogc:def:crs:EPSG:6.6:4326", false, true },
        { "urn:ogc:def:crs:EPSG::31467", "urn:ogc:def:crs:EPSG::31467", true, true },
        { "EPSG:4326", nullptr, false, false },
        { "EPSG:4326", "EPSG:4326", false, false },
        { "CRS:84", "urn:ogc:def:crs:OGC:1.3:CRS84", false, false },
        { "urn:ogc:def:crs:EPSG::4326", "urn:ogc:def:crs:OGC:1.3:CRS84", false, false },
        { "urn:ogc:def:crs:EPSG::3857", "urn:ogc:def:crs:EPSG::3857", true, false },
        { "urn:ogc:def:crs:EPSG::32632", nullptr, true, false },
    };
    // All bodies are built before the server starts, since its handler holds a reference to this
    // vector and it must not change while requests may come.
    std::vector<QByteArray> bodies;
    for (const auto& row : rows)
        bodies.push_back(
            placesCollection(row.gaussKruger ? kGaussKruger : kPlaces, row.northFirst, row.crsMember));
    HttpTestServer server([&bodies](const HttpTestRequest& request) {
        // The row number travels in the path: "/wfs/3?SERVICE=..." selects the fourth body.
        const int index = request.target.split('?').value(0).split('/').value(2).toInt();
        return HttpTestReply::ok(bodies.at(size_t(index)), "application/geo+json");
    });
    ASSERT_TRUE(server.isListening());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(std::string(row.srsName) + " / " + (row.crsMember ? row.crsMember : "no crs member"));
        GisLayerWFS layer(QString(), server.baseUrl() + QStringLiteral("/wfs/%1").arg(i), QStringLiteral("t"),
            QStringLiteral("2.0.0"), QString::fromLatin1(row.srsName), QString(), 0);
        layer.open();
        const QList<GisShape*> shapes = layer.items();
        // Three points, one line and one polygon; fatal, so that a wrong count is reported on its
        // own and not as a long coordinate mismatch.
        ASSERT_EQ(shapes.size(), 5);
        Rings rings;
        for (const GisShape* shape : shapes)
            rings += ringsOf(*shape);
        // Exact equality also shows that the layer only swaps the numbers and does not reproject
        // them.
        EXPECT_EQ(rings, expectedPlaces(row.gaussKruger ? kGaussKruger : kPlaces));
    }
}

// Calls the static name test directly, without a server or layer. A name answers true only if its
// form is recognised and its code is a system that starts with latitude or northing.
TEST(GisLayerWfsAxisOrder, NamesLatitudeOrNorthingFirstAsTheEpsgDatabaseDefinesIt)
{
    // Blanks around the name and upper case are accepted, and the version field may be filled,
    // empty or left out. A URN with an extra field, one without a code and one with the unknown
    // code 999999 all answer false, which means no swap. The older gml/srs/epsg.xml form answers
    // false as well, even for 4326.
    const struct
    {
        const char* name;
        bool northFirst;
    } rows[] = {
        { "urn:ogc:def:crs:EPSG::4326", true },
        { " URN:OGC:DEF:CRS:EPSG:9.8.1:4326 ", true },
        { "urn:x-ogc:def:crs:EPSG:4258", true },
        { "urn:ogc:def:crs:EPSG:4326", true },
        { "urn:ogc:def:crs:EPSG::4326:extra", false },
        { "urn:ogc:def:crs:EPSG::", false },
        { "http://www.opengis.net/def/crs/EPSG/0/4326", true },
        { "https://www.opengis.net/def/crs/EPSG/0/3035", true },
        { "urn:ogc:def:crs:EPSG::31467", true },
        { "urn:ogc:def:crs:EPSG::3857", false },
        { "urn:ogc:def:crs:EPSG::32632", false },
        { "urn:ogc:def:crs:EPSG::999999", false },
        { "urn:ogc:def:crs:OGC:1.3:CRS84", false },
        { "http://www.opengis.net/def/crs/OGC/1.3/CRS84", false },
        { "http://www.opengis.net/gml/srs/epsg.xml#4326", false },
        { "EPSG:4326", false },
        { "CRS:84", false },
        { "", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(GisLayerWFS::namesLatitudeOrNorthingFirst(QString::fromLatin1(row.name)), row.northFirst)
            << row.name;
}

namespace {

// A WFS 2.0 server as the standard has it, just enough for GDAL's WFS
// driver: capabilities naming the URN system, a schema, and the features
// latitude first, as GML 3.2 by default or as GeoJSON with the URN in its crs
// member when the request asks for JSON.
HttpTestReply standardWfsReply(const HttpTestRequest& request)
{
    // Parameter names are compared without regard to case, as WFS requires, and the values are
    // lowered so that the tests below need only one spelling. Both strings stay empty when the
    // parameter is absent, and an empty operation ends in the 404.
    const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
    QString operation;
    QString format;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key.compare(QLatin1String("REQUEST"), Qt::CaseInsensitive) == 0)
            operation = value.toLower();
        else if (key.compare(QLatin1String("OUTPUTFORMAT"), Qt::CaseInsensitive) == 0)
            format = value.toLower();
    }
    if (operation == QLatin1String("getcapabilities")) {
        // The address is taken from the Host header, so that the operation links lead the client
        // back to this server on whatever port it was given.
        const QByteArray href = "http://" + request.header("Host") + "/wfs?";
        return HttpTestReply::ok(R"(<?xml version="1.0" encoding="UTF-8"?>
<wfs:WFS_Capabilities version="2.0.0" xmlns:wfs="http://www.opengis.net/wfs/2.0" xmlns:ows="http://www.opengis.net/ows/1.1" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:t="http://example.org/t">
<ows:OperationsMetadata>
<ows:Operation name="GetFeature"><ows:DCP><ows:HTTP><ows:Get xlink:href=")"
                + href + R"("/></ows:HTTP></ows:DCP></ows:Operation>
<ows:Operation name="DescribeFeatureType"><ows:DCP><ows:HTTP><ows:Get xlink:href=")"
                + href + R"("/></ows:HTTP></ows:DCP></ows:Operation>
</ows:OperationsMetadata>
<wfs:FeatureTypeList><wfs:FeatureType><wfs:Name>t:places</wfs:Name><wfs:Title>places</wfs:Title>
<wfs:DefaultCRS>urn:ogc:def:crs:EPSG::4326</wfs:DefaultCRS>
<ows:WGS84BoundingBox><ows:LowerCorner>-180 -90</ows:LowerCorner><ows:UpperCorner>180 90</ows:UpperCorner></ows:WGS84BoundingBox>
</wfs:FeatureType></wfs:FeatureTypeList></wfs:WFS_Capabilities>)",
            "text/xml");
    }
    // The schema has to agree with the GML written further down: the type "places" in the same
    // namespace, with an integer "n" followed by a point "geom".
    if (operation == QLatin1String("describefeaturetype")) {
        return HttpTestReply::ok(R"(<?xml version="1.0" encoding="UTF-8"?>
<xsd:schema xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:gml="http://www.opengis.net/gml/3.2" xmlns:t="http://example.org/t" targetNamespace="http://example.org/t" elementFormDefault="qualified">
<xsd:complexType name="placesType"><xsd:complexContent><xsd:extension base="gml:AbstractFeatureType"><xsd:sequence>
<xsd:element name="n" type="xsd:int"/>
<xsd:element name="geom" type="gml:PointPropertyType"/>
</xsd:sequence></xsd:extension></xsd:complexContent></xsd:complexType>
<xsd:element name="places" type="t:placesType" substitutionGroup="gml:AbstractFeature"/>
</xsd:schema>)",
            "text/xml");
    }
    if (operation != QLatin1String("getfeature"))
        return HttpTestReply::status404Html();
    // The layer gets this branch because its default format, application/json, contains "json".
    if (format.contains(QLatin1String("json"))) {
        QByteArray body = R"({"type":"FeatureCollection","features":[)";
        for (int i = 0; i < kPlaces.size(); ++i) {
            // Latitude first, as the URN in the crs member promises.
            body += (i ? "," : "")
                + QByteArray(R"({"type":"Feature","geometry":{"type":"Point","coordinates":)")
                + position(kPlaces[i], true) + R"(},"properties":{"n":)" + QByteArray::number(i) + "}}";
        }
        // Where GeoServer puts it: after the features.
        body += R"(],"crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::4326"}}})";
        return HttpTestReply::ok(body, "application/json");
    }
    QByteArray members;
    // In gml:pos the latitude also comes first, in line with the URN on each point. The prefixes
    // "p." and "g" keep the ids of features and geometries apart, as a gml:id must be unique
    // within the document.
    for (int i = 0; i < kPlaces.size(); ++i) {
        const QByteArray n = QByteArray::number(i);
        members += "<wfs:member><t:places gml:id=\"p." + n + "\"><t:n>" + n
            + "</t:n><t:geom><gml:Point gml:id=\"g" + n
            + "\" srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>"
            + QByteArray::number(kPlaces[i].second, 'g', 17) + " "
            + QByteArray::number(kPlaces[i].first, 'g', 17)
            + "</gml:pos></gml:Point></t:geom></t:places></wfs:member>";
    }
    // Matched and returned counts are equal, which tells the client that this one answer holds
    // every feature.
    const QByteArray count = QByteArray::number(kPlaces.size());
    return HttpTestReply::ok(
        R"(<?xml version="1.0" encoding="UTF-8"?><wfs:FeatureCollection xmlns:wfs="http://www.opengis.net/wfs/2.0" xmlns:gml="http://www.opengis.net/gml/3.2" xmlns:t="http://example.org/t" numberMatched=")"
            + count + "\" numberReturned=\"" + count + "\" timeStamp=\"2020-01-01T00:00:00Z\">" + members
            + "</wfs:FeatureCollection>",
        "text/xml; subtype=gml/3.2");
}

} // namespace

// GDAL's WFS driver, pointed at the same standard server, is the oracle:
// every feature of the URN answer lands where GDAL places it.
TEST(GisLayerWfsOracle, UrnAnswerLandsWhereGdalsWfsDriverPlacesIt)
{
    HttpTestServer server(standardWfsReply, 2);
    ASSERT_TRUE(server.isListening());
    const QString baseUrl = server.baseUrl();

    // The srsName is the same URN that the capabilities name as default, and the blank format
    // selects the GeoJSON answer.
    GisLayerWFS layer(QString(), baseUrl + QStringLiteral("/wfs"), QStringLiteral("t:places"),
        QStringLiteral("2.0.0"), QStringLiteral("urn:ogc:def:crs:EPSG::4326"), QString(), 0);
    layer.open();
    ASSERT_EQ(layer.count(), kPlaces.size());

    GDALAllRegister();
    // The option is global to the process, so it is removed again by the null below and does not
    // carry over to other tests.
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "60");
    // The "WFS:" prefix makes GDAL choose its WFS driver. The text is kept in a variable because
    // GDALOpenEx is given a pointer into it.
    const QByteArray connection = "WFS:" + (baseUrl + QStringLiteral("/wfs?VERSION=2.0.0")).toUtf8();
    GDALDatasetH dataset = GDALOpenEx(connection.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", nullptr);
    ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
    // Looked up by the prefixed name from the capabilities; the handle belongs to the dataset and
    // is not released separately.
    OGRLayerH ogrLayer = GDALDatasetGetLayerByName(dataset, "t:places");
    ASSERT_NE(ogrLayer, nullptr);
    const QList<GisShape*> shapes = layer.items();
    int row = 0;
    OGR_L_ResetReading(ogrLayer);
    while (OGRFeatureH feature = OGR_L_GetNextFeature(ogrLayer)) {
        Rings expected;
        ogrRings(OGR_F_GetGeometryRef(feature), expected);
        // Guards the index below in case GDAL returns more features than the layer has shapes.
        ASSERT_LT(row, shapes.size());
        EXPECT_EQ(ringsOf(*shapes[row]), expected) << "feature " << row;
        // And both are the known places, longitude first.
        EXPECT_EQ(expected, Rings({ { kPlaces[row] } })) << "feature " << row;
        OGR_F_Destroy(feature);
        ++row;
    }
    // Catches a GDAL read that ended early or gave nothing, in which case the loop would have
    // compared too little.
    EXPECT_EQ(row, kPlaces.size());
    GDALClose(dataset);
}
