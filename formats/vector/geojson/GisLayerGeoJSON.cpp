/*
 * Fits GeoJSON to the GDAL-backed vector layer, for reading and for writing. The constructor
 * supplies the format name and log channel, and saveAs combines the driver name and suffixes from
 * the writeback overrides into one saveGdalVectorAs call.
 */
#include "formats/vector/geojson/GisLayerGeoJSON.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::GeoJson {

namespace {

constexpr QLatin1String loadChannel("geojson.load");

} // namespace

GisLayerGeoJSON::GisLayerGeoJSON(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("geojson"), loadChannel)
{
    // GDAL opens a dataset only through a registered driver, so with None the registration has to
    // come from outside this call.
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::None);
}

GisLayerGeoJSON::~GisLayerGeoJSON() = default;

void GisLayerGeoJSON::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerGeoJSON::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerGeoJSON::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerGeoJSON::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerGeoJSON::writebackDriverName() const
{
    return QStringLiteral("GeoJSON");
}

QList<QString> GisLayerGeoJSON::writebackSidecars() const
{
    // GeoJSON files go by either suffix, so saveAs passes both on, whichever one the target path
    // has.
    return { QStringLiteral(".geojson"), QStringLiteral(".json") };
}

} // namespace Quillmere::Formats::Vector::GeoJson
