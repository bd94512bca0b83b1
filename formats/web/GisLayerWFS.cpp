#include "formats/web/GisLayerWFS.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/web/CappedReplyReader.h"
#include "formats/web/OgcQueryString.h"
#include "formats/web/WfsGeoJsonParser.h"
#include "formats/web/XyzTileLog.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <cpl_error.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace Quillmere::Formats::Raster::Wfs {

using Core::CoordinateSystems::CoordinateSystemFactory;
using Core::Layers::Defs::GisAttributeDefinition;
using Core::Layers::Defs::GisAttributeType;
using Wms::appendQueryParameters;
using Wms::encodedQueryValue;
using Wms::trimmedOr;

namespace {

QString versionOrDefault(const QString& version)
{
    return trimmedOr(version, QStringLiteral("1.1.0"));
}

struct Download
{
    // The parser reads it in place and keeps no reference to it.
    Xyz::ReplyBodyBuffer body;
    // Empty on success.
    QString error;
};

// One GET in a local event loop of the calling thread, on a network manager
// of this call only. Error texts never carry secrets of the URL.
Download downloadFeatures(const QString& url, qint64 maxBytes)
{
    Download result;
    if (!QCoreApplication::instance()) {
        result.error = QStringLiteral("WFS requests need a QCoreApplication.");
        return result;
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quillmere/1.0"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("Accept"),
        QByteArrayLiteral("application/geo+json,application/json,text/json,*/*;q=0.8"));
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    Xyz::CappedReplyReader::Outcome read
        = Xyz::CappedReplyReader::read(*reply, maxBytes, GisLayerWFS::RequestTimeoutMs);
    if (read.timedOut)
        result.error = QStringLiteral("Request timed out: %1").arg(Xyz::redactUrlSecrets(url));
    else if (read.tooLarge)
        result.error = QStringLiteral("WFS response is larger than %1 bytes.").arg(maxBytes);
    else if (reply->error() != QNetworkReply::NoError)
        // Qt's text names the URL with its query.
        result.error = Xyz::redactUrlSecrets(reply->errorString());
    else if (read.truncated)
        result.error = QStringLiteral("WFS response was cut short: %1 of %2 bytes.")
                           .arg(read.body.size())
                           .arg(read.declaredLength);
    else
        result.body = std::move(read.body);
    return result;
}

// The EPSG code of a system named in one of the two forms whose axis order is
// the EPSG definition's: "urn:ogc:def:crs:EPSG:<version>:<code>" (the
// version may be empty or left out, the prefix the older "urn:x-ogc:") and
// "http://www.opengis.net/def/crs/EPSG/ <version>/<code>". 0 for any other name: "EPSG:4326" and "CRS:84" are
// longitude first by long custom and by definition.
int epsgCodeOfAxisOrderedName(const QString& name)
{
    static const QRegularExpression urn(
        QStringLiteral(R"(^urn:(?:x-)?ogc:def:crs:EPSG:(?:[^:]*:)?(\d{1,9})$)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression uri(
        QStringLiteral(R"(^https?://www\.opengis\.net/def/crs/EPSG/[^/]+/(\d{1,9})$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = name.trimmed();
    for (const QRegularExpression* form : { &urn, &uri }) {
        const QRegularExpressionMatch match = form->match(trimmed);
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return 0;
}

} // namespace

bool GisLayerWFS::namesLatitudeOrNorthingFirst(const QString& systemName)
{
    const int code = epsgCodeOfAxisOrderedName(systemName);
    if (code <= 0)
        return false;
    // The axis order is the EPSG database's, as PROJ holds it, not a list of
    // our own; an unknown code swaps nothing.
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    bool northFirst = false;
    if (OSRImportFromEPSGA(reference, code) == OGRERR_NONE)
        northFirst = OSREPSGTreatsAsLatLong(reference) || OSREPSGTreatsAsNorthingEasting(reference);
    OSRDestroySpatialReference(reference);
    return northFirst;
}

GisLayerWFS::GisLayerWFS(QString name, QString serviceUrl, QString typeName, QString version, QString srsName,
    QString outputFormat, int maxFeatures)
    : GisLayerVector(QString())
    , m_serviceUrl(std::move(serviceUrl))
    , m_typeName(std::move(typeName))
    , m_version(std::move(version))
    , m_srsName(std::move(srsName))
    , m_outputFormat(std::move(outputFormat))
    , m_maxFeatures(std::max(0, maxFeatures))
{
    setName(name.isEmpty() ? QStringLiteral("WFS Layer") : name);
    updatePath();
    applyCoordinateSystem();
}

GisLayerWFS::~GisLayerWFS() = default;

QString GisLayerWFS::featureUrl() const
{
    return buildFeatureUrl(m_serviceUrl, m_version, m_typeName, m_srsName, m_outputFormat, m_maxFeatures);
}

void GisLayerWFS::updatePath()
{
    setPath(featureUrl());
}

void GisLayerWFS::setServiceUrl(const QString& serviceUrl)
{
    m_serviceUrl = serviceUrl;
    updatePath();
}

void GisLayerWFS::setTypeName(const QString& typeName)
{
    m_typeName = typeName;
    updatePath();
}

void GisLayerWFS::setVersion(const QString& version)
{
    m_version = version;
    updatePath();
}

void GisLayerWFS::setSrsName(const QString& srsName)
{
    m_srsName = srsName;
    updatePath();
    applyCoordinateSystem();
}

void GisLayerWFS::setOutputFormat(const QString& outputFormat)
{
    m_outputFormat = outputFormat;
    updatePath();
}

void GisLayerWFS::setMaxFeatures(int maxFeatures)
{
    m_maxFeatures = std::max(0, maxFeatures);
    updatePath();
}

void GisLayerWFS::setMaxResponseBytes(qint64 bytes)
{
    m_maxResponseBytes = bytes < 1 ? DefaultMaxResponseBytes : bytes;
}

QString GisLayerWFS::buildFeatureUrl(const QString& serviceUrl, const QString& version,
    const QString& typeName, const QString& srsName, const QString& outputFormat, int maxFeatures)
{
    const QString usedVersion = versionOrDefault(version);
    const bool version2 = usedVersion.startsWith(QStringLiteral("2."));
    // The default goes in as written; a given format is encoded.
    const QString format = outputFormat.trimmed();
    QList<QString> items { QStringLiteral("SERVICE=WFS"), QStringLiteral("REQUEST=GetFeature"),
        QStringLiteral("VERSION=%1").arg(encodedQueryValue(usedVersion)),
        QStringLiteral("%1=%2").arg(version2 ? QStringLiteral("TYPENAMES") : QStringLiteral("TYPENAME"),
            encodedQueryValue(typeName.trimmed())),
        QStringLiteral("OUTPUTFORMAT=%1")
            .arg(format.isEmpty() ? QStringLiteral("application/json") : encodedQueryValue(format)) };
    if (!srsName.trimmed().isEmpty())
        items.append(QStringLiteral("SRSNAME=%1").arg(encodedQueryValue(srsName.trimmed())));
    if (maxFeatures > 0) {
        items.append(
            QStringLiteral("%1=%2").arg(version2 ? QStringLiteral("COUNT") : QStringLiteral("MAXFEATURES"),
                QString::number(maxFeatures)));
    }
    return appendQueryParameters(serviceUrl, items);
}

QString GisLayerWFS::buildGetCapabilitiesUrl(const QString& serviceUrl, const QString& version)
{
    return appendQueryParameters(serviceUrl,
        { QStringLiteral("SERVICE=WFS"), QStringLiteral("REQUEST=GetCapabilities"),
            QStringLiteral("VERSION=%1").arg(encodedQueryValue(versionOrDefault(version))) });
}

void GisLayerWFS::applyCoordinateSystem()
{
    const auto is = [this](const char* name) {
        return m_srsName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("EPSG:3857") || is("EPSG:900913"))
        setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    else if (is("EPSG:4326") || is("CRS:84")
        || m_srsName.contains(QStringLiteral("CRS84"), Qt::CaseInsensitive))
        setCoordinateSystem(CoordinateSystemFactory::fromEpsg(4326));
    else
        setCoordinateSystem(CoordinateSystemFactory::fromUserInput(m_srsName));
}

void GisLayerWFS::fail(const QString& text)
{
    m_lastError = text;
    throw std::runtime_error(text.toUtf8().toStdString());
}

void GisLayerWFS::open()
{
    const QString url = featureUrl();
    setPath(url);
    m_lastError.clear();
    try {
        // The current shapes stay in place and readable while the answer is
        // awaited: the loop below may run any of this thread's events.
        Download download = downloadFeatures(url, m_maxResponseBytes);
        if (download.body.isEmpty())
            fail(download.error.isEmpty() ? QStringLiteral("WFS returned an empty response.")
                                          : download.error);
        loadGeoJson(download.body.view());
    } catch (...) {
        // A failed open answers the same way everywhere: the exception, the
        // text in lastError(), and a closed layer without features, never the
        // features of an earlier answer. Like the success's swap, this step
        // processes no event.
        resetVectorLayerState();
        throw;
    }
}

void GisLayerWFS::close()
{
    setIsOpen(false);
}

void GisLayerWFS::loadGeoJson(const QByteArray& data)
{
    WfsGeoJsonParser::Result parsed = WfsGeoJsonParser::parse(data);
    if (!parsed.error.isEmpty())
        fail(QStringLiteral("Invalid WFS GeoJSON: %1").arg(parsed.error));
    if (parsed.features.empty())
        fail(QStringLiteral("WFS GeoJSON did not contain readable features."));
    // The answer's own system decides; without one, the system asked for.
    // The layer's shapes are always x = longitude or easting.
    if (namesLatitudeOrNorthingFirst(parsed.crsName.isEmpty() ? m_srsName : parsed.crsName))
        WfsGeoJsonParser::swapAxes(parsed.features);
    const QHash<QString, GisAttributeType> types = WfsGeoJsonParser::attributeTypes(parsed.features);
    QList<QString> names = types.keys();
    // QString's operator< compares the UTF-16 code units.
    std::sort(names.begin(), names.end());

    // From here to the end nothing fails and no event is processed: the
    // layer goes from its old content to the new one in one step.
    resetVectorLayerState();
    setPath(featureUrl());
    applyCoordinateSystem();
    for (const QString& name : std::as_const(names))
        addAttributeDefinition(GisAttributeDefinition { name, types.value(name), 0, 0 });
    for (WfsParsedFeature& feature : parsed.features) {
        feature.shape->attributes() = std::move(feature.attributes);
        // Empty shapes (a line without points) are dropped here.
        addShape(std::move(feature.shape));
    }
    buildSpatialIndex();
    setIsOpen(true);
    clearContentDirty();
}

} // namespace Quillmere::Formats::Raster::Wfs
