#pragma once

#include "core/shapes/GisExtent.h"
#include "formats/QuillmereFormatsExport.h"
#include "formats/web/GisLayerXYZ.h"

#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>

namespace Quillmere::Formats::Raster::Wms {

// An OGC Web Map Service as a tile layer: the URL template is a GetMap
// request for one tile of the Web Mercator grid, whose box and size the tile
// URL builder fills in; everything after that is the XYZ machinery. The
// service's capabilities are never read.
//
// Because the tiles are Web Mercator squares, the layer serves only systems
// in which such a square is a box: Web Mercator (EPSG:3857 and its aliases
// EPSG:900913, EPSG:102100, EPSG:102113, EPSG:3785; the box in metres),
// EPSG:4326 (degrees, latitude first from version 1.3 on, longitude first
// before) and CRS:84 or OGC:CRS84 (degrees, longitude first in every
// version). Any other system gives an empty template, so nothing is
// requested rather than images of another place. An image of a box in
// degrees is linear in latitude; the tile provider moves its rows to Web
// Mercator rows before the tile is drawn (see GeographicTileRows.h).
//
// Settings are stored exactly as passed; trimming and the defaults (version
// "1.3.0", CRS "EPSG:3857", format "image/png") apply only while a URL is
// built. A blank service URL gives an empty template, and the tile provider
// then refuses every request. Nothing here throws.
class QUILLMERE_FORMATS_EXPORT GisLayerWMS : public Xyz::GisLayerXYZ
{
public:
    // An empty name becomes "WMS Layer"; zooms and tile size as for any XYZ
    // layer.
    GisLayerWMS(QString name, QString serviceUrl, QString layers, QString styles, QString version,
        QString crs, QString format, bool transparent, int minZoom, int maxZoom, int tileSize,
        QString attribution);
    ~GisLayerWMS() override;

    QString serviceUrl() const { return m_serviceUrl; }
    QString layers() const { return m_layers; }
    QString styles() const { return m_styles; }
    QString version() const { return m_version; }
    QString crs() const { return m_crs; }
    QString format() const { return m_format; }
    bool transparent() const { return m_transparent; }

    // The template currently in the tile provider.
    QString getMapUrlTemplate() const;
    QString getCapabilitiesUrl() const;
    // A GetFeatureInfo request for one pixel of a map of the given size
    // showing the extent (Web Mercator metres).
    QString featureInfoUrl(const Core::Shapes::GisExtent& extent, const QSize& size, const QPointF& pixel,
        const QString& infoFormat, int featureCount) const;

    // Each stores a value that differs from the stored one (exact, case-
    // sensitive) and rebuilds the template; the provider then drops the tiles
    // of the old one. An equal value changes nothing.
    void setServiceUrl(const QString& serviceUrl);
    void setLayers(const QString& layers);
    void setStyles(const QString& styles);
    void setVersion(const QString& version);
    void setCrs(const QString& crs);
    void setFormat(const QString& format);
    void setTransparent(bool transparent);

    // True when the trimmed crs (blank: the default EPSG:3857) is one of
    // servedCrsCodes(), compared ignoring letter case.
    static bool servesCrs(const QString& crs);
    // The codes of the systems the layer serves, Web Mercator first.
    static QStringList servedCrsCodes();

    // The GetMap template: SERVICE, REQUEST, VERSION, LAYERS, STYLES, FORMAT,
    // TRANSPARENT, CRS (SRS below version 1.3), BBOX placeholder, WIDTH and
    // HEIGHT placeholders, in this order. Empty for a blank service URL and
    // for a system the layer does not serve.
    static QString buildGetMapUrlTemplate(const QString& serviceUrl, const QString& version,
        const QString& layers, const QString& styles, const QString& format, const QString& crs,
        bool transparent);
    static QString buildGetCapabilitiesUrl(const QString& serviceUrl, const QString& version);
    // Rewrites a GetMap URL (normally the template) into a GetFeatureInfo
    // request: its map items are replaced, everything else keeps its place.
    // The box is in degrees for EPSG:4326 (in the axis order of the version)
    // and for CRS:84 and OGC:CRS84 (longitude first), else in metres.
    // The size is at least 1 × 1, the pixel clamped into it, the feature count
    // at least 1. In degrees the server's image is linear in latitude, so J
    // (Y) is the row of that image that shows the centre of the map's pixel
    // row, not the map's row itself.
    static QString buildFeatureInfoUrl(const QString& getMapUrl, const Core::Shapes::GisExtent& extent,
        const QSize& size, const QPointF& pixel, const QString& infoFormat, int featureCount);

private:
    // Stores the value when it differs and rebuilds the template.
    template <typename T>
    void assignSetting(T& setting, const T& value);
    void rebuildUrlTemplate();

    QString m_serviceUrl;
    QString m_layers;
    QString m_styles;
    QString m_version;
    QString m_crs;
    QString m_format;
    bool m_transparent = false;
};

} // namespace Quillmere::Formats::Raster::Wms
