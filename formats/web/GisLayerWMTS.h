#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/web/GisLayerXYZ.h"

#include <QString>

namespace Quillmere::Formats::Raster::Wmts {

// An OGC Web Map Tile Service as a tile layer. The URL template is either a
// GetTile request in key-value form built from the settings, or the service's
// RESTful resource template with its WMTS placeholders rewritten into tile
// placeholders. The tile matrix set must be the Web Mercator quad tree whose
// tile matrix identifiers are the zoom levels: the zoom is sent as the tile
// matrix. The service's capabilities are never read.
//
// Settings are stored exactly as passed; trimming and the defaults (style
// "default", format "image/png", tile matrix set "WebMercatorQuad") apply
// only while a template is built. Nothing here throws.
class QUILLMERE_FORMATS_EXPORT GisLayerWMTS : public Xyz::GisLayerXYZ
{
public:
    // Key-value requests. An empty name becomes "WMTS Layer".
    GisLayerWMTS(QString name, QString serviceUrl, QString layer, QString style, QString format,
        QString tileMatrixSet, int minZoom, int maxZoom, int tileSize, QString attribution);
    // A RESTful template ("{TileMatrix}", "{TileRow}", "{TileCol}", "{Style}",
    // "{TileMatrixSet}" in any letter case); the settings start empty. An empty
    // template gives an empty tile template.
    GisLayerWMTS(
        QString name, QString urlTemplate, int minZoom, int maxZoom, int tileSize, QString attribution);
    ~GisLayerWMTS() override;

    QString serviceUrl() const { return m_serviceUrl; }
    QString layer() const { return m_layer; }
    QString style() const { return m_style; }
    QString format() const { return m_format; }
    QString tileMatrixSet() const { return m_tileMatrixSet; }
    bool usesCustomUrlTemplate() const { return !m_customUrlTemplate.isEmpty(); }
    // The template currently in the tile provider.
    QString getTileUrlTemplate() const;
    QString getCapabilitiesUrl() const;

    // Each stores a value that differs from the stored one (exact, case-
    // sensitive) and rebuilds the template, in either mode.
    void setServiceUrl(const QString& serviceUrl);
    void setLayer(const QString& layer);
    void setStyle(const QString& style);
    void setFormat(const QString& format);
    void setTileMatrixSet(const QString& tileMatrixSet);
    // Enters the RESTful mode with the rewritten template (not trimmed), or
    // returns to key-value requests for an empty text; always rebuilds.
    void setCustomUrlTemplate(const QString& urlTemplate);
    // Back to key-value requests; nothing when no custom template is set.
    void clearCustomUrlTemplate();

    // SERVICE, REQUEST, VERSION, LAYER, STYLE, FORMAT, TILEMATRIXSET and the
    // tile placeholders TILEMATRIX={z}, TILEROW={y}, TILECOL={x}.
    static QString buildKvpUrlTemplate(const QString& serviceUrl, const QString& layer, const QString& style,
        const QString& format, const QString& tileMatrixSet);
    // Replaces, ignoring letter case and in this order, "{TileMatrix}" by
    // "{z}", "{TileRow}" by "{y}", "{TileCol}" by "{x}", "{Style}" by
    // "{style}" and "{TileMatrixSet}" by "{tileMatrixSet}"; other text (the
    // placeholders of WMTS dimensions included) passes unchanged.
    static QString restTemplateToTileTemplate(QString urlTemplate);
    static QString buildGetCapabilitiesUrl(const QString& serviceUrl);

private:
    void assignSetting(QString& setting, const QString& value);
    void rebuildUrlTemplate();
    // The template handed to the tile provider for these fields.
    static QString tileTemplate(const QString& customUrlTemplate, const QString& serviceUrl,
        const QString& layer, const QString& style, const QString& format, const QString& tileMatrixSet);

    QString m_serviceUrl;
    QString m_layer;
    QString m_style;
    QString m_format;
    QString m_tileMatrixSet;
    // The rewritten RESTful template; empty in key-value mode.
    QString m_customUrlTemplate;
};

} // namespace Quillmere::Formats::Raster::Wmts
