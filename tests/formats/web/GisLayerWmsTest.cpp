#include "formats/web/GisLayerWMS.h"

#include "formats/web/OgcQueryString.h"
#include "tests/formats/web/HttpTestServer.h"
#include "tests/formats/web/TileTestSupport.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Quillmere::Formats::Raster::Wms;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;

TEST(OgcQueryString, EncodesValuesAndAppendsItems)
{
    EXPECT_EQ(encodedQueryValue(QStringLiteral("EPSG:3857")), QStringLiteral("EPSG%3A3857"));
    EXPECT_EQ(encodedQueryValue(QStringLiteral("image/png")), QStringLiteral("image%2Fpng"));
    EXPECT_EQ(encodedQueryValue(QStringLiteral("a,b c&d=e+f")), QStringLiteral("a%2Cb%20c%26d%3De%2Bf"));
    EXPECT_EQ(encodedQueryValue(QStringLiteral("Az09-._~")), QStringLiteral("Az09-._~"));
    EXPECT_EQ(encodedQueryValue(QStringLiteral("Straße{z}")), QStringLiteral("Stra%C3%9Fe%7Bz%7D"));

    const QList<QString> items { QStringLiteral("A=1"), QStringLiteral("B=2") };
    const struct
    {
        const char* base;
        const char* url;
    } rows[] = {
        { "http://h/wms", "http://h/wms?A=1&B=2" },
        { "  http://h/wms  ", "http://h/wms?A=1&B=2" },
        { "http://h/wms?map=x", "http://h/wms?map=x&A=1&B=2" },
        { "http://h/wms?", "http://h/wms?A=1&B=2" },
        { "http://h/wms?map=x&", "http://h/wms?map=x&A=1&B=2" },
        { "", "" },
        { "   ", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(appendQueryParameters(QString::fromLatin1(row.base), items), QString::fromLatin1(row.url))
            << row.base;
}

TEST(GisLayerWms, GetMapTemplatesFromSettings)
{
    const struct
    {
        const char *service, *version, *layers, *styles, *format, *crs;
        bool transparent;
        const char* expected;
    } rows[] = {
        { "http://h/wms", "", "", "", "", "", false,
            "http://h/wms?SERVICE=WMS&REQUEST=GetMap&VERSION=1.3.0&LAYERS=&STYLES=&FORMAT=image%2Fpng"
            "&TRANSPARENT=FALSE&CRS=EPSG%3A3857&BBOX={bbox-epsg-3857}&WIDTH={tileSize}&HEIGHT={tileSize}" },
        { " http://h/wms?map=/m.map ", " 1.1.1 ", " roads,rivers ", " a b ", " image/jpeg ", "epsg:4326",
            true,
            "http://h/wms?map=/"
            "m.map&SERVICE=WMS&REQUEST=GetMap&VERSION=1.1.1&LAYERS=roads%2Crivers&STYLES=a%20b"
            "&FORMAT=image%2Fjpeg&TRANSPARENT=TRUE&SRS=epsg%3A4326&BBOX={bbox-epsg-4326}&WIDTH={tileSize}"
            "&HEIGHT={tileSize}" },
        { "http://h/wms?", "1.3.0", "L", "", "", "EPSG:4326", false,
            "http://h/wms?SERVICE=WMS&REQUEST=GetMap&VERSION=1.3.0&LAYERS=L&STYLES=&FORMAT=image%2Fpng"
            "&TRANSPARENT=FALSE&CRS=EPSG%3A4326&BBOX={bbox-epsg-4326-latlon}&WIDTH={tileSize}&HEIGHT={"
            "tileSize}" },
        { "http://h/wms", "1.3.0", "L", "", "", "CRS:84", false,
            "http://h/wms?SERVICE=WMS&REQUEST=GetMap&VERSION=1.3.0&LAYERS=L&STYLES=&FORMAT=image%2Fpng"
            "&TRANSPARENT=FALSE&CRS=CRS%3A84&BBOX={bbox-epsg-3857}&WIDTH={tileSize}&HEIGHT={tileSize}" },
        { "http://h/wms", "1.1.1", "L", "", "", "EPSG:32632", false,
            "http://h/wms?SERVICE=WMS&REQUEST=GetMap&VERSION=1.1.1&LAYERS=L&STYLES=&FORMAT=image%2Fpng"
            "&TRANSPARENT=FALSE&SRS=EPSG%3A32632&BBOX={bbox-epsg-3857}&WIDTH={tileSize}&HEIGHT={tileSize}" },
        { "   ", "1.3.0", "L", "", "", "", false, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        const QString built = GisLayerWMS::buildGetMapUrlTemplate(QString::fromUtf8(row.service),
            QString::fromUtf8(row.version), QString::fromUtf8(row.layers), QString::fromUtf8(row.styles),
            QString::fromUtf8(row.format), QString::fromUtf8(row.crs), row.transparent);
        EXPECT_EQ(built, QString::fromUtf8(row.expected));
        const GisLayerWMS layer(QString(), QString::fromUtf8(row.service), QString::fromUtf8(row.layers),
            QString::fromUtf8(row.styles), QString::fromUtf8(row.version), QString::fromUtf8(row.crs),
            QString::fromUtf8(row.format), row.transparent, 0, 19, 256, QString());
        EXPECT_EQ(layer.getMapUrlTemplate(), built);
        // Settings come back exactly as given.
        EXPECT_EQ(layer.serviceUrl(), QString::fromUtf8(row.service));
        EXPECT_EQ(layer.layers(), QString::fromUtf8(row.layers));
        EXPECT_EQ(layer.styles(), QString::fromUtf8(row.styles));
        EXPECT_EQ(layer.version(), QString::fromUtf8(row.version));
        EXPECT_EQ(layer.crs(), QString::fromUtf8(row.crs));
        EXPECT_EQ(layer.format(), QString::fromUtf8(row.format));
        EXPECT_EQ(layer.transparent(), row.transparent);
        EXPECT_EQ(layer.name(), QStringLiteral("WMS Layer"));
    }
    EXPECT_EQ(GisLayerWMS::buildGetCapabilitiesUrl(QStringLiteral("http://h/wms"), QString()),
        QStringLiteral("http://h/wms?SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.3.0"));
    EXPECT_EQ(GisLayerWMS(QStringLiteral(" "), QStringLiteral("http://h/wms?a=1"), {}, {},
                  QStringLiteral("1.1.1"), {}, {}, false, 0, 19, 256, {})
                  .getCapabilitiesUrl(),
        QStringLiteral("http://h/wms?a=1&SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1"));
}

namespace {

QString itemValue(const QString& url, const QString& key)
{
    return QUrlQuery(QUrl(url)).queryItemValue(key, QUrl::FullyDecoded);
}

QStringList itemKeys(const QString& url)
{
    QStringList keys;
    for (const auto& [key, value] : QUrlQuery(QUrl(url)).queryItems())
        keys.append(key);
    return keys;
}

} // namespace

TEST(GisLayerWms, FeatureInfoRewritesTheMapRequest)
{
    const QString getMap13 = GisLayerWMS::buildGetMapUrlTemplate(QStringLiteral("http://h/wms?map=/m.map"),
        QStringLiteral("1.3.0"), QStringLiteral("roads,rivers"), QStringLiteral("dark"), QString(), QString(),
        true);
    const GisExtent extent(-1000.0, 2000.0, 3000.0, 5000.0);
    const QString url = GisLayerWMS::buildFeatureInfoUrl(
        getMap13, extent, QSize(512, 256), QPointF(10.7, 20.2), QStringLiteral("application/json"), 5);
    EXPECT_EQ(url,
        QStringLiteral(
            "http://h/wms?map=/m.map&SERVICE=WMS&VERSION=1.3.0&TRANSPARENT=TRUE&CRS=EPSG%3A3857"
            "&REQUEST=GetFeatureInfo&LAYERS=roads,rivers&QUERY_LAYERS=roads,rivers&STYLES=dark"
            "&FORMAT=image/png&INFO_FORMAT=application/json&FEATURE_COUNT=5"
            "&BBOX=-1000.00000000,2000.00000000,3000.00000000,5000.00000000&WIDTH=512&HEIGHT=256&I=10&J=20"));

    const struct
    {
        const char* getMap;
        QSize size;
        QPointF pixel;
        const char* infoFormat;
        int featureCount;
        const char *width, *height, *iKey, *i, *jKey, *j, *count, *info, *box, *layers;
    } rows[] = {
        { "http://h/wms?VERSION=1.3.0&LAYERS=a", QSize(0, 0), QPointF(3, 3), "", 0, "1", "1", "I", "0", "J",
            "0", "1", "text/plain", "0.00000000,0.00000000,1000.00000000,1000.00000000", "a" },
        { "http://h/wms?VERSION=1.3.0&LAYERS=a", QSize(256, 256), QPointF(-5, 1000000), " text/html ", -3,
            "256", "256", "I", "0", "J", "255", "1", "text/html",
            "0.00000000,0.00000000,1000.00000000,1000.00000000", "a" },
        { "http://h/wms?VERSION=1.3.0&LAYERS=a", QSize(256, 256),
            QPointF(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()), "", 1,
            "256", "256", "I", "0", "J", "255", "1", "text/plain",
            "0.00000000,0.00000000,1000.00000000,1000.00000000", "a" },
        // Version 1.1: X and Y, SRS read for the box.
        { "http://h/wms?VERSION=1.1.1&SRS=EPSG:4326&layers=b&x=4&I=9", QSize(100, 50), QPointF(99.9, 49.9),
            "", 2, "100", "50", "X", "99", "Y", "49", "2", "text/plain",
            "0.00000000,0.00000000,0.00898315,0.00898315", "b" },
        // Version 1.3 with EPSG:4326 puts the latitude first.
        { "http://h/wms?version=1.3.0&crs=epsg:4326&LAYERS=&layers=c", QSize(10, 10), QPointF(1, 2), "", 1,
            "10", "10", "I", "1", "J", "2", "1", "text/plain", "0.00000000,0.00000000,0.00898315,0.00898315",
            "c" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.getMap);
        const QString info = GisLayerWMS::buildFeatureInfoUrl(QString::fromLatin1(row.getMap),
            GisExtent(0.0, 0.0, 1000.0, 1000.0), row.size, row.pixel, QString::fromLatin1(row.infoFormat),
            row.featureCount);
        EXPECT_EQ(itemValue(info, QStringLiteral("WIDTH")), QString::fromLatin1(row.width));
        EXPECT_EQ(itemValue(info, QStringLiteral("HEIGHT")), QString::fromLatin1(row.height));
        EXPECT_EQ(itemValue(info, QString::fromLatin1(row.iKey)), QString::fromLatin1(row.i));
        EXPECT_EQ(itemValue(info, QString::fromLatin1(row.jKey)), QString::fromLatin1(row.j));
        EXPECT_EQ(itemValue(info, QStringLiteral("FEATURE_COUNT")), QString::fromLatin1(row.count));
        EXPECT_EQ(itemValue(info, QStringLiteral("INFO_FORMAT")), QString::fromLatin1(row.info));
        EXPECT_EQ(itemValue(info, QStringLiteral("BBOX")), QString::fromLatin1(row.box));
        EXPECT_EQ(itemValue(info, QStringLiteral("LAYERS")), QString::fromLatin1(row.layers));
        EXPECT_EQ(itemValue(info, QStringLiteral("QUERY_LAYERS")), QString::fromLatin1(row.layers));
        // Replaced items appear once, at the end, whatever their letter case was.
        const QStringList keys = itemKeys(info);
        for (const char* key : { "LAYERS", "I", "J", "X", "Y" })
            EXPECT_LE(keys.filter(QRegularExpression(QStringLiteral("^%1$").arg(QLatin1String(key)),
                                      QRegularExpression::CaseInsensitiveOption))
                          .size(),
                1)
                << key;
    }
    // The box in degrees for EPSG:4326.
    const double lat = (2.0 * std::atan(std::exp(1000.0 / 20037508.342789244 * 3.141592653589793))
                           - 3.141592653589793 / 2.0)
        * 180.0 / 3.141592653589793;
    EXPECT_EQ(QString::number(lat, 'f', 8), QStringLiteral("0.00898315"));
}

TEST(GisLayerWms, SettersRebuildOnlyOnChange)
{
    GisLayerWMS layer(QStringLiteral("Base"), QStringLiteral("http://h/wms"), QStringLiteral("L"), QString(),
        QString(), QStringLiteral("EPSG:3857"), QString(), false, 0, 19, 256, QString());
    const QString before = layer.getMapUrlTemplate();
    layer.setCrs(QStringLiteral("EPSG:3857"));
    EXPECT_EQ(layer.getMapUrlTemplate(), before);
    layer.setCrs(QStringLiteral("epsg:3857"));
    EXPECT_TRUE(layer.getMapUrlTemplate().contains(QStringLiteral("CRS=epsg%3A3857")));
    layer.setLayers(QStringLiteral("A,B"));
    layer.setStyles(QStringLiteral("s"));
    layer.setVersion(QStringLiteral("1.1.1"));
    layer.setFormat(QStringLiteral("image/jpeg"));
    layer.setTransparent(true);
    layer.setServiceUrl(QStringLiteral("http://other/wms"));
    EXPECT_EQ(layer.getMapUrlTemplate(),
        QStringLiteral("http://other/wms?SERVICE=WMS&REQUEST=GetMap&VERSION=1.1.1&LAYERS=A%2CB&STYLES=s"
                       "&FORMAT=image%2Fjpeg&TRANSPARENT=TRUE&SRS=epsg%3A3857&BBOX={bbox-epsg-3857}"
                       "&WIDTH={tileSize}&HEIGHT={tileSize}"));
    EXPECT_EQ(layer.featureInfoUrl(GisExtent(0, 0, 1, 1), QSize(2, 2), QPointF(1, 1), QString(), 1),
        GisLayerWMS::buildFeatureInfoUrl(
            layer.getMapUrlTemplate(), GisExtent(0, 0, 1, 1), QSize(2, 2), QPointF(1, 1), QString(), 1));
    EXPECT_EQ(layer.name(), QStringLiteral("Base"));
}

// Tiles of a WMS layer are GetMap requests for the tile's box and size; an
// unchanged setting keeps the tiles, a changed one drops them.
TEST(GisLayerWms, TilesAreGetMapRequestsOfTheirBox)
{
    HttpTestServer server([](const HttpTestRequest&) {
        return HttpTestReply::ok(Quillmere::Tests::encodedTile(512, Qt::darkGreen), "image/png");
    });
    ASSERT_TRUE(server.isListening());
    const struct
    {
        const char* version;
        const char* crs;
        const char* query;
    } rows[] = {
        { "1.3.0", "EPSG:3857",
            "CRS=EPSG%3A3857&BBOX=-10018754.17139462,-10018754.17139462,0.00000000,0.00000000&WIDTH=512&"
            "HEIGHT=512" },
        { "1.3.0", "EPSG:4326",
            "CRS=EPSG%3A4326&BBOX=-66.51326044,-90.00000000,0.00000000,0.00000000&WIDTH=512&HEIGHT=512" },
        { "1.1.1", "EPSG:4326",
            "SRS=EPSG%3A4326&BBOX=-90.00000000,-66.51326044,0.00000000,0.00000000&WIDTH=512&HEIGHT=512" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        GisLayerWMS layer(QString(), server.baseUrl() + QStringLiteral("/wms?map=x"), QStringLiteral("roads"),
            QString(), QString::fromLatin1(row.version), QString::fromLatin1(row.crs), QString(), true, 0, 19,
            512, QString());
        const qsizetype before = server.requestCount();
        ASSERT_FALSE(layer.provider()->readTile(2, 1, 2).isNull());
        ASSERT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(server.requests().last().target.toStdString(),
            "/wms?map=x&SERVICE=WMS&REQUEST=GetMap&VERSION=" + std::string(row.version)
                + "&LAYERS=roads&STYLES=&FORMAT=image%2Fpng&TRANSPARENT=TRUE&" + row.query);

        layer.setCrs(QString::fromLatin1(row.crs));
        EXPECT_FALSE(layer.provider()->readMemoryTile(2, 1, 2).isNull());
        layer.setStyles(QStringLiteral("other"));
        EXPECT_TRUE(layer.provider()->readMemoryTile(2, 1, 2).isNull());
    }
}
