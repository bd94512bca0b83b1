#pragma once

// How the formats library opens a vector data path with GDAL: every reader
// (the GDAL vector layer, its dataset writer, the viewer's feature sources)
// opens through these functions, so that all of them see the same layers,
// columns and geometries of one path. The path functions may write a
// workbook's virtual dataset and throw its exceptions; the others do not
// throw.

#include "formats/QuillmereFormatsExport.h"

#include <QString>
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
// a WKT column or an X/Y column pair. GDAL's error state is reset first, so
// after a null result CPLGetLastErrorMsg() tells why this open failed. The
// translation's exceptions pass through.
QUILLMERE_FORMATS_EXPORT GDALDatasetUniquePtr openGdalVectorDataset(const QString& path);

// The same open for a name that gdalVectorDatasetPath has translated already:
// nothing is translated or written, so a reader that resolved the name once
// may open it again on any thread without throwing.
QUILLMERE_FORMATS_EXPORT GDALDatasetUniquePtr openTranslatedGdalVectorDataset(const QString& datasetPath);

// Whether a path is opened with the CSV options above: its suffix is csv, in
// any case. For the formats library's own readers and writers; not exported.
bool isCsvVectorPath(const QString& path);

} // namespace Quillmere::Formats::Common::Gdal
