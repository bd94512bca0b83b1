#pragma once

#include <QDir>
#include <QString>
#include <QtGlobal>

namespace Quillmere::Bench {

// The template of a QTemporaryDir for a benchmark's generated data: a folder
// "<prefix>-XXXXXX" in QUILLMERE_BENCH_DIR when set (a disk with room for
// large files), else in the system's temporary folder.
inline QString benchFolderTemplate(const char* prefix)
{
    const QString base = qEnvironmentVariableIsSet("QUILLMERE_BENCH_DIR")
        ? qEnvironmentVariable("QUILLMERE_BENCH_DIR")
        : QDir::tempPath();
    return QDir(base).filePath(QString::fromLatin1(prefix) + QStringLiteral("-XXXXXX"));
}

} // namespace Quillmere::Bench
