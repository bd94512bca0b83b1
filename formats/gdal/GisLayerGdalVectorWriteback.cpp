// Writing a GDAL vector layer to a dataset: the copy, the temporary names and
// the swap that puts a written dataset in place of the old one.

#include "core/common/FileStamp.h"
#include "core/common/Logger.h"
#include "core/shapes/GisShape.h"
#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorDatasetWriter.h"
#include "formats/gdal/GdalVectorLayer.h"
#include "formats/gdal/GisLayerGdalVector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

using Core::Common::FileStamp;
using Core::Shapes::GisShape;

namespace {

const QLatin1String tempMarker(".__quillmere_edit_tmp");

[[noreturn]] void throwError(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

GDALDriver* vectorDriver(const QString& name)
{
    registerGdalVectorDrivers();
    return name.isEmpty() ? nullptr : GetGDALDriverManager()->GetDriverByName(name.toUtf8().constData());
}

bool createsVectorDatasets(GDALDriver& driver)
{
    return CPLTestBool(CSLFetchNameValueDef(driver.GetMetadata(), GDAL_DCAP_VECTOR, "NO"))
        && CPLTestBool(CSLFetchNameValueDef(driver.GetMetadata(), GDAL_DCAP_CREATE, "NO"));
}

GDALDriver& writableDriver(const QString& name)
{
    GDALDriver* driver = vectorDriver(name);
    if (driver == nullptr)
        throwError(QStringLiteral("GDAL driver is not available: %1").arg(name));
    if (!createsVectorDatasets(*driver))
        throwError(QStringLiteral("GDAL driver cannot write vector datasets: %1").arg(name));
    return *driver;
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool pathExists(const QString& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), error));
}

// Same file by device and inode when both exist (a symlink, "./" or a hard
// link reach the same file), else by the cleaned absolute path, with case.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    if (::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath())
        == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// A file or folder of one dataset: its name in the folder and its suffix, the
// part after the dataset's base name (".shp"), spelled as on disk.
struct DatasetEntry
{
    QString name;
    QString suffix;
};

// Folders read by datasetEntries in this process.
std::atomic<qint64> g_folderListings { 0 };

// The entries of the folder named by the base name, matched exactly, and one
// of the suffixes, matched without regard to case: GDAL writes lower-case
// companions even beside an upper-case main file.
QList<DatasetEntry> datasetEntries(const QString& folder, const QString& base, const QList<QString>& suffixes)
{
    g_folderListings.fetch_add(1, std::memory_order_relaxed);
    QList<DatasetEntry> entries;
    const QStringList names = QDir(folder).entryList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!name.startsWith(base))
            continue;
        const QString suffix = name.mid(base.size());
        for (const QString& wanted : suffixes) {
            if (suffix.compare(wanted, Qt::CaseInsensitive) == 0) {
                entries.append({ name, suffix });
                break;
            }
        }
    }
    return entries;
}

// The entries of the dataset's own files, each companion looked up by name in
// the case GDAL names it (lower, else upper), and the data file as it is
// named: every open of a layer takes this state, and reading the folder
// instead costs a folder of a thousand datasets a thousand names per layer.
// A companion of mixed case, which GDAL does not read either, is not seen.
QList<DatasetEntry> datasetEntriesByName(const QFileInfo& data, const QList<QString>& suffixes)
{
    const QString base = data.completeBaseName();
    const QString stem = data.absolutePath() + QLatin1Char('/') + base;
    const QString ownSuffix = data.fileName().mid(base.size());
    QList<DatasetEntry> entries;
    const auto add = [&](const QString& suffix) {
        for (const DatasetEntry& entry : std::as_const(entries)) {
            if (entry.suffix == suffix)
                return;
        }
        struct stat status
        {
        };
        if (::lstat(QFile::encodeName(stem + suffix).constData(), &status) == 0)
            entries.append({ base + suffix, suffix });
    };
    for (const QString& wanted : suffixes) {
        if (wanted.compare(ownSuffix, Qt::CaseInsensitive) == 0)
            add(ownSuffix);
        add(wanted.toLower());
        add(wanted.toUpper());
    }
    return entries;
}

// The base name of a dataset path as the swap matches it: the complete base
// name, or the whole file name of a temporary path without a suffix.
QString datasetBase(const QFileInfo& info)
{
    return info.fileName().endsWith(tempMarker) ? info.fileName() : info.completeBaseName();
}

bool hasSidecarSuffix(const QString& path, const QList<QString>& sidecars)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return false;
    for (const QString& sidecar : sidecars) {
        if (sidecar.compare(QLatin1Char('.') + suffix, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A journal beside a SQLite database holds changes that are not in the file
// yet; a new file put in its place would have it applied to the wrong pages.
void refuseHotJournal(const QString& target)
{
    for (const char* journal : { "-wal", "-journal" }) {
        const QFileInfo info(target + QLatin1String(journal));
        if (info.exists() && info.size() > 0)
            throwError(
                QStringLiteral("Cannot replace a dataset whose SQLite journal is in use: %1").arg(target));
    }
}

// Whether a file or folder may be written: the user's permission, and for a
// process of the superuser, whom the system lets write anything, at least one
// write permission bit. A file the user made read-only (mode 0444) is the
// user's own protection, which a rename over it would bypass: renaming needs
// only the folder's permission.
bool isWritable(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    if (::stat(name.constData(), &status) != 0)
        return true;
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(name.constData(), W_OK) == 0;
}

// Index files beside a dataset, which other programs (and GDAL) may build
// at any time without changing a feature.
bool isIndexSuffix(const QString& suffix)
{
    for (const char* index : { ".qix", ".sbn", ".sbx" }) {
        if (suffix.compare(QLatin1String(index), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Refuses, before anything is written, a dataset whose files or folder the
// user cannot write: it is not to be replaced.
void refuseReadOnly(const QString& target, const QList<QString>& sidecars)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QList<DatasetEntry> entries = datasetEntries(folder, info.completeBaseName(), sidecars);
    for (const DatasetEntry& entry : entries) {
        const QString file = folder + QLatin1Char('/') + entry.name;
        if (!isWritable(file))
            throwError(QStringLiteral("Cannot write the dataset: its file %1 is read-only").arg(file));
    }
    if (QFileInfo(folder).isDir() && !isWritable(folder))
        throwError(QStringLiteral("Cannot write the dataset: its folder %1 is read-only").arg(folder));
}

// Whether the user may write the dataset's files and folder, as
// refuseReadOnly decides, with each companion looked up by name in the case
// GDAL names it (lower, else upper) instead of reading the folder: a folder of
// a thousand datasets would be read whole for every layer asked. A companion
// of mixed case is not seen here; the commit lists the folder and refuses it.
bool datasetWritableByName(const QString& target, const QList<QString>& sidecars)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    const QString base = folder + QLatin1Char('/') + info.completeBaseName();
    if (!isWritable(target))
        return false;
    for (const QString& sidecar : sidecars) {
        const QString lower = sidecar.toLower();
        const QString upper = sidecar.toUpper();
        if (!isWritable(base + lower) || (upper != lower && !isWritable(base + upper)))
            return false;
    }
    return !QFileInfo(folder).isDir() || isWritable(folder);
}

void removePath(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(fsPath(path), error);
}

// Whether a KML file holds a style definition (<Style>, <StyleMap>, with or
// without a namespace prefix), read in blocks. Remembered per file state, as
// edit tools ask often.
bool kmlHoldsStyles(const QString& path)
{
    static QMutex mutex;
    static QHash<QString, QPair<FileStamp, bool>> known;
    const FileStamp stamp = FileStamp::of(path, FileStamp::ChangeTime::LeftOut);
    if (!stamp.exists())
        return false;
    {
        QMutexLocker locker(&mutex);
        const auto found = known.constFind(path);
        if (found != known.cend() && found->first == stamp)
            return found->second;
    }
    QFile file(path);
    bool holds = false;
    if (file.open(QIODevice::ReadOnly)) {
        // A block overlaps the one before by a tag's length, so that a tag
        // cut by a block's end is still found.
        constexpr qint64 block = 1 << 20;
        constexpr int overlap = 16;
        QByteArray tail;
        while (!holds && !file.atEnd()) {
            const QByteArray data = tail + file.read(block);
            for (const char* tag : { "<Style>", "<Style ", "<StyleMap", ":Style>", ":Style ", ":StyleMap" }) {
                if (data.contains(tag)) {
                    holds = true;
                    break;
                }
            }
            tail = data.right(overlap);
        }
    }
    QMutexLocker locker(&mutex);
    known.insert(path, { stamp, holds });
    return holds;
}

} // namespace

QString GisLayerGdalVector::rewriteLossReason() const
{
    // GDAL's plain KML driver, which reads and writes KML where LIBKML is
    // missing, reads no style of the file and writes none: a rewrite would
    // drop every shared style and leave each styleUrl pointing at nothing.
    if (formatName() == QLatin1String("kml") && writebackDriverName() == QLatin1String("KML")
        && kmlHoldsStyles(path()))
        return QStringLiteral("the file's KML styles would be lost: without GDAL's LIBKML driver a commit "
                              "cannot write them back");
    return {};
}

bool GisLayerGdalVector::canEdit() const
{
    if (!GisLayerVector::canEdit())
        return false;
    const QString driverName = writebackDriverName();
    if (driverName.isEmpty())
        return true;
    GDALDriver* driver = vectorDriver(driverName);
    if (driver == nullptr || !createsVectorDatasets(*driver))
        return false;
    const QList<QString> sidecars = writebackSidecars();
    if (sidecars.isEmpty())
        return false;
    if (!rewriteLossReason().isEmpty())
        return false;
    // A session on a dataset the user cannot write could never be committed.
    const QFileInfo info(path());
    if (path().isEmpty() || !info.exists())
        return true;
    return datasetWritableByName(info.absoluteFilePath(), sidecars) && tableWriteRefusal().isEmpty();
}

qint64 GisLayerGdalVector::datasetFolderListings()
{
    return g_folderListings.load(std::memory_order_relaxed);
}

QStringList GisLayerGdalVector::datasetFileState() const
{
    const QList<QString> sidecars = writebackSidecars();
    if (path().isEmpty() || sidecars.isEmpty())
        return {};
    const QFileInfo info(path());
    const QString folder = info.absolutePath();
    QStringList state;
    for (const DatasetEntry& entry : datasetEntriesByName(info, sidecars)) {
        if (isIndexSuffix(entry.suffix))
            continue;
        // The change time is left out: it moves also when only the file's
        // permissions change, and a dataset made read-only during a session
        // and writable again must still take the session's commit.
        const FileStamp stamp
            = FileStamp::of(folder + QLatin1Char('/') + entry.name, FileStamp::ChangeTime::LeftOut);
        if (!stamp.exists())
            continue;
        state.append(QStringLiteral("%1 size=%2 mtime=%3 device=%4 inode=%5")
                         .arg(entry.name)
                         .arg(stamp.size())
                         .arg(stamp.modifiedNs())
                         .arg(stamp.device())
                         .arg(stamp.inode()));
    }
    state.sort();
    return state;
}

bool GisLayerGdalVector::datasetChangedSinceRead() const
{
    return !m_readFileState.isEmpty() && datasetFileState() != m_readFileState;
}

bool GisLayerGdalVector::pendingEditsPlaceable() const
{
    try {
        editsToWrite();
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

GdalVectorDatasetEdits GisLayerGdalVector::editsToWrite() const
{
    GdalVectorDatasetEdits edits = providerDatasetEdits();
    if (edits.isEmpty() || m_readFileState.isEmpty() || datasetFileState() == m_readFileState) {
        // The rows are those of the file the layer read.
        edits.featureKeys.clear();
        return edits;
    }
    bool everyRowKnown = m_keepsFeatureIds;
    const auto known = [&edits](int row) { return edits.featureKeys.contains(row); };
    for (const int row : edits.deletedRows)
        everyRowKnown = everyRowKnown && known(row);
    for (auto it = edits.attributeEdits.cbegin(); everyRowKnown && it != edits.attributeEdits.cend(); ++it)
        everyRowKnown = known(it.key());
    for (auto it = edits.geometryEdits.cbegin(); everyRowKnown && it != edits.geometryEdits.cend(); ++it)
        everyRowKnown = known(it.key());
    if (!everyRowKnown)
        throwError(
            QStringLiteral("The dataset was changed by another program since it was read, so the edits "
                           "cannot be placed on their features for sure; nothing was written and the "
                           "edits are kept: %1")
                .arg(path()));
    return edits;
}

QString GisLayerGdalVector::writebackTempPath(const QString& path) const
{
    const QFileInfo info(path);
    QString temp = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + tempMarker;
    if (!info.suffix().isEmpty())
        temp += QLatin1Char('.') + info.suffix();
    return temp;
}

void GisLayerGdalVector::cleanupWritebackTemp(const QString& path, const QList<QString>& sidecars) const
{
    const QFileInfo info(path);
    for (const DatasetEntry& entry : datasetEntries(info.absolutePath(), datasetBase(info), sidecars))
        removePath(info.absolutePath() + QLatin1Char('/') + entry.name);
}

void GisLayerGdalVector::replaceDatasetSidecars(
    const QString& tempPath, const QString& targetPath, const QList<QString>& sidecars) const
{
    const QFileInfo tempInfo(tempPath);
    const QFileInfo targetInfo(targetPath);
    const QString tempFolder = tempInfo.absolutePath() + QLatin1Char('/');
    const QString folder = targetInfo.absolutePath() + QLatin1Char('/');
    const QString base = targetInfo.completeBaseName();
    const QString mainSuffix = QLatin1Char('.') + targetInfo.suffix();
    const auto fail = [](const QString& path) {
        throwError(QStringLiteral("Cannot replace vector sidecar: %1").arg(path));
    };

    const QList<DatasetEntry> written
        = datasetEntries(tempInfo.absolutePath(), datasetBase(tempInfo), sidecars);
    if (written.isEmpty())
        fail(targetInfo.absoluteFilePath());
    const bool multiFile = written.size() > 1;
    QList<QString> suffixes = sidecars;
    // Spatial indexes other tools leave beside a shapefile, which GDAL reads
    // when there is no .qix: stale ones would index the old features.
    if (multiFile)
        suffixes << QStringLiteral(".sbn") << QStringLiteral(".sbx");
    QList<DatasetEntry> existing = datasetEntries(targetInfo.absolutePath(), base, suffixes);
    // Another dataset's main file that differs only in case is no part of
    // this one.
    existing.removeIf([&](const DatasetEntry& entry) {
        return entry.suffix.compare(mainSuffix, Qt::CaseInsensitive) == 0
            && entry.name != targetInfo.fileName();
    });

    // Each written entry goes to the target's own name for the main file,
    // else to the existing companion of that suffix in whatever case it has,
    // else to the base name and the written suffix.
    QList<QPair<QString, QString>> installs;
    QSet<QString> replacedNames;
    for (const DatasetEntry& entry : written) {
        QString name = base + entry.suffix;
        if (entry.suffix.compare(mainSuffix, Qt::CaseInsensitive) == 0) {
            name = targetInfo.fileName();
        } else {
            for (const DatasetEntry& old : existing) {
                if (old.suffix.compare(entry.suffix, Qt::CaseInsensitive) == 0) {
                    name = old.name;
                    break;
                }
            }
        }
        replacedNames.insert(name);
        installs.append({ tempFolder + entry.name, folder + name });
    }
    // Old entries the new files do not replace go too when the dataset has
    // several files, so no stale index or encoding file pairs with it; a
    // single-file dataset leaves x.json beside x.geojson alone.
    QStringList removed;
    if (multiFile) {
        for (const DatasetEntry& old : existing) {
            if (!replacedNames.contains(old.name))
                removed.append(folder + old.name);
        }
    }
    QList<GdalDatasetStaging::Move> moves;
    for (const auto& install : installs)
        moves.append({ install.first, install.second });
    GdalDatasetStaging::swapIn(
        targetInfo.absoluteFilePath(), moves, removed, QStringLiteral("Cannot replace vector sidecar: %1"));
}

void GisLayerGdalVector::saveGdalVectorAs(const QString& path, const QString& driverName,
    const QList<QString>& sidecars, const ProgressCallback& progress) const
{
    // Refused before anything is touched: a driver that cannot write, a path
    // GDAL would lay out its own way.
    writableDriver(driverName);
    if (!hasSidecarSuffix(path, sidecars))
        throwError(QStringLiteral("Vector dataset path has no suffix of its format: %1").arg(path));
    // A symlinked target is replaced where it points.
    const QFileInfo targetInfo(path);
    const QString target = targetInfo.isSymLink() && targetInfo.exists() ? targetInfo.canonicalFilePath()
                                                                         : targetInfo.absoluteFilePath();
    // The longest names GDAL is given are those of the temporary dataset
    // beside the target: a path it cannot name whole would have the files
    // written elsewhere.
    if (!GdalDatasetStaging::gdalCanName(writebackTempPath(target)))
        throwError(
            QStringLiteral("Vector dataset path is too long for GDAL to name its files: %1").arg(target));
    GdalDatasetStaging::recover(target);

    const QList<GisShape*> shapes = items();
    const QString source = this->path();
    const bool sourceExists = !source.isEmpty() && pathExists(source);
    const GdalVectorDatasetEdits edits = sourceExists ? editsToWrite() : providerDatasetEdits();
    const bool pending = !shapes.isEmpty() || !edits.isEmpty();
    if (!pending && sourceExists && sameFile(source, target)) {
        if (progress)
            progress(100);
        return;
    }
    if (sourceExists && sameFile(source, target) && GdalVectorDatasetWriter::updatesInPlace(target)) {
        // A database file takes the edits into its own tables, in one
        // transaction; SQLite keeps its own journal (a hot one it rolls back
        // itself, a write-ahead log of another connection stays in use).
        refuseReadOnly(target, sidecars);
        takeFeatureKeysOfLayersOver(target);
        writeEditsInPlace(target, progress);
        afterWriteback(target);
        if (progress)
            progress(100);
        return;
    }
    refuseHotJournal(target);
    refuseReadOnly(target, sidecars);
    // Other maps over the file number their rows by the version they read,
    // which this write replaces.
    takeFeatureKeysOfLayersOver(target);
    const QString layerName = writebackLayerName(target);

    if (pending && !sourceExists) {
        // Nothing to copy from: a new dataset of the shapes alone, which the
        // writer swaps in over whatever of the dataset is at the target.
        writeVectorDataset(target, driverName, layerName, shapes, attributeDefinitions(), sidecars, progress,
            coordinateSystemToWrite());
        afterWriteback(target);
        return;
    }

    // No report before the copy, which reports nothing itself: the caller
    // reports where it starts (a commit its 5, which a 0 here would repeat),
    // and the append reports from 0 after the copy.
    // Every write, over the source or over another dataset, goes to the
    // temporary names first: the target is replaced only by a complete copy,
    // and a source reached by another spelling (a link, "./") is read whole
    // before it is replaced.
    // Written with a lower-case suffix: GDAL writes lower-case companions
    // beside an upper-case main file (PARCELS.TAB, PARCELS.dat), and then
    // cannot reopen that mix for the append; the swap gives each file the
    // case of the file it replaces.
    const QFileInfo written(target);
    const QString temp = writebackTempPath(written.absolutePath() + QLatin1Char('/')
        + written.completeBaseName() + QLatin1Char('.') + written.suffix().toLower());
    GdalDatasetStaging::recover(temp);
    cleanupWritebackTemp(temp, sidecars);
    try {
        copyVectorDataset(source, temp, driverName, layerName, edits);
        if (!shapes.isEmpty())
            appendVectorDataset(temp, sourceLayerIndex(), shapes, attributeDefinitions(), progress);
        afterWriteback(temp);
        replaceDatasetSidecars(temp, target, sidecars);
    } catch (...) {
        cleanupWritebackTemp(temp, sidecars);
        throw;
    }
    cleanupWritebackTemp(temp, sidecars);
    afterWriteback(target);
    if (progress)
        progress(100);
}

bool GisLayerGdalVector::commitEditWithProgress(const ProgressCallback& progress)
{
    m_commitProgressCallback = progress;
    const bool result = commitEdit();
    m_commitProgressCallback = nullptr;
    return result;
}

bool GisLayerGdalVector::commitEditCore()
{
    using Core::Common::Logger;
    using Core::Common::LogLevel;
    const QString channel = QStringLiteral("vector.writeback");
    const ProgressCallback progress = m_commitProgressCallback;
    const auto report = [&progress](int value) {
        if (progress)
            progress(std::clamp(value, 0, 100));
    };
    report(0);
    const QList<GisShape*> shapes = items();
    if (shapes.isEmpty() && !hasProviderEditChanges()) {
        report(100);
        return GisLayerVector::commitEditCore();
    }
    const QString driver = writebackDriverName();
    const QList<QString> sidecars = writebackSidecars();
    if (driver.isEmpty() || sidecars.isEmpty()) {
        Logger::writeEvent(channel, QStringLiteral("commit.error"), LogLevel::Error, -1,
            { { QStringLiteral("path"), path() },
                { QStringLiteral("error"),
                    QStringLiteral("writeback driver is not available for this layer") },
                { QStringLiteral("driver"), driver },
                { QStringLiteral("sidecarCount"), QString::number(sidecars.size()) } });
        return false;
    }
    try {
        const GdalVectorDatasetEdits edits = providerDatasetEdits();
        Logger::writeEvent(channel, QStringLiteral("commit.start"), LogLevel::Info, -1,
            { { QStringLiteral("path"), path() },
                { QStringLiteral("pendingShapes"), QString::number(shapes.size()) },
                { QStringLiteral("deletedRows"), QString::number(edits.deletedRows.size()) },
                { QStringLiteral("updatedRows"), QString::number(edits.attributeEdits.size()) },
                { QStringLiteral("updatedGeometries"), QString::number(edits.geometryEdits.size()) } });
        report(5);
        saveGdalVectorAs(path(), driver, sidecars, [&report](int value) { report(value * 85 / 100 + 5); });
        // The dataset holds the edits now: nothing pending may be applied to
        // it again, whatever the reopen does.
        clearProviderEditChanges();
        clearShapes();
        const bool ok = GisLayerVector::commitEditCore();
        report(92);
        openMetadataOnly([&report](int value) { report(value * 7 / 100 + 92); });
        report(ok ? 100 : 99);
        Logger::writeEvent(channel, QStringLiteral("commit.end"), ok ? LogLevel::Info : LogLevel::Warning, -1,
            { { QStringLiteral("path"), path() },
                { QStringLiteral("success"), ok ? QStringLiteral("true") : QStringLiteral("false") } });
        return ok;
    } catch (const std::exception& error) {
        Logger::writeEvent(channel, QStringLiteral("commit.error"), LogLevel::Error, -1,
            { { QStringLiteral("path"), path() },
                { QStringLiteral("error"), QString::fromUtf8(error.what()) } });
        return false;
    }
}

} // namespace Quillmere::Formats::Common::Gdal
