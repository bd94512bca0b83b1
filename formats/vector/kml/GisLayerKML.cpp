/*
 * Connects KML and KMZ files to the shared GDAL vector layer. Unlike a format with one fixed
 * driver, the writer is picked when it is asked for: saveAs calls the writeback override, which
 * asks preferredWriterDriverName. Construction requests no driver registration, so that function
 * does its own.
 */
#include "formats/vector/kml/GisLayerKML.h"

#include "core/common/Logger.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/vector/GdalVectorFormat.h"

#include <gdal.h>

namespace Quillmere::Formats::Vector::Kml {

namespace {

constexpr QLatin1String loadChannel("kml.load");

} // namespace

GisLayerKML::GisLayerKML(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("kml"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::None);
}

GisLayerKML::~GisLayerKML() = default;

void GisLayerKML::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerKML::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerKML::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerKML::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerKML::preferredWriterDriverName()
{
    // Must precede the lookup: GDALGetDriverByName finds registered drivers only, and without this
    // step an available LIBKML could be missed and KML returned.
    Common::Gdal::registerBuiltInGdalDrivers();
    return GDALGetDriverByName("LIBKML") != nullptr ? QStringLiteral("LIBKML") : QStringLiteral("KML");
}

QString GisLayerKML::writebackDriverName() const
{
    return preferredWriterDriverName();
}

QList<QString> GisLayerKML::writebackSidecars() const
{
    return { QStringLiteral(".kml"), QStringLiteral(".kmz") };
}

} // namespace Quillmere::Formats::Vector::Kml
