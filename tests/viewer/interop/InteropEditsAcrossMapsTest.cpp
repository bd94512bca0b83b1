// Edits in an application with several maps over one file: what one map
// commits changes the file under the other, whose edits must still land on
// the features they were made on or be refused, and never leave the map
// unable to commit again. OGR reads the file as the oracle.

#include "InteropTestSupport.h"
#include "core/common/Logger.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "support/LogRows.h"
#include "support/OgrTestFiles.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace Quillmere::Tests::Viewer::Interop {
namespace {

using Formats::Common::Gdal::GisLayerGdalVector;

// The named field of every feature of the file's first layer, by FID.
std::map<qint64, std::string> valuesByFid(const QString& path, const char* field)
{
    std::map<qint64, std::string> values;
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    EXPECT_TRUE(dataset) << path.toStdString();
    if (!dataset)
        return values;
    for (auto& feature : *dataset->GetLayer(0))
        values[feature->GetFID()] = feature->GetFieldAsString(field);
    return values;
}

// The FIDs of the features that take a row (a present, non-empty geometry),
// in reading order: the rows as the interface numbers them.
std::vector<qint64> rowFids(const QString& path)
{
    std::vector<qint64> fids;
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    EXPECT_TRUE(dataset) << path.toStdString();
    if (!dataset)
        return fids;
    for (auto& feature : *dataset->GetLayer(0)) {
        const OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry != nullptr && !geometry->IsEmpty())
            fids.push_back(feature->GetFID());
    }
    return fids;
}

// The geometry of the i-th feature of a test GeoPackage: null for none,
// "POINT" for a point near (10 + i / 10, 50 + i / 20), "POINT nan x" for
// such a point with a NaN x, "LINESTRING nan" for a line from there to a
// point with a NaN x, else WKT.
using GeometryOf = const char* (*)(int i);

// n features in a GeoPackage whose FIDs are far from 1..n (1000, 1007,
// ...), named after their FIDs, each with the geometry `geometryOf` gives.
// Features without a geometry or with an empty one take no row, so neither
// a FID nor a FID minus one is a row.
QString writeSparseGeoPackage(const QTemporaryDir& folder, int n, GeometryOf geometryOf)
{
    const QString path = folder.filePath("places.gpkg");
    GDALDatasetUniquePtr dataset = createVectorDataset("GPKG", path);
    if (!dataset)
        return {};
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset->CreateLayer("places", &wgs84, wkbPoint, nullptr);
    OGRFieldDefn name("name", OFTString);
    EXPECT_EQ(layer->CreateField(&name), OGRERR_NONE);
    for (int i = 0; i < n; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        const qint64 fid = 1000 + 7 * i;
        feature.SetFID(fid);
        feature.SetField(0, ("place " + std::to_string(fid)).c_str());
        const char* wkt = geometryOf(i);
        const std::string kind = wkt != nullptr ? wkt : "";
        if (kind == "POINT" || kind == "POINT nan x" || kind == "POINT nan y") {
            constexpr double nan = std::numeric_limits<double>::quiet_NaN();
            OGRPoint point(
                kind == "POINT nan x" ? nan : 10.0 + i * 0.1, kind == "POINT nan y" ? nan : 50.0 + i * 0.05);
            feature.SetGeometry(&point);
        } else if (kind == "LINESTRING nan") {
            OGRLineString line;
            line.addPoint(10.0 + i * 0.1, 50.0 + i * 0.05);
            line.addPoint(std::numeric_limits<double>::quiet_NaN(), 51.0);
            feature.SetGeometry(&line);
        } else if (wkt != nullptr) {
            OGRGeometry* geometry = nullptr;
            EXPECT_EQ(OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry), OGRERR_NONE) << wkt;
            feature.SetGeometryDirectly(geometry);
        }
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    return path;
}

// The GeoPackages of the edits across maps: every fifth feature without a
// geometry; then also empty geometries and geometries with a NaN coordinate
// interleaved. A GeoPackage reads a point with a NaN coordinate as an empty
// point (no row), while a line with a NaN vertex is not empty and takes a
// row.
struct SparseGeoPackage
{
    const char* name;
    int features;
    GeometryOf geometryOf;
};
const SparseGeoPackage sparseGeoPackages[] = {
    { "every fifth feature without a geometry", 40,
        [](int i) -> const char* { return i % 5 == 4 ? nullptr : "POINT"; } },
    { "null, empty and non-finite geometries interleaved", 60,
        [](int i) -> const char* {
            if (i % 5 == 4)
                return nullptr;
            if (i % 7 == 3)
                return i % 2 == 0 ? "POINT EMPTY" : "MULTIPOINT EMPTY";
            if (i % 11 == 6)
                return "POINT nan x";
            if (i % 13 == 9)
                return "LINESTRING nan";
            return "POINT";
        } },
};

// The diagnostic log in a file of the test's folder for the test's time.
class LogFile
{
public:
    explicit LogFile(const QString& path) { Core::Common::Logger::setLogPath(path); }
    ~LogFile() { Core::Common::Logger::setLogPath(QString()); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
};

// Sets one text field of the feature (layer 0, by its feature id).
bool setField(const InteropViewer& viewer, int featureId, const QString& field, const QString& value)
{
    const std::wstring json = L"{\"" + field.toStdWString() + L"\":\"" + value.toStdWString() + L"\"}";
    return QuillmereViewer_SetFeatureAttributesInEditLayerJson(viewer.handle, 0, 0, featureId, json.c_str());
}

// Two maps show one shapefile. A commits an edit; C's commit of another
// edit is then refused (the file changed under rows it cannot follow). A
// refresh reads the file as it now is, after a rollback or with the refused
// edits still held, and a new session's edit commits beside A's. Once a
// fault: the refused commit had opened C's source anew, so the refresh
// found nothing changed while C's layer still numbered the old file, and
// every later commit was refused.
TEST(InteropEditsAcrossMaps, ARefreshAfterARefusedShapefileCommitLetsTheMapCommitAgain)
{
    for (const bool rollBackFirst : { true, false }) {
        SCOPED_TRACE(rollBackFirst ? "rolled back, then refreshed" : "refreshed with the refused edits");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = copySample(folder, QStringLiteral("vector/nc.shp"));
        const std::map<qint64, std::string> before = valuesByFid(path, "NAME");
        ASSERT_EQ(before.size(), 100u);
        InteropViewer a;
        InteropViewer c;
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(a.handle, wide(path).c_str()));
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(c.handle, wide(path).c_str()));

        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(a.handle, 0));
        ASSERT_TRUE(setField(a, 4, QStringLiteral("NAME"), QStringLiteral("Edited in A")));
        ASSERT_TRUE(QuillmereViewer_CommitEditLayer(a.handle, 0));

        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(c.handle, 0));
        ASSERT_TRUE(setField(c, 13, QStringLiteral("NAME"), QStringLiteral("Edited in C")));
        EXPECT_FALSE(QuillmereViewer_CommitEditLayer(c.handle, 0)) << "the file changed under C's rows";
        EXPECT_TRUE(QuillmereViewer_IsLayerEditing(c.handle, 0)) << "the refused session keeps its edits";

        if (rollBackFirst)
            ASSERT_TRUE(QuillmereViewer_RollbackEditLayer(c.handle, 0));
        QuillmereViewer_RefreshLayers(c.handle);
        EXPECT_FALSE(QuillmereViewer_IsLayerEditing(c.handle, 0));
        EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(c.handle, 0), 100);

        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(c.handle, 0));
        ASSERT_TRUE(setField(c, 13, QStringLiteral("NAME"), QStringLiteral("Edited in C")));
        EXPECT_TRUE(QuillmereViewer_CommitEditLayer(c.handle, 0));

        std::map<qint64, std::string> expected = before;
        expected[3] = "Edited in A";
        expected[12] = "Edited in C";
        EXPECT_EQ(valuesByFid(path, "NAME"), expected);
    }
}

// Two maps show one GeoPackage with sparse FIDs. A deletes a feature and
// edits another, and commits; D, not refreshed, then edits rows as it read
// them. The edit of a live feature lands on the feature its row showed (by
// its FID, though A's deletion moved every later row); the edit of the
// feature A deleted fails the commit with a clear reason, writing nothing,
// and once taken back the rest commits, with an edit of a feature picked
// on the map after the refusal. Once a fault: D's ids were read at its
// first edit, only while the file was still the one it read, so any edit
// begun after A's commit was refused; read at every open instead, they then
// cost a scan of the whole table before each first frame. D now reads them
// when A is about to write the file.
void editAfterAnotherMapsCommit(const SparseGeoPackage& fixture)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = writeSparseGeoPackage(folder, fixture.features, fixture.geometryOf);
    ASSERT_FALSE(path.isEmpty());
    const std::vector<qint64> rows = rowFids(path);
    ASSERT_GE(rows.size(), 26u);
    const std::map<qint64, std::string> before = valuesByFid(path, "name");
    const LogFile log(folder.filePath("log.tsv"));

    InteropViewer a;
    InteropViewer d;
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(a.handle, wide(path).c_str()));
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(d.handle, wide(path).c_str()));

    const int deletedRow = 2;
    const int editedRow = 20;
    ASSERT_TRUE(QuillmereViewer_BeginEditLayer(a.handle, 0));
    auto* layerA = dynamic_cast<GisLayerGdalVector*>(a.widget().mapLayerAt(0));
    ASSERT_NE(layerA, nullptr);
    ASSERT_TRUE(layerA->deleteProviderFeatureEdit(deletedRow + 1));
    ASSERT_TRUE(setField(a, 6, QStringLiteral("name"), QStringLiteral("edited in A")));
    ASSERT_TRUE(QuillmereViewer_CommitEditLayer(a.handle, 0));
    std::map<qint64, std::string> expected = before;
    expected.erase(rows[deletedRow]);
    expected[rows[5]] = "edited in A";
    ASSERT_EQ(valuesByFid(path, "name"), expected) << "A's commit keeps the FIDs";

    ASSERT_TRUE(QuillmereViewer_BeginEditLayer(d.handle, 0));
    ASSERT_TRUE(setField(d, editedRow + 1, QStringLiteral("name"), QStringLiteral("edited in D")));
    ASSERT_TRUE(setField(d, deletedRow + 1, QStringLiteral("name"), QStringLiteral("gone")));
    EXPECT_FALSE(QuillmereViewer_CommitEditLayer(d.handle, 0)) << "an edited feature was deleted";
    EXPECT_EQ(valuesByFid(path, "name"), expected) << "nothing was written";
    EXPECT_TRUE(QuillmereViewer_IsLayerEditing(d.handle, 0));
    const QString error = logRows(folder.filePath("log.tsv"), QStringLiteral("commit.error"));
    EXPECT_TRUE(error.contains(QStringLiteral("deleted it since it was read"))) << error.toStdString();

    ASSERT_TRUE(QuillmereViewer_UndoEditLayer(d.handle, 0));
    // A feature named as a hit on the map names it (its FID + 1 here): the
    // refused commit opened D's source on the file as it is now, whose rows
    // A's deletion moved, and the edit must still reach that feature.
    const qint64 picked = rows[25];
    ASSERT_TRUE(d.widget().setFeatureAttributesInEditLayer(
        0, 0, int(picked) + 1, { { QStringLiteral("name"), QStringLiteral("picked in D") } }));
    EXPECT_TRUE(QuillmereViewer_CommitEditLayer(d.handle, 0));
    expected[rows[editedRow]] = "edited in D";
    expected[picked] = "picked in D";
    EXPECT_EQ(valuesByFid(path, "name"), expected);
}

TEST(InteropEditsAcrossMaps, GeoPackageEditsAfterAnotherMapsCommitLandByFeatureId)
{
    for (const SparseGeoPackage& fixture : sparseGeoPackages) {
        SCOPED_TRACE(fixture.name);
        editAfterAnotherMapsCommit(fixture);
    }
}

} // namespace
} // namespace Quillmere::Tests::Viewer::Interop
