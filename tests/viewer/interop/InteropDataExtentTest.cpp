// A GeoPackage layer's extent is that of its rows, whatever bounds the file
// stores for its table: bounds left smaller than the data (as scripts and
// writers leave them), and rows another program committed in write-ahead
// mode while it keeps the file open (the bounds stay as they were until its
// writer closes). Every row is then in the layer's extent and in a zoom to
// it, drawn, hit and selected, with OGR's reading of the file as the oracle.

#include "InteropTestSupport.h"
#include "OgrFileFeatures.h"
#include "core/layers/GisLayerStyle.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Tests::Viewer::Interop::exportedText;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::OgrFeature;
using Quillmere::Tests::Viewer::Interop::readFeatures;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;

const QColor kFill(0xC0, 0x20, 0x20);

// The table's bounds as GDAL reports them without reading the rows: for a
// GeoPackage, those stored in gpkg_contents.
OGREnvelope storedBounds(const QString& path)
{
    OGREnvelope bounds;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset);
    if (dataset)
        EXPECT_EQ(dataset->GetLayer(0)->GetExtent(&bounds, FALSE), OGRERR_NONE);
    return bounds;
}

// North Carolina's 100 counties as the GeoPackage table "counties".
void writeCounties(const QString& sample, const QString& path)
{
    GDALDatasetUniquePtr input(GDALDataset::Open(sample.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(input);
    GDALDatasetUniquePtr output(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(
        path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(output);
    ASSERT_NE(output->CopyLayer(input->GetLayer(0), "counties"), nullptr);
}

// Runs SQL on the file through its own connection, closed at once.
void runSql(const QString& path, const char* sql)
{
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(dataset);
    CPLErrorReset();
    if (OGRLayer* result = dataset->ExecuteSQL(sql, nullptr, nullptr))
        dataset->ReleaseResultSet(result);
    ASSERT_EQ(CPLGetLastErrorType(), CE_None) << CPLGetLastErrorMsg();
}

void waitUntilIdle(QuillmereViewerHandle handle)
{
    GisViewer* viewer = Quillmere::Viewer::Interop::InteropBridge::viewerFrom(handle);
    EXPECT_TRUE(Quillmere::Tests::Viewer::processEventsUntil(
        [viewer] { return !GisViewerTestAccess::renderInProgress(*viewer); }));
}

QJsonArray hitsInExtent(QuillmereViewerHandle handle, double x0, double y0, double x1, double y1)
{
    const QString text = exportedText([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_HitTestFeaturesInExtentJson(handle, buffer, capacity, x0, y0, x1, y1);
    });
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

// Shows the map's single layer as the host does (filled in one colour,
// zoomed to the layer), then checks that every row is in the layer's
// extent and in the zoom, drawn at a point inside it, hit there and
// selected by a rectangle over the whole view.
void expectEveryRowShown(
    const InteropViewer& viewer, const std::vector<OgrFeature>& rows, const OGREnvelope& data)
{
    const int count = int(rows.size());
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), count);
    // The spatial index rounds each box outwards to single precision; the
    // layer's extent is within that of the data's.
    const double tolerance = 1e-5;
    double extent[4] = {};
    ASSERT_TRUE(QuillmereViewer_GetLayerProjectedExtent(viewer.handle, 0, extent));
    EXPECT_NEAR(extent[0], data.MinX, tolerance);
    EXPECT_NEAR(extent[1], data.MinY, tolerance);
    EXPECT_NEAR(extent[2], data.MaxX, tolerance);
    EXPECT_NEAR(extent[3], data.MaxY, tolerance);

    ASSERT_TRUE(QuillmereViewer_ZoomToLayer(viewer.handle, 0));
    waitUntilIdle(viewer.handle);
    double view[4] = {};
    ASSERT_TRUE(QuillmereViewer_GetViewExtent(viewer.handle, view));
    EXPECT_LE(view[0], data.MinX + tolerance);
    EXPECT_LE(view[1], data.MinY + tolerance);
    EXPECT_GE(view[2], data.MaxX - tolerance);
    EXPECT_GE(view[3], data.MaxY - tolerance);

    GisViewer& widget = viewer.widget();
    GisLayerStyle style = widget.layerAt(0)->style();
    style.setFillColor(kFill.name());
    style.setFillOpacity(255);
    style.setLineColor(kFill.name());
    widget.layerAt(0)->style() = style;
    const QSize size(800, 400);
    const GisExtent shown(view[0], view[1], view[2], view[3]);
    QString error;
    const QImage image = widget.renderToImage(size, shown, &error);
    ASSERT_EQ(image.size(), size) << error.toStdString();
    // The extent is centred in the image at one scale for both axes.
    const double scale = std::min(size.width() / shown.width(), size.height() / shown.height());
    const auto pixelOf = [&](double x, double y) {
        return QPoint(int(std::floor(size.width() / 2.0 + (x - shown.center().x()) * scale)),
            int(std::floor(size.height() / 2.0 - (y - shown.center().y()) * scale)));
    };
    int notDrawn = 0;
    int notHit = 0;
    for (const OgrFeature& row : rows) {
        if (image.pixelColor(pixelOf(row.insideX, row.insideY)) != kFill)
            ++notDrawn;
        int named = 0;
        for (const QJsonValue& hit : hitsInExtent(viewer.handle, row.insideX - 1e-7, row.insideY - 1e-7,
                 row.insideX + 1e-7, row.insideY + 1e-7)) {
            if (hit.toObject().value("attributes").toObject().value("NAME").toString() == row.name)
                ++named;
        }
        if (named != 1)
            ++notHit;
    }
    EXPECT_EQ(notDrawn, 0) << "of " << count << " rows drawn at a point inside them";
    EXPECT_EQ(notHit, 0) << "of " << count << " rows hit at a point inside them";
    EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(
                  viewer.handle, data.MinX, data.MinY, data.MaxX, data.MaxY),
        count);
    EXPECT_EQ(
        QuillmereViewer_SelectFeaturesInScreenRect(viewer.handle, 0, 0, widget.width(), widget.height(), 0),
        count);
}

class InteropDataExtentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GDALAllRegister();
        ASSERT_TRUE(folder.isValid());
        QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
        sample = Quillmere::Tests::copySample(folder, QStringLiteral("vector/nc.shp"));
        path = folder.filePath(QStringLiteral("counties.gpkg"));
        writeCounties(sample, path);
    }

    QTemporaryDir folder;
    QString sample;
    QString path;
};

// Bounds in gpkg_contents left around the middle of the state: the layer's
// extent, a zoom to it and the drawing take in all 100 counties.
TEST_F(InteropDataExtentTest, StoredBoundsSmallerThanTheRowsLeaveNoRowOut)
{
    if (HasFatalFailure())
        return;
    OGREnvelope data;
    const std::vector<OgrFeature> rows = readFeatures(path, &data);
    ASSERT_EQ(rows.size(), 100u);
    const double middleX = (data.MinX + data.MaxX) / 2;
    const double middleY = (data.MinY + data.MaxY) / 2;
    const std::string shrink = "UPDATE gpkg_contents SET min_x = " + std::to_string(middleX - 0.5)
        + ", min_y = " + std::to_string(middleY - 0.3) + ", max_x = " + std::to_string(middleX + 0.5)
        + ", max_y = " + std::to_string(middleY + 0.3) + " WHERE table_name = 'counties'";
    runSql(path, shrink.c_str());
    // What makes the fixture: GDAL reports the stored bounds, far inside
    // the rows.
    const OGREnvelope stored = storedBounds(path);
    ASSERT_NEAR(stored.MinX, middleX - 0.5, 1e-6);
    ASSERT_NEAR(stored.MaxY, middleY + 0.3, 1e-6);

    InteropViewer viewer(400, 200);
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
    waitUntilIdle(viewer.handle);
    expectEveryRowShown(viewer, rows, data);
}

// Another program, its connection kept open, commits three counties moved
// east of the others into the file in write-ahead mode: the rows wait in the
// log and the stored bounds stay those of the 100. A refresh of the map that
// showed the 100, and a map that adds the file now, show all 103.
TEST_F(InteropDataExtentTest, RowsAnotherProgramCommittedInWriteAheadModeAreShown)
{
    if (HasFatalFailure())
        return;
    runSql(path, "PRAGMA journal_mode = WAL");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.read(20);
        ASSERT_EQ(header.size(), 20);
        // SQLite's write and read versions: 2 in write-ahead mode.
        ASSERT_EQ(int(header.at(18)), 2);
        ASSERT_EQ(int(header.at(19)), 2);
    }
    OGREnvelope before;
    ASSERT_EQ(readFeatures(path, &before).size(), 100u);

    InteropViewer shown(400, 200);
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(shown.handle, path.toStdWString().c_str()));
    waitUntilIdle(shown.handle);
    ASSERT_EQ(QuillmereViewer_GetLayerFeatureCount(shown.handle, 0), 100);

    GDALDatasetUniquePtr writer(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(writer);
    OGRLayer* table = writer->GetLayer(0);
    ASSERT_EQ(writer->StartTransaction(), OGRERR_NONE);
    for (const GIntBig fid : { 1, 2, 3 }) {
        OGRFeatureUniquePtr feature(table->GetFeature(fid));
        ASSERT_TRUE(feature);
        feature->SetFID(OGRNullFID);
        feature->SetField("NAME", ("moved " + std::to_string(fid)).c_str());
        OGRGeometry* geometry = feature->GetGeometryRef();
        OGREnvelope envelope;
        geometry->getEnvelope(&envelope);
        const double dx = before.MaxX + 1.0 + fid - envelope.MinX;
        const auto move = [dx](OGRPolygon* polygon) {
            for (auto* ring : *polygon) {
                for (int i = 0; i < ring->getNumPoints(); ++i)
                    ring->setPoint(i, ring->getX(i) + dx, ring->getY(i));
            }
        };
        if (wkbFlatten(geometry->getGeometryType()) == wkbPolygon) {
            move(geometry->toPolygon());
        } else {
            for (auto* polygon : *geometry->toMultiPolygon())
                move(polygon);
        }
        ASSERT_EQ(table->CreateFeature(feature.get()), OGRERR_NONE);
    }
    ASSERT_EQ(writer->CommitTransaction(), OGRERR_NONE);
    // The writer stays open: its rows are in the log, and the stored bounds
    // are still those of the 100 counties.
    ASSERT_GT(QFileInfo(path + "-wal").size(), 0);
    OGREnvelope data;
    const std::vector<OgrFeature> rows = readFeatures(path, &data);
    ASSERT_EQ(rows.size(), 103u);
    const OGREnvelope stored = storedBounds(path);
    ASSERT_NEAR(stored.MaxX, before.MaxX, 1e-9);
    ASSERT_GT(data.MaxX, before.MaxX + 3.0);

    {
        SCOPED_TRACE("the map that showed the 100 counties, refreshed");
        QuillmereViewer_RefreshLayers(shown.handle);
        waitUntilIdle(shown.handle);
        expectEveryRowShown(shown, rows, data);
    }
    {
        SCOPED_TRACE("a map that adds the file now");
        InteropViewer added(400, 200);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(added.handle, path.toStdWString().c_str()));
        waitUntilIdle(added.handle);
        expectEveryRowShown(added, rows, data);
    }
    writer.reset();
}

} // namespace
