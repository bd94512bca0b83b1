/*
 * Supplies what the shared GDAL vector layer needs for GML, namely a format name, a load channel,
 * a driver name and file suffixes, and leaves the reading and writing themselves to the base
 * class.
 */
#include "formats/vector/gml/GisLayerGML.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::Gml {

namespace {

constexpr QLatin1String loadChannel("gml.load");

} // namespace

GisLayerGML::GisLayerGML(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("gml"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::BuiltIn);
}

GisLayerGML::~GisLayerGML() = default;

void GisLayerGML::setLoadMetricsLogPath(const QString& path)
{
    // Static, so the path applies to the channel and not to one layer.
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerGML::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerGML::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    // Takes the driver name and suffixes from the writeback overrides, so changing either override
    // also changes what saveAs writes.
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerGML::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerGML::writebackDriverName() const
{
    return QStringLiteral("GML");
}

QList<QString> GisLayerGML::writebackSidecars() const
{
    return { QStringLiteral(".gml"), QStringLiteral(".xsd") };
}

} // namespace Quillmere::Formats::Vector::Gml
