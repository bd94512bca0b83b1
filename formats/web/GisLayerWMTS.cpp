/*
 * Builds the tile URL template of a WMTS layer and hands it to the XYZ base, which works from that
 * string alone. The template comes either from a key-value GetTile request assembled from the
 * stored settings or, when a custom template is set, from that text with its WMTS placeholders
 * rewritten. The setters store a value and then rebuild the whole template from the members, so
 * the base has to be updated through rebuildUrlTemplate() after any change. Settings are kept
 * untrimmed; defaults enter only while a URL is built.
 */
#include "formats/web/GisLayerWMTS.h"

#include "formats/web/OgcQueryString.h"

#include <utility>

namespace Quillmere::Formats::Raster::Wmts {

using Wms::appendQueryParameters;
using Wms::encodedQueryValue;
using Wms::trimmedOr;

namespace {

QString styleOrDefault(const QString& style)
{
    return trimmedOr(style, QStringLiteral("default"));
}

QString tileMatrixSetOrDefault(const QString& tileMatrixSet)
{
    return trimmedOr(tileMatrixSet, QStringLiteral("WebMercatorQuad"));
}

// Only a truly empty name is replaced; one made of spaces is kept, unlike the trimmed style and
// matrix set.
QString nameOrDefault(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("WMTS Layer") : name;
}

} // namespace

// The base is initialised before the members, so the template is built from the parameters before
// they are moved from.
GisLayerWMTS::GisLayerWMTS(QString name, QString serviceUrl, QString layer, QString style, QString format,
    QString tileMatrixSet, int minZoom, int maxZoom, int tileSize, QString attribution)
    : GisLayerXYZ(nameOrDefault(name), buildKvpUrlTemplate(serviceUrl, layer, style, format, tileMatrixSet),
        minZoom, maxZoom, tileSize, std::move(attribution))
    , m_serviceUrl(std::move(serviceUrl))
    , m_layer(std::move(layer))
    , m_style(std::move(style))
    , m_format(std::move(format))
    , m_tileMatrixSet(std::move(tileMatrixSet))
{
}

// The base takes a copy of urlTemplate and the member moves it afterwards; base-before-member
// order makes this valid. Style and matrix set start empty, so their placeholders get the defaults
// until a setter is called.
GisLayerWMTS::GisLayerWMTS(
    QString name, QString urlTemplate, int minZoom, int maxZoom, int tileSize, QString attribution)
    : GisLayerXYZ(nameOrDefault(name),
        tileTemplate(
            restTemplateToTileTemplate(urlTemplate), QString(), QString(), QString(), QString(), QString()),
        minZoom, maxZoom, tileSize, std::move(attribution))
    , m_customUrlTemplate(restTemplateToTileTemplate(std::move(urlTemplate)))
{
}

GisLayerWMTS::~GisLayerWMTS() = default;

QString GisLayerWMTS::getTileUrlTemplate() const
{
    return urlTemplate();
}

QString GisLayerWMTS::getCapabilitiesUrl() const
{
    return buildGetCapabilitiesUrl(m_serviceUrl);
}

// While a custom template is active, a new service URL, layer or format is stored but leaves the
// tile template's text the same; it shows once the custom template is cleared.
void GisLayerWMTS::assignSetting(QString& setting, const QString& value)
{
    if (setting == value)
        return;
    setting = value;
    rebuildUrlTemplate();
}

void GisLayerWMTS::setServiceUrl(const QString& serviceUrl)
{
    assignSetting(m_serviceUrl, serviceUrl);
}

void GisLayerWMTS::setLayer(const QString& layer)
{
    assignSetting(m_layer, layer);
}

void GisLayerWMTS::setStyle(const QString& style)
{
    assignSetting(m_style, style);
}

void GisLayerWMTS::setFormat(const QString& format)
{
    assignSetting(m_format, format);
}

void GisLayerWMTS::setTileMatrixSet(const QString& tileMatrixSet)
{
    assignSetting(m_tileMatrixSet, tileMatrixSet);
}

// An empty text returns the layer to the key-value request, since tileTemplate() takes empty to
// mean no custom template.
void GisLayerWMTS::setCustomUrlTemplate(const QString& urlTemplate)
{
    m_customUrlTemplate = restTemplateToTileTemplate(urlTemplate);
    rebuildUrlTemplate();
}

void GisLayerWMTS::clearCustomUrlTemplate()
{
    if (m_customUrlTemplate.isEmpty())
        return;
    m_customUrlTemplate.clear();
    rebuildUrlTemplate();
}

void GisLayerWMTS::rebuildUrlTemplate()
{
    setUrlTemplate(
        tileTemplate(m_customUrlTemplate, m_serviceUrl, m_layer, m_style, m_format, m_tileMatrixSet));
}

QString GisLayerWMTS::tileTemplate(const QString& customUrlTemplate, const QString& serviceUrl,
    const QString& layer, const QString& style, const QString& format, const QString& tileMatrixSet)
{
    if (customUrlTemplate.isEmpty())
        return buildKvpUrlTemplate(serviceUrl, layer, style, format, tileMatrixSet);
    // Blank values take the defaults of the key-value request, so that a
    // RESTful template never asks for an empty path segment.
    QString result = customUrlTemplate;
    // The lookup is case-sensitive and relies on restTemplateToTileTemplate() having normalised
    // the spelling. With blank settings, "{style}/{tileMatrixSet}/{z}/{y}/{x}" becomes
    // "default/WebMercatorQuad/{z}/{y}/{x}".
    result.replace(QStringLiteral("{style}"), encodedQueryValue(styleOrDefault(style)));
    result.replace(
        QStringLiteral("{tileMatrixSet}"), encodedQueryValue(tileMatrixSetOrDefault(tileMatrixSet)));
    return result;
}

QString GisLayerWMTS::buildKvpUrlTemplate(const QString& serviceUrl, const QString& layer,
    const QString& style, const QString& format, const QString& tileMatrixSet)
{
    // The tile placeholders are written outside encodedQueryValue() so their braces stay intact
    // for later filling: zoom 3, column 5, row 2 gives TILEMATRIX=3, TILEROW=2, TILECOL=5.
    return appendQueryParameters(serviceUrl,
        { QStringLiteral("SERVICE=WMTS"), QStringLiteral("REQUEST=GetTile"), QStringLiteral("VERSION=1.0.0"),
            QStringLiteral("LAYER=%1").arg(encodedQueryValue(layer.trimmed())),
            QStringLiteral("STYLE=%1").arg(encodedQueryValue(styleOrDefault(style))),
            QStringLiteral("FORMAT=%1")
                .arg(encodedQueryValue(trimmedOr(format, QStringLiteral("image/png")))),
            QStringLiteral("TILEMATRIXSET=%1").arg(encodedQueryValue(tileMatrixSetOrDefault(tileMatrixSet))),
            QStringLiteral("TILEMATRIX={z}"), QStringLiteral("TILEROW={y}"), QStringLiteral("TILECOL={x}") });
}

QString GisLayerWMTS::restTemplateToTileTemplate(QString urlTemplate)
{
    // "{TileMatrix}" first: its closing brace keeps it out of
    // "{TileMatrixSet}".
    static const std::pair<const char*, const char*> rewrites[]
        = { { "{TileMatrix}", "{z}" }, { "{TileRow}", "{y}" }, { "{TileCol}", "{x}" },
              { "{Style}", "{style}" }, { "{TileMatrixSet}", "{tileMatrixSet}" } };
    // Case is ignored, so "{tilematrix}" is also rewritten; a template already using {z}, {y} and
    // {x} passes through unchanged.
    for (const auto& [from, to] : rewrites)
        urlTemplate.replace(QLatin1String(from), QLatin1String(to), Qt::CaseInsensitive);
    return urlTemplate;
}

QString GisLayerWMTS::buildGetCapabilitiesUrl(const QString& serviceUrl)
{
    return appendQueryParameters(serviceUrl,
        { QStringLiteral("SERVICE=WMTS"), QStringLiteral("REQUEST=GetCapabilities"),
            QStringLiteral("VERSION=1.0.0") });
}

} // namespace Quillmere::Formats::Raster::Wmts
