/*
 * Picks the temporary folder afresh on each call, checking on disk that it exists.
 */
#include "core/common/TemporaryFolder.h"

#include <QDir>
#include <QFileInfo>

#include <paths.h>

namespace Quillmere::Core::Common {

QString TemporaryFolder::path()
{
    const QString named = qEnvironmentVariable("TMPDIR");
    // An unset TMPDIR passes too, since QDir::tempPath() then falls back to its own default.
    if (named.isEmpty() || QDir::isAbsolutePath(named)) {
        const QString folder = QDir::tempPath();
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    const QString system = QDir(QStringLiteral(_PATH_TMP)).canonicalPath();
    return !system.isEmpty() && QFileInfo(system).isDir() ? system : QString();
}

} // namespace Quillmere::Core::Common
