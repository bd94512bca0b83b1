/*
 * Builds the preset tile layers from one constant table, in which a row names a scheme, a host key
 * and a path. The host text is looked up when a template is built: a value set by the application
 * wins over the built-in default. Both the preset list and the preset classes go through the same
 * name and template helpers, so they agree as long as the hosts stay the same. The host overrides
 * are the only mutable state; they are shared by the whole process and guarded by a mutex.
 */
#include "formats/web/PredefinedXyzLayers.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <array>
#include <iterator>

namespace Quillmere::Formats::Raster::Xyz {

namespace {

// Relies on OpenTopoMap being the last enumerator. One added after it would not be counted, and
// hostIndex() would send it to OpenStreetMap.
constexpr int kHostCount = static_cast<int>(PredefinedXyzHost::OpenTopoMap) + 1;

// Indexed by the enumerator's value, so the entries must stay in the order of PredefinedXyzHost. A
// missing entry would still compile and leave a null pointer at the end.
constexpr std::array<const char16_t*, kHostCount> kDefaultHosts { {
    u"ecn.t3.tiles.virtualearth.net",
    u"basemaps.cartocdn.com",
    u"server.arcgisonline.com",
    u"services.arcgisonline.com",
    u"mt1.google.com",
    u"s3.amazonaws.com",
    u"gaps.gempa.de",
    u"tile.openstreetmap.org",
    u"tile.opentopomap.org",
} };

// The overrides, indexed like kDefaultHosts. An empty string means that no override is set and the
// default applies, so the array needs no filling at start. Read and write the hosts only with the
// mutex held.
struct HostSettings
{
    QMutex mutex;
    std::array<QString, kHostCount> hosts;
};

// The function-local static is created on first use, and the language makes that creation
// thread-safe. Presets constructed during static initialization elsewhere therefore still find the
// settings ready.
HostSettings& hostSettings()
{
    static HostSettings settings;
    return settings;
}

// Turns a key into an array index that is valid for both host arrays. A value cast from outside
// the enumeration falls back to OpenStreetMap, for reading and for setting alike.
int hostIndex(PredefinedXyzHost host)
{
    const int index = static_cast<int>(host);
    return index >= 0 && index < kHostCount ? index : static_cast<int>(PredefinedXyzHost::OpenStreetMap);
}

// "name" or "name:port" and nothing else.
bool isHostText(const QString& text)
{
    // These characters would end the host part of a URL or split off user information, so they are
    // refused before the text is placed into one.
    for (const QChar c : text) {
        if (c.isSpace() || c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c == u'@')
            return false;
    }
    // The scheme serves only this trial parse and is not stored. Parsing catches what the
    // character check lets through, such as a port that is not a number; "name:8080" passes with
    // the path still "/".
    const QUrl url(QStringLiteral("http://%1/").arg(text), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty()
        && url.path() == QStringLiteral("/");
}

// A row holds pointers to string literals, which lets the whole table be a compile-time constant;
// QStrings are made on demand. The host is a key rather than text so that overrides take effect.
// The order of the placeholders belongs to each service: the Esri rows put {y} before {x}, the
// CartoDb rows the reverse.
struct PresetRow
{
    const char16_t* name;
    const char16_t* scheme;
    PredefinedXyzHost host;
    // Path and query after the host, placeholders included.
    const char16_t* path;
};

// In the order of predefinedXyzLayerPresets().
constexpr PresetRow kPresets[] = {
    { u"Bing Virtual Earth", u"http", PredefinedXyzHost::BingVirtualEarth, u"/tiles/a{q}.jpeg?g=1" },
    { u"CartoDb Dark Matter", u"http", PredefinedXyzHost::CartoDbBasemaps, u"/dark_all/{z}/{x}/{y}.png" },
    { u"CartoDb Dark Matter (No Labels)", u"http", PredefinedXyzHost::CartoDbBasemaps,
        u"/dark_nolabels/{z}/{x}/{y}.png" },
    { u"CartoDb Positron", u"http", PredefinedXyzHost::CartoDbBasemaps, u"/light_all/{z}/{x}/{y}.png" },
    { u"CartoDb Positron (No Labels)", u"http", PredefinedXyzHost::CartoDbBasemaps,
        u"/light_nolabels/{z}/{x}/{y}.png" },
    { u"Esri Boundaries Places", u"https", PredefinedXyzHost::EsriMapServer,
        u"/ArcGIS/rest/services/Reference/World_Boundaries_and_Places/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Gray (dark)", u"http", PredefinedXyzHost::EsriServices,
        u"/ArcGIS/rest/services/Canvas/World_Dark_Gray_Base/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Gray (light)", u"http", PredefinedXyzHost::EsriServices,
        u"/ArcGIS/rest/services/Canvas/World_Light_Gray_Base/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Hillshade", u"http", PredefinedXyzHost::EsriServices,
        u"/ArcGIS/rest/services/Elevation/World_Hillshade/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri National Geographic", u"http", PredefinedXyzHost::EsriServices,
        u"/ArcGIS/rest/services/NatGeo_World_Map/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Navigation Charts", u"http", PredefinedXyzHost::EsriServices,
        u"/ArcGIS/rest/services/Specialty/World_Navigation_Charts/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Ocean", u"https", PredefinedXyzHost::EsriServices,
        u"/ArcGIS/rest/services/Ocean/World_Ocean_Base/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Physical Map", u"https", PredefinedXyzHost::EsriServices,
        u"/ArcGIS/rest/services/World_Physical_Map/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Satellite", u"https", PredefinedXyzHost::EsriMapServer,
        u"/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Shaded Relief", u"https", PredefinedXyzHost::EsriMapServer,
        u"/ArcGIS/rest/services/World_Shaded_Relief/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Standard", u"https", PredefinedXyzHost::EsriMapServer,
        u"/ArcGIS/rest/services/World_Street_Map/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Topo World", u"http", PredefinedXyzHost::EsriServices,
        u"/ArcGIS/rest/services/World_Topo_Map/MapServer/tile/{z}/{y}/{x}" },
    { u"Esri Transportation", u"https", PredefinedXyzHost::EsriMapServer,
        u"/ArcGIS/rest/services/Reference/World_Transportation/MapServer/tile/{z}/{y}/{x}" },
    { u"Google Maps", u"https", PredefinedXyzHost::GoogleMapTiles, u"/vt/lyrs=m&x={x}&y={y}&z={z}" },
    { u"Google Satellite", u"https", PredefinedXyzHost::GoogleMapTiles, u"/vt/lyrs=s&x={x}&y={y}&z={z}" },
    { u"Google Satellite Hybrid", u"https", PredefinedXyzHost::GoogleMapTiles,
        u"/vt/lyrs=y&x={x}&y={y}&z={z}" },
    { u"Google Terrain", u"https", PredefinedXyzHost::GoogleMapTiles, u"/vt/lyrs=t&x={x}&y={y}&z={z}" },
    { u"Google Terrain Hybrid", u"https", PredefinedXyzHost::GoogleMapTiles,
        u"/vt/lyrs=p&x={x}&y={y}&z={z}" },
    { u"Mapzen Global Terrain", u"https", PredefinedXyzHost::MapzenGlobalTerrain,
        u"/elevation-tiles-prod/terrarium/{z}/{x}/{y}.png" },
    { u"Gempa", u"https", PredefinedXyzHost::Gempa, u"/gaps/tiles/{z}/{y}/{x}" },
    { u"OpenStreetMap", u"https", PredefinedXyzHost::OpenStreetMap, u"/{z}/{x}/{y}.png" },
    { u"OpenTopoMap", u"https", PredefinedXyzHost::OpenTopoMap, u"/{z}/{x}/{y}.png" },
};

// Catches an added or removed row, but not a changed order, which would silently pair classes with
// the wrong rows.
static_assert(std::size(kPresets) == 27, "one row per preset class");

// Shared by the list and the classes. The zooms lie within the 0 to 21 that GisLayerXYZ accepts,
// so its clamping leaves them as listed.
constexpr int kPresetZoomMin = 0;
constexpr int kPresetZoomMax = 19;
constexpr int kPresetTileSize = 256;

// The row must be 0 to 26; the list's loop and the class macro below keep to that.
QString presetName(int row)
{
    return QString::fromUtf16(kPresets[row].name);
}

// Joins scheme, current host and path; the path brings its own leading slash. Row 25 gives https,
// the OpenStreetMap host and "/{z}/{x}/{y}.png". Takes the host mutex briefly through
// predefinedXyzHost().
QString presetTemplate(int row)
{
    const PresetRow& preset = kPresets[row];
    return QString::fromUtf16(preset.scheme) + QStringLiteral("://") + predefinedXyzHost(preset.host)
        + QString::fromUtf16(preset.path);
}

} // namespace

QString defaultPredefinedXyzHost(PredefinedXyzHost host)
{
    return QString::fromUtf16(kDefaultHosts[size_t(hostIndex(host))]);
}

QString predefinedXyzHost(PredefinedXyzHost host)
{
    HostSettings& settings = hostSettings();
    const QMutexLocker locker(&settings.mutex);
    const QString& value = settings.hosts[size_t(hostIndex(host))];
    // The result is a copy made while the lock is still held, so a later change cannot affect the
    // caller. The default lookup does not lock, which matters because the mutex is not recursive.
    return value.isEmpty() ? defaultPredefinedXyzHost(host) : value;
}

bool setPredefinedXyzHost(PredefinedXyzHost host, const QString& value)
{
    const QString trimmed = value.trimmed();
    // Blank text skips the host check because it is stored as the empty string that stands for the
    // default. Checking before locking keeps the URL parse out of the locked section.
    if (!trimmed.isEmpty() && !isHostText(trimmed))
        return false;
    HostSettings& settings = hostSettings();
    const QMutexLocker locker(&settings.mutex);
    settings.hosts[size_t(hostIndex(host))] = trimmed;
    return true;
}

QList<PredefinedXyzLayerPreset> predefinedXyzLayerPresets()
{
    QList<PredefinedXyzLayerPreset> presets;
    presets.reserve(qsizetype(std::size(kPresets)));
    // Each row looks up its host separately, so the lock is not held across the loop; a host set
    // meanwhile shows only in rows built afterwards.
    for (int row = 0; row < int(std::size(kPresets)); ++row)
        presets.append({ presetName(row), presetTemplate(row), QString(), kPresetZoomMin, kPresetZoomMax,
            kPresetTileSize });
    return presets;
}

// Every preset class is the layer of one row of the table.
#define QUILLMERE_XYZ_PRESET_LAYER(ClassName, row)                                                           \
    ClassName::ClassName()                                                                                   \
        : GisLayerXYZ(presetName(row), presetTemplate(row), kPresetZoomMin, kPresetZoomMax, kPresetTileSize, \
            QString())                                                                                       \
    {                                                                                                        \
    }                                                                                                        \
    ClassName::~ClassName() = default;

// The number is the row in kPresets and must change with the table's order. The template is a
// finished string when it reaches the base constructor, so a host set later does not alter
// existing layers.
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzBingVirtualEarth, 0)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzCartoDbDarkMatter, 1)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzCartoDbDarkMatterNoLabels, 2)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzCartoDbPositron, 3)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzCartoDbPositronNoLabels, 4)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriBoundariesPlaces, 5)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriGrayDark, 6)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriGrayLight, 7)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriHillshade, 8)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriNationalGeographic, 9)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriNavigationCharts, 10)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriOcean, 11)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriPhysicalMap, 12)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriSatellite, 13)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriShadedRelief, 14)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriStandard, 15)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriTopoWorld, 16)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzEsriTransportation, 17)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzGoogleMaps, 18)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzGoogleSatellite, 19)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzGoogleSatelliteHybrid, 20)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzGoogleTerrain, 21)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzGoogleTerrainHybrid, 22)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzMapzenGlobalTerrain, 23)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzGempa, 24)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzOpenStreetMap, 25)
QUILLMERE_XYZ_PRESET_LAYER(GisLayerXyzOpenTopoMap, 26)
#undef QUILLMERE_XYZ_PRESET_LAYER

} // namespace Quillmere::Formats::Raster::Xyz
