/*
 * Binds the GDAL vector base class to PMTiles archives; reading and writing happen in the base
 * class, and this code supplies the names, suffix and log channel they need.
 */
#include "formats/vector/pmtiles/GisLayerPMTiles.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::PMTiles {

namespace {

// A view of a literal, ready at compile time; the constructor and both log setters share it, so
// the settings reach the channel the layer logs to.
constexpr QLatin1String loadChannel("pmtiles.load");

} // namespace

GisLayerPMTiles::GisLayerPMTiles(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("pmtiles"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerPMTiles::~GisLayerPMTiles() = default;

void GisLayerPMTiles::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerPMTiles::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerPMTiles::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerPMTiles::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerPMTiles::writebackDriverName() const
{
    // GDAL finds a driver by its short name, so this text has to match the registered one.
    return QStringLiteral("PMTiles");
}

QList<QString> GisLayerPMTiles::writebackSidecars() const
{
    return { QStringLiteral(".pmtiles") };
}

} // namespace Quillmere::Formats::Vector::PMTiles
