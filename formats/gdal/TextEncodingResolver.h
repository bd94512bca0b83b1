#pragma once

#include "formats/QuillmereFormatsExport.h"

#include <QString>

namespace Quillmere::Formats::Common {

// The text encoding of a shapefile's attribute table, read from the code-page
// file beside it (same folder and base name, suffix ".cpg"), with the many
// spellings found in such files reduced to a few canonical names ("UTF-8",
// "ISO-8859-1", "System" for the platform's code page, "Windows-<n>").
// Stateless; any thread.
class QUILLMERE_FORMATS_EXPORT TextEncodingResolver
{
public:
    // The shapefile's absolute folder, a slash, its complete base name (the
    // file name without its last suffix) and ".cpg": /data/roads.2024.shp
    // gives /data/roads.2024.cpg. The file need not exist.
    static QString cpgPathForShapefile(const QString& shapefilePath);

    // The normalised encoding the code-page file names, with white space at
    // both ends, byte-order marks and quotes removed first; an empty string
    // when the file cannot be opened. Only the first kMaxCpgBytes bytes are
    // read: a code-page file holds one short name.
    static QString resolveForShapefile(const QString& shapefilePath);

    // "ACP", "ANSI", "SYSTEM" give "System"; "UTF8", "UTF-8", "65001" give
    // "UTF-8"; "LATIN1", "LATIN-1", "ISO-8859-1" give "ISO-8859-1" (compared in
    // upper case with underscores read as hyphens). "CP<n>" and a bare
    // positive 32-bit number n give "Windows-<n>"; "WINDOWS-<rest>" gives
    // "windows-<REST>". Anything else comes back trimmed, as written.
    static QString normalizeEncodingName(const QString& name);

    static constexpr qint64 kMaxCpgBytes = 4096;
};

} // namespace Quillmere::Formats::Common
