// A map of file layers by the thousand in a process of 1,024 descriptors:
// idle datasets of all layers keep within the process's budget of open
// files, so every layer loads, the map draws and the project saves; a load
// that meets no descriptor left fails with a row that says so.

#include "core/shapes/GisExtent.h"
#include "support/FileSetCopy.h"
#include "support/OpenFileLimitChild.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/project/ProjectTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::GisViewer;
using namespace Quillmere::Tests;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Tests::Viewer::Project::writeSquares;

const QStringList shapefileSuffixes { ".shp", ".shx", ".dbf", ".prj", ".cpg" };
const QStringList geoPackageSuffixes { ".gpkg" };

// Each layer kept its datasets open, with no bound across the process: under
// 1,024 descriptors a third of the GeoPackages and two thirds of the
// shapefiles did not load.
TEST(ManyFileLayers, FifteenHundredLayersLoadDrawAndSaveUnderAThousandDescriptors)
{
    if (!isOpenFileLimitChild()) {
        EXPECT_EQ(runWithOpenFileLimit(
                      "ManyFileLayers.FifteenHundredLayersLoadDrawAndSaveUnderAThousandDescriptors"),
            0);
        return;
    }
    constexpr int layersOfEach = 750;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shapeTemplate = dir.filePath(QStringLiteral("template/square.shp"));
    const QString packageTemplate = dir.filePath(QStringLiteral("template/square.gpkg"));
    QDir().mkpath(dir.filePath(QStringLiteral("template")));
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    // Shapefiles draw a square at (0, 0)-(1, 1), GeoPackages at (3, 0)-(4, 1).
    writeSquares("ESRI Shapefile", shapeTemplate, 0, 0, 1);
    writeSquares("GPKG", packageTemplate, 3, 0, 1);

    QStringList paths;
    for (int i = 0; i < layersOfEach; ++i) {
        paths << dir.filePath(QStringLiteral("data/s%1.shp").arg(i));
        copyFileSet(shapeTemplate, paths.back(), shapefileSuffixes);
        paths << dir.filePath(QStringLiteral("data/g%1.gpkg").arg(i));
        copyFileSet(packageTemplate, paths.back(), geoPackageSuffixes);
    }

    GisViewer viewer;
    viewer.resize(200, 100);
    for (const QString& path : paths) {
        QString error;
        ASSERT_TRUE(viewer.addLayerFromPath(path, &error))
            << path.toStdString() << ": " << error.toStdString();
    }
    ASSERT_EQ(viewer.layerCount(), 2 * layersOfEach);

    // Drawn after the budget has closed the idle datasets of most layers:
    // each layer opens its file again for the draw.
    QString error;
    const QImage image = viewer.renderToImage(QSize(200, 100), GisExtent(-2.0, -1.5, 6.0, 2.5), &error);
    ASSERT_FALSE(image.isNull()) << error.toStdString();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // 25 pixels a unit: background between the squares (x = 2), and the
    // inside of each square (x = 0.5 and 3.5).
    const QRgb background = image.pixel(100, 50);
    EXPECT_NE(image.pixel(62, 50), background) << "the shapefiles were not drawn";
    EXPECT_NE(image.pixel(137, 50), background) << "the GeoPackages were not drawn";

    const QString projectPath = dir.filePath(QStringLiteral("many.qmp"));
    ASSERT_TRUE(viewer.saveProject(projectPath));
    QFile project(projectPath);
    ASSERT_TRUE(project.open(QIODevice::ReadOnly));
    const QByteArray text = project.readAll();
    // Each layer by its absolute and its relative path.
    EXPECT_GE(text.count("s749.shp"), 1);
    EXPECT_GE(text.count("g749.gpkg"), 1);
    EXPECT_GE(text.count("s0.shp"), 1);

    EXPECT_LE(openDescriptorCount(), int(childOpenFileLimit / 2));
}

// A load that meets a process with no descriptor left fails, and says so on
// the diagnostic log, whose own file could not be opened for the row either:
// GeoPackages failed with no row at all, shapefiles with "Unable to open"
// the .shx that was there.
TEST(ManyFileLayers, ALoadThatFindsNoDescriptorLeftFailsWithARowSayingSo)
{
    // The undefined-behaviour sanitizer checks an object's dynamic type
    // through a pipe it opens; in a process with no descriptor left it takes
    // sound objects for broken ones and ends the process.
    if (dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr)
        GTEST_SKIP() << "the undefined-behaviour sanitizer cannot run without descriptors";
    if (!isOpenFileLimitChild()) {
        EXPECT_EQ(
            runWithOpenFileLimit("ManyFileLayers.ALoadThatFindsNoDescriptorLeftFailsWithARowSayingSo"), 0);
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shapefile = dir.filePath(QStringLiteral("square.shp"));
    const QString package = dir.filePath(QStringLiteral("square.gpkg"));
    writeSquares("ESRI Shapefile", shapefile, 0, 0, 1);
    writeSquares("GPKG", package, 3, 0, 1);
    TemporaryLog log;
    ASSERT_TRUE(log.isValid());
    GisViewer viewer;
    viewer.resize(200, 100);

    for (const QString& path : { shapefile, package }) {
        SCOPED_TRACE(path.toStdString());
        // Every descriptor the process may have taken, as a host that leaks
        // them would.
        std::vector<int> filled;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ASSERT_EQ(errno, EMFILE);
                break;
            }
            filled.push_back(fd);
        }

        QString error;
        const bool loaded = viewer.addLayerFromPath(path, &error);
        for (const int fd : filled)
            ::close(fd);
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(error.contains(QStringLiteral("too many open files"))) << error.toStdString();
        bool rowWritten = false;
        for (const QString& row : log.rows(QStringLiteral("layer.load")))
            rowWritten = rowWritten
                || (row.contains(QFileInfo(path).fileName())
                    && row.contains(QStringLiteral("too many open files")));
        EXPECT_TRUE(rowWritten) << "no row for the failed load";
    }
}

} // namespace
