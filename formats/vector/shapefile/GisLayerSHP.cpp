#include "formats/vector/shapefile/GisLayerSHP.h"

#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/gdal/GdalCoordinateSystems.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <cstring>
#include <dirent.h>
#include <strings.h>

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
    // Read straight from the folder: a shapefile without a .prj is looked
    // for on every open, and listing a folder of hundreds of layers through
    // QDir (an entry object for each, then a sort) cost more than the open.
    const QFileInfo info(path);
    const QByteArray base = QFile::encodeName(info.completeBaseName());
    DIR* folder = opendir(QFile::encodeName(info.absolutePath()).constData());
    if (folder == nullptr)
        return {};
    QString found;
    while (const dirent* entry = readdir(folder)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length != std::size_t(base.size()) + 4
            || std::memcmp(entry->d_name, base.constData(), base.size()) != 0
            || strcasecmp(entry->d_name + base.size(), ".prj") != 0)
            continue;
        // Anything but a folder, as a listing of files, hidden and system
        // entries gives it; of several spellings, the first by name, so the
        // same one is read every time.
        const QString candidate = info.absolutePath() + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        if (entry->d_type == DT_DIR
            || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && QFileInfo(candidate).isDir()))
            continue;
        if (found.isEmpty() || candidate < found)
            found = candidate;
    }
    closedir(folder);
    return found;
}

// Gives the shapefile at the path the .prj text unless it has a .prj in any
// letter case; a .prj that cannot be written is skipped.
void writePrj(const QString& path, const QByteArray& text)
{
    if (!existingPrjPath(path).isEmpty())
        return;
    QSaveFile file(companionPath(path, QLatin1String(".prj")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    file.write(text);
    file.commit();
}

// The system in the ESRI form of WKT that .prj files hold; empty without a
// system or when GDAL cannot give that form of it.
QByteArray esriPrjText(const Core::CoordinateSystems::CoordinateSystem* system)
{
    OGRSpatialReference reference;
    if (system == nullptr
        || !Core::CoordinateSystems::CoordinateSystemFactory::toSpatialReference(*system, reference))
        return {};
    char* wkt = nullptr;
    const char* const options[] = { "FORMAT=WKT1_ESRI", nullptr };
    QByteArray text;
    if (reference.exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr)
        text = wkt;
    CPLFree(wkt);
    return text;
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
    return Common::Gdal::GdalCoordinateSystems::fromDefinition(QString::fromUtf8(file.readAll()));
}

void GisLayerSHP::writePrjIfPossible(const QString& path)
{
    writePrj(path, wgs84Prj);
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
    const QByteArray own = esriPrjText(coordinateSystemToWrite());
    writePrj(path, own.isEmpty() ? QByteArray(wgs84Prj) : own);
}

} // namespace Quillmere::Formats::Vector::Shapefile
