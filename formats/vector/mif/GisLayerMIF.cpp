/*
 * Fits the shared GDAL vector layer to MapInfo's .mif and .mid pair. The suffix pair is kept in
 * mifSidecars, from which writebackSidecars and so saveAs take it, while midPath derives the
 * companion file from the layer's path by text alone.
 */
#include "formats/vector/mif/GisLayerMIF.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QFileInfo>

namespace Quillmere::Formats::Vector::Mif {

namespace {

constexpr QLatin1String loadChannel("mif.load");

} // namespace

GisLayerMIF::GisLayerMIF(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("mif"), loadChannel)
{
    // With nothing registered here, GDAL's drivers must have been registered by other code by the
    // time the file is opened.
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::None);
}

GisLayerMIF::~GisLayerMIF() = default;

void GisLayerMIF::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerMIF::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> GisLayerMIF::defaultCoordinateSystem()
{
    return GdalVectorFormat::wgs84();
}

QList<QString> GisLayerMIF::mifSidecars() const
{
    return { QStringLiteral(".mif"), QStringLiteral(".mid") };
}

QString GisLayerMIF::defaultMidPath(const QString& path)
{
    const QFileInfo info(path);
    // Only the last suffix is replaced, and the new one is lower case whatever the old one was:
    // /data/roads.v2.MIF gives /data/roads.v2.mid.
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1String(".mid");
}

QString GisLayerMIF::midPath() const
{
    return defaultMidPath(path());
}

void GisLayerMIF::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerMIF::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerMIF::writebackDriverName() const
{
    // GDAL serves both MapInfo's TAB and MIF files with this one driver, so the name alone does
    // not tell which is meant.
    return QStringLiteral("MapInfo File");
}

QList<QString> GisLayerMIF::writebackSidecars() const
{
    return mifSidecars();
}

} // namespace Quillmere::Formats::Vector::Mif
