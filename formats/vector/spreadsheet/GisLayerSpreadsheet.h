#pragma once

#include "formats/QuillmereFormatsExport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/vector/spreadsheet/SpreadsheetSourceLayerInfo.h"

#include <QList>
#include <QString>

#include <functional>

namespace Quillmere::Formats::Vector::Spreadsheet {

// Spreadsheet workbooks (xlsx, xls, ods) put on a map. GDAL reads each sheet
// as a layer of plain rows; for a workbook this class writes an OGR virtual
// dataset that lists the sheets carrying coordinates and has GDAL build each
// row's geometry from a WKT column or from an X and a Y column. Every reader
// of a workbook opens that virtual dataset instead of the workbook.
//
// The static members hold no state and may run on any thread at once, also
// for the same workbook: each call opens its own GDAL dataset, and the
// virtual dataset file is replaced atomically, so a reader never sees it
// half written.
//
// As a layer it keeps the workbook's own path, so every open and scan of the
// base reads the workbook through its virtual dataset, and it writes back
// with the driver of the workbook's own suffix.
class QUILLMERE_FORMATS_EXPORT GisLayerSpreadsheet : public Common::Gdal::GisLayerGdalVector
{
public:
    // Opens nothing: named after the workbook's complete base name,
    // EPSG:4326.
    explicit GisLayerSpreadsheet(const QString& path);
    ~GisLayerSpreadsheet() override;

    // By the suffix of the layer's own path (any case): "XLSX" for xlsx,
    // "XLS" for xls, "ODS" for ods, and "XLSX" for any other suffix. GDAL's
    // XLS driver only reads, so an xls layer refuses an edit session up front
    // (canEdit) and every save.
    QString writebackDriverName() const override;
    // The one suffix of the workbook: ".xlsx", ".xls" or ".ods", and ".xlsx"
    // for any other suffix.
    QList<QString> writebackSidecars() const override;

    // Writes the layer with its pending edits and new shapes to path
    // (saveGdalVectorAs) with the driver and the sidecar of the layer's own
    // suffix, whatever the target's: an ods layer saved to x.xlsx is refused
    // and writes nothing, as GDAL's workbook writers take only their own
    // suffix. The layer itself is not changed. Throws std::runtime_error.
    void saveAs(const QString& path, const std::function<void(int)>& progress) const;
    void saveAs(const QString& path) const;

    // Settings of the channel "spreadsheet.load", which receives the load
    // metric of each open.
    static void setLoadMetricsLogPath(const QString& path);
    static void setLoadMetricsLogEnabled(bool enabled);

    // "XLSX", "XLS" or "ODS" by the suffix after the last dot, compared
    // without regard to case; empty for any other path.
    static QString driverNameForPath(const QString& path);
    // Looks at the name only; the file need not exist.
    static bool isSpreadsheetPath(const QString& path);

    // For a workbook: writes its virtual dataset and returns the file's path;
    // any other path comes back unchanged. A file written for the workbook as
    // it is now (same name, written after the workbook's last change) is kept
    // as it is rather than written again. The file lies in a private
    // folder of the user under the temporary folder (TemporaryFolder: TMPDIR,
    // or the system's when TMPDIR names no folder) and is named after a
    // SHA-1 of the workbook's absolute path, size and modification time, so
    // it changes with the workbook and older ones are left behind. A workbook
    // GDAL cannot open, or one without a sheet with coordinates, gives a
    // virtual dataset without layers.
    // Throws std::runtime_error "Cannot create spreadsheet VRT: <path>" when
    // the file cannot be created (also when the private folder is not safe:
    // not a folder of this user closed to all others; and when there is no
    // temporary folder at all), or "Cannot write spreadsheet VRT: <path>"
    // when it cannot be put in place; an earlier file at that path is then
    // left as it was.
    static QString virtualDatasetPath(const QString& path);

    // The layers the workbook's virtual dataset holds, read through GDAL;
    // nothing is written. Empty for a path that is no workbook or that GDAL
    // cannot open.
    static QList<SpreadsheetSourceLayerInfo> sourceLayers(const QString& path);
    static QList<QString> sourceLayerNames(const QString& path);
};

} // namespace Quillmere::Formats::Vector::Spreadsheet
