#include "formats/vector/gtfs/GisLayerGTFS.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string_view>

namespace Quillmere::Formats::Vector::Gtfs {

namespace {

const char* const kMemberNames[] = { "stops.txt", "routes.txt", "trips.txt", "stop_times.txt" };

// How much of an archive's end is searched for the member names. It bounds
// the read on feeds of hundreds of megabytes; the central directory of an
// ordinary feed is far smaller.
constexpr qint64 kArchiveTailBytes = 4 * 1024 * 1024;

bool hasGtfsPrefix(const QString& path)
{
    return path.startsWith(QLatin1String("GTFS:"), Qt::CaseInsensitive);
}

bool archiveNamesFeedMembers(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    const qint64 start = size > kArchiveTailBytes ? size - kArchiveTailBytes : 0;
    if (!file.seek(start))
        return false;
    QByteArray tail = file.read(std::min(size, kArchiveTailBytes));
    // ASCII letters lowered in place (what QByteArray::toLower does, without
    // its copy and per-byte calls), then a plain search for each name: the
    // check runs before every open of a .zip, so its cost is that of the read.
    // Written without a branch, so that the compiler lowers 16 or 32 bytes
    // at a time.
    for (char& c : tail) {
        const auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(byte | (static_cast<unsigned char>(byte - 'A') < 26 ? 0x20 : 0));
    }
    const std::string_view text(tail.constData(), static_cast<std::size_t>(tail.size()));
    for (const char* name : kMemberNames) {
        if (text.find(name) == std::string_view::npos)
            return false;
    }
    return true;
}

const QString kLoadChannel = QStringLiteral("gtfs.load");

} // namespace

GisLayerGTFS::GisLayerGTFS(const QString& path)
    : GisLayerGdalVector(path, QStringLiteral("gtfs"), kLoadChannel)
{
    GdalVectorFormat::setUp(*this, GdalVectorFormat::Registration::WithPlugins);
}

GisLayerGTFS::~GisLayerGTFS() = default;

void GisLayerGTFS::saveAs(const QString&, const std::function<void(int)>& progress) const
{
    GdalVectorFormat::refuseSave(progress, "GTFS write is not supported by the GDAL driver.");
}

void GisLayerGTFS::saveAs(const QString& path) const
{
    saveAs(path, {});
}

void GisLayerGTFS::setLoadMetricsLogPath(const QString& path)
{
    Core::Common::Logger::setLogPath(kLoadChannel, path);
}

void GisLayerGTFS::setLoadMetricsLogEnabled(bool enabled)
{
    Core::Common::Logger::setEnabled(kLoadChannel, enabled);
}

QList<GtfsSourceLayerInfo> GisLayerGTFS::sourceLayers(const QString& path)
{
    GdalVectorFormat::SourceLayerQuery query;
    query.allowedDrivers = { QByteArrayLiteral("GTFS") };
    query.requireDrawableFeature = true;
    return GdalVectorFormat::sourceLayers(gdalDatasetPath(path), query);
}

QList<QString> GisLayerGTFS::sourceLayerNames(const QString& path)
{
    return GdalVectorFormat::sourceLayerNames(sourceLayers(path));
}

bool GisLayerGTFS::isGtfsPath(const QString& path)
{
    if (path.isEmpty() || hasGtfsPrefix(path))
        return false;
    const QFileInfo info(path);
    if (info.isDir()) {
        const QDir folder(info.absoluteFilePath());
        for (const char* name : kMemberNames) {
            if (!QFileInfo::exists(folder.absoluteFilePath(QString::fromLatin1(name))))
                return false;
        }
        return true;
    }
    // Regular files only: a pipe or device named x.zip could block the read.
    if (info.isFile() && info.suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0)
        return archiveNamesFeedMembers(path);
    return false;
}

QString GisLayerGTFS::gdalDatasetPath(const QString& path)
{
    if (hasGtfsPrefix(path))
        return path;
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("GTFS:%1").arg(QDir::cleanPath(info.absoluteFilePath()));
    return path;
}

bool GisLayerGTFS::canEdit() const
{
    return false;
}

} // namespace Quillmere::Formats::Vector::Gtfs
