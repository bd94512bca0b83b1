/*
 * Checks how a WMTS layer turns its settings into a tile address and fetches tiles from it. The
 * address comes either from a key-value GetTile request built out of service URL, layer, style,
 * format and matrix set, or from a custom REST template that takes precedence while it is set. The
 * static builders are compared as plain strings, then setters are driven in sequence on one layer,
 * where each step depends on the state left by the one before. The last test reads tiles from a
 * local HTTP server and compares the request targets it recorded.
 */
#include "formats/web/GisLayerWMTS.h"

#include "tests/formats/web/HttpTestServer.h"
#include "tests/formats/web/TileTestSupport.h"

#include <gtest/gtest.h>

using namespace Quillmere::Formats::Raster::Wmts;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;

// The builder trims and percent-encodes the settings, whereas the layer's getters hand back the
// raw text: " roads & rails " becomes LAYER=roads%20%26%20rails, yet layer() still returns the
// outer spaces. A blank service URL gives an empty template instead of a query without a host.
TEST(GisLayerWmts, KeyValueTemplatesFromSettings)
{
    // The first row pins the defaults for style, format and matrix set; a blank layer has no
    // default and stays as an empty LAYER=. In the second row the URL already carries a query, so
    // the parameters are joined with & instead of ?.
    const struct
    {
        const char *service, *layer, *style, *format, *matrixSet, *expected;
    } rows[] = {
        { "http://h/wmts", "", "", "", "",
            "http://h/wmts?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=&STYLE=default&FORMAT=image%2Fpng"
            "&TILEMATRIXSET=WebMercatorQuad&TILEMATRIX={z}&TILEROW={y}&TILECOL={x}" },
        { " http://h/wmts?token=1 ", " roads & rails ", " dark ", " image/jpeg ", " GoogleMapsCompatible ",
            "http://h/"
            "wmts?token=1&SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=roads%20%26%20rails&STYLE=dark"
            "&FORMAT=image%2Fjpeg&TILEMATRIXSET=GoogleMapsCompatible&TILEMATRIX={z}&TILEROW={y}&TILECOL={"
            "x}" },
        { "", "L", "", "", "", "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        const QString built = GisLayerWMTS::buildKvpUrlTemplate(QString::fromLatin1(row.service),
            QString::fromLatin1(row.layer), QString::fromLatin1(row.style), QString::fromLatin1(row.format),
            QString::fromLatin1(row.matrixSet));
        EXPECT_EQ(built, QString::fromLatin1(row.expected));
        const GisLayerWMTS layer(QString(), QString::fromLatin1(row.service), QString::fromLatin1(row.layer),
            QString::fromLatin1(row.style), QString::fromLatin1(row.format),
            QString::fromLatin1(row.matrixSet), 0, 19, 256, QString());
        EXPECT_EQ(layer.getTileUrlTemplate(), built);
        EXPECT_FALSE(layer.usesCustomUrlTemplate());
        EXPECT_EQ(layer.layer(), QString::fromLatin1(row.layer));
        EXPECT_EQ(layer.style(), QString::fromLatin1(row.style));
        EXPECT_EQ(layer.format(), QString::fromLatin1(row.format));
        EXPECT_EQ(layer.tileMatrixSet(), QString::fromLatin1(row.matrixSet));
        // The empty name passed to the constructor is replaced by this default.
        EXPECT_EQ(layer.name(), QStringLiteral("WMTS Layer"));
    }
    // The trailing ? already serves as the separator, so no second one is added.
    EXPECT_EQ(GisLayerWMTS::buildGetCapabilitiesUrl(QStringLiteral("http://h/wmts?")),
        QStringLiteral("http://h/wmts?SERVICE=WMTS&REQUEST=GetCapabilities&VERSION=1.0.0"));
}

// Matrix, row and column become {z}, {y} and {x}, while {style} and {tileMatrixSet} are only
// brought to one spelling and left for the layer to fill from its settings. An unknown placeholder
// such as {Time} passes through unchanged, and {TileMatrixSet} must not be mistaken for
// {TileMatrix}.
TEST(GisLayerWmts, RestPlaceholdersAreRewrittenInAnyLetterCase)
{
    const struct
    {
        const char *rest, *tile;
    } rows[] = {
        { "http://h/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}.png",
            "http://h/{tileMatrixSet}/{z}/{y}/{x}.png" },
        { "http://h/{tilematrixset}/{tilematrix}/{TILEROW}/{tilecol}.png",
            "http://h/{tileMatrixSet}/{z}/{y}/{x}.png" },
        { "http://h/{Style}/{STYLE}/{Time}/{TileMatrix}", "http://h/{style}/{style}/{Time}/{z}" },
        { "http://h/{TileMatrix}{TileMatrix}/{TileMatrixSet}", "http://h/{z}{z}/{tileMatrixSet}" },
        { "", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(GisLayerWMTS::restTemplateToTileTemplate(QString::fromLatin1(row.rest)),
            QString::fromLatin1(row.tile));
}

TEST(GisLayerWmts, ModesAndSettersRebuildTheTemplate)
{
    GisLayerWMTS layer(QStringLiteral("W"), QStringLiteral("http://h/wmts"), QStringLiteral("L"), QString(),
        QString(), QString(), 0, 19, 256, QString());
    const QString kvp = layer.getTileUrlTemplate();
    // Without a custom template, clearing changes nothing.
    layer.clearCustomUrlTemplate();
    EXPECT_EQ(layer.getTileUrlTemplate(), kvp);

    layer.setCustomUrlTemplate(
        QStringLiteral("http://h/rest/{Style}/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}"));
    EXPECT_TRUE(layer.usesCustomUrlTemplate());
    // Blank style and matrix set take the defaults of the key-value request.
    EXPECT_EQ(
        layer.getTileUrlTemplate(), QStringLiteral("http://h/rest/default/WebMercatorQuad/{z}/{y}/{x}"));
    // Style and matrix set also feed the custom template, so changing them rebuilds it. The style
    // is trimmed and its inner space encoded, giving night%20mode.
    layer.setStyle(QStringLiteral(" night mode "));
    layer.setTileMatrixSet(QStringLiteral("GoogleMapsCompatible"));
    EXPECT_EQ(layer.getTileUrlTemplate(),
        QStringLiteral("http://h/rest/night%20mode/GoogleMapsCompatible/{z}/{y}/{x}"));
    // The key-value settings keep changing underneath.
    layer.setServiceUrl(QStringLiteral("http://other/wmts"));
    layer.setLayer(QStringLiteral("M"));
    layer.setFormat(QStringLiteral("image/jpeg"));
    EXPECT_TRUE(layer.getTileUrlTemplate().startsWith(QStringLiteral("http://h/rest/")));

    // Setting an empty custom template has the same effect as clearing it and returns the layer to
    // key-value mode.
    layer.setCustomUrlTemplate(QString());
    EXPECT_FALSE(layer.usesCustomUrlTemplate());
    // The expected value shows that the service URL, layer and format set while the REST template
    // was active were kept. The style is passed with its spaces because the builder trims it
    // itself.
    EXPECT_EQ(layer.getTileUrlTemplate(),
        GisLayerWMTS::buildKvpUrlTemplate(QStringLiteral("http://other/wmts"), QStringLiteral("M"),
            QStringLiteral(" night mode "), QStringLiteral("image/jpeg"),
            QStringLiteral("GoogleMapsCompatible")));
    layer.setCustomUrlTemplate(QStringLiteral("http://h/{TileMatrix}"));
    layer.clearCustomUrlTemplate();
    EXPECT_FALSE(layer.usesCustomUrlTemplate());
    EXPECT_EQ(layer.getCapabilitiesUrl(),
        QStringLiteral("http://other/wmts?SERVICE=WMTS&REQUEST=GetCapabilities&VERSION=1.0.0"));

    // The shorter constructor takes a REST template instead of a service URL. The layer starts in
    // custom mode, and its service URL stays empty.
    const GisLayerWMTS rest(QStringLiteral("R"),
        QStringLiteral("http://h/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}"), 0, 19, 256, QString());
    EXPECT_TRUE(rest.usesCustomUrlTemplate());
    EXPECT_EQ(rest.getTileUrlTemplate(), QStringLiteral("http://h/WebMercatorQuad/{z}/{y}/{x}"));
    EXPECT_TRUE(rest.serviceUrl().isEmpty());
    EXPECT_TRUE(GisLayerWMTS(QString(), QString(), 0, 19, 256, QString()).getTileUrlTemplate().isEmpty());
}

// Tiles reach the server as key-value GetTile requests or on the REST path,
// with zoom, row and column filled in; the same custom template set again
// keeps the tiles.
TEST(GisLayerWmts, TilesAreRequestedAtTheirAddress)
{
    // The same tile answers whatever is asked, so only the recorded targets can tell a right
    // address from a wrong one.
    HttpTestServer server([](const HttpTestRequest&) {
        return HttpTestReply::ok(Quillmere::Tests::encodedTile(256, Qt::darkRed), "image/png");
    });
    ASSERT_TRUE(server.isListening());
    GisLayerWMTS layer(QString(), server.baseUrl() + QStringLiteral("/wmts"), QStringLiteral("roads"),
        QString(), QString(), QString(), 0, 19, 256, QString());
    // The arguments are zoom, column and row, so 3, 5, 2 must arrive as TILEMATRIX=3, TILEROW=2
    // and TILECOL=5. The assertion comes first because last() needs at least one recorded request.
    ASSERT_FALSE(layer.provider()->readTile(3, 5, 2).isNull());
    EXPECT_EQ(server.requests().last().target,
        QByteArray(
            "/wmts?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=roads&STYLE=default&FORMAT=image%2Fpng"
            "&TILEMATRIXSET=WebMercatorQuad&TILEMATRIX=3&TILEROW=2&TILECOL=5"));

    layer.setTileMatrixSet(QStringLiteral("GoogleMapsCompatible"));
    const QString rest
        = server.baseUrl() + QStringLiteral("/rest/{TileMatrixSet}/{TileMatrix}/{TileRow}/{TileCol}.png");
    layer.setCustomUrlTemplate(rest);
    // The tile just read under the key-value address is asked for again at the REST path, so a
    // changed template must not go on serving tiles from the old one.
    ASSERT_FALSE(layer.provider()->readTile(3, 5, 2).isNull());
    EXPECT_EQ(server.requests().last().target, QByteArray("/rest/GoogleMapsCompatible/3/2/5.png"));
    layer.setCustomUrlTemplate(rest);
    EXPECT_FALSE(layer.provider()->readMemoryTile(3, 5, 2).isNull());
    // One request for each of the two addresses; setting the identical template again caused no
    // third.
    EXPECT_EQ(server.requestCount(), 2);
}
