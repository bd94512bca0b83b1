#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/web/GisLayerXYZ.h"

#include <QList>
#include <QString>

// Tile layers with fixed parameters for public tile services, their list as
// data, and the hosts those services are reached at.
namespace Quillmere::Formats::Raster::Xyz {

// One preset as data.
struct PredefinedXyzLayerPreset
{
    QString name;
    QString urlTemplate;
    QString attribution;
    int minZoom = 0;
    int maxZoom = 0;
    int tileSize = 0;
};

// The tile hosts behind the presets. Each is a process-wide setting (a host
// may want a mirror, a caching proxy or a licensed endpoint); the scheme, path
// and query of every preset stay as they are.
enum class PredefinedXyzHost
{
    BingVirtualEarth,
    CartoDbBasemaps,
    EsriMapServer,
    EsriServices,
    GoogleMapTiles,
    MapzenGlobalTerrain,
    Gempa,
    OpenStreetMap,
    OpenTopoMap,
};

// The host each service has unless a host application sets another.
QUILLMERE_FORMATS_EXPORT QString defaultPredefinedXyzHost(PredefinedXyzHost host);
// The host in use. Thread-safe.
QUILLMERE_FORMATS_EXPORT QString predefinedXyzHost(PredefinedXyzHost host);
// Sets the host ("name" or "name:port", trimmed) of presets constructed from
// now on; blank text restores the default. False, and nothing changes, for
// text that is no host: a path, query, user information or white space inside
// would change what the templates ask for. Thread-safe.
QUILLMERE_FORMATS_EXPORT bool setPredefinedXyzHost(PredefinedXyzHost host, const QString& value);

// The 27 presets in the order of the classes below, each with its name, its
// template on the current host, zoom 0..19, 256-pixel tiles and no
// attribution.
QUILLMERE_FORMATS_EXPORT QList<PredefinedXyzLayerPreset> predefinedXyzLayerPresets();

// Each preset class constructs the layer of the matching preset entry, its
// template built on the host set at construction.
class QUILLMERE_FORMATS_EXPORT GisLayerXyzBingVirtualEarth : public GisLayerXYZ
{
public:
    GisLayerXyzBingVirtualEarth();
    ~GisLayerXyzBingVirtualEarth() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzCartoDbDarkMatter : public GisLayerXYZ
{
public:
    GisLayerXyzCartoDbDarkMatter();
    ~GisLayerXyzCartoDbDarkMatter() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzCartoDbDarkMatterNoLabels : public GisLayerXYZ
{
public:
    GisLayerXyzCartoDbDarkMatterNoLabels();
    ~GisLayerXyzCartoDbDarkMatterNoLabels() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzCartoDbPositron : public GisLayerXYZ
{
public:
    GisLayerXyzCartoDbPositron();
    ~GisLayerXyzCartoDbPositron() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzCartoDbPositronNoLabels : public GisLayerXYZ
{
public:
    GisLayerXyzCartoDbPositronNoLabels();
    ~GisLayerXyzCartoDbPositronNoLabels() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriBoundariesPlaces : public GisLayerXYZ
{
public:
    GisLayerXyzEsriBoundariesPlaces();
    ~GisLayerXyzEsriBoundariesPlaces() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriGrayDark : public GisLayerXYZ
{
public:
    GisLayerXyzEsriGrayDark();
    ~GisLayerXyzEsriGrayDark() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriGrayLight : public GisLayerXYZ
{
public:
    GisLayerXyzEsriGrayLight();
    ~GisLayerXyzEsriGrayLight() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriHillshade : public GisLayerXYZ
{
public:
    GisLayerXyzEsriHillshade();
    ~GisLayerXyzEsriHillshade() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriNationalGeographic : public GisLayerXYZ
{
public:
    GisLayerXyzEsriNationalGeographic();
    ~GisLayerXyzEsriNationalGeographic() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriNavigationCharts : public GisLayerXYZ
{
public:
    GisLayerXyzEsriNavigationCharts();
    ~GisLayerXyzEsriNavigationCharts() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriOcean : public GisLayerXYZ
{
public:
    GisLayerXyzEsriOcean();
    ~GisLayerXyzEsriOcean() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriPhysicalMap : public GisLayerXYZ
{
public:
    GisLayerXyzEsriPhysicalMap();
    ~GisLayerXyzEsriPhysicalMap() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriSatellite : public GisLayerXYZ
{
public:
    GisLayerXyzEsriSatellite();
    ~GisLayerXyzEsriSatellite() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriShadedRelief : public GisLayerXYZ
{
public:
    GisLayerXyzEsriShadedRelief();
    ~GisLayerXyzEsriShadedRelief() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriStandard : public GisLayerXYZ
{
public:
    GisLayerXyzEsriStandard();
    ~GisLayerXyzEsriStandard() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriTopoWorld : public GisLayerXYZ
{
public:
    GisLayerXyzEsriTopoWorld();
    ~GisLayerXyzEsriTopoWorld() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzEsriTransportation : public GisLayerXYZ
{
public:
    GisLayerXyzEsriTransportation();
    ~GisLayerXyzEsriTransportation() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzGoogleMaps : public GisLayerXYZ
{
public:
    GisLayerXyzGoogleMaps();
    ~GisLayerXyzGoogleMaps() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzGoogleSatellite : public GisLayerXYZ
{
public:
    GisLayerXyzGoogleSatellite();
    ~GisLayerXyzGoogleSatellite() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzGoogleSatelliteHybrid : public GisLayerXYZ
{
public:
    GisLayerXyzGoogleSatelliteHybrid();
    ~GisLayerXyzGoogleSatelliteHybrid() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzGoogleTerrain : public GisLayerXYZ
{
public:
    GisLayerXyzGoogleTerrain();
    ~GisLayerXyzGoogleTerrain() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzGoogleTerrainHybrid : public GisLayerXYZ
{
public:
    GisLayerXyzGoogleTerrainHybrid();
    ~GisLayerXyzGoogleTerrainHybrid() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzMapzenGlobalTerrain : public GisLayerXYZ
{
public:
    GisLayerXyzMapzenGlobalTerrain();
    ~GisLayerXyzMapzenGlobalTerrain() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzGempa : public GisLayerXYZ
{
public:
    GisLayerXyzGempa();
    ~GisLayerXyzGempa() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzOpenStreetMap : public GisLayerXYZ
{
public:
    GisLayerXyzOpenStreetMap();
    ~GisLayerXyzOpenStreetMap() override;
};

class QUILLMERE_FORMATS_EXPORT GisLayerXyzOpenTopoMap : public GisLayerXYZ
{
public:
    GisLayerXyzOpenTopoMap();
    ~GisLayerXyzOpenTopoMap() override;
};
} // namespace Quillmere::Formats::Raster::Xyz
