// How the work of the C interface's file-layer calls grows with the file:
// reading every attribute row, editing every feature's attributes (with
// undo and redo of each), and deleting every feature as one selection. Each
// case runs at n and 10n features and counts the work the layer does (the
// features GDAL hands its attribute queries, the pending-edit entries it
// copies, the events the viewer queues for itself), never the time; the
// answers are checked against OGR.

#include "InteropTestSupport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "support/OgrTestFiles.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Quillmere::Tests::Viewer::Interop {
namespace {

using Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Viewer::GisViewerTestAccess;

// A grid of n squares in EPSG:32633 with an integer, a text and a real field.
// Every seventh feature has no geometry and every eleventh an empty one:
// neither takes a row.
QString writeGrid(const QTemporaryDir& folder, const char* driverName, const char* file, int n)
{
    const QString path = folder.filePath(QString::fromLatin1(file));
    GDALDatasetUniquePtr dataset = createVectorDataset(driverName, path);
    if (!dataset)
        return {};
    OGRSpatialReference utm;
    utm.importFromEPSG(32633);
    OGRLayer* layer = dataset->CreateLayer("grid", &utm, wkbPolygon, nullptr);
    OGRFieldDefn id("id", OFTInteger);
    OGRFieldDefn name("name", OFTString);
    name.SetWidth(32);
    OGRFieldDefn area("area", OFTReal);
    EXPECT_EQ(layer->CreateField(&id), OGRERR_NONE);
    EXPECT_EQ(layer->CreateField(&name), OGRERR_NONE);
    EXPECT_EQ(layer->CreateField(&area), OGRERR_NONE);
    const int side = int(std::ceil(std::sqrt(double(n))));
    EXPECT_EQ(layer->StartTransaction(), OGRERR_NONE);
    for (int i = 0; i < n; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        feature.SetField(1, ("square " + std::to_string(i)).c_str());
        feature.SetField(2, 0.5 * i);
        if (i % 11 == 10) {
            feature.SetGeometry(std::make_unique<OGRPolygon>().get());
        } else if (i % 7 != 6) {
            const double x = 500000.0 + (i % side) * 100.0;
            const double y = 5000000.0 + (i / side) * 100.0;
            OGRLinearRing ring;
            ring.addPoint(x, y);
            ring.addPoint(x + 50, y);
            ring.addPoint(x + 50, y + 50);
            ring.addPoint(x, y + 50);
            ring.addPoint(x, y);
            OGRPolygon square;
            square.addRing(&ring);
            feature.SetGeometry(&square);
        }
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    EXPECT_EQ(layer->CommitTransaction(), OGRERR_NONE);
    return path;
}

// The "id" of each feature OGR reads with a present, non-empty geometry, in
// its reading order: the rows as the interface numbers them.
std::vector<int> ogrRowIds(const QString& path)
{
    std::vector<int> ids;
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    EXPECT_TRUE(dataset);
    if (!dataset)
        return ids;
    for (auto& feature : *dataset->GetLayer(0)) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry != nullptr && !geometry->IsEmpty())
            ids.push_back(feature->GetFieldAsInteger("id"));
    }
    return ids;
}

QJsonObject rowOf(QuillmereViewerHandle handle, int row)
{
    const QString text = exportedText([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_GetLayerFeatureAttributesJson(handle, 0, row, buffer, capacity);
    });
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The viewer's layer 0 as the GDAL vector layer it is.
GisLayerGdalVector& fileLayer(const InteropViewer& viewer)
{
    auto* layer = dynamic_cast<GisLayerGdalVector*>(viewer.widget().mapLayerAt(0));
    EXPECT_NE(layer, nullptr);
    return *layer;
}

// Reading every row costs a few reads of the file however long it is, with
// or without pending edits (which the rows then show): once a fault, a
// GeoPackage read each row by a scan from the first, and so did a shapefile
// while an edit was pending.
TEST(InteropFileLayerWork, ReadingEveryAttributeRowReadsTheFileAFewTimes)
{
    struct Case
    {
        const char* name;
        const char* driver;
        const char* file;
        bool editPending;
    };
    const Case cases[] = {
        { "GeoPackage", "GPKG", "grid.gpkg", false },
        { "GeoPackage with pending edits", "GPKG", "edited.gpkg", true },
        { "shapefile with pending edits", "ESRI Shapefile", "edited.shp", true },
    };
    // The features read for every row of a file of n features, or -1 after
    // a failure.
    const auto readEveryRow = [](const Case& c, int n, qint64& work) {
        work = -1;
        {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " features");
            QTemporaryDir folder;
            const QString path = writeGrid(folder, c.driver, c.file, n);
            const std::vector<int> ids = ogrRowIds(path);
            const int rows = int(ids.size());
            InteropViewer viewer;
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
            ASSERT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), rows);
            GisLayerGdalVector& layer = fileLayer(viewer);
            const int editedRow = rows / 3;
            const int deletedRow = rows / 2;
            if (c.editPending) {
                ASSERT_TRUE(QuillmereViewer_BeginEditLayer(viewer.handle, 0));
                ASSERT_TRUE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(
                    viewer.handle, 0, 0, editedRow + 1, L"{\"name\":\"edited\"}"));
                ASSERT_TRUE(layer.deleteProviderFeatureEdit(deletedRow + 1));
            }
            const qint64 before = layer.attributeFeaturesRead();
            for (int row = 0; row < rows; ++row) {
                const QJsonObject attributes = rowOf(viewer.handle, row);
                if (c.editPending && row == deletedRow) {
                    ASSERT_TRUE(attributes.isEmpty()) << "row " << row;
                    continue;
                }
                const int id = ids[std::size_t(row)];
                ASSERT_EQ(attributes.value("id").toInt(-1), id) << "row " << row;
                ASSERT_EQ(attributes.value("area").toDouble(), 0.5 * id) << "row " << row;
                const QString name = c.editPending && row == editedRow ? QStringLiteral("edited")
                                                                       : QStringLiteral("square %1").arg(id);
                ASSERT_EQ(attributes.value("name").toString(), name) << "row " << row;
            }
            EXPECT_TRUE(rowOf(viewer.handle, rows).isEmpty());
            work = layer.attributeFeaturesRead() - before;
            // The ids once and every feature once, with room for the
            // features without a row that a read by id passes over.
            ASSERT_LE(work, 3 * qint64(n)) << "features read";
        }
    };
    for (const Case& c : cases) {
        qint64 small = -1;
        readEveryRow(c, 2000, small);
        if (small < 0)
            continue;
        qint64 large = -1;
        readEveryRow(c, 20000, large);
        EXPECT_LE(large, 12 * std::max<qint64>(small, 1)) << c.name;
    }
}

// One row of a GeoPackage is read by its feature id: after the ids were read
// once, a row far from the first costs its block, not a scan up to it.
TEST(InteropFileLayerWork, OneGeoPackageRowIsReadByItsFeatureId)
{
    QTemporaryDir folder;
    const int n = 20000;
    const QString path = writeGrid(folder, "GPKG", "grid.gpkg", n);
    const std::vector<int> ids = ogrRowIds(path);
    InteropViewer viewer;
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
    GisLayerGdalVector& layer = fileLayer(viewer);
    const qint64 start = layer.attributeFeaturesRead();
    const int last = int(ids.size()) - 1;
    EXPECT_EQ(rowOf(viewer.handle, last).value("id").toInt(), ids.back());
    const qint64 first = layer.attributeFeaturesRead() - start;
    EXPECT_LE(first, qint64(n) + 2048) << "the ids, then one block";
    for (const int row : { last - 1, last / 2, 3, last / 2 + 1 }) {
        const qint64 before = layer.attributeFeaturesRead();
        EXPECT_EQ(rowOf(viewer.handle, row).value("id").toInt(), ids[std::size_t(row)]) << "row " << row;
        EXPECT_LE(layer.attributeFeaturesRead() - before, 2048) << "row " << row;
    }
}

// n attribute edits, n undos and n redos copy about nothing of the pending
// edits: once a fault, each copied every pending edit, so the session cost
// grew with the square of its edits.
TEST(InteropFileLayerWork, AttributeEditsUndosAndRedosCopyWhatTheyChange)
{
    for (const int n : { 2000, 20000 }) {
        SCOPED_TRACE(std::to_string(n) + " features");
        QTemporaryDir folder;
        const QString path = writeGrid(folder, "GPKG", "grid.gpkg", n);
        const std::vector<int> ids = ogrRowIds(path);
        const int rows = int(ids.size());
        InteropViewer viewer;
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(viewer.handle, 0));
        GisLayerGdalVector& layer = fileLayer(viewer);
        const qint64 before = layer.providerEditEntriesCopied();
        for (int row = 0; row < rows; ++row) {
            const std::wstring json = L"{\"name\":\"edited " + std::to_wstring(row) + L"\"}";
            ASSERT_TRUE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(
                viewer.handle, 0, 0, row + 1, json.c_str()))
                << "row " << row;
        }
        ASSERT_LE(layer.providerEditEntriesCopied() - before, qint64(rows)) << "entries copied by the edits";
        const std::vector<int> probes = { 0, rows / 2, rows - 1 };
        for (const int row : probes)
            EXPECT_EQ(
                rowOf(viewer.handle, row).value("name").toString(), QStringLiteral("edited %1").arg(row));
        for (int i = 0; i < rows; ++i)
            ASSERT_TRUE(QuillmereViewer_UndoEditLayer(viewer.handle, 0)) << "undo " << i;
        EXPECT_FALSE(layer.hasProviderEditChanges());
        for (const int row : probes) {
            EXPECT_EQ(rowOf(viewer.handle, row).value("name").toString(),
                QStringLiteral("square %1").arg(ids[std::size_t(row)]));
        }
        for (int i = 0; i < rows; ++i)
            ASSERT_TRUE(QuillmereViewer_RedoEditLayer(viewer.handle, 0)) << "redo " << i;
        for (const int row : probes)
            EXPECT_EQ(
                rowOf(viewer.handle, row).value("name").toString(), QStringLiteral("edited %1").arg(row));
        // The reads above hand out no snapshot; a render that takes one
        // costs one copy of what is pending then.
        ASSERT_LE(layer.providerEditEntriesCopied() - before, 3 * qint64(rows)) << "entries copied";
        EXPECT_TRUE(QuillmereViewer_RollbackEditLayer(viewer.handle, 0));
    }
}

// Counts the queued calls (QEvent::MetaCall) delivered to the object it
// watches.
class QueuedCallCounter : public QObject
{
public:
    int calls = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++calls;
        return QObject::eventFilter(watched, event);
    }
};

// A host that edits, undoes and redoes in a loop, without the event loop
// turning between its calls, leaves the viewer a few queued calls to run,
// however many edits it made; once that turn comes, the edits' render input
// mutation ends and rendering may go on. Once a fault, every edit, undo and
// redo queued a call of its own (and woke the event loop for it), so what
// was queued, and the memory it held, grew with the calls.
TEST(InteropFileLayerWork, EditsMadeBetweenTwoTurnsOfTheEventLoopQueueAFewCalls)
{
    for (const int n : { 300, 3000 }) {
        SCOPED_TRACE(std::to_string(n) + " features");
        QTemporaryDir folder;
        const QString path = writeGrid(folder, "GPKG", "grid.gpkg", n);
        const int rows = int(ogrRowIds(path).size());
        InteropViewer viewer;
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(viewer.handle, 0));
        QCoreApplication::processEvents();
        ASSERT_EQ(GisViewerTestAccess::renderInputMutationDepth(viewer.widget()), 0);
        QueuedCallCounter counter;
        viewer.widget().installEventFilter(&counter);
        for (int row = 0; row < rows; ++row) {
            const std::wstring json = L"{\"name\":\"edited " + std::to_wstring(row) + L"\"}";
            ASSERT_TRUE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(
                viewer.handle, 0, 0, row + 1, json.c_str()))
                << "row " << row;
        }
        for (int i = 0; i < rows; ++i)
            ASSERT_TRUE(QuillmereViewer_UndoEditLayer(viewer.handle, 0)) << "undo " << i;
        for (int i = 0; i < rows; ++i)
            ASSERT_TRUE(QuillmereViewer_RedoEditLayer(viewer.handle, 0)) << "redo " << i;
        EXPECT_TRUE(GisViewerTestAccess::renderSuppressed(viewer.widget())) << "while the edits go on";
        QCoreApplication::processEvents();
        EXPECT_LE(counter.calls, 3) << "calls queued by " << 3 * rows << " edits";
        EXPECT_EQ(GisViewerTestAccess::renderInputMutationDepth(viewer.widget()), 0);
        EXPECT_FALSE(GisViewerTestAccess::renderSuppressed(viewer.widget())) << "after the turn";
        // A later edit after the turn queues its own end again.
        counter.calls = 0;
        ASSERT_TRUE(QuillmereViewer_UndoEditLayer(viewer.handle, 0));
        EXPECT_TRUE(GisViewerTestAccess::renderSuppressed(viewer.widget()));
        QCoreApplication::processEvents();
        EXPECT_GE(counter.calls, 1);
        EXPECT_LE(counter.calls, 3);
        EXPECT_FALSE(GisViewerTestAccess::renderSuppressed(viewer.widget()));
        viewer.widget().removeEventFilter(&counter);
        EXPECT_TRUE(QuillmereViewer_RollbackEditLayer(viewer.handle, 0));
    }
}

// Deleting every feature as one selection copies about nothing of the
// pending edits: once a fault, each deletion copied the deletions before it.
TEST(InteropFileLayerWork, DeletingEveryFeatureOfASelectionCopiesWhatItChanges)
{
    for (const int n : { 2000, 20000 }) {
        SCOPED_TRACE(std::to_string(n) + " features");
        QTemporaryDir folder;
        const QString path = writeGrid(folder, "GPKG", "grid.gpkg", n);
        const int rows = int(ogrRowIds(path).size());
        InteropViewer viewer(512, 512);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
        ASSERT_TRUE(QuillmereViewer_ZoomToLayer(viewer.handle, 0));
        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(viewer.handle, 0));
        ASSERT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(viewer.handle, 0, 0, 512, 512, 0), rows);
        GisLayerGdalVector& layer = fileLayer(viewer);
        const qint64 before = layer.providerEditEntriesCopied();
        ASSERT_TRUE(QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(viewer.handle));
        ASSERT_LE(layer.providerEditEntriesCopied() - before, qint64(rows)) << "entries copied";
        EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(viewer.handle), 0);
        for (const int row : { 0, rows / 2, rows - 1 })
            EXPECT_TRUE(rowOf(viewer.handle, row).isEmpty()) << "row " << row;
        // Each deletion is an edit of its own: one undo brings one row back.
        ASSERT_TRUE(QuillmereViewer_UndoEditLayer(viewer.handle, 0));
        int deleted = 0;
        for (int row = 0; row < rows; ++row)
            deleted += layer.isProviderRowDeleted(row) ? 1 : 0;
        EXPECT_EQ(deleted, rows - 1);
        EXPECT_TRUE(QuillmereViewer_RollbackEditLayer(viewer.handle, 0));
        EXPECT_FALSE(layer.hasProviderEditChanges());
    }
}

} // namespace
} // namespace Quillmere::Tests::Viewer::Interop
