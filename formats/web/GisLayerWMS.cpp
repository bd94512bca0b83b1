#include "formats/web/GisLayerWMS.h"

#include "formats/web/OgcQueryString.h"
#include "formats/web/XyzTileGeometry.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace Quillmere::Formats::Raster::Wms {

namespace {

constexpr double kHalfSide = 20037508.342789244;
constexpr double kPi = 3.141592653589793;

QString versionOrDefault(const QString& version)
{
    return trimmedOr(version, QStringLiteral("1.3.0"));
}

// From version 1.3 the reference system key is CRS and EPSG:4326 has the
// latitude first.
bool isVersion13(const QString& version)
{
    return version.startsWith(QStringLiteral("1.3"));
}

// How a served system wants the tile's box: the tile grid is Web Mercator,
// so only systems whose axes are Web Mercator metres or plain degrees can
// take the tile's box exactly.
enum class BoxKind
{
    NotServed,
    Mercator,
    // EPSG:4326: latitude first from version 1.3 on, as its EPSG definition
    // orders the axes; longitude first before (WMS 1.1.1 always is).
    Epsg4326,
    // CRS:84: WGS 84 with longitude first in every version.
    LonLat
};

struct ServedSystem
{
    QLatin1StringView name;
    BoxKind kind;
};

// The codes compared ignoring letter case, in the order the error text lists
// them.
constexpr ServedSystem kServedSystems[] = {
    { QLatin1StringView("EPSG:3857"), BoxKind::Mercator },
    { QLatin1StringView("EPSG:900913"), BoxKind::Mercator },
    { QLatin1StringView("EPSG:102100"), BoxKind::Mercator },
    { QLatin1StringView("EPSG:102113"), BoxKind::Mercator },
    { QLatin1StringView("EPSG:3785"), BoxKind::Mercator },
    { QLatin1StringView("EPSG:4326"), BoxKind::Epsg4326 },
    { QLatin1StringView("CRS:84"), BoxKind::LonLat },
    { QLatin1StringView("OGC:CRS84"), BoxKind::LonLat },
};

BoxKind boxKind(const QString& trimmedCrs)
{
    for (const ServedSystem& system : kServedSystems) {
        if (trimmedCrs.compare(system.name, Qt::CaseInsensitive) == 0)
            return system.kind;
    }
    return BoxKind::NotServed;
}

// The first key that yields a value wins: the trimmed value of the item with
// exactly that key, else of the first item whose key matches ignoring case
// and whose trimmed value is not empty.
QString queryValue(const QList<std::pair<QString, QString>>& items, std::initializer_list<const char*> keys,
    const QString& fallback)
{
    for (const char* keyText : keys) {
        const QString key = QString::fromLatin1(keyText);
        QString value;
        for (const auto& [name, itemValue] : items) {
            if (name == key) {
                value = itemValue.trimmed();
                break;
            }
        }
        if (value.isEmpty()) {
            for (const auto& [name, itemValue] : items) {
                if (name.compare(key, Qt::CaseInsensitive) == 0 && !itemValue.trimmed().isEmpty()) {
                    value = itemValue.trimmed();
                    break;
                }
            }
        }
        if (!value.isEmpty())
            return value;
    }
    return fallback;
}

// floor(coordinate) within 0 .. count − 1 (NaN counts as 0).
int pixelIndex(double coordinate, int count)
{
    if (std::isnan(coordinate))
        return 0;
    return static_cast<int>(std::clamp(std::floor(coordinate), 0.0, double(count - 1)));
}

QString boxText(double a, double b, double c, double d)
{
    using Xyz::formatCoordinate;
    return QStringLiteral("%1,%2,%3,%4")
        .arg(formatCoordinate(a), formatCoordinate(b), formatCoordinate(c), formatCoordinate(d));
}

double mercatorToLongitude(double x)
{
    return x / kHalfSide * 180.0;
}

double mercatorToLatitude(double y)
{
    return (2.0 * std::atan(std::exp(y / kHalfSide * kPi)) - kPi / 2.0) * 180.0 / kPi;
}

// The row of the server's image of the extent that shows the place of the
// view's row `row`. The view spaces its rows evenly in Web Mercator, the
// server's image of a box in degrees evenly in latitude; the two differ by
// tens of rows over a low-zoom map. The view row's centre is taken, so that
// the identical rows of a small extent map onto themselves.
int geographicRow(const Core::Shapes::GisExtent& extent, int height, int row, double latMin, double latMax)
{
    const double span = latMax - latMin;
    if (!std::isfinite(span) || !(span > 0.0))
        return row;
    const double northing = extent.yMax() - (row + 0.5) / height * (extent.yMax() - extent.yMin());
    return pixelIndex((latMax - mercatorToLatitude(northing)) / span * height, height);
}

} // namespace

GisLayerWMS::GisLayerWMS(QString name, QString serviceUrl, QString layers, QString styles, QString version,
    QString crs, QString format, bool transparent, int minZoom, int maxZoom, int tileSize,
    QString attribution)
    : GisLayerXYZ(name.isEmpty() ? QStringLiteral("WMS Layer") : name,
        buildGetMapUrlTemplate(serviceUrl, version, layers, styles, format, crs, transparent), minZoom,
        maxZoom, tileSize, std::move(attribution))
    , m_serviceUrl(std::move(serviceUrl))
    , m_layers(std::move(layers))
    , m_styles(std::move(styles))
    , m_version(std::move(version))
    , m_crs(std::move(crs))
    , m_format(std::move(format))
    , m_transparent(transparent)
{
}

GisLayerWMS::~GisLayerWMS() = default;

QString GisLayerWMS::getMapUrlTemplate() const
{
    return urlTemplate();
}

QString GisLayerWMS::getCapabilitiesUrl() const
{
    return buildGetCapabilitiesUrl(m_serviceUrl, m_version);
}

QString GisLayerWMS::featureInfoUrl(const Core::Shapes::GisExtent& extent, const QSize& size,
    const QPointF& pixel, const QString& infoFormat, int featureCount) const
{
    return buildFeatureInfoUrl(getMapUrlTemplate(), extent, size, pixel, infoFormat, featureCount);
}

template <typename T>
void GisLayerWMS::assignSetting(T& setting, const T& value)
{
    if (setting == value)
        return;
    setting = value;
    rebuildUrlTemplate();
}

void GisLayerWMS::setServiceUrl(const QString& serviceUrl)
{
    assignSetting(m_serviceUrl, serviceUrl);
}

void GisLayerWMS::setLayers(const QString& layers)
{
    assignSetting(m_layers, layers);
}

void GisLayerWMS::setStyles(const QString& styles)
{
    assignSetting(m_styles, styles);
}

void GisLayerWMS::setVersion(const QString& version)
{
    assignSetting(m_version, version);
}

void GisLayerWMS::setCrs(const QString& crs)
{
    assignSetting(m_crs, crs);
}

void GisLayerWMS::setFormat(const QString& format)
{
    assignSetting(m_format, format);
}

void GisLayerWMS::setTransparent(bool transparent)
{
    assignSetting(m_transparent, transparent);
}

void GisLayerWMS::rebuildUrlTemplate()
{
    setUrlTemplate(
        buildGetMapUrlTemplate(m_serviceUrl, m_version, m_layers, m_styles, m_format, m_crs, m_transparent));
}

QString GisLayerWMS::buildGetMapUrlTemplate(const QString& serviceUrl, const QString& version,
    const QString& layers, const QString& styles, const QString& format, const QString& crs, bool transparent)
{
    const QString usedVersion = versionOrDefault(version);
    const QString usedCrs = trimmedOr(crs, QStringLiteral("EPSG:3857"));
    const QString usedFormat = trimmedOr(format, QStringLiteral("image/png"));
    const bool version13 = isVersion13(usedVersion);
    QString bbox;
    switch (boxKind(usedCrs)) {
    case BoxKind::Mercator:
        bbox = QStringLiteral("{bbox-epsg-3857}");
        break;
    case BoxKind::Epsg4326:
        bbox = version13 ? QStringLiteral("{bbox-epsg-4326-latlon}") : QStringLiteral("{bbox-epsg-4326}");
        break;
    case BoxKind::LonLat:
        bbox = QStringLiteral("{bbox-epsg-4326-lonlat}");
        break;
    case BoxKind::NotServed:
        // A Web Mercator tile is no box of another system: sent under that
        // system's name, every image would show another place. No request
        // is better than a wrong picture.
        return QString();
    }
    return appendQueryParameters(serviceUrl,
        { QStringLiteral("SERVICE=WMS"), QStringLiteral("REQUEST=GetMap"),
            QStringLiteral("VERSION=%1").arg(encodedQueryValue(usedVersion)),
            QStringLiteral("LAYERS=%1").arg(encodedQueryValue(layers.trimmed())),
            QStringLiteral("STYLES=%1").arg(encodedQueryValue(styles.trimmed())),
            QStringLiteral("FORMAT=%1").arg(encodedQueryValue(usedFormat)),
            QStringLiteral("TRANSPARENT=%1")
                .arg(transparent ? QStringLiteral("TRUE") : QStringLiteral("FALSE")),
            QStringLiteral("%1=%2").arg(
                version13 ? QStringLiteral("CRS") : QStringLiteral("SRS"), encodedQueryValue(usedCrs)),
            QStringLiteral("BBOX=%1").arg(bbox), QStringLiteral("WIDTH={tileSize}"),
            QStringLiteral("HEIGHT={tileSize}") });
}

bool GisLayerWMS::servesCrs(const QString& crs)
{
    return boxKind(trimmedOr(crs, QStringLiteral("EPSG:3857"))) != BoxKind::NotServed;
}

QStringList GisLayerWMS::servedCrsCodes()
{
    QStringList codes;
    for (const ServedSystem& system : kServedSystems)
        codes.append(system.name);
    return codes;
}

QString GisLayerWMS::buildGetCapabilitiesUrl(const QString& serviceUrl, const QString& version)
{
    return appendQueryParameters(serviceUrl,
        { QStringLiteral("SERVICE=WMS"), QStringLiteral("REQUEST=GetCapabilities"),
            QStringLiteral("VERSION=%1").arg(encodedQueryValue(versionOrDefault(version))) });
}

QString GisLayerWMS::buildFeatureInfoUrl(const QString& getMapUrl, const Core::Shapes::GisExtent& extent,
    const QSize& size, const QPointF& pixel, const QString& infoFormat, int featureCount)
{
    QUrl url(getMapUrl, QUrl::TolerantMode);
    QUrlQuery query(url);
    const QList<std::pair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    const QString version = queryValue(items, { "VERSION" }, QStringLiteral("1.3.0"));
    const QString crs = queryValue(items, { "CRS", "SRS" }, QStringLiteral("EPSG:3857"));
    const QString layers = queryValue(items, { "LAYERS" }, QString());
    const QString styles = queryValue(items, { "STYLES" }, QString());
    const QString format = queryValue(items, { "FORMAT" }, QStringLiteral("image/png"));
    const bool version13 = isVersion13(version);

    const int width = std::max(1, size.width());
    const int height = std::max(1, size.height());
    const int i = pixelIndex(pixel.x(), width);
    int j = pixelIndex(pixel.y(), height);

    // The map items go; service items, the version, the reference system and
    // the service URL's own items keep their places.
    static const char* const replaced[] = { "REQUEST", "LAYERS", "STYLES", "FORMAT", "BBOX", "WIDTH",
        "HEIGHT", "I", "J", "X", "Y", "QUERY_LAYERS", "INFO_FORMAT", "FEATURE_COUNT" };
    for (const auto& item : items) {
        for (const char* key : replaced) {
            if (item.first.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) {
                query.removeAllQueryItems(item.first);
                break;
            }
        }
    }

    QString box;
    const BoxKind kind = boxKind(crs);
    if (kind == BoxKind::Epsg4326 || kind == BoxKind::LonLat) {
        const double lonMin = mercatorToLongitude(extent.xMin());
        const double lonMax = mercatorToLongitude(extent.xMax());
        const double latMin = mercatorToLatitude(extent.yMin());
        const double latMax = mercatorToLatitude(extent.yMax());
        box = version13 && kind == BoxKind::Epsg4326 ? boxText(latMin, lonMin, latMax, lonMax)
                                                     : boxText(lonMin, latMin, lonMax, latMax);
        j = geographicRow(extent, height, j, latMin, latMax);
    } else {
        box = boxText(extent.xMin(), extent.yMin(), extent.xMax(), extent.yMax());
    }

    query.addQueryItem(QStringLiteral("REQUEST"), QStringLiteral("GetFeatureInfo"));
    query.addQueryItem(QStringLiteral("LAYERS"), layers);
    query.addQueryItem(QStringLiteral("QUERY_LAYERS"), layers);
    query.addQueryItem(QStringLiteral("STYLES"), styles);
    query.addQueryItem(QStringLiteral("FORMAT"), format);
    query.addQueryItem(QStringLiteral("INFO_FORMAT"), trimmedOr(infoFormat, QStringLiteral("text/plain")));
    query.addQueryItem(QStringLiteral("FEATURE_COUNT"), QString::number(std::max(1, featureCount)));
    query.addQueryItem(QStringLiteral("BBOX"), box);
    query.addQueryItem(QStringLiteral("WIDTH"), QString::number(width));
    query.addQueryItem(QStringLiteral("HEIGHT"), QString::number(height));
    query.addQueryItem(version13 ? QStringLiteral("I") : QStringLiteral("X"), QString::number(i));
    query.addQueryItem(version13 ? QStringLiteral("J") : QStringLiteral("Y"), QString::number(j));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace Quillmere::Formats::Raster::Wms
