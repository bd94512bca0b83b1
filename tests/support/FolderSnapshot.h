#pragma once

// What a test needs to show that a call wrote nothing where it should not: the
// whole contents of a folder, a working folder of the test's own, and a
// folder whose path is longer than GDAL can name, or of an exact length.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <gtest/gtest.h>

namespace Quillmere::Tests {

// Every file and folder below the folder, by relative path, with each file's
// bytes: equal snapshots mean nothing was changed, added or removed.
inline QMap<QString, QByteArray> folderSnapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QFile file(path);
        entries.insert(QDir(folder).relativeFilePath(path),
            info.isDir() ? QByteArray("<folder>")
                         : (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>")));
    }
    return entries;
}

// Makes the folder the process's working folder for the life of the object.
class WorkingFolderScope
{
public:
    explicit WorkingFolderScope(const QString& folder)
        : m_previous(QDir::currentPath())
    {
        EXPECT_TRUE(QDir::setCurrent(folder)) << folder.toStdString();
    }
    ~WorkingFolderScope() { QDir::setCurrent(m_previous); }
    WorkingFolderScope(const WorkingFolderScope&) = delete;
    WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;

private:
    QString m_previous;
};

// A new folder below root whose path has at least `bytes` bytes: nested
// folders of 200 characters, each within the file system's limit on a name,
// the whole within its limit on a path (4,096 bytes).
inline QString makeLongFolder(const QString& root, int bytes)
{
    QString path = root;
    for (int i = 0; path.toUtf8().size() < bytes; ++i)
        path += QLatin1Char('/') + QString(200, QLatin1Char(char('a' + i % 26)));
    EXPECT_TRUE(QDir().mkpath(path)) << path.size() << " characters";
    return path;
}

// A new folder below root in which a file of the name has a path of exactly
// `bytes` bytes (at least about 300): nested folders as above, the last one
// making up the length.
inline QString makeFolderForPathOfLength(const QString& root, const QString& fileName, int bytes)
{
    QString path = makeLongFolder(root, bytes - 250);
    const int rest = bytes - int(path.toUtf8().size()) - int(fileName.toUtf8().size()) - 2;
    path += QLatin1Char('/') + QString(rest, QLatin1Char('z'));
    EXPECT_TRUE(QDir().mkpath(path)) << path.size() << " characters";
    EXPECT_EQ((path + QLatin1Char('/') + fileName).toUtf8().size(), bytes);
    return path;
}

} // namespace Quillmere::Tests
