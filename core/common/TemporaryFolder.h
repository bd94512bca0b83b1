#pragma once

#include "core/QuillmereCoreExport.h"

#include <QString>

namespace Quillmere::Core::Common {

// The folder the libraries put their temporary files in: the one TMPDIR
// names when that is an absolute path to an existing folder, else the
// system's (/tmp). Every temporary file of the libraries is placed through
// it.
//
// QDir::tempPath() alone will not do: it is TMPDIR made canonical, which is
// empty when TMPDIR names a folder that does not exist, and a path joined to
// an empty folder is relative, so files meant for the temporary folder would
// land in the host's working folder. A relative TMPDIR would put them there
// as well.
class QUILLMERE_CORE_EXPORT TemporaryFolder
{
public:
    TemporaryFolder() = delete;

    // Absolute and canonical; empty only when neither folder exists, which
    // callers report as a failure of their own.
    static QString path();
};

} // namespace Quillmere::Core::Common
