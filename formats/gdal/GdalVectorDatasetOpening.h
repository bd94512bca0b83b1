#pragma once

// How the formats library opens a vector data path with GDAL: every reader
// (the GDAL vector layer, its dataset writer, the viewer's feature sources)
// opens through these functions, so that all of them see the same layers,
// columns and geometries of one path. The path functions may write a
// workbook's virtual dataset and throw its exceptions; the others do not
// throw.

#include "formats/QuillmereFormatsExport.h"

#include <QString>
#include <cpl_error.h>
#include <gdal_priv.h>

class OGRLayer;

namespace Quillmere::Formats::Common::Gdal {

// Layer 0 of the dataset, or null for a null dataset or one without layers.
QUILLMERE_FORMATS_EXPORT OGRLayer* firstLayer(GDALDataset* dataset);

// The name under which GDAL opens a vector data path: a spreadsheet workbook
// becomes the path of its generated virtual dataset (written when the workbook
// changed), else a GTFS feed becomes "GTFS:" plus its folder; any other path is
// returned as it is. The exceptions of the workbook's virtual dataset pass
// through.
QUILLMERE_FORMATS_EXPORT QString gdalVectorDatasetPath(const QString& path);

// Opens a vector data path as every reader of the formats library does:
// registers the drivers, translates the path (gdalVectorDatasetPath) and opens
// the result read-only in vector mode; a translated path with the suffix csv
// (any case) gets the CSV options that type the columns and build points from
// a WKT column or an X/Y column pair, and an OpenStreetMap file noted by
// useGdalOsmNodeIndex (below) the option that picks the driver's other node
// index. A path too long for GDAL to name the dataset's companion files
// (GdalDatasetStaging::gdalCanNameFilesOf) is not opened, nor translated.
// GDAL's error state is reset first, so after a null result
// CPLGetLastErrorMsg() tells why this open failed. The translation's
// exceptions pass through.
QUILLMERE_FORMATS_EXPORT GDALDatasetUniquePtr openGdalVectorDataset(const QString& path);

// The same open for a name that gdalVectorDatasetPath has translated already:
// nothing is translated or written, so a reader that resolved the name once
// may open it again on any thread without throwing.
QUILLMERE_FORMATS_EXPORT GDALDatasetUniquePtr openTranslatedGdalVectorDataset(const QString& datasetPath);

// The datasets opened by the two functions above in the process so far (each
// GDALOpenEx they called), for tests that count the work of a load.
QUILLMERE_FORMATS_EXPORT qint64 gdalVectorDatasetOpens();

// GDAL's OpenStreetMap driver keeps the nodes of a file in an index of its
// own by default, which takes node ids only in increasing order. Many
// extracts are not sorted that way; on such a file the driver reports errors
// that end in "Use OSM_USE_CUSTOM_INDEXING=NO" while the features are read,
// and the read ends with part of them. Its other index (a temporary SQLite
// table, somewhat slower) takes any order. A reader of a whole OpenStreetMap
// file therefore watches its read (GdalOsmNodeIndexWatch); when the driver's
// own index gave up, it notes the dataset (useGdalOsmNodeIndex), opens it
// again and reads it again. From then on every open of that dataset in the
// process, by any reader on any thread, asks for the other index through the
// driver's open option USE_CUSTOM_INDEXING=NO, beside the options the open
// passes anyway; sorted files keep the fast index. Both functions are
// thread-safe; the name is the one GDAL opens (gdalVectorDatasetPath).
QUILLMERE_FORMATS_EXPORT void useGdalOsmNodeIndex(const QString& datasetName);
QUILLMERE_FORMATS_EXPORT bool opensWithGdalOsmNodeIndex(const QString& datasetName);

// Watches the GDAL calls the calling thread makes while the object lives
// (reads, not opens) for the OpenStreetMap driver's report that its own node
// index gave up. It silences every GDAL error and warning of the thread
// meanwhile, like CPLQuietErrorHandler, so it takes the place of that handler
// in readers that are quiet anyway. Not copyable; one thread only.
class QUILLMERE_FORMATS_EXPORT GdalOsmNodeIndexWatch
{
public:
    GdalOsmNodeIndexWatch();
    ~GdalOsmNodeIndexWatch();
    GdalOsmNodeIndexWatch(const GdalOsmNodeIndexWatch&) = delete;
    GdalOsmNodeIndexWatch& operator=(const GdalOsmNodeIndexWatch&) = delete;

    // The driver's own node index gave up since the watch began: what was
    // read is part of the file at most.
    bool nodeIndexFailed() const { return m_failed; }

private:
    static void CPL_STDCALL handleError(CPLErr errorClass, CPLErrorNum number, const char* message);

    bool m_failed = false;
};

// Whether a path is opened with the CSV options above: its suffix is csv, in
// any case. For the formats library's own readers and writers; not exported.
bool isCsvVectorPath(const QString& path);

} // namespace Quillmere::Formats::Common::Gdal
