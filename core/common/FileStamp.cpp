/*
 * Turns one stat() call into a comparable stamp: of() converts the status fields to nanoseconds
 * and fixed-width integers and hands them to fromParts(), which fills the members.
 */
#include "core/common/FileStamp.h"

#include <QFile>

#include <sys/stat.h>

namespace Quillmere::Core::Common {

FileStamp FileStamp::of(const QString& path, ChangeTime changeTime)
{
    struct stat status
    {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return FileStamp();
    // Seconds are widened to 64 bits before the multiplication; 5 s and 20 ns give 5,000,000,020.
    constexpr qint64 nanosPerSecond = 1000000000;
    return fromParts(true, qint64(status.st_size),
        qint64(status.st_mtim.tv_sec) * nanosPerSecond + qint64(status.st_mtim.tv_nsec),
        changeTime == ChangeTime::Kept
            ? qint64(status.st_ctim.tv_sec) * nanosPerSecond + qint64(status.st_ctim.tv_nsec)
            : 0,
        quint64(status.st_dev), quint64(status.st_ino));
}

FileStamp FileStamp::fromParts(
    bool exists, qint64 size, qint64 modifiedNs, qint64 changedNs, quint64 device, quint64 inode)
{
    FileStamp stamp;
    // The other arguments are ignored here, so all stamps of a missing file compare equal.
    if (!exists)
        return stamp;
    stamp.m_exists = true;
    stamp.m_size = size;
    stamp.m_modifiedNs = modifiedNs;
    stamp.m_changedNs = changedNs;
    stamp.m_device = device;
    stamp.m_inode = inode;
    return stamp;
}

} // namespace Quillmere::Core::Common
