/*
 * Ties the GDAL-backed vector layer of the base class to MapInfo tables, which are sets of files
 * sharing one base name. The path helpers derive a companion's name from the layer's path by text
 * alone. A save passes the base the driver name and the same suffix list that tabSidecars gives.
 */
#include "formats/vector/tab/GisLayerTAB.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QFileInfo>

namespace Quillmere::Formats::Vector::Tab {

namespace {

constexpr QLatin1String loadChannel("tab.load");

} // namespace

GisLayerTAB::GisLayerTAB(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("tab"), loadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::None);
}

GisLayerTAB::~GisLayerTAB() = default;

void GisLayerTAB::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerTAB::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

QList<QString> GisLayerTAB::tabSidecars() const
{
    // writebackSidecars returns this list too, so a change here also changes what every save is
    // given.
    return { QStringLiteral(".tab"), QStringLiteral(".dat"), QStringLiteral(".map"), QStringLiteral(".id"),
        QStringLiteral(".ind") };
}

QString GisLayerTAB::siblingPath(const QString& path, const QString& suffix) const
{
    const QFileInfo info(path);
    // Only the last suffix is replaced: roads.v2.tab with ".map" gives roads.v2.map. A relative
    // path comes back absolute, resolved against the current directory.
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + suffix;
}

QString GisLayerTAB::mapPath() const
{
    return siblingPath(path(), QStringLiteral(".map"));
}

QString GisLayerTAB::datPath() const
{
    return siblingPath(path(), QStringLiteral(".dat"));
}

QString GisLayerTAB::dbfPath() const
{
    return siblingPath(path(), QStringLiteral(".dbf"));
}

QString GisLayerTAB::idPath() const
{
    return siblingPath(path(), QStringLiteral(".id"));
}

void GisLayerTAB::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    const QList<QString> sidecars = writebackSidecars();
    saveGdalVectorAs(path, writebackDriverName(), sidecars, progress);
}

void GisLayerTAB::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QString GisLayerTAB::writebackDriverName() const
{
    // Must match the name GDAL registers, space included, for the driver to be found.
    return QStringLiteral("MapInfo File");
}

QList<QString> GisLayerTAB::writebackSidecars() const
{
    return tabSidecars();
}

} // namespace Quillmere::Formats::Vector::Tab
