#include "formats/gdal/GdalDatasetStaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillmere::Formats::Common::Gdal {

namespace {

std::function<void(const char*)>& stepHook()
{
    static std::function<void(const char*)> hook;
    return hook;
}

void step(const char* name)
{
    if (stepHook())
        stepHook()(name);
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

bool existsAsEntry(const QString& path)
{
    struct stat status = {};
    return ::lstat(nativePath(path).constData(), &status) == 0;
}

bool isRealFolder(const QString& path)
{
    struct stat status = {};
    return ::lstat(nativePath(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

void syncDescriptor(const QString& path, int flags)
{
    const int descriptor = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// A dataset that is a folder (a file geodatabase) is flushed file by file,
// and the folder's own entries with it.
void flushToDisk(const QString& path)
{
    if (isRealFolder(path)) {
        const QDir folder(path);
        for (const QString& entry :
            folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            flushToDisk(folder.filePath(entry));
        syncDescriptor(path, O_DIRECTORY);
        return;
    }
    syncDescriptor(path, 0);
}

void syncFolder(const QString& folder)
{
    syncDescriptor(folder, O_DIRECTORY);
}

bool removeEntry(const QString& path)
{
    if (isRealFolder(path))
        return QDir(path).removeRecursively();
    return ::unlink(nativePath(path).constData()) == 0 || errno == ENOENT;
}

bool renameEntry(const QString& from, const QString& to)
{
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0;
}

// Two names of one file: rename(2) between them does nothing at all.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first = {};
    struct stat second = {};
    return ::lstat(nativePath(a).constData(), &first) == 0 && ::lstat(nativePath(b).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The name of a work file of a path, by the rule of the temporary names:
// folder, complete base name, the marker, then the suffix.
QString markedPath(const QString& path, const QLatin1String& marker)
{
    const QFileInfo info(path);
    QString marked = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + marker;
    if (!info.suffix().isEmpty())
        marked += QLatin1Char('.') + info.suffix();
    return marked;
}

const QLatin1String kBackupMarker(".__quillmere_edit_bak");
const QLatin1String kJournalMarker(".__quillmere_edit_journal");
const QLatin1String kDoneMarker(".__quillmere_edit_done");

// The private folder's name; QTemporaryDir fills in the Xs.
const QLatin1String kStagingFolderTemplate("/.quillmere-write-XXXXXX");

// GDAL's path buffers (CPL_PATH_BUF_SIZE) hold 2,048 bytes with the
// terminating NUL.
constexpr qsizetype kGdalPathBytes = 2047;
// What GDAL adds to the main file's name for the names it derives from it:
// a companion's suffix in place of the main one (".shx", ".gfs"), or one
// after it (".aux.xml", "-journal"). A few bytes each; room for all.
constexpr qsizetype kGdalCompanionRoom = 16;

// One planned change of a swap: a move into place (from set) or a removal
// (from empty), with the backup name of the entry it replaces or removes
// (empty when there was none).
struct Entry
{
    QString from;
    QString to;
    QString backup;
    bool folder = false;
};

struct Journal
{
    QList<Entry> entries;
    QString stagingFolder;
};

QByteArray encodeField(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}

QString decodeField(const QByteArray& text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

QByteArray serialize(const Journal& journal)
{
    QByteArray text("quillmere-swap 1\n");
    if (!journal.stagingFolder.isEmpty())
        text += "S\t" + encodeField(journal.stagingFolder) + '\n';
    for (const Entry& entry : journal.entries) {
        text += "E\t" + encodeField(entry.from) + '\t' + encodeField(entry.to) + '\t'
            + encodeField(entry.backup) + '\t' + (entry.folder ? "d" : "f") + '\n';
    }
    text += "end\n";
    return text;
}

// Nothing for a journal that is incomplete or not one of ours.
std::optional<Journal> parse(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3 || lines.front() != "quillmere-swap 1" || !text.endsWith("end\n"))
        return std::nullopt;
    Journal journal;
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.front() == "S" && fields.size() == 2)
            journal.stagingFolder = decodeField(fields[1]);
        else if (fields.front() == "E" && fields.size() == 5)
            journal.entries.append(
                { decodeField(fields[1]), decodeField(fields[2]), decodeField(fields[3]), fields[4] == "d" });
    }
    return journal;
}

// Written under a work name, flushed, then renamed: a journal exists only
// whole.
bool writeJournal(const QString& path, const Journal& journal)
{
    const QString work = path + QLatin1String(".part");
    QFile file(work);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = serialize(journal);
    const bool written = file.write(text) == text.size() && file.flush();
    if (written)
        ::fsync(file.handle());
    file.close();
    if (!written || !renameEntry(work, path)) {
        removeEntry(work);
        return false;
    }
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

// Puts the old files back: every entry's backup returns to its name, and a
// new file that replaced nothing goes. Entries are undone last first. True
// when everything is in order again.
bool rollBack(const Journal& journal)
{
    bool ok = true;
    for (auto it = journal.entries.crbegin(); it != journal.entries.crend(); ++it) {
        const Entry& entry = *it;
        if (!entry.backup.isEmpty()) {
            if (!existsAsEntry(entry.backup))
                continue; // never moved aside, so never replaced either
            // A file backup is a hard link or the moved file: renaming it
            // back replaces whatever stands there in one step. A folder
            // cannot be renamed over a folder that holds files.
            if (entry.folder && existsAsEntry(entry.to) && !removeEntry(entry.to))
                ok = false;
            if (sameFile(entry.backup, entry.to)) {
                // Linked, and the old file was never replaced.
                if (::unlink(nativePath(entry.backup).constData()) != 0)
                    ok = false;
            } else if (!renameEntry(entry.backup, entry.to)) {
                ok = false;
            }
        } else if (!entry.from.isEmpty() && existsAsEntry(entry.to) && !existsAsEntry(entry.from)) {
            // Moved in where nothing was.
            if (!removeEntry(entry.to))
                ok = false;
        }
    }
    for (const Entry& entry : journal.entries) {
        if (!entry.from.isEmpty() && existsAsEntry(entry.from))
            removeEntry(entry.from);
    }
    if (!journal.stagingFolder.isEmpty())
        QDir(journal.stagingFolder).removeRecursively();
    return ok;
}

void removeBackups(const Journal& journal)
{
    for (const Entry& entry : journal.entries) {
        if (!entry.backup.isEmpty())
            removeEntry(entry.backup);
    }
}

[[noreturn]] void failWith(const QString& text, const QString& path)
{
    throw std::runtime_error(QString(text).arg(path).toStdString());
}

} // namespace

GdalDatasetStaging::GdalDatasetStaging(const QString& targetPath)
    : m_targetPath(QFileInfo(targetPath).absoluteFilePath())
{
    if (!gdalCanName(targetPath))
        return;
    m_folder.emplace(QFileInfo(targetPath).absolutePath() + kStagingFolderTemplate);
    if (m_folder->isValid())
        m_stagedPath = m_folder->path() + '/' + QFileInfo(targetPath).fileName();
}

GdalDatasetStaging::~GdalDatasetStaging() = default;

bool GdalDatasetStaging::gdalCanName(const QString& targetPath)
{
    const QFileInfo target(targetPath);
    // The staged main file: the Xs stand for as many characters.
    return gdalCanNameFilesOf(target.absolutePath() + kStagingFolderTemplate + '/' + target.fileName());
}

bool GdalDatasetStaging::gdalCanNameFilesOf(const QString& datasetPath)
{
    return datasetPath.toUtf8().size() + kGdalCompanionRoom <= kGdalPathBytes;
}

void GdalDatasetStaging::requireGdalCanName(const QString& targetPath)
{
    if (!gdalCanName(targetPath))
        failWith(
            QStringLiteral("Vector dataset path is too long for GDAL to name its files: %1"), targetPath);
}

void GdalDatasetStaging::commit(const QStringList& staleFiles)
{
    if (!isValid())
        failWith(QStringLiteral("Cannot replace vector dataset file: %1"), m_targetPath);
    const QDir staging(m_folder->path());
    const QString targetFolder = QFileInfo(m_targetPath).absolutePath();
    QList<Move> moves;
    QSet<QString> destinations;
    for (const QString& name :
        staging.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        moves.append({ staging.filePath(name), targetFolder + '/' + name });
        destinations.insert(targetFolder + '/' + name);
    }
    // A driver that wrote its files somewhere else left nothing here: a
    // swap would then only remove the dataset at the target.
    if (moves.isEmpty())
        failWith(QStringLiteral("Cannot replace vector dataset file: %1"), m_targetPath);
    // A stale file is gone already when a moved entry replaces it, or when
    // it lies inside a folder that a moved one replaces (a geodatabase lists
    // its inner files).
    QStringList removed;
    for (const QString& stale : staleFiles) {
        const QString file = QFileInfo(stale).absoluteFilePath();
        bool replaced = false;
        for (const QString& destination : destinations)
            replaced = replaced || file == destination || file.startsWith(destination + '/');
        if (!replaced && !removed.contains(file))
            removed.append(file);
    }
    swapIn(m_targetPath, moves, removed, QStringLiteral("Cannot replace vector dataset file: %1"),
        m_folder->path());
}

void GdalDatasetStaging::swapIn(const QString& targetPath, const QList<Move>& moves,
    const QStringList& removed, const QString& failureText, const QString& stagingFolder)
{
    const QString journalPath = markedPath(targetPath, kJournalMarker);
    const QString donePath = markedPath(targetPath, kDoneMarker);
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (existsAsEntry(journalPath) || existsAsEntry(donePath))
        recover(targetPath);
    step("start");

    // The new files reach the disk before any name points at them.
    QSet<QString> sourceFolders;
    for (const Move& move : moves) {
        flushToDisk(move.from);
        sourceFolders.insert(QFileInfo(move.from).absolutePath());
    }
    for (const QString& sourceFolder : sourceFolders)
        syncFolder(sourceFolder);

    Journal journal;
    journal.stagingFolder = stagingFolder;
    QSet<QString> backups;
    const auto plan = [&](const QString& from, const QString& to) {
        Entry entry { from, to, QString(), false };
        if (existsAsEntry(to)) {
            entry.folder = isRealFolder(to);
            entry.backup = markedPath(to, kBackupMarker);
            if (existsAsEntry(entry.backup) || backups.contains(entry.backup))
                failWith(failureText, entry.backup);
            backups.insert(entry.backup);
        } else if (from.isEmpty()) {
            return;
        }
        journal.entries.append(entry);
    };
    for (const Move& move : moves)
        plan(move.from, move.to);
    for (const QString& path : removed)
        plan(QString(), path);

    if (!writeJournal(journalPath, journal))
        failWith(failureText, journalPath);

    const auto undo = [&](const QString& path) {
        rollBack(journal);
        syncFolder(folder);
        removeEntry(journalPath);
        syncFolder(folder);
        failWith(failureText, path);
    };
    // Whatever stops a step (a failed rename, an error thrown by the step
    // hook) puts everything back.
    QString current = targetPath;
    try {
        step("journal");

        // The old files move aside first. A file stays in place as a hard link
        // until its replacement takes its name; without hard links (or for a
        // folder, or a file that is only removed) it is renamed.
        for (const Entry& entry : journal.entries) {
            if (entry.backup.isEmpty())
                continue;
            const bool linked = !entry.folder && !entry.from.isEmpty()
                && ::link(nativePath(entry.to).constData(), nativePath(entry.backup).constData()) == 0;
            current = entry.to;
            if (!linked && !renameEntry(entry.to, entry.backup))
                throw std::runtime_error("rename");
            step("backup");
        }
        syncFolder(folder);

        for (const Entry& entry : journal.entries) {
            if (entry.from.isEmpty())
                continue;
            // The new file keeps the permissions of the one it replaces.
            struct stat status = {};
            if (!entry.backup.isEmpty() && !entry.folder
                && ::lstat(nativePath(entry.backup).constData(), &status) == 0 && S_ISREG(status.st_mode)
                && !isRealFolder(entry.from))
                ::chmod(nativePath(entry.from).constData(), status.st_mode & 07777);
            current = entry.to;
            if (!renameEntry(entry.from, entry.to))
                throw std::runtime_error("rename");
            step("install");
        }
        syncFolder(folder);

        // The new set is complete: from here a crash finishes the swap instead
        // of undoing it.
        current = targetPath;
        if (!renameEntry(journalPath, donePath))
            throw std::runtime_error("rename");
    } catch (const std::exception&) {
        undo(current);
    }
    syncFolder(folder);
    step("complete");
    removeBackups(journal);
    syncFolder(folder);
    removeEntry(donePath);
    syncFolder(folder);
    step("cleaned");
}

void GdalDatasetStaging::recover(const QString& targetPath)
{
    const QString folder = QFileInfo(targetPath).absolutePath();
    const QString journalPath = markedPath(targetPath, kJournalMarker);
    const QString donePath = markedPath(targetPath, kDoneMarker);
    // A journal cut short by a crash was never put in place: no file was
    // touched yet.
    removeEntry(journalPath + QLatin1String(".part"));
    const auto read = [](const QString& path) -> std::optional<Journal> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return parse(file.readAll());
    };
    const auto failed = [](const QString& path) {
        throw std::runtime_error(
            QStringLiteral("Cannot recover interrupted vector write: %1").arg(path).toStdString());
    };
    if (existsAsEntry(donePath)) {
        const std::optional<Journal> journal = read(donePath);
        if (!journal)
            failed(donePath);
        removeBackups(*journal);
        if (!journal->stagingFolder.isEmpty())
            QDir(journal->stagingFolder).removeRecursively();
        syncFolder(folder);
        removeEntry(donePath);
        syncFolder(folder);
    }
    if (existsAsEntry(journalPath)) {
        const std::optional<Journal> journal = read(journalPath);
        if (!journal || !rollBack(*journal))
            failed(journalPath);
        syncFolder(folder);
        removeEntry(journalPath);
        syncFolder(folder);
    }
}

void GdalDatasetStaging::setStepHook(std::function<void(const char*)> hook)
{
    stepHook() = std::move(hook);
}

void GdalDatasetStaging::reportStep(const char* name)
{
    step(name);
}

} // namespace Quillmere::Formats::Common::Gdal
