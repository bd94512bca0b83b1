// A commit through the C interface on one file of a folder of hundreds,
// every one of them shown as a layer, in a process of 1,024 descriptors:
// it writes as it does when the file is alone in its folder.

#include "support/FileSetCopy.h"
#include "support/OpenFileLimitChild.h"
#include "viewer/interop/QuillmereViewer.h"
#include "viewer/project/ProjectTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <string>

namespace {

using namespace Quillmere::Tests;
using Quillmere::Tests::Viewer::Project::writeSquares;

std::string firstName(const QString& path)
{
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    if (!dataset)
        return "<cannot open>";
    OGRFeatureUniquePtr feature(
        dataset->GetLayer(0)->GetFeature(dataset->GetLayer(0)->GetFIDColumn()[0] ? 1 : 0));
    return feature ? feature->GetFieldAsString("NAME") : "<no feature>";
}

} // namespace

// 100 GeoPackages and 300 shapefiles in one folder, all on the map: one
// attribute edit commits on a GeoPackage and on a shapefile among them.
TEST(CommitInAFolderOfManyFiles, AnEditCommitsAsWhenTheFileIsAlone)
{
    if (!isOpenFileLimitChild()) {
        EXPECT_EQ(runWithOpenFileLimit("CommitInAFolderOfManyFiles.AnEditCommitsAsWhenTheFileIsAlone"), 0);
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath(QStringLiteral("template")));
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    const QString packageTemplate = dir.filePath(QStringLiteral("template/square.gpkg"));
    const QString shapeTemplate = dir.filePath(QStringLiteral("template/square.shp"));
    writeSquares("GPKG", packageTemplate, 3, 0, 2);
    writeSquares("ESRI Shapefile", shapeTemplate, 0, 0, 2);
    QStringList paths;
    for (int i = 0; i < 300; ++i) {
        paths << dir.filePath(QStringLiteral("data/s%1.shp").arg(i));
        copyFileSet(shapeTemplate, paths.back(), { ".shp", ".shx", ".dbf", ".prj", ".cpg" });
        if (i % 3 == 2) {
            paths << dir.filePath(QStringLiteral("data/g%1.gpkg").arg(i / 3));
            copyFileSet(packageTemplate, paths.back(), { ".gpkg" });
        }
    }

    const QuillmereViewerHandle viewer = QuillmereViewer_Create(300, 200);
    for (const QString& path : paths)
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer, path.toStdWString().c_str())) << path.toStdString();
    ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer), 400);
    QuillmereViewer_ProcessEvents();

    // Layers are listed top first: the last file added is at index 0, the
    // last shapefile at 1.
    const QString package = paths.back();
    const QString shapefile = paths.at(paths.size() - 2);
    ASSERT_TRUE(package.endsWith(".gpkg") && shapefile.endsWith(".shp"));
    for (const auto& [index, path] : { std::pair(0, package), std::pair(1, shapefile) }) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QuillmereViewer_BeginEditLayer(viewer, index));
        ASSERT_TRUE(QuillmereViewer_SetFeatureAttributesInEditLayerJson(
            viewer, index, 0, 1, L"{\"NAME\":\"edited\"}"));
        EXPECT_TRUE(QuillmereViewer_CommitEditLayer(viewer, index));
        EXPECT_EQ(firstName(path), "edited");
    }
    QuillmereViewer_Destroy(viewer);
}
