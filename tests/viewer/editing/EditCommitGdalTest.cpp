#include "EditingTestSupport.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <map>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using namespace Quillmere::Tests::Viewer::Editing;

namespace {

constexpr long long bigValue = (1LL << 53) + 1;

struct Row
{
    std::string name;
    long long big = 0;
    double centreX = 0;
    double centreY = 0;
};

// Three unit squares at x = 0, 10, 20 named a, b, c, with a 64-bit field;
// with `unplaced`, a feature without geometry between a and b, which takes
// a feature id in the file but no row in the layer.
QString writeSquares(
    const QTemporaryDir& folder, const char* driverName, const char* fileName, bool unplaced = false)
{
    GDALAllRegister();
    const QString path = folder.filePath(QString::fromUtf8(fileName));
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    if (!driver)
        return {};
    std::unique_ptr<GDALDataset> dataset(
        driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return {};
    OGRLayer* layer = dataset->CreateLayer("squares", nullptr, wkbPolygon, nullptr);
    OGRFieldDefn name("name", OFTString);
    name.SetWidth(20);
    OGRFieldDefn big("big", OFTInteger64);
    // Wider numeric fields of a shapefile read back as reals in GDAL.
    big.SetWidth(18);
    if (!layer || layer->CreateField(&name) != OGRERR_NONE || layer->CreateField(&big) != OGRERR_NONE)
        return {};
    for (int i = 0; i < 3; ++i) {
        if (unplaced && i == 1) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField("name", "none");
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                return {};
        }
        OGRLinearRing ring;
        const double x = 10.0 * i;
        ring.addPoint(x, 0);
        ring.addPoint(x + 1, 0);
        ring.addPoint(x + 1, 1);
        ring.addPoint(x, 1);
        ring.addPoint(x, 0);
        OGRPolygon polygon;
        polygon.addRing(&ring);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField("name", std::string(1, char('a' + i)).c_str());
        feature.SetField("big", GIntBig(i));
        feature.SetGeometry(&polygon);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            return {};
    }
    return path;
}

// Every feature of the file's first layer, read by OGR.
std::vector<Row> readRows(const QString& path)
{
    std::vector<Row> rows;
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    if (!dataset || dataset->GetLayerCount() < 1)
        return rows;
    OGRLayer* layer = dataset->GetLayer(0);
    layer->ResetReading();
    while (OGRFeature* feature = layer->GetNextFeature()) {
        if (feature->GetGeometryRef() == nullptr) {
            OGRFeature::DestroyFeature(feature);
            continue;
        }
        Row row;
        row.name = feature->GetFieldAsString("name");
        row.big = feature->GetFieldAsInteger64("big");
        OGREnvelope envelope;
        if (feature->GetGeometryRef())
            feature->GetGeometryRef()->getEnvelope(&envelope);
        row.centreX = (envelope.MinX + envelope.MaxX) / 2;
        row.centreY = (envelope.MinY + envelope.MaxY) / 2;
        rows.push_back(row);
        OGRFeature::DestroyFeature(feature);
    }
    return rows;
}

} // namespace

TEST(EditCommitGdal, CommitWritesExactlyTheEditsAndReopensTheSource)
{
    // A GeoPackage's source numbers its records by the file's feature ids,
    // a shapefile's by the layer's rows; a feature without geometry takes an
    // id but no row, so the ids of the features after it are no run.
    const struct
    {
        const char* driver;
        const char* file;
        bool unplaced;
    } formats[] = { { "GPKG", "squares.gpkg", false }, { "ESRI Shapefile", "squares.shp", false },
        { "GPKG", "gap.gpkg", true }, { "ESRI Shapefile", "gap.shp", true } };
    for (const auto& format : formats) {
        SCOPED_TRACE(
            std::string(format.driver) + (format.unplaced ? " with a feature without geometry" : ""));
        QTemporaryDir folder;
        const QString path = writeSquares(folder, format.driver, format.file, format.unplaced);
        ASSERT_FALSE(path.isEmpty());
        GisViewer viewer;
        QString error;
        ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
        auto* layer = dynamic_cast<GisLayerGdalVector*>(viewer.layerAt(0));
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(viewer.beginEditLayer(0));
        const auto hitAt
            = [&viewer](double x) { return viewer.hitTestFeatures(GisShapePoint(x, 0.5), 0.01); };

        // Delete b through a selected hit on it.
        const auto hits = hitAt(10.5);
        ASSERT_EQ(hits.size(), 1);
        ASSERT_TRUE(hits.at(0).isProviderFeature);
        viewer.setSelectedFeature(hits.at(0));
        EXPECT_TRUE(viewer.canEditSelectedFeatures());
        ASSERT_TRUE(viewer.deleteSelectedFeaturesFromEditLayer());
        // Before the commit the map hides b and nothing else.
        EXPECT_TRUE(hitAt(10.5).isEmpty());
        const auto onA = hitAt(0.5);
        const auto onC = hitAt(20.5);
        ASSERT_EQ(onA.size(), 1);
        ASSERT_EQ(onC.size(), 1);
        EXPECT_EQ(onA.at(0).attributes().value(QStringLiteral("name")).toString(), QStringLiteral("a"));
        EXPECT_EQ(onC.at(0).attributes().value(QStringLiteral("name")).toString(), QStringLiteral("c"));
        // Re-attribute c, named as its hit names it, with a whole number
        // beyond a double's.
        ASSERT_TRUE(viewer.setFeatureAttributesInEditLayer(
            0, 0, onC.at(0).featureId, { { QStringLiteral("big"), bigValue } }));
        EXPECT_EQ(hitAt(20.5).at(0).attributes().value(QStringLiteral("big")).toLongLong(), bigValue);
        // Move a by one unit up through its selected hit.
        viewer.setSelectedFeature(onA.at(0));
        ASSERT_TRUE(viewer.moveSelectedFeaturesInEditLayer(0, 1));
        EXPECT_TRUE(hitAt(0.5).isEmpty());
        ASSERT_EQ(viewer.hitTestFeatures(GisShapePoint(0.5, 1.5), 0.01).size(), 1);
        viewer.clearSelectedFeatures();
        {
            // The map shows the same before the commit: b gone, a moved up,
            // c in place. 10 pixels a unit, y from 3 down to -1.
            QString renderError;
            const QImage map = viewer.renderToImage(QSize(330, 40), GisExtent(-1, -1, 32, 3), &renderError);
            ASSERT_FALSE(map.isNull()) << renderError.toStdString();
            const QRgb empty = map.pixel(65, 15);
            EXPECT_NE(map.pixel(15, 15), empty);
            EXPECT_EQ(map.pixel(15, 25), empty);
            EXPECT_EQ(map.pixel(115, 25), empty);
            EXPECT_NE(map.pixel(215, 25), empty);
        }
        // And add a polygon.
        ASSERT_TRUE(viewer.addPolygonToEditLayer(0,
            { GisShapePoint(30, 0), GisShapePoint(31, 0), GisShapePoint(31, 1), GisShapePoint(30, 1) },
            { { QStringLiteral("name"), QStringLiteral("d") }, { QStringLiteral("big"), qlonglong(7) } }));

        QList<int> progress;
        QStringList signalOrder;
        QObject context;
        QObject::connect(&viewer, &GisViewer::layerEditSessionCommitted, &context,
            [&](auto*) { signalOrder << QStringLiteral("committed"); });
        QObject::connect(&viewer, &GisViewer::layerEditStateChanged, &context,
            [&](auto*) { signalOrder << QStringLiteral("state"); });
        ASSERT_TRUE(viewer.commitEditLayer(0, [&progress](int value) { progress << value; }));
        EXPECT_EQ(signalOrder, QStringList({ QStringLiteral("committed"), QStringLiteral("state") }));
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.constLast(), 100);
        EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
        EXPECT_FALSE(layer->isEditing());

        const std::vector<Row> rows = readRows(path);
        ASSERT_EQ(rows.size(), 3u);
        std::map<std::string, Row> byName;
        for (const Row& row : rows)
            byName[row.name] = row;
        ASSERT_EQ(byName.size(), 3u);
        EXPECT_EQ(byName.count("b"), 0u);
        EXPECT_EQ(byName["a"].big, 0);
        EXPECT_EQ(byName["a"].centreX, 0.5);
        EXPECT_EQ(byName["a"].centreY, 1.5);
        EXPECT_EQ(byName["c"].big, bigValue);
        EXPECT_EQ(byName["c"].centreX, 20.5);
        EXPECT_EQ(byName["d"].big, 7);
        EXPECT_EQ(byName["d"].centreX, 30.5);

        // The new polygon is found through the reopened source.
        const auto after = viewer.hitTestFeatures(GisShapePoint(30.5, 0.5), 0.01);
        ASSERT_EQ(after.size(), 1);
        EXPECT_EQ(after.at(0).layer, layer);
        EXPECT_TRUE(after.at(0).attributes().value(QStringLiteral("name")).toString() == QStringLiteral("d"));
    }
}

TEST(EditCommitGdal, FailedCommitReopensTheSourceAndLogsIt)
{
    TemporaryLog log(LoggingMode::None);
    QTemporaryDir folder;
    const QString path = writeSquares(folder, "GPKG", "squares.gpkg");
    GisViewer viewer;
    ASSERT_TRUE(viewer.addLayerFromPath(path, nullptr));
    // No session: the commit fails, yet the source is released and reopened.
    EXPECT_FALSE(viewer.commitEditLayer(0));
    const QStringList rows = log.rows(QStringLiteral("edit.commit.end"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.at(0).contains(QStringLiteral("\terror\t")));
    EXPECT_TRUE(rows.at(0).endsWith(QStringLiteral("detail=index=0;layer=squares;committed=false;"
                                                   "refreshFeatureSource=true;featureSourceRecreated=true")))
        << rows.at(0).toStdString();
    EXPECT_EQ(viewer.hitTestFeatures(GisShapePoint(0.5, 0.5), 0.01).size(), 1);
}

// A delete of the selection that fails part way keeps what it deleted as
// undoable edits, drops the hits it made stale and announces the change.
TEST(EditCommitGdal, PartlyFailedDeletePrunesTheSelectionAndSignals)
{
    QTemporaryDir folder;
    const QString path = writeSquares(folder, "ESRI Shapefile", "squares.shp");
    GisViewer viewer;
    GisLayerVector* memory
        = addOwned(viewer, squaresLayer(QStringLiteral("memory"), { GisShapePoint(0, 0) }));
    ASSERT_TRUE(viewer.addLayerFromPath(path, nullptr));
    auto* file = viewer.layerAt(0);
    ASSERT_EQ(viewer.mapLayerIndex(memory), 1);
    ASSERT_TRUE(viewer.beginEditLayer(0));
    ASSERT_TRUE(viewer.beginEditLayer(1));

    // The file's row is selected twice: its second delete fails, after the
    // in-memory square (on the lower layer, so first) and the row went.
    auto hits = viewer.hitTestFeatures(GisShapePoint(0.5, 0.5), 0.01);
    auto fileHit
        = std::find_if(hits.begin(), hits.end(), [file](const auto& hit) { return hit.layer == file; });
    ASSERT_NE(fileHit, hits.end());
    viewer.setSelectedFeature(*fileHit);
    Quillmere::Viewer::GisViewerTestAccess::appendSelection(viewer, *fileHit);
    auto* square = memory->getShape(1);
    viewer.addSelectedFeature(viewer.createHitTestResult(memory, square, 1, square->extent().center()));
    ASSERT_EQ(viewer.selectedFeatureCount(), 3);
    ASSERT_TRUE(viewer.canEditSelectedFeatures());

    LayerSignalLog state(viewer, &GisViewer::layerEditStateChanged);
    QList<int> selectionCounts;
    QObject context;
    QObject::connect(
        &viewer, &GisViewer::selectionChanged, &context, [&](int count) { selectionCounts << count; });
    EXPECT_FALSE(viewer.deleteSelectedFeaturesFromEditLayer());
    EXPECT_EQ(memory->count(), 0);
    EXPECT_TRUE(memory->canUndoEdit());
    EXPECT_TRUE(file->canUndoEdit());
    EXPECT_EQ(state.layers(), QList<Quillmere::Core::Layers::GisLayer*>({ memory, file }));
    EXPECT_EQ(selectionCounts, QList<int>({ 0 }));
    EXPECT_EQ(viewer.selectedFeatureCount(), 0);
}

// A move that stops part way keeps the features it moved as undoable edits,
// puts their new geometry in the selection (the others keep their hits) and
// announces the change.
TEST(EditCommitGdal, PartlyFailedMoveRebuildsTheSelectionAndSignals)
{
    QTemporaryDir folder;
    const QString path = writeSquares(folder, "ESRI Shapefile", "squares.shp");
    GisViewer viewer;
    GisLayerVector* memory
        = addOwned(viewer, squaresLayer(QStringLiteral("memory"), { GisShapePoint(0, 0) }));
    ASSERT_TRUE(viewer.addLayerFromPath(path, nullptr));
    auto* file = viewer.layerAt(0);
    ASSERT_TRUE(viewer.beginEditLayer(0));
    ASSERT_TRUE(viewer.beginEditLayer(1));

    selectShape(viewer, memory, 1);
    // A dataset row whose geometry the hit did not keep and no edit holds:
    // the move has nothing to translate for it.
    Quillmere::Core::Shapes::GisShapePolygon stand;
    stand.parts().append({ GisShapePoint(0, 0), GisShapePoint(1, 0), GisShapePoint(1, 1) });
    Quillmere::Viewer::FeatureSources::FeatureHitTestResult row;
    row.layer = file;
    row.shape = &stand;
    row.featureId = 1;
    row.isProviderFeature = true;
    row.layerIndex = 0;
    Quillmere::Viewer::GisViewerTestAccess::appendSelection(viewer, row);
    ASSERT_TRUE(viewer.canMoveSelectedFeatures());

    LayerSignalLog state(viewer, &GisViewer::layerEditStateChanged);
    QList<int> selectionCounts;
    QObject context;
    QObject::connect(
        &viewer, &GisViewer::selectionChanged, &context, [&](int count) { selectionCounts << count; });
    EXPECT_FALSE(viewer.moveSelectedFeaturesInEditLayer(5, 0));
    EXPECT_EQ(firstVertex(*memory, 1).x(), 5);
    EXPECT_TRUE(memory->canUndoEdit());
    EXPECT_FALSE(file->canUndoEdit());
    EXPECT_EQ(state.layers(), QList<Quillmere::Core::Layers::GisLayer*>({ memory }));
    // The row the move did not reach keeps its hit, after the moved square.
    EXPECT_EQ(selectionCounts, QList<int>({ 2 }));
    ASSERT_EQ(viewer.selectedFeatureCount(), 2);
    EXPECT_EQ(viewer.selectedFeatures().at(0).shape, memory->getShape(1));
    EXPECT_EQ(viewer.selectedFeatures().at(1).layer, file);
    EXPECT_EQ(viewer.selectedFeatures().at(1).featureId, 1);
}

// A render job that still reads the layers after the bounded wait keeps the
// file and its source as they are: the commit is refused and says why.
TEST(EditCommitGdal, CommitIsRefusedWhileARenderJobStillReads)
{
    TemporaryLog log(LoggingMode::None);
    QTemporaryDir folder;
    const QString path = writeSquares(folder, "GPKG", "squares.gpkg");
    GisViewer viewer;
    ASSERT_TRUE(viewer.addLayerFromPath(path, nullptr));
    ASSERT_TRUE(viewer.beginEditLayer(0));
    ASSERT_TRUE(
        viewer.setFeatureAttributesInEditLayer(0, 0, 2, { { QStringLiteral("name"), QStringLiteral("z") } }));
    {
        const std::shared_ptr<void> job = Quillmere::Viewer::GisViewerTestAccess::holdRenderJob(viewer);
        EXPECT_FALSE(viewer.commitEditLayer(0));
    }
    EXPECT_TRUE(viewer.isLayerEditing(0));
    EXPECT_EQ(log.rows(QStringLiteral("edit.commit.render_wait.timeout")).size(), 1);
    EXPECT_TRUE(log.rows(QStringLiteral("edit.commit.end"))
                    .value(0)
                    .endsWith(QStringLiteral(
                        "committed=false;refreshFeatureSource=true;featureSourceRecreated=false")));
    EXPECT_EQ(readRows(path).at(0).name, "a");
    // The source was never released; once the job is gone the commit runs.
    EXPECT_EQ(viewer.hitTestFeatures(GisShapePoint(0.5, 0.5), 0.01).size(), 1);
    ASSERT_TRUE(viewer.commitEditLayer(0));
    EXPECT_EQ(readRows(path).at(0).name, "z");
}

// A hit on a dataset row holds a copy of the geometry it was made on: after
// an undo takes a move back, that hit leaves the selection, so a later move
// cannot bring the undone geometry back.
TEST(EditCommitGdal, UndoDropsDatasetHitsThatCopiedAnUndoneGeometry)
{
    QTemporaryDir folder;
    const QString path = writeSquares(folder, "ESRI Shapefile", "squares.shp");
    GisViewer viewer;
    ASSERT_TRUE(viewer.addLayerFromPath(path, nullptr));
    ASSERT_TRUE(viewer.beginEditLayer(0));
    const auto hits = viewer.hitTestFeatures(GisShapePoint(10.5, 0.5), 0.01);
    ASSERT_EQ(hits.size(), 1);
    viewer.setSelectedFeature(hits.at(0));
    ASSERT_TRUE(viewer.moveSelectedFeaturesInEditLayer(0, 1));
    ASSERT_EQ(viewer.selectedFeatureCount(), 1);
    ASSERT_TRUE(viewer.undoEditLayer(0));
    EXPECT_EQ(viewer.selectedFeatureCount(), 0);
    EXPECT_FALSE(viewer.moveSelectedFeaturesInEditLayer(0, 1));
    ASSERT_TRUE(viewer.commitEditLayer(0));
    for (const Row& row : readRows(path))
        EXPECT_EQ(row.centreY, 0.5) << row.name;
}
