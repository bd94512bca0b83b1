/*
 * Relates two readings of one CSV file or workbook: the plain file, and the reading in which
 * geometry is built from columns. The kind chosen in atPath decides how openFile opens the file
 * and how layers pairs the layers of both readings. layerAt and addressRows receive the plain file
 * from the caller, open the other reading themselves and translate its layer indexes through
 * layers. The static functions need no table object and help with output: the name of a WKT
 * column, its text and the CSV layout options.
 */
#include "formats/gdal/GdalColumnTable.h"

#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/gdal/GdalVectorRowScan.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"

#include <QByteArray>
#include <QFile>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <stdexcept>
#include <utility>

namespace Quillmere::Formats::Common::Gdal {

using Vector::Spreadsheet::GisLayerSpreadsheet;

namespace {

// Being noreturn, it lets callers use a checked value right after the check. The message reaches
// the exception as UTF-8.
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

bool isDriver(const GDALDriver& driver, const char* name)
{
    return EQUAL(driver.GetDescription(), name);
}

// Runs two passes so that an exact name wins over a trimmed one. With file layers " A" and "A", a
// search for "A" gives 1, where a single trimmed pass would stop at 0. Returns -1 when neither
// pass matches.
int fileLayerIndex(GDALDataset& file, const QString& name)
{
    for (int i = 0; i < file.GetLayerCount(); ++i) {
        OGRLayer* layer = file.GetLayer(i);
        if (layer && QString::fromUtf8(layer->GetName()) == name)
            return i;
    }
    // GDAL's XML reader drops the leading blanks of a layer name.
    for (int i = 0; i < file.GetLayerCount(); ++i) {
        OGRLayer* layer = file.GetLayer(i);
        if (layer && QString::fromUtf8(layer->GetName()).trimmed() == name.trimmed())
            return i;
    }
    return -1;
}

} // namespace

GdalColumnTable::GdalColumnTable(QString path, Kind kind)
    : m_path(std::move(path))
    , m_kind(kind)
{
}

// The workbook test comes first, so the CSV test sees only paths that are no spreadsheet.
std::optional<GdalColumnTable> GdalColumnTable::atPath(const QString& path)
{
    if (GisLayerSpreadsheet::isSpreadsheetPath(path))
        return GdalColumnTable(path, Kind::Workbook);
    if (isCsvVectorPath(path))
        return GdalColumnTable(path, Kind::Csv);
    return std::nullopt;
}

GDALDatasetUniquePtr GdalColumnTable::openFile(bool update) const
{
    registerGdalVectorDrivers();
    CPLStringList options;
    CPLStringList drivers;
    // Only a workbook is tied to one driver. For a CSV file both lists stay empty, so GDAL picks
    // the driver itself and applies its defaults.
    if (m_kind == Kind::Workbook) {
        drivers.AddString(GisLayerSpreadsheet::driverNameForPath(m_path).toUtf8().constData());
        options.SetNameValue("HEADERS", "FORCE");
    }
    // Clears an error left by an earlier GDAL call, so that it is not taken for the result of this
    // open.
    CPLErrorReset();
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(GDALOpenEx(m_path.toUtf8().constData(),
        GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : 0), drivers.List(), options.List(), nullptr)));
}

// The result is keyed by the layer index of the geometry reading. Sheets are paired by name, and
// one without a match is kept with a fileIndex of -1. CSV layers are paired by position, up to the
// shorter of the two lists.
QHash<int, GdalColumnTable::Layer> GdalColumnTable::layers(GDALDataset& read, GDALDataset& file) const
{
    QHash<int, Layer> layers;
    if (m_kind == Kind::Workbook) {
        const auto sheets = GdalVectorGeometryColumns::ofVirtualDataset(QString::fromUtf8(read.GetDescription()));
        for (int i = 0; i < sheets.size(); ++i)
            layers.insert(i, { fileLayerIndex(file, sheets[i].first), sheets[i].second });
        return layers;
    }
    for (int i = 0; i < read.GetLayerCount() && i < file.GetLayerCount(); ++i) {
        if (OGRLayer* layer = read.GetLayer(i))
            layers.insert(i, { i, GdalVectorGeometryColumns::ofCsvLayer(read, *layer) });
    }
    return layers;
}

std::optional<GdalColumnTable::Layer> GdalColumnTable::layerAt(GDALDataset& file, int index) const
{
    GDALDatasetUniquePtr read = openGdalVectorDataset(m_path);
    if (!read)
        return std::nullopt;
    // An index missing from the hash yields a default Layer, whose fileIndex is -1, so the
    // optional is still filled.
    return layers(*read, file).value(index);
}

GdalColumnTable::Rows GdalColumnTable::addressRows(GDALDataset& file, const GdalVectorDatasetEdits& edits) const
{
    Rows addressing;
    GDALDatasetUniquePtr read = openGdalVectorDataset(m_path);
    if (!read)
        fail(QStringLiteral("Cannot open source vector dataset with GDAL: %1").arg(m_path));
    const QHash<int, Layer> mappedLayers = layers(*read, file);
    // Recorded before the early return below, so the caller learns the selected layers and their
    // geometry columns even when there are no edits.
    for (const auto& [index, layer] : GdalVectorRowScan::selectedLayers(*read, edits.sourceLayerIndex)) {
        const Layer mapped = mappedLayers.value(index);
        if (mapped.fileIndex >= 0) {
            addressing.selectedLayers.insert(mapped.fileIndex);
            addressing.columns.insert(mapped.fileIndex, mapped.columns);
        }
    }
    if (edits.isEmpty())
        return addressing;

    GdalVectorRowScan scan(*read, edits.sourceLayerIndex);
    while (scan.next()) {
        const int row = scan.row();
        const bool deleted = edits.deletedRows.contains(row);
        const auto geometry = edits.geometryEdits.constFind(row);
        // An entry holding a null geometry does not count here, so by itself it does not get the
        // row addressed.
        const bool hasGeometry = geometry != edits.geometryEdits.cend() && geometry.value();
        if (!deleted && !hasGeometry && !edits.attributeEdits.contains(row))
            continue;
        const Layer mapped = mappedLayers.value(scan.layerIndex());
        if (mapped.fileIndex < 0)
            fail(QStringLiteral("Rows of %1 cannot be matched to its features").arg(m_path));
        // A deleted row needs no room for its geometry, so its geometry edit is not checked.
        if (hasGeometry && !deleted) {
            if (!mapped.columns.canStore(*geometry.value()))
                fail(QStringLiteral("Geometry of row %1 cannot be stored in the geometry columns of %2")
                         .arg(row)
                         .arg(m_path));
            // The CSV columns are told by GDAL's rules; the row's own values
            // confirm them before anything is written into them.
            if (m_kind == Kind::Csv && !mapped.columns.describes(*scan.feature()))
                fail(QStringLiteral("Cannot tell which columns hold the geometry of row %1 of %2")
                         .arg(row)
                         .arg(m_path));
        }
        QHash<GIntBig, int>& rows = addressing.rowsByFeatureId[mapped.fileIndex];
        // The id is the only link back to the row. A missing id, or one already used in this file
        // layer, would leave two rows claiming one feature, so the whole operation is refused.
        if (scan.feature()->GetFID() == OGRNullFID || rows.contains(scan.feature()->GetFID()))
            fail(QStringLiteral("Rows of %1 cannot be matched to its features").arg(m_path));
        rows.insert(scan.feature()->GetFID(), row);
        ++addressing.addressedRows;
    }
    return addressing;
}

// ---- As written by a driver ----------------------------------------------------

bool GdalColumnTable::isWrittenBy(const GDALDriver& driver)
{
    return isDriver(driver, "CSV") || isDriver(driver, "XLSX") || isDriver(driver, "ODS");
}

// Both sides are case-folded, so a field "wkt" blocks "WKT". With "wkt" and "geometry" taken the
// result is "geom"; the last name is used once all four are taken.
QString GdalColumnTable::freeWktColumnName(const QSet<QString>& foldedNames)
{
    for (const char* name : { "WKT", "geometry", "geom", "mygeom" }) {
        if (!foldedNames.contains(QString::fromLatin1(name).toCaseFolded()))
            return QString::fromLatin1(name);
    }
    return QStringLiteral("WKT_GEOMETRY");
}

void GdalColumnTable::writeGeometryText(OGRFeature& feature, int field, const OGRGeometry* geometry)
{
    if (geometry == nullptr || geometry->IsEmpty())
        return;
    // GDAL allocates the text, so it is released here after a failed export too; CPLFree accepts
    // null.
    char* text = nullptr;
    if (geometry->exportToWkt(&text, wkbVariantIso) == OGRERR_NONE)
        feature.SetField(field, text);
    CPLFree(text);
}

// Judges the layout from the first line alone. A file that cannot be opened leaves that line
// empty, which gives COMMA and LF.
void GdalColumnTable::keepLayout(
    CPLStringList& options, const GDALDriver& target, GDALDataset& source, const QString& sourcePath)
{
    const GDALDriver* sourceDriver = source.GetDriver();
    if (!isDriver(target, "CSV") || sourceDriver == nullptr || !isDriver(*sourceDriver, "CSV"))
        return;
    QFile file(sourcePath);
    QByteArray line;
    if (file.open(QIODevice::ReadOnly))
        line = file.readLine(1 << 20);
    char separator = '\0';
    int spaces = 0;
    bool quoted = false;
    for (const char c : line) {
        if (c == '\n' || c == '\r')
            break;
        // Separators inside quotes are text: "x;y",z counts only the comma.
        if (!quoted && (c == ',' || c == ';' || c == '\t')) {
            if (separator == '\0') {
                separator = c;
            } else if (separator != c) {
                // Two different separators make the line ambiguous and settle it as a comma: a;b,c
                // gives COMMA.
                separator = ',';
                break;
            }
        } else if (!quoted && c == ' ') {
            ++spaces;
        } else if (c == '"') {
            // A doubled quote inside a quoted field flips the state twice and so leaves it
            // unchanged.
            quoted = !quoted;
        }
    }
    // Spaces decide only when no other separator was found: "a b" unquoted gives SPACE, while a
    // b;c gives SEMICOLON.
    if (separator == '\0')
        separator = spaces > 0 ? ' ' : ',';
    const char* name = separator == ';' ? "SEMICOLON" : separator == '\t' ? "TAB" : separator == ' ' ? "SPACE" : "COMMA";
    options.SetNameValue("SEPARATOR", name);
    options.SetNameValue("LINEFORMAT", line.endsWith("\r\n") ? "CRLF" : "LF");
    options.SetNameValue("STRING_QUOTING", "IF_NEEDED");
}

} // namespace Quillmere::Formats::Common::Gdal
