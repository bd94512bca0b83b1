/*
 * Builds workbooks from in-memory tables and reads datasets back as plain strings, so that a test
 * can compare both sides as literals. Tests create a TemporaryLocation first, since it redirects
 * TMPDIR for the whole process, then write a workbook and open the path under test. Failures are
 * reported through GoogleTest inside the helpers, which return to the caller rather than stop the
 * test.
 */
#pragma once

// Workbooks written through GDAL's XLSX and ODS drivers, a temporary location
// of the test's own, and a view of a dataset as OGR reads it.

#include "support/OgrTestFiles.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace Quillmere::Tests::Spreadsheets {

struct Column
{
    const char* name;
    OGRFieldType type;
};

// Cells are text in column order; OGR converts each to its column's type, so "7.5" in an OFTReal
// column is stored as the number 7.5.
struct Sheet
{
    const char* name;
    std::vector<Column> columns;
    std::vector<std::vector<const char*>> rows;
};

// The ASSERT macros need a void function and leave only this one, so a caller goes on after a
// failed write. The dataset is closed when its pointer goes out of scope, which completes the file
// before the caller reads it.
inline void writeWorkbook(const QString& path, const char* driverName, const std::vector<Sheet>& sheets)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset(driverName, path);
    ASSERT_TRUE(dataset);
    for (const Sheet& sheet : sheets) {
        // No geometry type: coordinates and WKT are ordinary cells.
        OGRLayer* layer = dataset->CreateLayer(sheet.name, nullptr, wkbNone, nullptr);
        ASSERT_NE(layer, nullptr) << sheet.name;
        for (const Column& column : sheet.columns) {
            OGRFieldDefn field(column.name, column.type);
            ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE) << column.name;
        }
        for (const auto& row : sheet.rows) {
            OGRFeature feature(layer->GetLayerDefn());
            for (std::size_t i = 0; i < row.size(); ++i)
                feature.SetField(static_cast<int>(i), row[i]);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
}

// A workbook of one sheet "S" with one point in columns x and y.
inline QString writePointWorkbook(const QTemporaryDir& folder)
{
    const QString path = folder.path() + "/book.xlsx";
    writeWorkbook(path, "XLSX",
        { { "S", { { "id", OFTInteger }, { "x", OFTReal }, { "y", OFTReal } }, { { "1", "1", "2" } } } });
    return path;
}

// Points QStandardPaths' temporary location (TMPDIR) at a fresh folder for
// the life of the object.
struct TemporaryLocation
{
    QTemporaryDir folder;
    // Initialized before the constructor body runs, so this holds the value from before the
    // redirect.
    QByteArray previous = qgetenv("TMPDIR");
    // qgetenv gives an empty array for both an unset and an empty variable; this flag tells them
    // apart on restoring.
    bool hadPrevious = qEnvironmentVariableIsSet("TMPDIR");

    TemporaryLocation() { qputenv("TMPDIR", QFile::encodeName(path())); }
    ~TemporaryLocation()
    {
        if (hadPrevious)
            qputenv("TMPDIR", previous);
        else
            qunsetenv("TMPDIR");
    }
    // Canonical, so string comparisons hold even where the temporary folder is reached through a
    // link.
    QString path() const { return QFileInfo(folder.path()).canonicalFilePath(); }
    QString privateFolder() const { return path() + QStringLiteral("/quillmere-%1").arg(geteuid()); }
    QString vrtFolder() const { return privateFolder() + "/quillmere-spreadsheet-vrt"; }
};

inline QString readText(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

struct OgrLayerView
{
    std::string name;
    std::vector<std::string> fields;
    std::vector<std::string> geometries;
};

inline std::vector<OgrLayerView> openWithOgr(const QString& vrtPath)
{
    std::vector<OgrLayerView> result;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(vrtPath.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset) << vrtPath.toStdString();
    if (!dataset)
        return result;
    for (OGRLayer* layer : dataset->GetLayers()) {
        OgrLayerView view { layer->GetName(), {}, {} };
        OGRFeatureDefn* definition = layer->GetLayerDefn();
        for (int i = 0; i < definition->GetFieldCount(); ++i)
            view.fields.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
        for (auto& feature : *layer) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            // The placeholder keeps one entry per feature, so positions still match the rows.
            view.geometries.push_back(geometry ? geometry->exportToWkt() : "null");
        }
        result.push_back(std::move(view));
    }
    return result;
}

} // namespace Quillmere::Tests::Spreadsheets
