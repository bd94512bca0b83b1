// The tables of one database file loaded as layers one after the other share
// the file's datasets, and a change made to the file meanwhile is still read.

#include "formats/gdal/GdalSharedVectorDatasets.h"

#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "support/OgrTestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <string>

namespace {

using namespace Quillmere::Formats::Common::Gdal;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Tests::openFilesUnder;

// A GeoPackage of `tables` tables t0, t1, …: table i has one field fi and one
// point at (i, -i).
void writeTables(const QString& path, int tables)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
    ASSERT_TRUE(dataset);
    ASSERT_EQ(dataset->StartTransaction(), OGRERR_NONE);
    for (int i = 0; i < tables; ++i) {
        OGRLayer* layer = dataset->CreateLayer(
            QByteArray("t" + QByteArray::number(i)).constData(), nullptr, wkbPoint, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn field(QByteArray("f" + QByteArray::number(i)).constData(), OFTInteger);
        ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        feature.SetGeometry(std::make_unique<OGRPoint>(i, -i).get());
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    ASSERT_EQ(dataset->CommitTransaction(), OGRERR_NONE);
}

GDALDatasetUniquePtr openForUpdate(const QString& path)
{
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
}

// While a reader of the file holds its datasets (as a layer's feature source
// does), the loads of its tables lease them rather than open the file; with
// the last reader gone no file stays open.
TEST(GdalSharedVectorDatasets, TheTablesOfOneFileLoadedAsLayersOpenItOnce)
{
    // Each open of the file reads the list of all its tables: one open per
    // layer would make n layers cost n², which the count of opens shows.
    for (const int tables : { 10, 100 }) {
        SCOPED_TRACE(tables);
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("tables.gpkg"));
        writeTables(path, tables);
        const qint64 opensBefore = gdalVectorDatasetOpens();
        std::shared_ptr<GdalSharedVectorDatasets::Pool> reader = GdalSharedVectorDatasets::poolOf(path);
        for (int i = 0; i < tables; ++i) {
            GisLayerGdalVector layer(path, "geopackage", QString());
            layer.setSourceLayerIndex(i);
            layer.open();
            ASSERT_EQ(layer.attributeDefinitions().size(), 1);
            EXPECT_EQ(layer.attributeDefinitions().front().name.toStdString(), "f" + std::to_string(i));
            const GisExtent extent = layer.extent();
            EXPECT_DOUBLE_EQ(extent.xMin(), i);
            EXPECT_DOUBLE_EQ(extent.yMax(), -i);
        }
        // One open; a second only if the budget of open files closed the
        // idle dataset meanwhile.
        EXPECT_LE(gdalVectorDatasetOpens() - opensBefore, 2);
        EXPECT_EQ(reader->idleCount(), 1u);
        reader.reset();
        EXPECT_EQ(openFilesUnder(folder.path()), 0);
    }
}

TEST(GdalSharedVectorDatasets, AChangeMadeToTheFileBetweenTwoLoadsIsRead)
{
    struct Case
    {
        const char* change;
        // Changes table t1 of the file at the path; the field and the point
        // its layer must show afterwards.
        void (*apply)(const QString& path, const QString& folder);
        const char* field;
        double xMax;
    };
    const Case cases[] = {
        { "a feature added by another writer",
            [](const QString& path, const QString&) {
                GDALDatasetUniquePtr dataset = openForUpdate(path);
                ASSERT_TRUE(dataset);
                OGRLayer* layer = dataset->GetLayerByName("t1");
                OGRFeature feature(layer->GetLayerDefn());
                feature.SetGeometry(std::make_unique<OGRPoint>(50, -1).get());
                ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
            },
            "f1", 50 },
        { "a field added by another writer",
            [](const QString& path, const QString&) {
                GDALDatasetUniquePtr dataset = openForUpdate(path);
                ASSERT_TRUE(dataset);
                OGRFieldDefn field("added", OFTString);
                ASSERT_EQ(dataset->GetLayerByName("t1")->CreateField(&field), OGRERR_NONE);
            },
            "added", 1 },
        { "the file replaced by another of the same tables",
            [](const QString& path, const QString& folder) {
                const QString other = QDir(folder).filePath(QStringLiteral("other.gpkg"));
                writeTables(other, 3);
                {
                    GDALDatasetUniquePtr dataset = openForUpdate(other);
                    ASSERT_TRUE(dataset);
                    OGRLayer* layer = dataset->GetLayerByName("t1");
                    OGRFeature feature(layer->GetLayerDefn());
                    feature.SetGeometry(std::make_unique<OGRPoint>(7, -1).get());
                    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
                }
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(QFile::rename(other, path));
            },
            "f1", 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(QStringLiteral("tables.gpkg"));
        writeTables(path, 3);
        // Held as a feature source holds it: the file's idle dataset stays.
        const std::shared_ptr<GdalSharedVectorDatasets::Pool> reader = GdalSharedVectorDatasets::poolOf(path);
        for (const int table : { 1, 0 }) {
            GisLayerGdalVector layer(path, "geopackage", QString());
            layer.setSourceLayerIndex(table);
            layer.open();
        }
        c.apply(path, folder.path());
        GisLayerGdalVector layer(path, "geopackage", QString());
        layer.setSourceLayerIndex(1);
        layer.open();
        ASSERT_FALSE(layer.attributeDefinitions().isEmpty());
        EXPECT_EQ(layer.attributeDefinitions().back().name.toStdString(), c.field);
        EXPECT_DOUBLE_EQ(layer.extent().xMax(), c.xMax);
    }
}

} // namespace
