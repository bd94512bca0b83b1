#include "formats/vector/gtfs/GisLayerGTFS.h"

#include "core/common/Logger.h"
#include "formats/vector/GdalVectorFormat.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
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

// ASCII letters lowered in place (what QByteArray::toLower does, without its
// copy and per-byte calls), then a plain search for each name. Written without
// a branch, so that the compiler lowers 16 or 32 bytes at a time.
bool bytesNameFeedMembers(QByteArray bytes)
{
    for (char& c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(byte | (static_cast<unsigned char>(byte - 'A') < 26 ? 0x20 : 0));
    }
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    for (const char* name : kMemberNames) {
        if (text.find(name) == std::string_view::npos)
            return false;
    }
    return true;
}

quint64 littleEndian(const char* bytes, int size)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

bool readAt(QFile& file, qint64 offset, qint64 size, QByteArray& bytes)
{
    if (offset < 0 || size < 0 || !file.seek(offset))
        return false;
    bytes = file.read(size);
    return bytes.size() == size;
}

// Where the archive's central directory lies, found through its end record
// (and the Zip64 record for archives beyond 4 GiB), or nothing when the file
// does not end like a zip archive. The directory is taken to end where the end
// record (or the Zip64 record) begins, which also holds for an archive with
// bytes put before it (a self-extracting one), whose stored offsets do not.
struct ByteRange
{
    qint64 begin = 0;
    qint64 end = 0;
};

std::optional<ByteRange> centralDirectory(QFile& file, qint64 size)
{
    constexpr qint64 kEndRecordBytes = 22;
    constexpr qint64 kMaxCommentBytes = 0xFFFF;
    constexpr qint64 kZip64LocatorBytes = 20;
    constexpr qint64 kZip64RecordBytes = 56;
    if (size < kEndRecordBytes)
        return std::nullopt;
    // Most archives have no comment: the end record is the last 22 bytes.
    qint64 tailStart = size - kEndRecordBytes;
    QByteArray tail;
    if (!readAt(file, tailStart, kEndRecordBytes, tail))
        return std::nullopt;
    qint64 record = -1;
    if (tail.startsWith("PK\x05\x06") && littleEndian(tail.constData() + 20, 2) == 0) {
        record = tailStart;
    } else {
        tailStart = std::max<qint64>(0, size - kEndRecordBytes - kMaxCommentBytes);
        if (!readAt(file, tailStart, size - tailStart, tail))
            return std::nullopt;
        // The last signature whose comment runs exactly to the end of the file.
        for (qint64 i = tail.size() - kEndRecordBytes; i >= 0; --i) {
            const char* at = tail.constData() + i;
            if (at[0] == 'P' && at[1] == 'K' && at[2] == 5 && at[3] == 6
                && i + kEndRecordBytes + static_cast<qint64>(littleEndian(at + 20, 2)) == tail.size()) {
                record = tailStart + i;
                break;
            }
        }
        if (record < 0)
            return std::nullopt;
        tail = tail.mid(record - tailStart, kEndRecordBytes);
    }

    quint64 directorySize = littleEndian(tail.constData() + 12, 4);
    qint64 directoryEnd = record;
    if (directorySize == 0xFFFFFFFFu || littleEndian(tail.constData() + 16, 4) == 0xFFFFFFFFu
        || littleEndian(tail.constData() + 10, 2) == 0xFFFFu) {
        const qint64 zip64Record = record - kZip64LocatorBytes - kZip64RecordBytes;
        QByteArray bytes;
        if (zip64Record < 0 || !readAt(file, zip64Record, kZip64RecordBytes + 4, bytes)
            || !bytes.startsWith("PK\x06\x06") || !bytes.endsWith("PK\x06\x07"))
            return std::nullopt;
        directorySize = littleEndian(bytes.constData() + 40, 8);
        directoryEnd = zip64Record;
    }
    if (directorySize > static_cast<quint64>(directoryEnd))
        return std::nullopt;
    const qint64 directoryBegin = directoryEnd - static_cast<qint64>(directorySize);
    if (directorySize > 0) {
        QByteArray signature;
        if (!readAt(file, directoryBegin, 4, signature) || signature != QByteArrayLiteral("PK\x01\x02"))
            return std::nullopt;
    }
    return ByteRange { directoryBegin, directoryEnd };
}

bool archiveNamesFeedMembers(const QString& path)
{
    QFile file(path);
    // Unbuffered: the reads are few and exact, and a buffer would be filled
    // past each of them.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    const qint64 start = size > kArchiveTailBytes ? size - kArchiveTailBytes : 0;
    // The member names are those of the central directory, so a well-formed
    // archive is judged by the part of its directory inside the searched tail
    // alone: a few hundred bytes for a feed instead of megabytes, and member
    // data that merely mentions the names (a nested archive, a read-me) makes
    // no feed. A file that does not end like an archive is searched whole.
    if (const std::optional<ByteRange> directory = centralDirectory(file, size)) {
        const qint64 begin = std::max(directory->begin, start);
        QByteArray names;
        if (directory->end <= begin)
            return false;
        return readAt(file, begin, directory->end - begin, names) && bytesNameFeedMembers(std::move(names));
    }
    if (!file.seek(start))
        return false;
    return bytesNameFeedMembers(file.read(std::min(size, kArchiveTailBytes)));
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
