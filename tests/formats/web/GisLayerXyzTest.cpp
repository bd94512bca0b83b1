/*
 * Checks XYZ tile layers: how zooms, tile size and raster size are kept consistent, how a template
 * becomes a tile address, and what the predefined layers contain. The raster is a square of tile
 * size times two to the power of the maximum zoom, while the extent stays the whole Web Mercator
 * square whatever the zooms are. Preset classes are compared both with a table of literal
 * templates and with the list of presets. Their hosts are settings shared by the whole process and
 * read when a layer is constructed, so the tests that change a host put the default back.
 */
#include "formats/web/GisLayerXYZ.h"

#include "core/coordinate_systems/CoordinateSystem.h"
#include "formats/web/PredefinedXyzLayers.h"
#include "tests/formats/web/HttpTestServer.h"
#include "tests/formats/web/TileTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

using namespace Quillmere::Formats::Raster::Xyz;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;

namespace {

// Half the side of the Web Mercator square in metres, which is pi times the sphere radius of
// 6378137. The extent is compared with it exactly, so the digits must not be shortened.
constexpr double kHalfSide = 20037508.342789244;

struct ConstructionRow
{
    const char* name;
    int minZoom, maxZoom, tileSize;
    const char* expectedName;
    int expectedMin, expectedMax, expectedTileSize;
    // Expected width and height in pixels, tile size times two to the power of the maximum zoom:
    // 256 at zoom 19 gives 256 * 524288 = 134217728.
    int expectedRasterSize;
};

// Zooms are limited to 0..21 and put in order, so 30..-8 becomes 0..21 and 5..2 becomes 2..5. A
// tile size below 1 becomes 1, which at maximum zoom 5 leaves a raster of 32 pixels. Only an empty
// name gets the default; one made of spaces is kept.
const ConstructionRow kConstructions[] = {
    { "", 5, 2, 0, "XYZ Layer", 2, 5, 1, 32 },
    { "   ", 0, 19, 256, "   ", 0, 19, 256, 134217728 },
    { "Roads", -3, 40, 256, "Roads", 0, 21, 256, 536870912 },
    { "Roads", 30, -8, 512, "Roads", 0, 21, 512, 1073741824 },
    // From 1024-pixel tiles at zoom 21 the size no longer fits 32 bits; it
    // is worked out in 64 bits and clamped.
    { "Big", 0, 21, 1024, "Big", 0, 21, 1024, std::numeric_limits<int>::max() },
    { "Huge", 0, 21, std::numeric_limits<int>::max(), "Huge", 0, 21, std::numeric_limits<int>::max(),
        std::numeric_limits<int>::max() },
    { "Small", 3, 3, -7, "Small", 3, 3, 1, 8 },
};

// Zooms and tile size change only the resolution, so the extent must stay the same after
// construction, opening and any setter used here.
void expectFullSquare(const GisLayerXYZ& layer)
{
    EXPECT_EQ(layer.extent().xMin(), -kHalfSide);
    EXPECT_EQ(layer.extent().yMin(), -kHalfSide);
    EXPECT_EQ(layer.extent().xMax(), kHalfSide);
    EXPECT_EQ(layer.extent().yMax(), kHalfSide);
}

} // namespace

TEST(GisLayerXyz, ConstructionClampsZoomsTileSizeAndName)
{
    for (const ConstructionRow& row : kConstructions) {
        // Names the failing row by its inputs, with the name in quotes so that the empty and the
        // blank one can be told apart.
        SCOPED_TRACE(testing::Message()
            << '"' << row.name << "\" " << row.minZoom << ".." << row.maxZoom << " @" << row.tileSize);
        const GisLayerXYZ layer(QString::fromLatin1(row.name),
            QStringLiteral("http://t.invalid/{z}/{x}/{y}.png"), row.minZoom, row.maxZoom, row.tileSize,
            QString());
        EXPECT_EQ(layer.name(), QString::fromLatin1(row.expectedName));
        EXPECT_EQ(layer.minZoom(), row.expectedMin);
        EXPECT_EQ(layer.maxZoom(), row.expectedMax);
        EXPECT_EQ(layer.tileSize(), row.expectedTileSize);
        // The provider holds a tile size of its own, which must be the clamped value and not the
        // one passed in.
        EXPECT_EQ(layer.provider()->tileSize(), row.expectedTileSize);
        EXPECT_EQ(layer.width(), row.expectedRasterSize);
        EXPECT_EQ(layer.height(), row.expectedRasterSize);
        // The folder is named after the resulting name, so an unnamed layer caches under "XYZ
        // Layer".
        EXPECT_EQ(layer.provider()->defaultCacheFolderName(), QString::fromLatin1(row.expectedName));
        expectFullSquare(layer);
    }
}

// The host ends in .invalid, a reserved domain that never resolves, so open() can succeed only if
// it needs no answer from the tile server.
TEST(GisLayerXyz, LayerIsWebMercatorWithoutImageAndOpensWithoutNetwork)
{
    GisLayerXYZ layer(QStringLiteral("Tiles"), QStringLiteral("http://t.invalid/{z}/{x}/{y}.png"), 0, 19, 256,
        QStringLiteral("© someone"));
    ASSERT_NE(layer.coordinateSystem(), nullptr);
    EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 3857);
    EXPECT_TRUE(layer.image().isNull());
    // Both accessors must return the same object; otherwise cache settings made through one would
    // not show through the other.
    EXPECT_EQ(layer.layerProvider(), layer.provider());
    EXPECT_EQ(layer.layerProvider()->providerType(), 3);
    EXPECT_EQ(layer.attribution(), QStringLiteral("© someone"));
    EXPECT_FALSE(layer.isOpen());
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    EXPECT_EQ(layer.width(), 134217728);
    expectFullSquare(layer);
    layer.close();
    EXPECT_FALSE(layer.isOpen());

    // The cache folder keeps the name given at construction.
    layer.setName(QStringLiteral("Renamed"));
    EXPECT_EQ(layer.provider()->defaultCacheFolderName(), QStringLiteral("Tiles"));
    layer.setLocalCacheEnabled(true);
    EXPECT_TRUE(layer.provider()->localCacheEnabled());
    // The path is normalised before it is stored: the .. removes "some", and both getters report
    // the shortened form.
    layer.setCacheDirectory(QStringLiteral("/tmp/some/../tiles"));
    EXPECT_EQ(layer.configuredCacheDirectory(), QStringLiteral("/tmp/tiles"));
    EXPECT_EQ(layer.cacheDirectory(), QStringLiteral("/tmp/tiles"));
}

// A setter that would cross the other bound drags that bound along instead of swapping the two as
// the constructor does. Starting from 8..10, setMaxZoom(3) gives 3..3, and the raster shrinks to
// 256 * 8 = 2048.
TEST(GisLayerXyz, SettersKeepTheZoomRangeOrderedAndTheRasterInStep)
{
    const struct
    {
        // Applied to a fresh layer with zooms 8..10 and 256-pixel tiles, so the rows don't affect
        // one another.
        std::function<void(GisLayerXYZ&)> change;
        int min, max, tileSize, rasterSize;
    } rows[] = {
        { [](GisLayerXYZ& l) { l.setMaxZoom(3); }, 3, 3, 256, 2048 },
        { [](GisLayerXYZ& l) { l.setMinZoom(12); }, 12, 12, 256, 1048576 },
        { [](GisLayerXYZ& l) { l.setMinZoom(-4); }, 0, 10, 256, 262144 },
        { [](GisLayerXYZ& l) { l.setMaxZoom(99); }, 8, 21, 256, 536870912 },
        { [](GisLayerXYZ& l) { l.setTileSize(0); }, 8, 10, 1, 1024 },
        { [](GisLayerXYZ& l) {
             // 2048 * 2^21 is 2^32, which doesn't fit an int, so the setters must clamp the raster
             // size just as the constructor does.
             l.setMaxZoom(21);
             l.setTileSize(2048);
         },
            8, 21, 2048, std::numeric_limits<int>::max() },
    };
    for (const auto& row : rows) {
        GisLayerXYZ layer(
            QStringLiteral("L"), QStringLiteral("http://t.invalid/{z}/{x}/{y}.png"), 8, 10, 256, {});
        row.change(layer);
        EXPECT_EQ(layer.minZoom(), row.min);
        EXPECT_EQ(layer.maxZoom(), row.max);
        EXPECT_EQ(layer.tileSize(), row.tileSize);
        // The new tile size has to reach the provider as well, not just the layer.
        EXPECT_EQ(layer.provider()->tileSize(), row.tileSize);
        EXPECT_EQ(layer.width(), row.rasterSize);
        expectFullSquare(layer);
    }
}

TEST(GisLayerXyz, TemplateChangeDropsTheProvidersTiles)
{
    GisLayerXYZ layer(
        QStringLiteral("L"), QStringLiteral("http://a.invalid/{z}/{x}/{y}.png"), 0, 19, 256, {});
    layer.setUrlTemplate(QStringLiteral("http://b.invalid/{z}/{x}/{y}.png"));
    EXPECT_EQ(layer.urlTemplate(), QStringLiteral("http://b.invalid/{z}/{x}/{y}.png"));
    // The arguments are zoom, column and row. Asking the provider shows that the new template is
    // used for addresses and not merely stored in the layer.
    EXPECT_EQ(layer.provider()->tileUrl(3, 3, 5), QStringLiteral("http://b.invalid/3/3/5.png"));
}

namespace {

// Expected name and template of one preset, with a factory because each preset is a class of its
// own.
struct PresetRow
{
    std::function<std::unique_ptr<GisLayerXYZ>()> make;
    const char* name;
    const char* urlTemplate;
};

// Wraps the default constructor of a preset class. The created pointer converts to one of the base
// type, so layers of different classes fit into one table; they are also deleted through that
// base, which therefore needs a virtual destructor.
template <typename Layer>
std::function<std::unique_ptr<GisLayerXYZ>()> maker()
{
    return [] { return std::make_unique<Layer>(); };
}

// Every preset with its template on the default hosts.
const PresetRow kPresets[] = {
    { maker<GisLayerXyzBingVirtualEarth>(), "Bing Virtual Earth",
        "http://ecn.t3.tiles.virtualearth.net/tiles/a{q}.jpeg?g=1" },
    { maker<GisLayerXyzCartoDbDarkMatter>(), "CartoDb Dark Matter",
        "http://basemaps.cartocdn.com/dark_all/{z}/{x}/{y}.png" },
    { maker<GisLayerXyzCartoDbDarkMatterNoLabels>(), "CartoDb Dark Matter (No Labels)",
        "http://basemaps.cartocdn.com/dark_nolabels/{z}/{x}/{y}.png" },
    { maker<GisLayerXyzCartoDbPositron>(), "CartoDb Positron",
        "http://basemaps.cartocdn.com/light_all/{z}/{x}/{y}.png" },
    { maker<GisLayerXyzCartoDbPositronNoLabels>(), "CartoDb Positron (No Labels)",
        "http://basemaps.cartocdn.com/light_nolabels/{z}/{x}/{y}.png" },
    { maker<GisLayerXyzEsriBoundariesPlaces>(), "Esri Boundaries Places",
        "https://server.arcgisonline.com/ArcGIS/rest/services/Reference/World_Boundaries_and_Places/"
        "MapServer/tile/"
        "{z}/{y}/{x}" },
    { maker<GisLayerXyzEsriGrayDark>(), "Esri Gray (dark)",
        "http://services.arcgisonline.com/ArcGIS/rest/services/Canvas/World_Dark_Gray_Base/MapServer/tile/"
        "{z}/{y}/{x}" },
    { maker<GisLayerXyzEsriGrayLight>(), "Esri Gray (light)",
        "http://services.arcgisonline.com/ArcGIS/rest/services/Canvas/World_Light_Gray_Base/MapServer/tile/"
        "{z}/{y}/"
        "{x}" },
    { maker<GisLayerXyzEsriHillshade>(), "Esri Hillshade",
        "http://services.arcgisonline.com/ArcGIS/rest/services/Elevation/World_Hillshade/MapServer/tile/{z}/"
        "{y}/{x}" },
    { maker<GisLayerXyzEsriNationalGeographic>(), "Esri National Geographic",
        "http://services.arcgisonline.com/ArcGIS/rest/services/NatGeo_World_Map/MapServer/tile/{z}/{y}/{x}" },
    { maker<GisLayerXyzEsriNavigationCharts>(), "Esri Navigation Charts",
        "http://services.arcgisonline.com/ArcGIS/rest/services/Specialty/World_Navigation_Charts/MapServer/"
        "tile/{z}/"
        "{y}/{x}" },
    { maker<GisLayerXyzEsriOcean>(), "Esri Ocean",
        "https://services.arcgisonline.com/ArcGIS/rest/services/Ocean/World_Ocean_Base/MapServer/tile/{z}/"
        "{y}/{x}" },
    { maker<GisLayerXyzEsriPhysicalMap>(), "Esri Physical Map",
        "https://services.arcgisonline.com/ArcGIS/rest/services/World_Physical_Map/MapServer/tile/{z}/{y}/"
        "{x}" },
    { maker<GisLayerXyzEsriSatellite>(), "Esri Satellite",
        "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}" },
    { maker<GisLayerXyzEsriShadedRelief>(), "Esri Shaded Relief",
        "https://server.arcgisonline.com/ArcGIS/rest/services/World_Shaded_Relief/MapServer/tile/{z}/{y}/"
        "{x}" },
    { maker<GisLayerXyzEsriStandard>(), "Esri Standard",
        "https://server.arcgisonline.com/ArcGIS/rest/services/World_Street_Map/MapServer/tile/{z}/{y}/{x}" },
    { maker<GisLayerXyzEsriTopoWorld>(), "Esri Topo World",
        "http://services.arcgisonline.com/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/{z}/{y}/{x}" },
    { maker<GisLayerXyzEsriTransportation>(), "Esri Transportation",
        "https://server.arcgisonline.com/ArcGIS/rest/services/Reference/World_Transportation/MapServer/tile/"
        "{z}/{y}/"
        "{x}" },
    { maker<GisLayerXyzGoogleMaps>(), "Google Maps", "https://mt1.google.com/vt/lyrs=m&x={x}&y={y}&z={z}" },
    { maker<GisLayerXyzGoogleSatellite>(), "Google Satellite",
        "https://mt1.google.com/vt/lyrs=s&x={x}&y={y}&z={z}" },
    { maker<GisLayerXyzGoogleSatelliteHybrid>(), "Google Satellite Hybrid",
        "https://mt1.google.com/vt/lyrs=y&x={x}&y={y}&z={z}" },
    { maker<GisLayerXyzGoogleTerrain>(), "Google Terrain",
        "https://mt1.google.com/vt/lyrs=t&x={x}&y={y}&z={z}" },
    { maker<GisLayerXyzGoogleTerrainHybrid>(), "Google Terrain Hybrid",
        "https://mt1.google.com/vt/lyrs=p&x={x}&y={y}&z={z}" },
    { maker<GisLayerXyzMapzenGlobalTerrain>(), "Mapzen Global Terrain",
        "https://s3.amazonaws.com/elevation-tiles-prod/terrarium/{z}/{x}/{y}.png" },
    { maker<GisLayerXyzGempa>(), "Gempa", "https://gaps.gempa.de/gaps/tiles/{z}/{y}/{x}" },
    { maker<GisLayerXyzOpenStreetMap>(), "OpenStreetMap", "https://tile.openstreetmap.org/{z}/{x}/{y}.png" },
    { maker<GisLayerXyzOpenTopoMap>(), "OpenTopoMap", "https://tile.opentopomap.org/{z}/{x}/{y}.png" },
};

} // namespace

// The rows of kPresets must stand in the same order as predefinedXyzLayerPresets(), because they
// are matched by index. A new preset needs an entry at the same position in both and a higher
// count in the two size checks.
TEST(PredefinedXyzLayers, ClassesAndListAgreeInTableOrder)
{
    const QList<PredefinedXyzLayerPreset> presets = predefinedXyzLayerPresets();
    // Both sizes are asserted before the loop, since it runs to the size of the list and indexes
    // the table with the same number; a shorter table would be read past its end.
    ASSERT_EQ(presets.size(), 27);
    ASSERT_EQ(std::size(kPresets), 27u);
    for (qsizetype i = 0; i < presets.size(); ++i) {
        const PresetRow& row = kPresets[i];
        SCOPED_TRACE(row.name);
        const std::unique_ptr<GisLayerXYZ> layer = row.make();
        EXPECT_EQ(layer->name(), QString::fromUtf8(row.name));
        EXPECT_EQ(layer->urlTemplate(), QString::fromUtf8(row.urlTemplate));
        EXPECT_EQ(layer->minZoom(), 0);
        EXPECT_EQ(layer->maxZoom(), 19);
        EXPECT_EQ(layer->tileSize(), 256);
        EXPECT_TRUE(layer->attribution().isEmpty());
        EXPECT_EQ(layer->provider()->defaultCacheFolderName(), QString::fromUtf8(row.name));

        // The list entry is compared with the constructed layer, which has just been checked
        // against the literal table, so all three agree.
        const PredefinedXyzLayerPreset& preset = presets[i];
        EXPECT_EQ(preset.name, layer->name());
        EXPECT_EQ(preset.urlTemplate, layer->urlTemplate());
        EXPECT_TRUE(preset.attribution.isEmpty());
        EXPECT_EQ(preset.minZoom, 0);
        EXPECT_EQ(preset.maxZoom, 19);
        EXPECT_EQ(preset.tileSize, 256);
    }
    // Esri's services take the row before the column.
    EXPECT_EQ(GisLayerXyzEsriStandard().provider()->tileUrl(3, 3, 5).right(6), QStringLiteral("/3/5/3"));
    // {q} is the quadkey, with one digit per zoom level made of the column bit plus twice the row
    // bit, highest bit first. Column 3 is 011 and row 5 is 101, so the digits are 2, 1 and 3.
    EXPECT_EQ(GisLayerXyzBingVirtualEarth().provider()->tileUrl(3, 3, 5),
        QStringLiteral("http://ecn.t3.tiles.virtualearth.net/tiles/a213.jpeg?g=1"));
}

// A value is trimmed and may be a name, an IPv4 address or a bracketed IPv6 address, each with an
// optional numeric port. Anything that would bring in a path, query, user info, fragment or inner
// space is refused, because the host is pasted into the URL template.
TEST(PredefinedXyzLayers, HostsAreSettingsThatOnlyTakeHosts)
{
    const struct
    {
        const char* value;
        // What the setter returns. Blank values count as accepted, as they select the default
        // host.
        bool accepted;
        const char* used;
    } rows[] = {
        { "tiles.example.org", true, "tiles.example.org" },
        { "  mirror.example.org:8080 ", true, "mirror.example.org:8080" },
        { "127.0.0.1:9", true, "127.0.0.1:9" },
        { "[::1]:8080", true, "[::1]:8080" },
        { "", true, "tile.openstreetmap.org" },
        { "   ", true, "tile.openstreetmap.org" },
        { "evil.example.org/x?", false, "tile.openstreetmap.org" },
        { "user:pw@evil.example.org", false, "tile.openstreetmap.org" },
        { "a b", false, "tile.openstreetmap.org" },
        { "host#frag", false, "tile.openstreetmap.org" },
        { "host:port", false, "tile.openstreetmap.org" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        // Starts each row from the default host. Without this, a refused value would leave the
        // host of an earlier row in place and the expected default would not match.
        ASSERT_TRUE(setPredefinedXyzHost(PredefinedXyzHost::OpenStreetMap, QString()));
        EXPECT_EQ(setPredefinedXyzHost(PredefinedXyzHost::OpenStreetMap, QString::fromLatin1(row.value)),
            row.accepted);
        EXPECT_EQ(predefinedXyzHost(PredefinedXyzHost::OpenStreetMap), QString::fromLatin1(row.used));
        // The layer is built after the host was set, because its template picks up the host in the
        // constructor.
        EXPECT_EQ(GisLayerXyzOpenStreetMap().urlTemplate(),
            QStringLiteral("https://%1/{z}/{x}/{y}.png").arg(QString::fromLatin1(row.used)));
    }
    // The setting outlives this test, and the preset table above expects templates on the default
    // hosts.
    ASSERT_TRUE(setPredefinedXyzHost(PredefinedXyzHost::OpenStreetMap, QString()));
    EXPECT_EQ(
        defaultPredefinedXyzHost(PredefinedXyzHost::OpenStreetMap), QStringLiteral("tile.openstreetmap.org"));
}

// A preset on a host set to a local server fetches its tiles there, under
// the preset's own path.
TEST(PredefinedXyzLayers, PresetFetchesFromTheConfiguredHost)
{
    HttpTestServer server([](const HttpTestRequest&) {
        return HttpTestReply::ok(Quillmere::Tests::encodedTile(256, Qt::darkCyan), "image/png");
    });
    ASSERT_TRUE(server.isListening());
    // Only the host and port are replaced; the scheme stays that of the preset. The CartoDb
    // templates use http, so a plain HTTP server can answer them.
    ASSERT_TRUE(setPredefinedXyzHost(
        PredefinedXyzHost::CartoDbBasemaps, QStringLiteral("127.0.0.1:%1").arg(server.port())));
    // Must be created while the local host is set and before the next line restores the default.
    GisLayerXyzCartoDbPositron layer;
    // Restored before the tile is read, so that a failed assertion further down cannot leave the
    // local port behind for later tests.
    ASSERT_TRUE(setPredefinedXyzHost(PredefinedXyzHost::CartoDbBasemaps, QString()));
    // The host is taken at construction.
    EXPECT_EQ(GisLayerXyzCartoDbPositron().urlTemplate(),
        QStringLiteral("http://basemaps.cartocdn.com/light_all/{z}/{x}/{y}.png"));

    // Zoom 4, column 3 and row 2 fill {z}/{x}/{y} in that order. The host has been reset by now,
    // so the request reaches the server only because the layer kept its own address.
    const QImage tile = layer.provider()->readTile(4, 3, 2);
    ASSERT_FALSE(tile.isNull());
    EXPECT_EQ(tile.pixelColor(1, 1), QColor(Qt::darkCyan));
    // Stops here if nothing was recorded, because first() must not be called on an empty list.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().target, QByteArray("/light_all/4/3/2.png"));
}
