#include "formats/web/GisLayerWMS.h"

#include "formats/web/OgcQueryString.h"
#include "formats/web/XyzTileGeometry.h"
#include "tests/formats/web/HttpTestServer.h"
#include "tests/formats/web/TileTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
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
        // CRS:84 is longitude first in every version.
        { "http://h/wms", "1.3.0", "L", "", "", "CRS:84", false,
            "http://h/wms?SERVICE=WMS&REQUEST=GetMap&VERSION=1.3.0&LAYERS=L&STYLES=&FORMAT=image%2Fpng"
            "&TRANSPARENT=FALSE&CRS=CRS%3A84&BBOX={bbox-epsg-4326-lonlat}&WIDTH={tileSize}&HEIGHT={"
            "tileSize}" },
        { "http://h/wms", "1.1.1", "L", "", "", " ogc:crs84 ", false,
            "http://h/wms?SERVICE=WMS&REQUEST=GetMap&VERSION=1.1.1&LAYERS=L&STYLES=&FORMAT=image%2Fpng"
            "&TRANSPARENT=FALSE&SRS=ogc%3Acrs84&BBOX={bbox-epsg-4326-lonlat}&WIDTH={tileSize}&HEIGHT={"
            "tileSize}" },
        { "http://h/wms", "1.3.0", "L", "", "", "EPSG:102100", false,
            "http://h/wms?SERVICE=WMS&REQUEST=GetMap&VERSION=1.3.0&LAYERS=L&STYLES=&FORMAT=image%2Fpng"
            "&TRANSPARENT=FALSE&CRS=EPSG%3A102100&BBOX={bbox-epsg-3857}&WIDTH={tileSize}&HEIGHT={tileSize}" },
        // A Web Mercator tile is no box of a projected system: no request at
        // all rather than the Mercator box under the system's name.
        { "http://h/wms", "1.1.1", "L", "", "", "EPSG:32632", false, "" },
        { "http://h/wms", "1.3.0", "L", "", "", "EPSG:25832", false, "" },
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
        // CRS:84 gives degrees, longitude first, in either version.
        { "http://h/wms?VERSION=1.3.0&CRS=CRS:84&LAYERS=d", QSize(10, 10), QPointF(1, 2), "", 1, "10", "10",
            "I", "1", "J", "2", "1", "text/plain", "0.00000000,0.00000000,0.00898315,0.00898315", "d" },
        { "http://h/wms?VERSION=1.1.1&SRS=OGC:CRS84&LAYERS=d", QSize(10, 10), QPointF(1, 2), "", 1, "10",
            "10", "X", "1", "Y", "2", "1", "text/plain", "0.00000000,0.00000000,0.00898315,0.00898315", "d" },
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

namespace {

constexpr double kHalfSide = 20037508.342789244;
constexpr double kPi = 3.141592653589793;

struct LonLat
{
    double lon;
    double lat;
};

QPointF webMercator(LonLat point)
{
    return { point.lon / 180.0 * kHalfSide,
        std::log(std::tan(kPi / 4.0 + point.lat * kPi / 360.0)) / kPi * kHalfSide };
}

// A map request (GetMap or GetFeatureInfo) as the standard reads it: the
// BBOX in the axis order of the requested system and version (EPSG:4326
// latitude first from 1.3.0 on, CRS:84 longitude first always, Web Mercator
// codes in metres), turned into east and north, and the image size.
struct StandardMap
{
    // A system the reader knows.
    bool known = false;
    bool mercator = false;
    double minEast = 0, minNorth = 0, maxEast = 0, maxNorth = 0;
    int width = 0;
    int height = 0;

    bool valid() const
    {
        return known && width > 0 && height > 0 && maxEast > minEast && maxNorth > minNorth;
    }

    // Where the place falls in the image of the box, in pixels from its
    // top-left corner (linear in the system's own east and north).
    QPointF position(LonLat place) const
    {
        const QPointF at = mercator ? webMercator(place) : QPointF(place.lon, place.lat);
        return { (at.x() - minEast) / (maxEast - minEast) * width,
            (maxNorth - at.y()) / (maxNorth - minNorth) * height };
    }
};

QString queryItem(const QList<std::pair<QString, QString>>& items, const char* key)
{
    for (const auto& [name, text] : items) {
        if (name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
            return text;
    }
    return QString();
}

StandardMap readStandardMap(const QByteArray& target)
{
    const QList<std::pair<QString, QString>> items
        = QUrlQuery(QUrl(QString::fromLatin1(target))).queryItems(QUrl::FullyDecoded);
    const bool version13 = queryItem(items, "VERSION").startsWith(QStringLiteral("1.3"));
    const QString crs = queryItem(items, version13 ? "CRS" : "SRS").toUpper();
    const QStringList box = queryItem(items, "BBOX").split(QLatin1Char(','));
    StandardMap map;
    static const QStringList mercatorCodes { QStringLiteral("EPSG:3857"), QStringLiteral("EPSG:900913"),
        QStringLiteral("EPSG:102100"), QStringLiteral("EPSG:102113"), QStringLiteral("EPSG:3785") };
    map.mercator = mercatorCodes.contains(crs);
    map.known = map.mercator || crs == QStringLiteral("EPSG:4326") || crs == QStringLiteral("CRS:84")
        || crs == QStringLiteral("OGC:CRS84");
    map.width = queryItem(items, "WIDTH").toInt();
    map.height = queryItem(items, "HEIGHT").toInt();
    if (box.size() != 4)
        return map;
    const double b[4] = { box[0].toDouble(), box[1].toDouble(), box[2].toDouble(), box[3].toDouble() };
    // EPSG:4326 of version 1.3 is the one system here whose box starts with
    // the northing (latitude).
    const bool northFirst = crs == QStringLiteral("EPSG:4326") && version13;
    map.minEast = northFirst ? b[1] : b[0];
    map.minNorth = northFirst ? b[0] : b[1];
    map.maxEast = northFirst ? b[3] : b[2];
    map.maxNorth = northFirst ? b[2] : b[3];
    return map;
}

// A WMS that reads every request as the standard does and answers with an
// image of that box with the landmark as one red pixel on white. A system it
// does not know is answered with an InvalidCRS exception.
HttpTestReply standardWmsReply(const HttpTestRequest& request, LonLat landmark)
{
    const StandardMap map = readStandardMap(request.target);
    if (!map.known) {
        HttpTestReply reply = HttpTestReply::ok(
            "<ServiceExceptionReport><ServiceException code=\"InvalidCRS\"/></ServiceExceptionReport>",
            "application/vnd.ogc.se_xml");
        reply.status = 400;
        return reply;
    }
    if (!map.valid())
        return HttpTestReply::status404Html();
    QImage image(map.width, map.height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const QPointF at = map.position(landmark);
    if (at.x() >= 0 && at.x() < map.width && at.y() >= 0 && at.y() < map.height)
        image.setPixelColor(int(at.x()), int(at.y()), Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return HttpTestReply::ok(bytes, "image/png");
}

// The centre of the red in a tile, each pixel weighed by how much redder
// than green it is (a resampled landmark spreads over a few blended rows);
// (-1, -1) when there is none.
QPointF redCentre(const QImage& tile)
{
    const QImage image = tile.convertToFormat(QImage::Format_ARGB32);
    double weight = 0;
    double sumX = 0;
    double sumY = 0;
    for (int row = 0; row < image.height(); ++row) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(row));
        for (int column = 0; column < image.width(); ++column) {
            const QRgb pixel = pixels[column];
            const double red = std::max(0, qRed(pixel) - qGreen(pixel)) * qAlpha(pixel) / 255.0;
            weight += red;
            sumX += red * (column + 0.5);
            sumY += red * (row + 0.5);
        }
    }
    return weight > 0 ? QPointF(sumX / weight, sumY / weight) : QPointF(-1, -1);
}

struct TileAddress
{
    int z;
    int x;
    int y;
    // Where the grid puts the place in the tile, in pixels.
    QPointF at;
};

TileAddress tileOf(LonLat place, int z, int tileSize)
{
    const QPointF mercator = webMercator(place);
    const double tileSide = 2.0 * kHalfSide / double(1 << z);
    const int x = int((mercator.x() + kHalfSide) / tileSide);
    const int y = int((kHalfSide - mercator.y()) / tileSide);
    return { z, x, y,
        QPointF((mercator.x() + kHalfSide - x * tileSide) / tileSide * tileSize,
            (kHalfSide - mercator.y() - y * tileSide) / tileSide * tileSize) };
}

struct ServedSystemRow
{
    const char* version;
    const char* crs;
    // The box is sent in degrees.
    bool geographic;
};

constexpr ServedSystemRow kServedSystemRows[] = {
    { "1.3.0", "CRS:84", true },
    { "1.1.1", "CRS:84", true },
    { "1.3.0", "OGC:CRS84", true },
    { "1.1.1", "ogc:crs84", true },
    { "1.3.0", "EPSG:4326", true },
    { "1.1.1", "EPSG:4326", true },
    { "1.3.0", "EPSG:3857", false },
    { "1.1.1", "EPSG:900913", false },
    { "1.3.0", "EPSG:102100", false },
    { "1.1.1", "EPSG:102113", false },
    { "1.3.0", "EPSG:3785", false },
};

} // namespace

// The landmark lands within 2 px of where the Web Mercator tile grid puts its
// coordinates, in every system and version the layer serves and at every
// zoom: a box sent in the wrong units or axis order shows another place (here:
// no landmark), and an image linear in latitude drawn as it comes puts a
// landmark near 80° tens of pixels off at the lowest zooms.
TEST(GisLayerWms, LandmarksLandWhereTheTileGridPutsThemInEveryServedSystem)
{
    const int tileSize = 256;
    const LonLat landmarks[] = { { 11.5755, 48.1374 }, { -38.25, 79.6 }, { 166.7, -79.3 } };
    for (const LonLat landmark : landmarks) {
        HttpTestServer server(
            [landmark](const HttpTestRequest& request) { return standardWmsReply(request, landmark); });
        ASSERT_TRUE(server.isListening());
        for (const int z : { 0, 1, 2, 3, 4, 5, 6, 12 }) {
            const TileAddress tile = tileOf(landmark, z, tileSize);
            const QString lonLatBox
                = Quillmere::Formats::Raster::Xyz::tileBboxGeographicLonLat(z, tile.x, tile.y);
            const QString latLonBox
                = Quillmere::Formats::Raster::Xyz::tileBboxGeographicLatLon(z, tile.x, tile.y);
            const QString metresBox = Quillmere::Formats::Raster::Xyz::tileBboxWebMercator(z, tile.x, tile.y);
            // From zoom 7 on a server's pixel is no taller than the view's
            // anywhere in the tile; below, near 80°, one server row covers up
            // to about three rows of the grid.
            const double tolerance = z >= 7 ? 1.0 : 2.0;
            for (const ServedSystemRow& row : kServedSystemRows) {
                SCOPED_TRACE(std::string(row.version) + " " + row.crs + " z" + std::to_string(z) + " lat "
                    + std::to_string(landmark.lat));
                const QString crs = QString::fromLatin1(row.crs);
                const GisLayerWMS layer(QString(), server.baseUrl() + QStringLiteral("/wms"),
                    QStringLiteral("places"), QString(), QString::fromLatin1(row.version), crs, QString(),
                    false, 0, 19, tileSize, QString());
                EXPECT_TRUE(GisLayerWMS::servesCrs(layer.crs()));
                const QImage image = layer.provider()->readTile(z, tile.x, tile.y);
                ASSERT_FALSE(image.isNull());
                const bool latitudeFirst = crs == QStringLiteral("EPSG:4326") && row.version[2] == '3';
                EXPECT_EQ(
                    itemValue(QString::fromLatin1(server.requests().last().target), QStringLiteral("BBOX")),
                    !row.geographic     ? metresBox
                        : latitudeFirst ? latLonBox
                                        : lonLatBox);
                const QPointF found = redCentre(image);
                EXPECT_LE(std::abs(found.x() - tile.at.x()), tolerance) << found.x() << " " << tile.at.x();
                EXPECT_LE(std::abs(found.y() - tile.at.y()), tolerance) << found.y() << " " << tile.at.y();
            }
        }
    }
}

// Every way a tile reaches the memory cache gives the same grid tile: the
// pool's download, and the disk cache, which keeps the server's bytes and is
// read by the tasks and by readCachedTile. A Web Mercator tile is exactly the
// server's image; a tile of a box in degrees is resampled on each decode.
TEST(GisLayerWms, DownloadedAndDiskCachedTilesAgree)
{
    const LonLat landmark { -38.25, 79.6 };
    HttpTestServer server(
        [landmark](const HttpTestRequest& request) { return standardWmsReply(request, landmark); });
    ASSERT_TRUE(server.isListening());
    const int tileSize = 256;
    const TileAddress tile = tileOf(landmark, 1, tileSize);
    for (const ServedSystemRow& row : { kServedSystemRows[0], kServedSystemRows[5], kServedSystemRows[6] }) {
        SCOPED_TRACE(std::string(row.version) + " " + row.crs);
        QTemporaryDir cache;
        ASSERT_TRUE(cache.isValid());
        const auto makeLayer = [&] {
            auto layer = std::make_unique<GisLayerWMS>(QString(), server.baseUrl() + QStringLiteral("/wms"),
                QStringLiteral("places"), QString(), QString::fromLatin1(row.version),
                QString::fromLatin1(row.crs), QString(), false, 0, 19, tileSize, QString());
            layer->setCacheDirectory(cache.path());
            layer->setLocalCacheEnabled(true);
            return layer;
        };

        // Downloaded on the pool.
        const auto downloading = makeLayer();
        std::atomic<bool> ready { false };
        ASSERT_TRUE(downloading->provider()->requestTile(
            tile.z, tile.x, tile.y, [&ready] { ready = true; }, 0, 0));
        ASSERT_TRUE(Quillmere::Tests::waitUntil([&ready] { return ready.load(); }));
        const QImage downloaded = downloading->provider()->readMemoryTile(tile.z, tile.x, tile.y);
        ASSERT_FALSE(downloaded.isNull());
        const QPointF found = redCentre(downloaded);
        EXPECT_LE(std::abs(found.y() - tile.at.y()), 2.0) << found.y() << " " << tile.at.y();

        // The disk holds the server's bytes as sent.
        const QByteArray served = standardWmsReply(server.requests().last(), landmark).body;
        QFile file(downloading->provider()->tileCachePath(tile.z, tile.x, tile.y));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), served);
        if (!row.geographic)
            EXPECT_EQ(downloaded, QImage::fromData(served));

        // Read back from disk, by a task and directly, without a request.
        const qsizetype requests = server.requestCount();
        const auto fromTask = makeLayer();
        ready = false;
        ASSERT_TRUE(fromTask->provider()->requestTile(
            tile.z, tile.x, tile.y, [&ready] { ready = true; }, 0, 0));
        ASSERT_TRUE(Quillmere::Tests::waitUntil([&ready] { return ready.load(); }));
        EXPECT_EQ(fromTask->provider()->readMemoryTile(tile.z, tile.x, tile.y), downloaded);
        EXPECT_EQ(makeLayer()->provider()->readCachedTile(tile.z, tile.x, tile.y), downloaded);
        EXPECT_EQ(server.requestCount(), requests);
    }
}

// A click on the view asks the server for the pixel of its own image that
// shows the clicked place: in degrees that image is linear in latitude, so
// the view's row is not the image's row (37 rows apart near 80° on a
// world map).
TEST(GisLayerWms, FeatureInfoAsksForThePixelThatShowsTheClickedPlace)
{
    const LonLat places[] = { { 11.5755, 48.1374 }, { -38.25, 79.6 }, { 166.7, -79.3 }, { 20.0, 0.3 } };
    // Extents in Web Mercator metres with the size of the map showing them.
    const struct
    {
        GisExtent extent;
        QSize size;
    } views[] = {
        { GisExtent(-kHalfSide, -kHalfSide, kHalfSide, kHalfSide), QSize(256, 256) },
        { GisExtent(-kHalfSide, -kHalfSide, kHalfSide, kHalfSide), QSize(1024, 700) },
        { GisExtent(-6e6, 4e6, 2e7, 1.9e7), QSize(800, 600) },
        { GisExtent(-1.5e7, -1.9e7, 1.9e7, 5e5), QSize(640, 480) },
    };
    for (const ServedSystemRow& row : kServedSystemRows) {
        const QString getMap = GisLayerWMS::buildGetMapUrlTemplate(QStringLiteral("http://h/wms"),
            QString::fromLatin1(row.version), QStringLiteral("places"), QString(), QString(),
            QString::fromLatin1(row.crs), false);
        const bool version13 = row.version[2] == '3';
        for (const auto& view : views) {
            for (const LonLat place : places) {
                const QPointF mercator = webMercator(place);
                const GisExtent& e = view.extent;
                const QPointF clicked((mercator.x() - e.xMin()) / e.width() * view.size.width(),
                    (e.yMax() - mercator.y()) / e.height() * view.size.height());
                if (clicked.x() < 0 || clicked.y() < 0 || clicked.x() >= view.size.width()
                    || clicked.y() >= view.size.height())
                    continue;
                SCOPED_TRACE(std::string(row.crs) + " " + row.version + " view " + std::to_string(e.yMax())
                    + " lat " + std::to_string(place.lat));
                // A click lands on a whole pixel.
                const QPointF pixel(std::floor(clicked.x()), std::floor(clicked.y()));
                const QString info
                    = GisLayerWMS::buildFeatureInfoUrl(getMap, e, view.size, pixel, QString(), 1);
                const StandardMap map = readStandardMap(QUrl(info).toEncoded());
                ASSERT_TRUE(map.valid());
                const QPointF shown = map.position(place);
                // One view row covers `scale` rows of the server's image
                // there, so a click anywhere in it may show any of them.
                const double degreesPerViewRow
                    = e.height() / view.size.height() * std::cos(place.lat * kPi / 180.0) * 180.0 / kHalfSide;
                const double scale
                    = row.geographic ? degreesPerViewRow * map.height / (map.maxNorth - map.minNorth) : 1.0;
                const double tolerance = 1.0 + scale / 2.0;
                EXPECT_LE(std::abs(itemValue(info, QString::fromLatin1(version13 ? "I" : "X")).toInt()
                              - std::floor(shown.x())),
                    1);
                EXPECT_LE(std::abs(itemValue(info, QString::fromLatin1(version13 ? "J" : "Y")).toInt()
                              - std::floor(shown.y())),
                    tolerance)
                    << shown.y() << " view row " << pixel.y();
            }
        }
    }
}

// A projected system other than Web Mercator cannot take a Web Mercator
// tile's box: the layer sends nothing rather than misplaced images.
TEST(GisLayerWms, ProjectedSystemsOtherThanWebMercatorAreNotRequested)
{
    HttpTestServer server([](const HttpTestRequest& request) {
        return standardWmsReply(request, { 9.0, 50.0 });
    });
    ASSERT_TRUE(server.isListening());
    for (const char* crs : { "EPSG:25832", "EPSG:32633", "EPSG:31467", "EPSG:3035", "EPSG:4258", "CRS:83" }) {
        SCOPED_TRACE(crs);
        EXPECT_FALSE(GisLayerWMS::servesCrs(QString::fromLatin1(crs)));
        GisLayerWMS layer(QString(), server.baseUrl() + QStringLiteral("/wms"), QStringLiteral("places"),
            QString(), QStringLiteral("1.3.0"), QString::fromLatin1(crs), QString(), false, 0, 19, 256,
            QString());
        EXPECT_EQ(layer.getMapUrlTemplate(), QString());
        const qsizetype before = server.requestCount();
        EXPECT_TRUE(layer.provider()->readTile(10, 540, 350).isNull());
        EXPECT_EQ(server.requestCount(), before);
        // A served system set afterwards brings the requests back.
        layer.setCrs(QStringLiteral("EPSG:3857"));
        EXPECT_FALSE(layer.provider()->readTile(10, 540, 350).isNull());
        layer.setCrs(QString::fromLatin1(crs));
        EXPECT_EQ(layer.getMapUrlTemplate(), QString());
    }
    EXPECT_TRUE(GisLayerWMS::servesCrs(QString()));
    EXPECT_EQ(GisLayerWMS::servedCrsCodes(),
        QStringList({ QStringLiteral("EPSG:3857"), QStringLiteral("EPSG:900913"),
            QStringLiteral("EPSG:102100"), QStringLiteral("EPSG:102113"), QStringLiteral("EPSG:3785"),
            QStringLiteral("EPSG:4326"), QStringLiteral("CRS:84"), QStringLiteral("OGC:CRS84") }));
}
