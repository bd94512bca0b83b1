/*
 * Adapts the shared GDAL vector layer to MapML. The constructor gives the base class the path,
 * format name and metric channel, then setUp completes the new layer. Saving runs the other way:
 * saveAs collects the driver name and suffixes from the two writeback overrides and leaves the
 * writing to saveGdalVectorAs.
 */
#include "formats/vector/mapml/GisLayerMapML.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::MapML {

namespace {

constexpr QLatin1String loadChannel("mapml.load");

} // namespace

GisLayerMapML::GisLayerMapML(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("mapml"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerMapML::~GisLayerMapML() = default;

void GisLayerMapML::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerMapML::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

QList<MapMLSourceLayerInfo> GisLayerMapML::sourceLayers(const QString& path)
{
    // Uses the same registration as the constructor, so listing a file and opening it as a layer
    // work with the same set of drivers.
    return GdalVectorFormat::sourceLayers(path, GdalVectorFormat::Registration::WithPlugins);
}

QList<QString> GisLayerMapML::sourceLayerNames(const QString& path)
{
    return GdalVectorFormat::sourceLayerNames(sourceLayers(path));
}

void GisLayerMapML::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerMapML::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerMapML::writebackDriverName() const
{
    return QStringLiteral("MapML");
}

QList<QString> GisLayerMapML::writebackSidecars() const
{
    return { QStringLiteral(".mapml") };
}

} // namespace Quillmere::Formats::Vector::MapML
