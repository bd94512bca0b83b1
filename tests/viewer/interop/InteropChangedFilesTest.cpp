// Files that other programs change under a map shown through the C
// interface, with OGR as the oracle: a file replaced by another of the same
// size and time is read as the new file, a GeoPackage on screen takes other
// programs' writes while the viewer is idle, and a refresh shows a changed
// file as one version (count, extent, hits and attributes alike).

#include "InteropTestSupport.h"
#include "OgrFileFeatures.h"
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
#include <QThread>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Quillmere::Tests::copySample;
using Quillmere::Tests::Viewer::Interop::exportedText;
using Quillmere::Tests::Viewer::Interop::OgrFeature;
using Quillmere::Tests::Viewer::Interop::readFeatures;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;

// North Carolina's counties moved by (dx, dy), each NAME given the prefix,
// written with the driver: files of one size for every offset and prefix
// of that length.
void writeCounties(const QString& source, const QString& path, const char* driverName, double dx, double dy,
    const QString& prefix)
{
    GDALDatasetUniquePtr input(GDALDataset::Open(source.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(input);
    // Moved in memory, then written whole: the file's own metadata (a
    // GeoPackage's extent) is that of the moved counties alone.
    GDALDatasetUniquePtr memory(
        GetGDALDriverManager()->GetDriverByName("Memory")->Create("", 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(memory);
    OGRLayer* to = memory->CopyLayer(input->GetLayer(0), "nc");
    ASSERT_NE(to, nullptr);
    std::vector<GIntBig> fids;
    for (auto& feature : *to)
        fids.push_back(feature->GetFID());
    for (const GIntBig fid : fids) {
        OGRFeatureUniquePtr feature(to->GetFeature(fid));
        ASSERT_TRUE(feature);
        OGRGeometry* geometry = feature->GetGeometryRef();
        const auto move = [dx, dy](OGRSimpleCurve* curve) {
            for (int i = 0; i < curve->getNumPoints(); ++i)
                curve->setPoint(i, curve->getX(i) + dx, curve->getY(i) + dy);
        };
        const auto movePolygon = [&](OGRPolygon* polygon) {
            for (auto* ring : *polygon)
                move(ring);
        };
        if (wkbFlatten(geometry->getGeometryType()) == wkbPolygon) {
            movePolygon(geometry->toPolygon());
        } else {
            for (auto* polygon : *geometry->toMultiPolygon())
                movePolygon(polygon);
        }
        const QString name = prefix + QString::fromUtf8(feature->GetFieldAsString("NAME"));
        feature->SetField("NAME", name.toUtf8().constData());
        ASSERT_EQ(to->SetFeature(feature.get()), OGRERR_NONE);
    }
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
    ASSERT_NE(driver, nullptr);
    GDALDatasetUniquePtr output(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(output);
    ASSERT_NE(output->CopyLayer(to, "nc"), nullptr);
}

// Overwrites the file in place with another's bytes, as `cp -p` does: the
// same inode, and the old times put back.
void overwriteKeepingTimes(const QString& target, const QString& replacement)
{
    struct stat before
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &before), 0);
    QFile from(replacement);
    ASSERT_TRUE(from.open(QIODevice::ReadOnly));
    const QByteArray bytes = from.readAll();
    ASSERT_EQ(qint64(bytes.size()), qint64(before.st_size)) << "the replacement has the same size";
    QFile to(target);
    ASSERT_TRUE(to.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(to.write(bytes), bytes.size());
    to.close();
    const struct timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0), 0);
    struct stat after
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The NAME of the feature of that FID as OGR reads it.
QString nameOf(const QString& path, GIntBig fid)
{
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    OGRFeatureUniquePtr feature(dataset ? dataset->GetLayer(0)->GetFeature(fid) : nullptr);
    return feature ? QString::fromUtf8(feature->GetFieldAsString("NAME")) : QString();
}

QJsonArray hitsInExtent(QuillmereViewerHandle handle, double x0, double y0, double x1, double y1)
{
    const QString text = exportedText([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_HitTestFeaturesInExtentJson(handle, buffer, capacity, x0, y0, x1, y1);
    });
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    EXPECT_TRUE(document.isArray()) << text.left(200).toStdString();
    return document.array();
}

// The hits at a point (a tiny extent around it) whose NAME is `name`, with
// their extents.
std::vector<QJsonObject> hitsNamed(QuillmereViewerHandle handle, double x, double y, const QString& name)
{
    std::vector<QJsonObject> found;
    for (const QJsonValue& hit : hitsInExtent(handle, x - 1e-7, y - 1e-7, x + 1e-7, y + 1e-7)) {
        const QJsonObject object = hit.toObject();
        if (object.value("attributes").toObject().value("NAME").toString() == name)
            found.push_back(object);
    }
    return found;
}

bool extentIs(const QJsonObject& extent, const OGREnvelope& expected)
{
    constexpr double tolerance = 1e-9;
    return std::abs(extent.value("xMin").toDouble() - expected.MinX) < tolerance
        && std::abs(extent.value("yMin").toDouble() - expected.MinY) < tolerance
        && std::abs(extent.value("xMax").toDouble() - expected.MaxX) < tolerance
        && std::abs(extent.value("yMax").toDouble() - expected.MaxY) < tolerance;
}

void waitUntilIdle(QuillmereViewerHandle handle)
{
    GisViewer* viewer = InteropBridge::viewerFrom(handle);
    EXPECT_TRUE(Quillmere::Tests::Viewer::processEventsUntil(
        [viewer] { return !GisViewerTestAccess::renderInProgress(*viewer); }));
}

class InteropChangedFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GDALAllRegister();
        ASSERT_TRUE(folder.isValid());
        QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
        sample = copySample(folder, QStringLiteral("vector/nc.shp"));
    }

    QTemporaryDir folder;
    QString sample;
};

// A file replaced by another of the same size and modification time (as
// `cp -p`, `rsync -t` or an archive with fixed times leave it) is opened as
// the new file: no cache built from the old one answers for it.
TEST_F(InteropChangedFilesTest, FileReplacedBySameSizeAndTimeIsReadAsTheNewFile)
{
    struct Case
    {
        const char* driver;
        const char* fileName;
        std::vector<const char*> suffixes;
        bool keepsIndexCache;
    };
    const std::vector<Case> cases {
        { "ESRI Shapefile", "nc.shp", { "shp", "shx", "dbf" }, true },
        { "GPKG", "nc.gpkg", { "gpkg" }, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.driver);
        QDir(folder.path()).mkpath(QString::fromLatin1(test.driver) + "/a");
        QDir(folder.path()).mkpath(QString::fromLatin1(test.driver) + "/b");
        const QString a = folder.filePath(QString::fromLatin1(test.driver) + "/a/" + test.fileName);
        const QString b = folder.filePath(QString::fromLatin1(test.driver) + "/b/" + test.fileName);
        writeCounties(sample, a, test.driver, 0, 0, QStringLiteral("A-"));
        writeCounties(sample, b, test.driver, 0.5, 0.3, QStringLiteral("B-"));
        if (::testing::Test::HasFatalFailure())
            return;

        {
            Quillmere::Tests::Viewer::Interop::InteropViewer viewer;
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, a.toStdWString().c_str()));
            waitUntilIdle(viewer.handle);
            if (test.keepsIndexCache)
                ASSERT_TRUE(QFileInfo::exists(QFileInfo(a).dir().filePath("nc.nqidx")));
        }
        // Past the file system's clock step: the change time of the write
        // below differs from that of the first one.
        QThread::msleep(50);
        for (const char* suffix : test.suffixes) {
            const QString base = QFileInfo(a).completeBaseName() + "." + suffix;
            overwriteKeepingTimes(QFileInfo(a).dir().filePath(base), QFileInfo(b).dir().filePath(base));
            if (::testing::Test::HasFatalFailure())
                return;
        }

        OGREnvelope expectedExtent;
        const std::vector<OgrFeature> counties = readFeatures(a, &expectedExtent);
        ASSERT_EQ(counties.size(), 100u);
        ASSERT_TRUE(counties.front().name.startsWith("B-"));

        Quillmere::Tests::Viewer::Interop::InteropViewer viewer;
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, a.toStdWString().c_str()));
        double extent[4] = {};
        ASSERT_TRUE(QuillmereViewer_GetLayerProjectedExtent(viewer.handle, 0, extent));
        EXPECT_NEAR(extent[0], expectedExtent.MinX, 1e-9);
        EXPECT_NEAR(extent[1], expectedExtent.MinY, 1e-9);
        EXPECT_NEAR(extent[2], expectedExtent.MaxX, 1e-9);
        EXPECT_NEAR(extent[3], expectedExtent.MaxY, 1e-9);
        int wrong = 0;
        for (const OgrFeature& county : counties) {
            const std::vector<QJsonObject> hits
                = hitsNamed(viewer.handle, county.insideX, county.insideY, county.name);
            if (hits.size() != 1 || !extentIs(hits.front().value("extent").toObject(), county.envelope))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "of 100 hits at the new file's counties";
    }
}

// After a rectangle query the viewer, idle, holds no lock on the GeoPackage
// it shows: another connection's write goes through at once.
TEST_F(InteropChangedFilesTest, GeoPackageOnScreenTakesOtherWritesAfterARectangleQuery)
{
    const QString path = folder.filePath("nc.gpkg");
    writeCounties(sample, path, "GPKG", 0, 0, QString());
    if (::testing::Test::HasFatalFailure())
        return;
    Quillmere::Tests::Viewer::Interop::InteropViewer viewer(300, 200);
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
    waitUntilIdle(viewer.handle);
    double extent[4] = {};
    ASSERT_TRUE(QuillmereViewer_GetLayerProjectedExtent(viewer.handle, 0, extent));

    const std::vector<std::pair<const char*, std::function<int()>>> queries {
        { "feature count in the layer's extent",
            [&] {
                return QuillmereViewer_HitTestFeatureCountInExtent(
                    viewer.handle, extent[0], extent[1], extent[2], extent[3]);
            } },
        { "selection in the window's rectangle",
            [&] { return QuillmereViewer_SelectFeaturesInScreenRect(viewer.handle, 0, 0, 300, 200, 0); } },
        { "feature count in a corner",
            [&] {
                return QuillmereViewer_HitTestFeatureCountInExtent(viewer.handle, extent[0], extent[1],
                    (extent[0] + extent[2]) / 2, (extent[1] + extent[3]) / 2);
            } },
    };
    int round = 0;
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        EXPECT_GT(query(), 0);
        // No event is handled between the query and the write: the viewer
        // stays idle.
        GDALDatasetUniquePtr writer(
            GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        ASSERT_TRUE(writer);
        OGRLayer* layer = writer->GetLayer(0);
        OGRFeatureUniquePtr feature(layer->GetFeature(1));
        ASSERT_TRUE(feature);
        const std::string written = "written " + std::to_string(++round);
        feature->SetField("NAME", written.c_str());
        CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        EXPECT_EQ(layer->SetFeature(feature.get()), OGRERR_NONE) << CPLGetLastErrorMsg();
        writer.reset();
        EXPECT_EQ(nameOf(path, 1).toStdString(), written);
    }
}

// Another program appends three squares east of the counties and renames
// Wake: after a refresh the count, the extent, the hits and the attributes
// are all of the new version.
TEST_F(InteropChangedFilesTest, FileChangedByAnotherConnectionIsOneVersionAfterARefresh)
{
    const QString path = folder.filePath("nc.gpkg");
    writeCounties(sample, path, "GPKG", 0, 0, QString());
    if (::testing::Test::HasFatalFailure())
        return;
    OGREnvelope oldExtent;
    const std::vector<OgrFeature> before = readFeatures(path, &oldExtent);
    ASSERT_EQ(before.size(), 100u);
    const auto wake
        = std::find_if(before.begin(), before.end(), [](const OgrFeature& f) { return f.name == "Wake"; });
    ASSERT_NE(wake, before.end());

    Quillmere::Tests::Viewer::Interop::InteropViewer viewer(300, 200);
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str()));
    waitUntilIdle(viewer.handle);
    // What the viewer has read and kept of the old version.
    ASSERT_EQ(hitsNamed(viewer.handle, wake->insideX, wake->insideY, "Wake").size(), 1u);
    EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(
                  viewer.handle, oldExtent.MinX, oldExtent.MinY, oldExtent.MaxX, oldExtent.MaxY),
        100);

    {
        GDALDatasetUniquePtr writer(
            GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        ASSERT_TRUE(writer);
        OGRLayer* layer = writer->GetLayer(0);
        for (auto& feature : *layer) {
            if (QString::fromUtf8(feature->GetFieldAsString("NAME")) == "Wake") {
                feature->SetField("NAME", "Wake renamed");
                ASSERT_EQ(layer->SetFeature(feature.get()), OGRERR_NONE);
                break;
            }
        }
        for (int i = 0; i < 3; ++i) {
            const double x = oldExtent.MaxX + 1 + i;
            const double y = (oldExtent.MinY + oldExtent.MaxY) / 2;
            OGRFeatureUniquePtr square(OGRFeature::CreateFeature(layer->GetLayerDefn()));
            square->SetField("NAME", ("square " + std::to_string(i)).c_str());
            OGRPolygon polygon;
            OGRLinearRing ring;
            ring.addPoint(x, y);
            ring.addPoint(x + 0.5, y);
            ring.addPoint(x + 0.5, y + 0.5);
            ring.addPoint(x, y + 0.5);
            ring.addPoint(x, y);
            polygon.addRing(&ring);
            OGRMultiPolygon multi;
            multi.addGeometry(&polygon);
            square->SetGeometry(&multi);
            ASSERT_EQ(layer->CreateFeature(square.get()), OGRERR_NONE);
        }
    }
    OGREnvelope newExtent;
    const std::vector<OgrFeature> after = readFeatures(path, &newExtent);
    ASSERT_EQ(after.size(), 103u);

    QuillmereViewer_RefreshLayers(viewer.handle);
    waitUntilIdle(viewer.handle);

    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), 103);
    double extent[4] = {};
    ASSERT_TRUE(QuillmereViewer_GetLayerProjectedExtent(viewer.handle, 0, extent));
    EXPECT_NEAR(extent[0], newExtent.MinX, 1e-9);
    EXPECT_NEAR(extent[1], newExtent.MinY, 1e-9);
    EXPECT_NEAR(extent[2], newExtent.MaxX, 1e-9);
    EXPECT_NEAR(extent[3], newExtent.MaxY, 1e-9);
    EXPECT_EQ(QuillmereViewer_HitTestFeatureCountInExtent(
                  viewer.handle, newExtent.MinX, newExtent.MinY, newExtent.MaxX, newExtent.MaxY),
        103);
    EXPECT_EQ(hitsNamed(viewer.handle, wake->insideX, wake->insideY, "Wake").size(), 0u);
    EXPECT_EQ(hitsNamed(viewer.handle, wake->insideX, wake->insideY, "Wake renamed").size(), 1u);
    for (const OgrFeature& feature : after) {
        if (!feature.name.startsWith("square"))
            continue;
        SCOPED_TRACE(feature.name.toStdString());
        const std::vector<QJsonObject> hits
            = hitsNamed(viewer.handle, feature.insideX, feature.insideY, feature.name);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_TRUE(extentIs(hits.front().value("extent").toObject(), feature.envelope));
    }
}

// A refresh of files that did not change reads nothing again: the layer
// keeps its source.
TEST_F(InteropChangedFilesTest, RefreshOfUnchangedFilesKeepsTheSource)
{
    Quillmere::Tests::Viewer::Interop::InteropViewer viewer(300, 200);
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, sample.toStdWString().c_str()));
    waitUntilIdle(viewer.handle);
    const GisViewer& widget = viewer.widget();
    const auto source = GisViewerTestAccess::featureSource(widget, 0);
    ASSERT_TRUE(source);
    for (int i = 0; i < 3; ++i) {
        QuillmereViewer_RefreshLayers(viewer.handle);
        waitUntilIdle(viewer.handle);
    }
    EXPECT_EQ(GisViewerTestAccess::featureSource(widget, 0), source);
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), 100);
}

} // namespace
