#pragma once

#include "core/QuillmereCoreExport.h"

#include <QString>
#include <QtGlobal>

namespace Quillmere::Core::Common {

// What tells a file from a replaced one, read with one stat() (links
// followed): its size, its modification time, its identity on the disk
// (device and inode) and the time of its last change of any kind (ctime).
//
// Size and modification time alone do not: `cp -p`, `rsync -t` and an
// archive unpacked with fixed times give another file both of the old one.
// A replacement by rename gives another inode; one written in place keeps
// the inode but moves the change time, which the kernel sets to now on
// every write and rename and no program can set back. Times are kept in
// nanoseconds as the file system gives them.
class QUILLMERE_CORE_EXPORT FileStamp
{
public:
    // Whether a stamp holds the change time. It moves also when only the
    // file's permissions, owner or link count change: a caller that must
    // take such a file as the same one (an edit session's commit, whose
    // dataset may be made read-only and writable again meanwhile) leaves it
    // out, and its stamps then have a change time of 0.
    enum class ChangeTime
    {
        Kept,
        LeftOut,
    };

    // The stamp of a file that is not there (or cannot be seen).
    FileStamp() = default;

    // The file at `path` as it is now; a missing path gives the stamp of
    // no file, which differs from that of every file there is.
    static FileStamp of(const QString& path, ChangeTime changeTime = ChangeTime::Kept);

    bool exists() const { return m_exists; }
    qint64 size() const { return m_size; }
    qint64 modifiedNs() const { return m_modifiedNs; }
    qint64 changedNs() const { return m_changedNs; }
    quint64 device() const { return m_device; }
    quint64 inode() const { return m_inode; }

    // For stamps read back from a file (an index cache) that wrote them.
    static FileStamp fromParts(
        bool exists, qint64 size, qint64 modifiedNs, qint64 changedNs, quint64 device, quint64 inode);

    bool operator==(const FileStamp&) const = default;

private:
    bool m_exists = false;
    qint64 m_size = -1;
    qint64 m_modifiedNs = 0;
    qint64 m_changedNs = 0;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace Quillmere::Core::Common
