// The index cache file of GdalShapefileFeatureSource: the R-tree index file
// with the locator table between its header and its tree, written beside the
// data file after a build and read back on the next open of unchanged data.
//
// Layout (little-endian, no padding): the R-tree header (version 3, the data
// file's size and modification time in ms, the proxy count); the metadata
// block: metadata version, index type, locator count, shape type, extent,
// cache-geometry flag, the data file's name (int32 byte count and UTF-8
// bytes), then the locator records with their geometry; then the R-tree's
// node tree. The file lies beside the user's data where anything may change
// it, so every count in it is checked against the bytes that follow before
// anything is reserved for it, and any doubt makes it a miss (the source
// rebuilds and rewrites it).

#include "core/common/LargeTableMemory.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"
#include "viewer/feature_sources/FeatureSourceDiagnostics.h"
#include "viewer/feature_sources/FeatureSourcePaths.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace Quillmere::Viewer::FeatureSources {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePoint;
using Core::Spatial::RTree::RTreeIndexHeader;
using Core::Spatial::RTree::RTreeSpatialIndex;
using Formats::Vector::Gtfs::GisLayerGTFS;
using Formats::Vector::Spreadsheet::GisLayerSpreadsheet;

namespace {

// 3 named the data file by the size and time of its main file alone: a
// shapefile replaced by another of the same size and time (`cp -p`,
// `rsync -t`) was answered from the other's table. A cache of 3 is read as
// a miss, so it is rebuilt once.
constexpr qint32 kFileVersion = 4;
// 2 was the block without the data file's name: two datasets with one base
// name (roads.shp, roads.fgb) share the cache file name, and only the name
// inside tells whose table it holds. 3 held the extents of a dataset's
// tables each in its own system: the extents are now all in the layer's
// system, and a table of 3 left beside a user's data must not be taken for
// one (the source rebuilds it). 4 took a feature's extent from OGR's
// envelope, which a vertex at infinity stretches over the whole plane, and
// had no stamps of the files read: 5 holds the extents of the finite
// vertices and, after the name, the stamps; a table of 4 is rebuilt.
constexpr qint32 kMetadataVersion = 5;
// Bytes of the fixed fields of a locator record and of a geometry record.
constexpr qint64 kLocatorRecordBytes = 4 + 8 + 4 + 32 + 4 + 4;
constexpr qint64 kGeometryRecordBytes = 4 + 32 + 4 + 4 + 4 + 4;
// What one cached geometry may claim at most: bounds the memory a damaged
// file can make the loader reserve, with the bytes left.
constexpr quint32 kMaxGeometryPoints = 20000000;
constexpr quint32 kMaxGeometryParts = 1000000;
// A file name is far shorter; a longer count is damage.
constexpr qint32 kMaxNameBytes = 4096;

// Little-endian output through a buffer; every write reports whether all of
// its bytes reached the file.
class LittleEndianWriter
{
public:
    explicit LittleEndianWriter(QFile& file)
        : m_file(file)
    {
        m_buffer.reserve(kCapacity);
    }

    bool writeInteger(qint32 value) { return put(qToLittleEndian(value)); }
    bool writeInteger(qint64 value) { return put(qToLittleEndian(value)); }
    bool writeDouble(double value)
    {
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return put(qToLittleEndian(bits));
    }
    bool writeExtent(const GisExtent& extent)
    {
        return writeDouble(extent.xMin()) && writeDouble(extent.yMin()) && writeDouble(extent.xMax())
            && writeDouble(extent.yMax());
    }
    bool writeBytes(const QByteArray& bytes)
    {
        if (!flush())
            return false;
        return m_file.write(bytes) == bytes.size();
    }
    bool flush()
    {
        if (m_buffer.isEmpty())
            return true;
        const bool written = m_file.write(m_buffer) == m_buffer.size();
        m_buffer.clear();
        return written;
    }

private:
    static constexpr qsizetype kCapacity = qsizetype(1) << 18;

    template <typename T>
    bool put(T value)
    {
        if (m_buffer.size() + qsizetype(sizeof value) > kCapacity && !flush())
            return false;
        m_buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
        return true;
    }

    QFile& m_file;
    QByteArray m_buffer;
};

bool readFlag(RTreeSpatialIndex::MappedReader& reader, bool& flag)
{
    qint32 word = 0;
    if (!reader.readValue(word))
        return false;
    flag = word != 0;
    return true;
}

bool readGeometryRecord(RTreeSpatialIndex::MappedReader& reader, GisFeatureGeometry& geometry)
{
    qint32 shapeType = 0;
    qint32 partCount = 0;
    qint32 pointCount = 0;
    if (!reader.readValue(shapeType) || !reader.readExtent(geometry.extent)
        || !readFlag(reader, geometry.simplified) || !readFlag(reader, geometry.collapsedToPoint)
        || !reader.readValue(partCount) || !reader.readValue(pointCount))
        return false;
    geometry.shapeType = shapeType;
    // Negative counts are huge as unsigned numbers. A decoded geometry has
    // at least one point and one part, and its extent is its record's.
    if (quint32(pointCount) > kMaxGeometryPoints || quint32(partCount) > kMaxGeometryParts || pointCount < 1
        || partCount < 1 || geometry.extent.isEmpty())
        return false;
    if (qint64(partCount) * 4 + qint64(pointCount) * 16 > reader.remaining())
        return false;
    geometry.partStarts.reserve(partCount);
    qint32 previous = -1;
    for (qint32 i = 0; i < partCount; ++i) {
        qint32 start = 0;
        if (!reader.readValue(start))
            return false;
        // Parts begin at the first point, in order, and none is empty.
        if ((i == 0 && start != 0) || start <= previous || start >= pointCount)
            return false;
        geometry.partStarts.append(start);
        previous = start;
    }
    geometry.points.reserve(pointCount);
    for (qint32 i = 0; i < pointCount; ++i) {
        double x = 0;
        double y = 0;
        if (!reader.readDouble(x) || !reader.readDouble(y))
            return false;
        geometry.points.append(GisShapePoint(x, y));
    }
    return true;
}

// The files a table was built from: count, then per file its name (as
// filesRead gives it), whether it was there, size, modification and change
// times in nanoseconds, device and inode.
bool writeFileStamps(LittleEndianWriter& out, const GdalShapefileFeatureSource::FileStamps& files)
{
    if (files.size() > std::size_t(std::numeric_limits<qint32>::max()))
        return false;
    bool ok = out.writeInteger(qint32(files.size()));
    for (std::size_t i = 0; ok && i < files.size(); ++i) {
        const QByteArray name = files[i].first.toUtf8();
        const Core::Common::FileStamp& stamp = files[i].second;
        if (name.size() > kMaxNameBytes)
            return false;
        ok = out.writeInteger(qint32(name.size())) && out.writeBytes(name)
            && out.writeInteger(qint32(stamp.exists() ? 1 : 0)) && out.writeInteger(stamp.size())
            && out.writeInteger(stamp.modifiedNs()) && out.writeInteger(stamp.changedNs())
            && out.writeInteger(qint64(stamp.device())) && out.writeInteger(qint64(stamp.inode()));
    }
    return ok;
}

// Whether the stamps in the file are exactly `files`: the same files, in
// the same order, each unchanged.
bool readSameFileStamps(RTreeSpatialIndex::MappedReader& reader, const GdalShapefileFeatureSource::FileStamps& files)
{
    qint32 count = 0;
    if (!reader.readValue(count) || count < 0 || std::size_t(count) != files.size())
        return false;
    for (const auto& [name, stamp] : files) {
        const QByteArray expected = name.toUtf8();
        qint32 nameBytes = 0;
        if (!reader.readValue(nameBytes) || nameBytes != expected.size())
            return false;
        for (const char character : expected) {
            quint8 byte = 0;
            if (!reader.readValue(byte) || char(byte) != character)
                return false;
        }
        qint32 exists = 0;
        qint64 size = 0;
        qint64 modified = 0;
        qint64 changed = 0;
        qint64 device = 0;
        qint64 inode = 0;
        if (!reader.readValue(exists) || !reader.readValue(size) || !reader.readValue(modified)
            || !reader.readValue(changed) || !reader.readValue(device) || !reader.readValue(inode))
            return false;
        if (Core::Common::FileStamp::fromParts(exists != 0, size, modified, changed, quint64(device), quint64(inode))
            != stamp)
            return false;
    }
    return true;
}

qint64 fileBytes(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

// ---- Which index, which file ------------------------------------------------------------

bool GdalShapefileFeatureSource::isPersistentSpatialIndexSupported() const
{
    if (isCsvVectorPath(sourcePath) || GisLayerSpreadsheet::isSpreadsheetPath(sourcePath))
        return false;
    if (isGeoPackageVectorPath(sourcePath))
        return false;
    const QString suffix = QFileInfo(sourcePath).suffix();
    for (const char* database : { "sqlite", "sqlite3", "db" }) {
        if (suffix.compare(QLatin1String(database), Qt::CaseInsensitive) == 0)
            return false;
    }
    if (isGmlVectorPath(sourcePath) || GisLayerGTFS::isGtfsPath(sourcePath))
        return false;
    if (isOsmVectorPath(sourcePath) || sourcePath.isEmpty())
        return false;
    return spatialIndexType == Core::Spatial::SpatialIndexType::RTree
        || spatialIndexType == Core::Spatial::SpatialIndexType::RTreeHilbert;
}

QString GdalShapefileFeatureSource::spatialIndexCachePathForSource(
    const QString& path, int layerIndex, bool useFileName)
{
    const QFileInfo info(path);
    QString base = useFileName ? info.fileName() : info.completeBaseName();
    if (base.isEmpty())
        base = info.fileName();
    if (base.isEmpty())
        return QString();
    if (layerIndex >= 0)
        base = QStringLiteral("%1.layer%2").arg(base).arg(layerIndex);
    return info.dir().filePath(QStringLiteral("%1.nqidx").arg(base));
}

QString GdalShapefileFeatureSource::spatialIndexCachePath() const
{
    return spatialIndexCachePathForSource(sourcePath, sourceLayerIndex, false);
}

GdalShapefileFeatureSource::FileStamps GdalShapefileFeatureSource::filesRead(const QString& path)
{
    using Core::Common::FileStamp;
    FileStamps files;
    const QFileInfo data(path);
    if (path.isEmpty())
        return files;
    files.emplace_back(data.fileName(), FileStamp::of(path));
    if (data.isDir()) {
        // A folder dataset (a file geodatabase) changes inside while the
        // folder itself may keep its stamp: every file in it counts, in a
        // fixed order.
        QStringList members;
        const QDir folder(path);
        QDirIterator entries(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (entries.hasNext())
            members.append(folder.relativeFilePath(entries.next()));
        members.sort();
        for (const QString& member : members)
            files.emplace_back(member, FileStamp::of(folder.filePath(member)));
        return files;
    }
    const QString suffix = data.suffix();
    const auto beside = [&](const QString& lower) {
        // Named in the case the data file's suffix has, else in the other.
        const bool upper = !suffix.isEmpty() && suffix == suffix.toUpper();
        const QString base = data.completeBaseName() + QLatin1Char('.');
        const QString first = base + (upper ? lower.toUpper() : lower);
        const QString second = base + (upper ? lower : lower.toUpper());
        const QString chosen = !QFileInfo::exists(data.dir().filePath(first))
                && QFileInfo::exists(data.dir().filePath(second))
            ? second
            : first;
        files.emplace_back(chosen, FileStamp::of(data.dir().filePath(chosen)));
    };
    if (suffix.compare(QLatin1String("shp"), Qt::CaseInsensitive) == 0) {
        for (const char* companion : { "shx", "dbf", "prj", "cpg" })
            beside(QString::fromLatin1(companion));
        return files;
    }
    bool database = isGeoPackageVectorPath(path);
    for (const char* name : { "sqlite", "sqlite3", "db" })
        database = database || suffix.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    if (database) {
        // Another program's writes to a database in write-ahead mode reach
        // the log first. A log without content (as a reader's own connection
        // leaves one) holds no change: it counts as none.
        const QString log = path + QStringLiteral("-wal");
        const FileStamp stamp = FileStamp::of(log);
        files.emplace_back(data.fileName() + QStringLiteral("-wal"), stamp.size() > 0 ? stamp : FileStamp());
    }
    return files;
}

bool GdalShapefileFeatureSource::filesChangedSinceOpen() const
{
    return opened && filesRead(sourcePath) != openedFiles;
}

RTreeIndexHeader GdalShapefileFeatureSource::spatialIndexHeader(int shapeCount) const
{
    RTreeIndexHeader header;
    header.setVersion(kFileVersion);
    header.setShapeCount(shapeCount);
    const QFileInfo data(sourcePath);
    if (!data.exists())
        return header;
    if (!data.isDir()) {
        header.setFileSize(data.size());
        header.setLastWriteTicks(data.lastModified().toMSecsSinceEpoch());
        return header;
    }
    // A folder dataset (a file geodatabase, a tile folder) changes inside
    // while the folder itself keeps its size and often its time: it stands
    // for the total size of its files and the latest time of anything in it.
    qint64 size = 0;
    qint64 latest = data.lastModified().toMSecsSinceEpoch();
    QDirIterator entries(sourcePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isFile())
            size += entry.size();
        latest = std::max(latest, entry.lastModified().toMSecsSinceEpoch());
    }
    header.setFileSize(size);
    header.setLastWriteTicks(latest);
    return header;
}

// ---- Writing -----------------------------------------------------------------------------

bool GdalShapefileFeatureSource::writeSpatialIndexMetadata(QFile& file) const
{
    LittleEndianWriter out(file);
    const QByteArray name = QFileInfo(sourcePath).fileName().toUtf8();
    if (locators.size() > std::numeric_limits<qint32>::max() || name.size() > kMaxNameBytes)
        return false;
    bool ok = out.writeInteger(kMetadataVersion) && out.writeInteger(static_cast<qint32>(spatialIndexType))
        && out.writeInteger(static_cast<qint32>(locators.size())) && out.writeInteger(qint32(sourceShapeType))
        && out.writeExtent(sourceExtent) && out.writeInteger(qint32(cacheLocatorGeometry ? 1 : 0))
        && out.writeInteger(qint32(name.size())) && out.writeBytes(name) && writeFileStamps(out, openedFiles);
    for (qsizetype i = 0; ok && i < locators.size(); ++i) {
        const FeatureLocator& locator = locators[i];
        ok = out.writeInteger(qint32(locator.layerIndex)) && out.writeInteger(qint64(locator.fid))
            && out.writeInteger(qint32(locator.sequence)) && out.writeExtent(locator.extent)
            && out.writeInteger(qint32(locator.shapeType))
            && out.writeInteger(qint32(locator.hasGeometry ? 1 : 0));
        if (!ok || !locator.hasGeometry)
            continue;
        const GisFeatureGeometry& geometry = locator.geometry;
        if (geometry.partStarts.size() > std::numeric_limits<qint32>::max()
            || geometry.points.size() > std::numeric_limits<qint32>::max())
            return false;
        ok = out.writeInteger(qint32(geometry.shapeType)) && out.writeExtent(geometry.extent)
            && out.writeInteger(qint32(geometry.simplified ? 1 : 0))
            && out.writeInteger(qint32(geometry.collapsedToPoint ? 1 : 0))
            && out.writeInteger(qint32(geometry.partStarts.size()))
            && out.writeInteger(qint32(geometry.points.size()));
        for (qsizetype k = 0; ok && k < geometry.partStarts.size(); ++k)
            ok = out.writeInteger(qint32(geometry.partStarts[k]));
        for (qsizetype k = 0; ok && k < geometry.points.size(); ++k)
            ok = out.writeDouble(geometry.points[k].x()) && out.writeDouble(geometry.points[k].y());
    }
    return ok && out.flush();
}

void GdalShapefileFeatureSource::trySaveSpatialIndexToDisk() const
{
    const QString cachePath = spatialIndexCachePath();
    QElapsedTimer clock;
    clock.start();
    const auto row = [&](const char* status, const QString& error) {
        writeSpatialIndexLifecycleLog(QStringLiteral("save"), QString::fromLatin1(status), cachePath,
            static_cast<int>(spatialIndexType), clock.elapsed(), locators.size(), qint64(indexShapes.size()),
            fileBytes(cachePath), error);
    };
    if (!isPersistentSpatialIndexSupported() || !spatialIndex) {
        row("skipped", QString());
        return;
    }
    const auto* rtree = dynamic_cast<const RTreeSpatialIndex*>(spatialIndex.get());
    if (rtree == nullptr) {
        row("skipped", QStringLiteral("not_rtree"));
        return;
    }
    if (!rtree->isBuilt()) {
        row("skipped", QStringLiteral("not_built"));
        return;
    }
    const auto details = [&](const QString& tail) {
        return QStringLiteral("cachePath=%1;bytes=%2;locatorCount=%3;shapeCount=%4;")
                   .arg(cachePath, QString::number(fileBytes(cachePath)), QString::number(locators.size()),
                       QString::number(indexShapes.size()))
            + tail;
    };
    QString error;
    try {
        // The core writes a temporary file beside the cache and renames it
        // over the old one when complete: a process that has the old file
        // mapped keeps a whole file, and a crash leaves no torn one.
        rtree->save(cachePath, spatialIndexHeader(static_cast<int>(indexShapes.size())),
            [this](QFile& file) { return writeSpatialIndexMetadata(file); });
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
    } catch (...) {
        error = QStringLiteral("unknown");
    }
    if (error.isEmpty()) {
        row("saved", QString());
        if (!diagChannel.isEmpty()) {
            writeVectorSourceDiag(diagChannel, sourcePath, QStringLiteral("spatial_index.save"),
                QStringLiteral("status=saved;")
                    + details(QStringLiteral("cacheGeometry=%1").arg(diagFlag(cacheLocatorGeometry))),
                clock.elapsed());
        }
        return;
    }
    row("failed", error);
    if (!diagChannel.isEmpty()) {
        writeVectorSourceDiag(diagChannel, sourcePath, QStringLiteral("spatial_index.save"),
            QStringLiteral("status=failed;") + details(QStringLiteral("error=") + error), clock.elapsed());
    }
}

// ---- Reading ---------------------------------------------------------------------------------

bool GdalShapefileFeatureSource::readSpatialIndexMetadata(
    RTreeSpatialIndex::MappedReader& reader, QList<GisShape*>& shapes)
{
    qint32 metadataVersion = 0;
    qint32 indexType = 0;
    qint32 count = 0;
    qint32 shapeType = 0;
    GisExtent extent;
    bool cacheGeometryFlag = false;
    qint32 nameBytes = 0;
    if (!reader.readValue(metadataVersion) || !reader.readValue(indexType) || !reader.readValue(count)
        || !reader.readValue(shapeType) || !reader.readExtent(extent) || !readFlag(reader, cacheGeometryFlag)
        || !reader.readValue(nameBytes))
        return false;
    if (metadataVersion != kMetadataVersion || indexType != static_cast<qint32>(spatialIndexType)
        || count < 0)
        return false;
    // The table of another dataset with the same base name is not this one's.
    const QByteArray expectedName = QFileInfo(sourcePath).fileName().toUtf8();
    if (nameBytes != expectedName.size())
        return false;
    for (const char expected : expectedName) {
        quint8 byte = 0;
        if (!reader.readValue(byte) || char(byte) != expected)
            return false;
    }
    // Built from other files than the ones this open read (one replaced by
    // another of the same size and time): rebuilt, never used.
    if (!readSameFileStamps(reader, openedFiles))
        return false;
    // Every locator record takes at least its fixed fields: a count the rest
    // of the file cannot hold is damage, refused before any reservation.
    if (qint64(count) * kLocatorRecordBytes > reader.remaining() || (count > 0 && extent.isEmpty()))
        return false;

    locators.clear();
    indexShapes.clear();
    sourceShapeType = shapeType;
    sourceFeatureCount = 0;
    sourceExtent = extent;
    locators.reserve(count);
    Core::Common::adviseLargeTable(locators.constData(), std::size_t(count) * sizeof(FeatureLocator));
    qint64 withGeometry = 0;
    for (qint32 i = 0; i < count; ++i) {
        // Filled where it lies in the table: a locator is not small, and a
        // table of a million is read at every open of a large file.
        FeatureLocator& locator = locators.emplaceBack();
        qint32 layerIndex = 0;
        qint64 fid = 0;
        qint32 sequence = 0;
        qint32 recordShapeType = 0;
        bool hasGeometry = false;
        if (!reader.readValue(layerIndex) || !reader.readValue(fid) || !reader.readValue(sequence)
            || !reader.readExtent(locator.extent) || !reader.readValue(recordShapeType)
            || !readFlag(reader, hasGeometry))
            return false;
        // A record of another layer than the one read, or of no place in it.
        if (layerIndex < 0 || (sourceLayerIndex >= 0 && layerIndex != sourceLayerIndex) || sequence < 0)
            return false;
        if (hasGeometry) {
            if (qint64(count - i - 1) * kLocatorRecordBytes + kGeometryRecordBytes > reader.remaining())
                return false;
            if (!readGeometryRecord(reader, locator.geometry.edit()))
                return false;
            ++withGeometry;
        }
        locator.layerIndex = layerIndex;
        locator.fid = fid;
        locator.sequence = sequence;
        locator.shapeType = recordShapeType;
        locator.hasGeometry = hasGeometry;
    }
    if (cacheLocatorGeometry && (!cacheGeometryFlag || withGeometry != count))
        return false;
    cacheLocatorGeometry = cacheGeometryFlag && withGeometry > 0;
    sourceFeatureCount = count;
    if (!createSpatialIndexShapesFromLocators(shapes))
        return false;
    return shapes.size() == locators.size();
}

bool GdalShapefileFeatureSource::tryLoadSpatialIndexFromDisk()
{
    QString cachePath = spatialIndexCachePath();
    QElapsedTimer clock;
    clock.start();
    const auto row = [&](const char* status, const QString& error) {
        writeSpatialIndexLifecycleLog(QStringLiteral("load"), QString::fromLatin1(status), cachePath,
            static_cast<int>(spatialIndexType), clock.elapsed(), locators.size(), qint64(indexShapes.size()),
            fileBytes(cachePath), error);
    };
    if (!isPersistentSpatialIndexSupported()) {
        row("unsupported", QString());
        return false;
    }
    std::unique_ptr<Core::Spatial::ISpatialIndex> index = createSpatialIndex();
    auto* rtree = dynamic_cast<RTreeSpatialIndex*>(index.get());
    if (rtree == nullptr) {
        row("unsupported", QStringLiteral("not_rtree"));
        return false;
    }
    const QString secondName = spatialIndexCachePathForSource(sourcePath, sourceLayerIndex, true);
    if (secondName != cachePath && !QFileInfo::exists(cachePath) && QFileInfo::exists(secondName))
        cachePath = secondName;

    const bool wantedGeometry = cacheLocatorGeometry;
    QList<GisShape*> shapes;
    bool hit = false;
    try {
        hit = rtree->load(cachePath, spatialIndexHeader(-1), shapes,
            [this, &shapes](RTreeSpatialIndex::MappedReader& reader) {
                return readSpatialIndexMetadata(reader, shapes);
            });
        if (hit) {
            // The tree file leaves out ids it cannot resolve: the tree must
            // hold every record exactly once, each reachable from the root.
            // Walked as a search over everything walks it, so that a record
            // behind a bound that no search passes counts as missing. The
            // tree can only name the proxies it was given, and proxy k (of
            // the block, one per locator) stands for record k: its place in
            // the block is its id, with no read of the proxy.
            constexpr double inf = std::numeric_limits<double>::infinity();
            QList<GisShape*> found;
            found.reserve(locators.size());
            rtree->search(GisExtent(-inf, -inf, inf, inf), found);
            const std::size_t total = indexShapes.size();
            hit = found.size() == locators.size() && qsizetype(total) == locators.size();
            const auto base = reinterpret_cast<std::uintptr_t>(indexShapes.data());
            std::vector<bool> seen(hit ? total : 0, false);
            for (qsizetype i = 0; hit && i < found.size(); ++i) {
                const auto at = reinterpret_cast<std::uintptr_t>(found[i]);
                const std::size_t offset = at >= base ? std::size_t(at - base) : ~std::size_t(0);
                const std::size_t k = offset / sizeof(RecordIndexShape);
                hit = offset % sizeof(RecordIndexShape) == 0 && k < total && !seen[k];
                if (hit)
                    seen[k] = true;
            }
        }
    } catch (const std::exception&) {
        // Memory ran out on a file that claimed little: a miss like any other.
        hit = false;
    }

    row(hit ? "hit" : "miss", QString());
    if (!diagChannel.isEmpty()) {
        writeVectorSourceDiag(diagChannel, sourcePath, QStringLiteral("spatial_index.load"),
            QStringLiteral("status=%1;cachePath=%2;bytes=%3;locatorCount=%4;shapeCount=%5;cacheGeometry=%6")
                .arg(hit ? QStringLiteral("hit") : QStringLiteral("miss"), cachePath,
                    QString::number(fileBytes(cachePath)), QString::number(locators.size()),
                    QString::number(indexShapes.size()), diagFlag(cacheLocatorGeometry)),
            clock.elapsed());
    }
    if (hit) {
        spatialIndex = std::move(index);
        usesLocatorTable = true;
        return true;
    }
    // Whatever the attempt installed goes; the rebuild starts from the state
    // open() chose.
    index.reset();
    dropLocatorTable();
    cacheLocatorGeometry = wantedGeometry;
    return false;
}

} // namespace Quillmere::Viewer::FeatureSources
