// Workbooks as layers: the class pattern, the write-back driver by the
// layer's own suffix, opening through the virtual dataset, and saving copies.

#include "SpreadsheetTestSupport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"
#include "support/FolderSnapshot.h"
#include "support/RuntimeErrorText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Formats::Vector::Spreadsheet;
using namespace Quillmere::Tests::Spreadsheets;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Tests::runtimeErrorText;

// Two sheets: points in lon/lat columns and a sheet of notes without
// coordinates, which the layer does not show but a copy must keep.
void writeTwoSheetWorkbook(const QString& path, const char* driver)
{
    writeWorkbook(path, driver,
        { { "Places", { { "name", OFTString }, { "lon", OFTReal }, { "lat", OFTReal } },
              { { "Bonn", "7.1", "50.7" }, { "Kiel", "10.1", "54.3" } } },
            { "Notes", { { "text", OFTString } }, { { "first" }, { "second" }, { "third" } } } });
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// Sheet name to its rows' first cell, as OGR reads the workbook itself.
std::vector<std::pair<std::string, std::vector<std::string>>> sheetsOf(const QString& path)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> sheets;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset) << path.toStdString();
    if (!dataset)
        return sheets;
    for (OGRLayer* layer : dataset->GetLayers()) {
        std::vector<std::string> cells;
        for (auto& feature : *layer)
            cells.emplace_back(feature->GetFieldAsString(0));
        sheets.emplace_back(layer->GetName(), std::move(cells));
    }
    return sheets;
}

TEST(GisLayerSpreadsheet, FollowsTheFormatClassPattern)
{
    GisLayerSpreadsheet layer("/nowhere/stations.2024.xlsx");
    EXPECT_EQ(layer.name(), "stations.2024");
    EXPECT_EQ(layer.path(), "/nowhere/stations.2024.xlsx");
    EXPECT_EQ(layer.formatName(), "spreadsheet");
    EXPECT_EQ(layer.loadMetricsChannel(), "spreadsheet.load");
    EXPECT_FALSE(layer.isOpen());
    ASSERT_NE(layer.coordinateSystem(), nullptr);
    EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 4326);
}

TEST(GisLayerSpreadsheet, WritebackDriverFollowsTheLayersOwnSuffix)
{
    struct Row
    {
        const char* path;
        const char* driver;
        const char* sidecar;
        bool canEdit;
    };
    // GDAL's XLS driver only reads, so an xls layer refuses an edit session
    // up front rather than failing at its commit.
    const Row rows[] = { { "a.xlsx", "XLSX", ".xlsx", true }, { "a.XLSX", "XLSX", ".xlsx", true },
        { "a.ods", "ODS", ".ods", true }, { "a.Ods", "ODS", ".ods", true }, { "a.xls", "XLS", ".xls", false },
        { "a.csv", "XLSX", ".xlsx", true }, { "noext", "XLSX", ".xlsx", true } };
    for (const Row& row : rows) {
        GisLayerSpreadsheet layer(QString("/nowhere/") + row.path);
        EXPECT_EQ(layer.writebackDriverName().toStdString(), row.driver) << row.path;
        EXPECT_EQ(layer.writebackSidecars(), QList<QString> { row.sidecar }) << row.path;
        EXPECT_EQ(layer.canEdit(), row.canEdit) << row.path;
    }
}

// QDir::tempPath() is empty for a TMPDIR that names no folder, and a
// relative TMPDIR lies in the working folder: the virtual dataset's folder
// was made in the host's working folder. It goes to the system's temporary
// folder instead, and the workbook opens as ever.
TEST(GisLayerSpreadsheet, ATemporaryFolderThatIsNoneFallsBackToTheSystems)
{
    // Puts TMPDIR back as it was at the end.
    const TemporaryLocation restored;
    QTemporaryDir data;
    QTemporaryDir work;
    ASSERT_TRUE(data.isValid() && work.isValid());
    const QString path = data.filePath("book.xlsx");
    writeTwoSheetWorkbook(path, "XLSX");
    ASSERT_TRUE(QDir(work.path()).mkdir("relative"));
    const QMap<QString, QByteArray> workBefore = Quillmere::Tests::folderSnapshot(work.path());
    const QString system = QDir(QStringLiteral("/tmp")).canonicalPath();

    for (const QByteArray& variable :
        { QFile::encodeName(data.filePath("missing")), QByteArray("missing"), QByteArray("relative") }) {
        SCOPED_TRACE(variable.toStdString());
        qputenv("TMPDIR", variable);
        QString vrt;
        {
            const Quillmere::Tests::WorkingFolderScope scope(work.path());
            GisLayerSpreadsheet layer(path);
            EXPECT_NO_THROW(layer.open());
            EXPECT_TRUE(layer.isOpen());
            EXPECT_EQ(layer.attributesForRow(1).value("name").toString(), "Kiel");
            vrt = GisLayerSpreadsheet::virtualDatasetPath(path);
        }
        EXPECT_TRUE(vrt.startsWith(system + QStringLiteral("/quillmere-"))) << vrt.toStdString();
        if (vrt.startsWith(system + QStringLiteral("/quillmere-")))
            QFile::remove(vrt);
        EXPECT_EQ(Quillmere::Tests::folderSnapshot(work.path()), workBefore);
        EXPECT_FALSE(QFileInfo::exists(data.filePath("missing")));
    }
}

class SpreadsheetLayerByDriver : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SpreadsheetLayerByDriver, OpensThroughItsVirtualDataset)
{
    TemporaryLocation temporary;
    QTemporaryDir folder;
    const QString suffix = QString::fromLatin1(GetParam()).toLower();
    const QString path = folder.filePath("book." + suffix);
    writeTwoSheetWorkbook(path, GetParam());

    GisLayerSpreadsheet layer(path);
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    EXPECT_EQ(layer.path(), path);
    EXPECT_EQ(layer.shapeType(), GisShapeType::Point);
    EXPECT_EQ(layer.attributesForRow(1).value("name").toString(), "Kiel");
    EXPECT_EQ(layer.attributeValueForRow(0, "lat").toDouble(), 50.7);
    EXPECT_FALSE(layer.attributeValueForRow(2, "name").isValid());
}

// The layer's rows go to the target with the driver of the layer's suffix;
// an existing target is replaced, and the layer keeps its own path.
TEST_P(SpreadsheetLayerByDriver, SaveAsWritesTheLayersRows)
{
    TemporaryLocation temporary;
    QTemporaryDir folder;
    const QString suffix = QString::fromLatin1(GetParam()).toLower();
    const QString path = folder.filePath("book." + suffix);
    writeTwoSheetWorkbook(path, GetParam());
    const QString target = folder.filePath("copy." + suffix);
    writeWorkbook(target, GetParam(), { { "Old", { { "text", OFTString } }, { { "replaced" } } } });

    GisLayerSpreadsheet layer(path);
    layer.open();
    std::vector<int> reports;
    layer.saveAs(target, [&](int value) { reports.push_back(value); });
    // A plain copy reports nothing while it copies, and 100 once done.
    EXPECT_EQ(reports, std::vector<int>({ 100 }));
    // The workbook is copied whole, its other sheets with it; the old
    // target's sheet is gone.
    const auto sheets = sheetsOf(target);
    ASSERT_EQ(sheets.size(), sheetsOf(path).size());
    EXPECT_EQ(sheets, sheetsOf(path));
    EXPECT_TRUE(std::any_of(sheets.cbegin(), sheets.cend(), [](const auto& sheet) {
        return sheet.second == std::vector<std::string> { "Bonn", "Kiel" };
    }));
    EXPECT_EQ(layer.path(), path);
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::Files), (QStringList { "book." + suffix, "copy." + suffix }));

    // The layer's own file, also through a link or "./", is left as it is.
    const QByteArray before = fileHash(path);
    ASSERT_TRUE(QFile::link(path, folder.filePath("link." + suffix)));
    layer.saveAs(folder.filePath("link." + suffix));
    layer.saveAs(folder.path() + "/./book." + suffix);
    EXPECT_EQ(fileHash(path), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, SpreadsheetLayerByDriver, ::testing::Values("XLSX", "ODS"));

// The driver and sidecar follow the layer's suffix, not the target's: an ods
// layer saved to x.xlsx is refused, and an existing x.xlsx and the folder
// stay as they were. An xls layer cannot be written at all.
TEST(GisLayerSpreadsheet, SavesRefusedByTheLayersOwnDriver)
{
    TemporaryLocation temporary;
    QTemporaryDir folder;
    const QString path = folder.filePath("book.ods");
    writeTwoSheetWorkbook(path, "ODS");
    const QString target = folder.filePath("x.xlsx");
    writeWorkbook(target, "XLSX", { { "Kept", { { "text", OFTString } }, { { "kept" } } } });
    const QByteArray before = fileHash(target);

    GisLayerSpreadsheet layer(path);
    EXPECT_EQ(layer.writebackDriverName(), "ODS");
    EXPECT_EQ(runtimeErrorText([&] { layer.saveAs(target); }),
        "Vector dataset path has no suffix of its format: " + target.toStdString());
    EXPECT_EQ(fileHash(target), before);

    GisLayerSpreadsheet xls(folder.filePath("old.xls"));
    EXPECT_EQ(runtimeErrorText([&] { xls.saveAs(folder.filePath("copy.xls")); }),
        "GDAL driver cannot write vector datasets: XLS");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), (QStringList { "book.ods", "x.xlsx" }));
}

} // namespace
