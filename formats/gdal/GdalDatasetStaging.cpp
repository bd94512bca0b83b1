#include "formats/gdal/GdalDatasetStaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Quillmere::Formats::Common::Gdal {

namespace {

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

bool isRealFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// A dataset that is a folder (a file geodatabase) is flushed file by file.
void flushToDisk(const QString& path)
{
    if (isRealFolder(path)) {
        const QDir folder(path);
        for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            flushToDisk(folder.filePath(entry));
    }
    const int descriptor = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

bool removeEntry(const QString& path)
{
    if (isRealFolder(path))
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool renameEntry(const QString& from, const QString& to)
{
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0;
}

struct Move
{
    QString name;
    // The entry it replaced waits under the backup folder.
    bool backedUp = false;
    bool folder = false;
};

} // namespace

GdalDatasetStaging::GdalDatasetStaging(const QString& targetPath)
    : m_folder(QFileInfo(targetPath).absolutePath() + QStringLiteral("/.quillmere-write-XXXXXX"))
    , m_targetFolder(QFileInfo(targetPath).absolutePath())
{
    if (m_folder.isValid())
        m_stagedPath = m_folder.path() + '/' + QFileInfo(targetPath).fileName();
}

GdalDatasetStaging::~GdalDatasetStaging() = default;

void GdalDatasetStaging::commit(const QStringList& staleFiles)
{
    const QDir staging(m_folder.path());
    const QStringList entries
        = staging.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& entry : entries)
        flushToDisk(staging.filePath(entry));
    // Made after the listing, so it is never taken for a written file.
    const QString backups = staging.filePath(QStringLiteral(".quillmere-replaced"));
    QDir().mkpath(backups);

    std::vector<Move> moved;
    const auto rollBack = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            const QString destination = m_targetFolder + '/' + it->name;
            const QString backup = backups + '/' + it->name;
            if (!it->backedUp) {
                removeEntry(destination);
            } else if (it->folder) {
                renameEntry(destination, staging.filePath(it->name));
                renameEntry(backup, destination);
            } else {
                renameEntry(backup, destination);
            }
        }
    };

    for (const QString& name : entries) {
        const QString source = staging.filePath(name);
        const QString destination = m_targetFolder + '/' + name;
        const QString backup = backups + '/' + name;
        const QFileInfo old(destination);
        Move move { name, false, false };
        if (old.exists() || old.isSymLink()) {
            if (isRealFolder(destination)) {
                // A folder cannot be replaced by rename(2) while it holds
                // files: it moves aside first.
                move.folder = true;
                if (!renameEntry(destination, backup)) {
                    rollBack();
                    throw std::runtime_error(
                        QStringLiteral("Cannot replace vector dataset file: %1").arg(destination).toStdString());
                }
                move.backedUp = true;
            } else {
                struct stat status = {};
                if (::lstat(nativePath(destination).constData(), &status) == 0 && S_ISREG(status.st_mode)
                    && !isRealFolder(source))
                    ::chmod(nativePath(source).constData(), status.st_mode & 07777);
                // Without a hard link (a file system that has none) the
                // replaced file cannot be restored, but it is still replaced
                // in one step.
                move.backedUp
                    = ::link(nativePath(destination).constData(), nativePath(backup).constData()) == 0;
            }
        }
        if (!renameEntry(source, destination)) {
            if (move.folder)
                renameEntry(backup, destination);
            rollBack();
            throw std::runtime_error(
                QStringLiteral("Cannot replace vector dataset file: %1").arg(destination).toStdString());
        }
        moved.push_back(move);
    }

    // A stale file is gone already when a moved entry replaced it, or when it
    // lay inside a folder that a moved one replaced (a geodatabase lists its
    // inner files).
    for (const QString& stale : staleFiles) {
        const QString file = QFileInfo(stale).absoluteFilePath();
        const bool replaced = std::any_of(entries.cbegin(), entries.cend(), [&](const QString& name) {
            const QString moved = m_targetFolder + '/' + name;
            return file == moved || file.startsWith(moved + '/');
        });
        if (!replaced)
            removeEntry(file);
    }

    const int folder = ::open(nativePath(m_targetFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace Quillmere::Formats::Common::Gdal
