#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::Loading {

// Tells the JSON formats apart by content: "TopoJSON", "JSON-FG", "GeoJSON"
// or "ESRIJSON", from the top-level object's members and the first
// feature's. Anything that is not a JSON object (a parse error, an array, an
// empty or unreadable file) counts as GeoJSON. A UTF-8 byte order mark is
// skipped, as GDAL's drivers skip it.
//
// Bounded: a file is read up to a prefix. A file within the prefix is parsed
// whole; a longer one is scanned, without building a document, as far as the
// prefix goes, and decided from the members seen in it (those beyond it count
// as absent). Answers for files are remembered per path, size and
// modification time. Any thread.
class QUILLMERE_VIEWER_EXPORT JsonFormatSniffer
{
public:
    // The format of the text: `complete` says whether it is the whole
    // document or only its beginning.
    static QString formatNameForBytes(const QByteArray& bytes, bool complete);
    // The format of the file, reading at most prefixBytes of it.
    static QString formatNameForFile(const QString& path, qint64 prefixBytes);
    // How many files were read (not answered from memory) so far.
    static qint64 fileReads();
};

} // namespace Quillmere::Viewer::Loading
