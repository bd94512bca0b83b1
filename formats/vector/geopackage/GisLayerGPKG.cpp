/*
 * Fits GeoPackage to the GDAL-backed vector layer and can also list the layers inside a file
 * without a layer object. Loading and saving go through the base class, fed with the names given
 * here, while the static listing calls go straight to GdalVectorFormat.
 */
#include "formats/vector/geopackage/GisLayerGPKG.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

namespace Quillmere::Formats::Vector::GeoPackage {

namespace {

constexpr QLatin1String loadChannel("geopackage.load");

} // namespace

GisLayerGPKG::GisLayerGPKG(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("geopackage"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::None);
}

GisLayerGPKG::~GisLayerGPKG() = default;

void GisLayerGPKG::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerGPKG::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

QList<GpkgSourceLayerInfo> GisLayerGPKG::sourceLayers(const QString& path)
{
    // Being static, this can run before a layer has been constructed, and the constructor asks for
    // no registration either, so the built-in drivers are requested here.
    return GdalVectorFormat::sourceLayers(path, GdalVectorFormat::Registration::BuiltIn);
}

QList<QString> GisLayerGPKG::sourceLayerNames(const QString& path)
{
    // Builds on sourceLayers(), so the names come from the same listing and the same driver
    // registration.
    return GdalVectorFormat::sourceLayerNames(sourceLayers(path));
}

void GisLayerGPKG::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerGPKG::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerGPKG::writebackDriverName() const
{
    return QStringLiteral("GPKG");
}

QList<QString> GisLayerGPKG::writebackSidecars() const
{
    return { QStringLiteral(".gpkg") };
}

} // namespace Quillmere::Formats::Vector::GeoPackage
