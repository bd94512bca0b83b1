#pragma once

#include "core/layers/GisLayerVector.h"
#include "formats/QuillmereFormatsExport.h"

#include <QByteArray>
#include <QString>

namespace Quillmere::Formats::Raster::Wfs {

// The features of one feature type of an OGC Web Feature Service, loaded once
// per open() as GeoJSON into an in-memory vector layer. After that the layer
// is an ordinary vector layer (drawn, queried and edited through its base);
// nothing is fetched again until the next open(). No paging, no box filter,
// no capabilities parsing.
//
// Settings are stored exactly as passed; trimming and the defaults (version
// "1.1.0", output format "application/json") apply while the URL is built.
//
// Shapes hold x = longitude or easting. When the answer's named "crs" member,
// or without one the srsName, is a URN or URI whose system puts latitude or
// northing first (namesLatitudeOrNorthingFirst), the two coordinates of every
// position are exchanged as the answer is read; otherwise the first GeoJSON
// coordinate is x, as RFC 7946 has it.
class QUILLMERE_FORMATS_EXPORT GisLayerWFS : public Core::Layers::GisLayerVector
{
public:
    // The largest response open() reads unless set otherwise: the whole body
    // and its JSON document are held in memory at once.
    static constexpr qint64 DefaultMaxResponseBytes = qint64(256) * 1024 * 1024;
    // Milliseconds open() waits for the whole answer.
    static constexpr int RequestTimeoutMs = 30000;

    // An empty name becomes "WFS Layer"; a negative limit becomes 0 (none).
    // Sets the path to featureUrl() and the coordinate system from srsName.
    // Closed, with no shapes.
    GisLayerWFS(QString name, QString serviceUrl, QString typeName, QString version, QString srsName,
        QString outputFormat, int maxFeatures);
    ~GisLayerWFS() override;

    // Sends one GetFeature request for GeoJSON and waits for the answer on the
    // calling thread, at most RequestTimeoutMs, in a local event loop that
    // also serves the thread's other events (callers must tolerate re-entry).
    // The answer is parsed into new shapes while the layer keeps its current
    // ones; only a complete result replaces them, in one step that processes
    // no events. Throws std::runtime_error on failure, with the text also in
    // lastError(); the layer is then closed and empty (no shapes, attribute
    // definitions or extent), whatever an earlier open() had loaded.
    //
    // The replacement changes the shape list and the index like any edit of
    // the layer: no other thread may read the layer while open() runs.
    void open() override;
    // Clears the open flag; shapes, definitions and index stay.
    void close() override;

    QString serviceUrl() const { return m_serviceUrl; }
    QString typeName() const { return m_typeName; }
    QString version() const { return m_version; }
    QString srsName() const { return m_srsName; }
    QString outputFormat() const { return m_outputFormat; }
    int maxFeatures() const { return m_maxFeatures; }
    // The text of the last failure of open(); empty after a success.
    QString lastError() const { return m_lastError; }
    QString featureUrl() const;

    // Each stores the value and sets the path to the new featureUrl(); the
    // loaded shapes stay until the next open().
    void setServiceUrl(const QString& serviceUrl);
    void setTypeName(const QString& typeName);
    void setVersion(const QString& version);
    // Also applies the coordinate system.
    void setSrsName(const QString& srsName);
    void setOutputFormat(const QString& outputFormat);
    // Negative values become 0.
    void setMaxFeatures(int maxFeatures);

    // The largest response body open() accepts; a larger one (declared or
    // received) fails the open with a clear error before it is parsed.
    qint64 maxResponseBytes() const { return m_maxResponseBytes; }
    // Values below 1 restore DefaultMaxResponseBytes.
    void setMaxResponseBytes(qint64 bytes);

    // SERVICE, REQUEST, VERSION, TYPENAMES (version "2.…") or TYPENAME,
    // OUTPUTFORMAT, then SRSNAME when given and COUNT or MAXFEATURES when the
    // limit is positive. Empty for a blank service URL.
    static QString buildFeatureUrl(const QString& serviceUrl, const QString& version, const QString& typeName,
        const QString& srsName, const QString& outputFormat, int maxFeatures);
    static QString buildGetCapabilitiesUrl(const QString& serviceUrl, const QString& version);

    // True when the name is an EPSG system in URN form
    // ("urn:ogc:def:crs:EPSG::4326") or URI form
    // ("http://www.opengis.net/def/crs/EPSG/0/4326") whose first axis, as the
    // EPSG database defines it, is latitude or northing (EPSG:4326, 4258,
    // 3035, 31467 ...). Such names promise coordinates in that order. Short
    // codes ("EPSG:4326"), "CRS:84" and anything else give false.
    static bool namesLatitudeOrNorthingFirst(const QString& systemName);

private:
    // EPSG:3857 for "EPSG:3857"/"EPSG:900913", EPSG:4326 for "EPSG:4326",
    // "CRS:84" or any name containing "CRS84" (ignoring case), else whatever
    // GDAL reads from the text, possibly none.
    void applyCoordinateSystem();
    // Parses the body completely, then replaces the layer's content with it.
    // Throws std::runtime_error (text kept in lastError), before changing the
    // layer, when the body is no GeoJSON or has no readable feature.
    void loadGeoJson(const QByteArray& data);
    void updatePath();
    [[noreturn]] void fail(const QString& text);

    QString m_serviceUrl;
    QString m_typeName;
    QString m_version;
    QString m_srsName;
    QString m_outputFormat;
    int m_maxFeatures = 0;
    QString m_lastError;
    qint64 m_maxResponseBytes = DefaultMaxResponseBytes;
};

} // namespace Quillmere::Formats::Raster::Wfs
