#include "formats/vector/shapefile/GisLayerSHP.h"

#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Quillmere::Formats::Vector::Shapefile {

namespace {

constexpr QLatin1String loadChannel("shapefile.load");

// Geographic WGS 84 in the ESRI form of WKT, as ESRI's own tools write it.
constexpr char wgs84Prj[]
    = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.0174532925199433]]";

QString companionPath(const QString& path, QLatin1String suffix)
{
    const QFileInfo info(path);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + suffix;
}

// The .prj of the shapefile: the lower-case name when it exists, else a
// name whose suffix differs only in case. Looking in every case keeps a
// PARCELS.PRJ from being overlooked, and so from being joined by a second,
// WGS 84 one that GDAL would then read instead.
QString existingPrjPath(const QString& path)
{
    const QString lower = companionPath(path, QLatin1String(".prj"));
    if (QFileInfo::exists(lower))
        return lower;
    const QFileInfo info(path);
    const QString wanted = info.completeBaseName() + QLatin1String(".prj");
    const QStringList names = QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (name.size() == wanted.size() && name.startsWith(info.completeBaseName())
            && name.endsWith(QLatin1String(".prj"), Qt::CaseInsensitive))
            return info.absolutePath() + QLatin1Char('/') + name;
    }
    return {};
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() > 0 ? info.size() : 0;
}

} // namespace

GisLayerSHP::GisLayerSHP(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("shapefile"), loadChannel)
{
    GdalVectorFormat::setUp(
        *this, GdalVectorFormat::Registration::None, tryReadCoordinateSystemFromPrj(path));
}

GisLayerSHP::~GisLayerSHP() = default;

void GisLayerSHP::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(loadChannel, path);
}

void GisLayerSHP::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(loadChannel, enabled);
}

void GisLayerSHP::saveAs(const QString& path, const std::function<void(int)>& progress) const
{
    saveGdalVectorAs(path, QStringLiteral("ESRI Shapefile"), shapefileSidecars(), progress);
}

void GisLayerSHP::saveAs(const QString& path) const
{
    saveAs(path, {});
}

QList<QString> GisLayerSHP::shapefileSidecars() const
{
    return { QStringLiteral(".shp"), QStringLiteral(".shx"), QStringLiteral(".dbf"), QStringLiteral(".prj"),
        QStringLiteral(".cpg"), QStringLiteral(".qix") };
}

QString GisLayerSHP::dbfPath() const
{
    return companionPath(path(), QLatin1String(".dbf"));
}

std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> GisLayerSHP::tryReadCoordinateSystemFromPrj(
    const QString& path)
{
    const QString prj = existingPrjPath(path);
    if (prj.isEmpty())
        return nullptr;
    QFile file(prj);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return nullptr;
    return Core::CoordinateSystems::CoordinateSystemFactory::fromUserInput(QString::fromUtf8(file.readAll()));
}

void GisLayerSHP::writePrjIfPossible(const QString& path)
{
    if (!existingPrjPath(path).isEmpty())
        return;
    QSaveFile file(companionPath(path, QLatin1String(".prj")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    file.write(wgs84Prj);
    file.commit();
}

qint64 GisLayerSHP::sourceByteSize() const
{
    return fileSize(path()) + fileSize(dbfPath());
}

QString GisLayerSHP::writebackDriverName() const
{
    return QStringLiteral("ESRI Shapefile");
}

QList<QString> GisLayerSHP::writebackSidecars() const
{
    return shapefileSidecars();
}

void GisLayerSHP::afterWriteback(const QString& path) const
{
    writePrjIfPossible(path);
}

} // namespace Quillmere::Formats::Vector::Shapefile
