#pragma once

#include "formats/gdal/GdalVectorDatasetEdits.h"
#include "formats/gdal/GdalVectorGeometryColumns.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <cpl_port.h>
#include <gdal_priv.h>

#include <optional>

class CPLStringList;
class OGRFeature;
class OGRGeometry;

namespace Quillmere::Formats::Common::Gdal {

// A table that keeps its geometry in ordinary columns: a CSV file or a
// workbook. GDAL builds the geometry from the columns only when reading
// through the CSV open options or the workbook's virtual dataset, and writes
// none back, so the vector dataset writer copies such a table as the file it
// is (its columns as they are) and puts geometry into the columns itself.
// Everything the writer does differently for these tables is here: as the
// dataset it reads (an object for the path, which the writer asks for once)
// and as what a driver writes (the static functions).
//
// Failures are std::runtime_error with the writer's texts, given below.
class GdalColumnTable
{
public:
    // A layer of what the GDAL vector layer reads (the CSV file with its
    // options, the workbook's virtual dataset): the layer of the file it
    // reads, and the columns its geometry comes from.
    struct Layer
    {
        int fileIndex = -1;
        GdalVectorGeometryColumns columns;
    };

    // Where the edited rows of the table are in the file, all by the file's
    // layer index.
    struct Rows
    {
        // The layers the rows run over.
        QSet<int> selectedLayers;
        // Where each of those layers keeps its geometry.
        QHash<int, GdalVectorGeometryColumns> columns;
        // The row of each feature id that has an edit; both readings number
        // the features alike (the CSV line, the sheet row).
        QHash<int, QHash<GIntBig, int>> rowsByFeatureId;
        int addressedRows = 0;
    };

    // The table at a data path: a workbook, else a file with the suffix csv
    // (any case); nothing for any other path, a dataset that stores its
    // geometry.
    static std::optional<GdalColumnTable> atPath(const QString& path);

    // The file itself, as the writer reads and rewrites it: a workbook
    // through its own driver with the first row of every sheet taken as the
    // header (a sheet GDAL would read without one gets its first row back as
    // written); a CSV file without the CSV open options, which would retype
    // the columns. Null when GDAL cannot open it.
    GDALDatasetUniquePtr openFile(bool update) const;

    // The layer of the file behind the layer at that index of what the GDAL
    // vector layer reads, with its geometry columns; a fileIndex of -1 when
    // there is none. Nothing when what the layer reads cannot be opened.
    std::optional<Layer> layerAt(GDALDataset& file, int index) const;

    // Finds the feature of every edited row (numbered by GdalVectorRowScan
    // over what the GDAL vector layer reads, edits.sourceLayerIndex
    // selecting), and checks that each geometry edit can be written into the
    // columns the row's geometry came from, so that what cannot be carried out
    // is refused before anything is written. Throws "Cannot open source vector
    // dataset with GDAL: <path>", "Geometry of row <row> cannot be stored in
    // the geometry columns of <path>", "Cannot tell which columns hold the
    // geometry of row <row> of <path>" (a CSV file's columns, told by GDAL's
    // rules, that the row's own values do not confirm), "Rows of <path>
    // cannot be matched to its features".
    Rows addressRows(GDALDataset& file, const GdalVectorDatasetEdits& edits) const;

    // ---- As written by a driver --------------------------------------------

    // Whether the driver writes such tables (CSV, XLSX, ODS): their layers get
    // no geometry field, and geometry goes into columns.
    static bool isWrittenBy(const GDALDriver& driver);

    // A column name for the WKT of shapes written into a table without
    // geometry columns: the first of the names every reader of the system
    // takes for a WKT column that no field has yet (case-folded names), so
    // that the column reads back as geometry.
    static QString freeWktColumnName(const QSet<QString>& foldedNames);

    // Writes a geometry as ISO WKT into a text field; nothing for a null or
    // empty geometry.
    static void writeGeometryText(OGRFeature& feature, int field, const OGRGeometry* geometry);

    // A CSV file copied into a CSV file keeps its separator and line ends
    // (as GDAL's CSV reader detects them from the first line), and text is
    // quoted only where the layout needs it, as a plain CSV file has it.
    // Adds nothing for any other source or target.
    static void keepLayout(
        CPLStringList& options, const GDALDriver& target, GDALDataset& source, const QString& sourcePath);

private:
    enum class Kind
    {
        Csv,
        Workbook,
    };

    GdalColumnTable(QString path, Kind kind);

    QHash<int, Layer> layers(GDALDataset& read, GDALDataset& file) const;

    QString m_path;
    Kind m_kind;
};

} // namespace Quillmere::Formats::Common::Gdal
