/*
 * Describes GPX to the shared GDAL vector layer: construction passes on the format name and load
 * channel and runs the common setup, and saving forwards to the base's writer with the driver name
 * and suffix given by the writeback overrides.
 */
#include "formats/vector/gpx/GisLayerGPX.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::Gpx {

namespace {

constexpr QLatin1String loadChannel("gpx.load");

} // namespace

GisLayerGPX::GisLayerGPX(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("gpx"), loadChannel)
{
    // Runs in the body because the setup works on the already constructed base part of this
    // object.
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerGPX::~GisLayerGPX() = default;

void GisLayerGPX::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerGPX::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerGPX::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerGPX::saveAs(const QString& path) const
{
    // Passes an empty callback, so this overload shares the one save path above.
    saveAs(path, {});
}

QString GisLayerGPX::writebackDriverName() const
{
    return QStringLiteral("GPX");
}

QList<QString> GisLayerGPX::writebackSidecars() const
{
    return { QStringLiteral(".gpx") };
}

} // namespace Quillmere::Formats::Vector::Gpx
