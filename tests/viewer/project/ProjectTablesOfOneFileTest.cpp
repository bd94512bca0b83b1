// A project naming each table of one GeoPackage as its own layer: the layers
// read the file through its shared datasets, so the opens and the datasets
// kept do not grow with the tables, every table is drawn where it lies, and a
// change another program made to the file between two opens is drawn.

#include "ProjectTestSupport.h"
#include "core/shapes/GisExtent.h"
#include "formats/gdal/GdalOpenFileBudget.h"
#include "formats/gdal/GdalSlotPool.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "support/OgrSquare.h"
#include "support/OgrTestFiles.h"
#include "viewer/GisViewer.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <memory>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Formats::Common::Gdal::GdalOpenFileBudget;
using Quillmere::Formats::Common::Gdal::gdalVectorDatasetOpens;
using Quillmere::Viewer::GisViewer;
using namespace Quillmere::Tests::Viewer::Project;

constexpr int kColumns = 10;
// 10 pixels a unit over (0, 0)-(20, 20): table i's unit square lies in cell
// i of a 10-column grid of 2-unit cells.
constexpr int kImageSize = 200;
const GisExtent kView(0.0, 0.0, 20.0, 20.0);

QPoint squareCentre(int table, double dx = 0.0)
{
    const double x = table % kColumns * 2 + 0.5 + dx;
    const double y = table / kColumns * 2 + 0.5;
    return QPoint(int(x * 10), kImageSize - 1 - int(y * 10));
}

void addSquare(OGRLayer& layer, double x, double y)
{
    OGRFeature feature(layer.GetLayerDefn());
    const OGRPolygon polygon = Quillmere::Tests::ogrSquare(x, y, 1);
    feature.SetGeometry(&polygon);
    ASSERT_EQ(layer.CreateFeature(&feature), OGRERR_NONE);
}

// Tables t0, t1, … in WGS 84, table i with one unit square in its cell.
void writeTables(const QString& path, int tables)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
    ASSERT_TRUE(dataset);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    ASSERT_EQ(dataset->StartTransaction(), OGRERR_NONE);
    for (int i = 0; i < tables; ++i) {
        OGRLayer* layer = dataset->CreateLayer(
            QByteArray("t" + QByteArray::number(i)).constData(), &wgs84, wkbPolygon, nullptr);
        ASSERT_NE(layer, nullptr);
        addSquare(*layer, i % kColumns * 2, i / kColumns * 2);
    }
    ASSERT_EQ(dataset->CommitTransaction(), OGRERR_NONE);
}

QString writeProject(const QString& folder, const QString& package, int tables)
{
    QString layers;
    for (int i = 0; i < tables; ++i)
        layers += QStringLiteral("<Layer type=\"gpkg\" name=\"t%1\" path=\"%2\" sourceLayerIndex=\"%1\"/>")
                      .arg(QString::number(i), package.toHtmlEscaped());
    const QString project = QDir(folder).filePath(QStringLiteral("tables.qmp"));
    EXPECT_TRUE(writeText(project,
        QStringLiteral("<?xml version=\"1.0\"?>\n<QuillmereProject version=\"2\">%1</QuillmereProject>\n")
            .arg(layers)));
    return project;
}

QImage draw(const GisViewer& viewer)
{
    QString error;
    QImage image = viewer.renderToImage(QSize(kImageSize, kImageSize), kView, &error);
    EXPECT_FALSE(image.isNull()) << error.toStdString();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return image;
}

// Each layer opened the whole file on its own, and kept datasets of it (each
// with an object for every table) idle for itself: 1,000 tables took minutes
// and gigabytes.
TEST(ProjectTablesOfOneFile, LayersShareTheFilesDatasetsAndDrawEveryTable)
{
    constexpr int kMaxIdle = int(Quillmere::Formats::Common::Gdal::GdalSlotPool<int>::kMaxIdle);
    for (const int tables : { 10, 100 }) {
        SCOPED_TRACE(tables);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString package = QDir(folder.path()).filePath(QStringLiteral("tables.gpkg"));
        writeTables(package, tables);
        const QString project = writeProject(folder.path(), package, tables);

        const qint64 opensBefore = gdalVectorDatasetOpens();
        const qint64 idleBefore = GdalOpenFileBudget::instance().idleFiles();
        GisViewer viewer;
        viewer.resize(kImageSize, kImageSize);
        ASSERT_TRUE(viewer.openProject(project));
        ASSERT_EQ(viewer.layerCount(), tables);
        const QImage image = draw(viewer);

        // Opens follow the threads reading at once, not the tables.
        EXPECT_LE(gdalVectorDatasetOpens() - opensBefore, 2 * kMaxIdle);
        // Idle datasets of one file, not of each layer (a GeoPackage dataset
        // holds one file).
        EXPECT_LE(GdalOpenFileBudget::instance().idleFiles() - idleBefore, kMaxIdle);

        const QRgb background = image.pixel(squareCentre(0, 1.0));
        for (int i = 0; i < tables; ++i) {
            EXPECT_NE(image.pixel(squareCentre(i)), background) << "table t" << i << " not drawn";
            EXPECT_EQ(image.pixel(squareCentre(i, 1.0)), background) << "beside table t" << i;
        }
    }
}

// Another program adds a square to table t1 between two opens of the
// project: the second open draws it, though the first left the file's
// datasets idle.
TEST(ProjectTablesOfOneFile, AChangeMadeByAnotherProgramBetweenOpensIsDrawn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString package = QDir(folder.path()).filePath(QStringLiteral("tables.gpkg"));
    writeTables(package, 3);
    const QString project = writeProject(folder.path(), package, 3);
    // Table t1's cell is (2, 0)-(4, 2): the new square goes right of it.
    const QPoint added = squareCentre(1, 1.0);
    {
        GisViewer viewer;
        viewer.resize(kImageSize, kImageSize);
        ASSERT_TRUE(viewer.openProject(project));
        const QImage image = draw(viewer);
        ASSERT_EQ(image.pixel(added), image.pixel(squareCentre(0, 1.0)));
    }
    {
        GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(GDALOpenEx(
            package.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
        ASSERT_TRUE(dataset);
        addSquare(*dataset->GetLayerByName("t1"), 3.1, 0);
    }
    GisViewer viewer;
    viewer.resize(kImageSize, kImageSize);
    ASSERT_TRUE(viewer.openProject(project));
    const QImage image = draw(viewer);
    EXPECT_NE(image.pixel(added), image.pixel(squareCentre(0, 1.0)));
}

} // namespace
