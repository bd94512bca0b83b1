/*
 * Binds GDAL's GeoRSS driver to the shared vector layer: the constructor hands the base class the
 * format name and load channel and then runs the common setup, while saving passes the driver name
 * and suffixes from the two writeback overrides to the base's writer.
 */
#include "formats/vector/georss/GisLayerGeoRSS.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::GeoRss {

namespace {

// Shared by the constructor and both log setters, so the settings reach the channel the layer was
// built with.
constexpr QLatin1String loadChannel("georss.load");

} // namespace

GisLayerGeoRSS::GisLayerGeoRSS(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("georss"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerGeoRSS::~GisLayerGeoRSS() = default;

void GisLayerGeoRSS::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerGeoRSS::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerGeoRSS::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerGeoRSS::saveAs(const QString& path) const
{
    // The braces make an empty std::function, which selects the two-argument overload.
    saveAs(path, {});
}

QString GisLayerGeoRSS::writebackDriverName() const
{
    return QStringLiteral("GeoRSS");
}

QList<QString> GisLayerGeoRSS::writebackSidecars() const
{
    return { QStringLiteral(".rss"), QStringLiteral(".atom"), QStringLiteral(".xml") };
}

} // namespace Quillmere::Formats::Vector::GeoRss
