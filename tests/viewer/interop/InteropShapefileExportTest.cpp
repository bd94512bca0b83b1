// Writing listed layers as shapefiles through the C interface, read back by
// OGR: an in-memory layer's fields and shapes, a file over an existing
// dataset, a shapefile layer onto its own files (also through "./" and
// symbolic links), refused arguments, and a write that fails part way (a
// file size limit in a child process), after which the folder holds exactly
// the files it held before.

#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "support/FolderSnapshot.h"
#include "support/ProjectedSamples.h"
#include "support/TestBinaryChild.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

constexpr char childTargetVariable[] = "QUILLMERE_SHAPEFILE_EXPORT_CHILD_TARGET";
constexpr char childSourceVariable[] = "QUILLMERE_SHAPEFILE_EXPORT_CHILD_SOURCE";

// Every file of the folder with its bytes: equal maps mean nothing was
// changed, added or removed.
QMap<QString, QByteArray> folderFiles(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(
             QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        QFile file(info.filePath());
        files.insert(info.fileName(),
            info.isDir() ? QByteArray("<folder>")
                         : (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>")));
    }
    return files;
}

// The features of a shapefile as OGR reads them: the value of one field and
// the geometry's WKT, in file order; the field names; the .prj's text.
struct ShapefileContents
{
    QStringList fields;
    QStringList values;
    QStringList geometries;
    QString layerName;
};

ShapefileContents readShapefile(const QString& path, const char* field)
{
    ShapefileContents contents;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset) << path.toStdString();
    if (!dataset)
        return contents;
    OGRLayer* layer = dataset->GetLayer(0);
    contents.layerName = QString::fromUtf8(layer->GetName());
    for (int i = 0; i < layer->GetLayerDefn()->GetFieldCount(); ++i)
        contents.fields << QString::fromUtf8(layer->GetLayerDefn()->GetFieldDefn(i)->GetNameRef());
    for (auto& feature : *layer) {
        contents.values << QString::fromUtf8(feature->GetFieldAsString(field));
        char* wkt = nullptr;
        feature->GetGeometryRef()->exportToWkt(&wkt);
        contents.geometries << QString::fromUtf8(wkt);
        CPLFree(wkt);
    }
    return contents;
}

GisShapePolygon square(double x, double y, double side)
{
    GisShapePolygon polygon;
    polygon.parts().append({ GisShapePoint(x, y), GisShapePoint(x + side, y),
        GisShapePoint(x + side, y + side), GisShapePoint(x, y + side), GisShapePoint(x, y) });
    return polygon;
}

// An in-memory polygon layer of count squares with a text and an integer
// field, named, styled and in web mercator, none of which a shapefile keeps.
std::unique_ptr<GisLayer> parcels(int count)
{
    using Quillmere::Core::Layers::Defs::GisAttributeDefinition;
    using Quillmere::Core::Layers::Defs::GisAttributeType;
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->setName(QStringLiteral("parcels"));
    layer->open();
    layer->addAttributeDefinition(
        GisAttributeDefinition { QStringLiteral("NAME"), GisAttributeType::String, 20, 0 });
    layer->addAttributeDefinition(
        GisAttributeDefinition { QStringLiteral("AREA"), GisAttributeType::Integer, 9, 0 });
    for (int i = 0; i < count; ++i) {
        GisShapePolygon polygon = square(i * 10.0, 0, 5);
        polygon.attributes().insert(QStringLiteral("NAME"), QStringLiteral("p%1").arg(i));
        polygon.attributes().insert(QStringLiteral("AREA"), 25);
        layer->addPolygon(polygon);
    }
    layer->style().setFillColor(QStringLiteral("#123456"));
    layer->setCoordinateSystem(Quillmere::Core::CoordinateSystems::CoordinateSystemFactory::fromEpsg(3857));
    return layer;
}

bool save(QuillmereViewerHandle handle, int index, const QString& path)
{
    return QuillmereViewer_SaveLayerAsShapefile(handle, index, path.toStdWString().c_str());
}

class InteropShapefileExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        handle = QuillmereViewer_Create(300, 200);
        viewer = InteropBridge::viewerFrom(handle);
    }
    void TearDown() override { QuillmereViewer_Destroy(handle); }

    QTemporaryDir folder;
    QuillmereViewerHandle handle = nullptr;
    GisViewer* viewer = nullptr;
};

TEST_F(InteropShapefileExportTest, AnInMemoryLayerIsWrittenWithItsFieldsAndShapesOverWhateverWasThere)
{
    std::unique_ptr<GisLayer> layer = parcels(3);
    viewer->addLayer(layer);
    // An older, larger dataset at the path, with an index of its own.
    const QString path = folder.filePath(QStringLiteral("out.shp"));
    {
        auto old = Quillmere::Tests::Viewer::createShapefile(path, wkbPoint, { { "OLD", OFTString } });
        ASSERT_NE(old.layer, nullptr);
        for (int i = 0; i < 10; ++i) {
            OGRFeature feature(old.layer->GetLayerDefn());
            OGRPoint point(i, i);
            feature.SetGeometry(&point);
            ASSERT_EQ(old.layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
    QFile index(folder.filePath(QStringLiteral("out.qix")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("stale index");
    index.close();

    ASSERT_TRUE(save(handle, 0, QStringLiteral("  ") + path + QStringLiteral("\t")));
    const ShapefileContents written = readShapefile(path, "NAME");
    EXPECT_EQ(written.fields, (QStringList { "NAME", "AREA" }));
    EXPECT_EQ(written.values, (QStringList { "p0", "p1", "p2" }));
    ASSERT_EQ(written.geometries.size(), 3);
    EXPECT_EQ(written.geometries.at(1), QStringLiteral("POLYGON ((10 0,10 5,15 5,15 0,10 0))"));
    // Not the layer's name; the layer's coordinate system, Web Mercator, as
    // its .prj declares it (once a WGS 84 .prj whatever the layer's system).
    EXPECT_EQ(written.layerName, QStringLiteral("out"));
    const std::optional<OGRSpatialReference> declared = Quillmere::Tests::gdalReportedSystem(path);
    ASSERT_TRUE(declared);
    Quillmere::Tests::expectSystemAsGdalReports(viewer->layerAt(0)->coordinateSystem(), *declared);
    EXPECT_EQ(Quillmere::Tests::gdalIdentifiedEpsg(*declared), 3857);
    EXPECT_FALSE(QFile::exists(index.fileName()));
    // Nothing left beside the dataset.
    EXPECT_EQ(folderFiles(folder.path()).keys(),
        (QStringList { "out.cpg", "out.dbf", "out.prj", "out.shp", "out.shx" }));
    // The source layer is as it was.
    EXPECT_EQ(viewer->layerAt(0)->name(), QStringLiteral("parcels"));
    EXPECT_EQ(viewer->layerAt(0)->count(), 3);
}

TEST_F(InteropShapefileExportTest, AFileLayerOfAnotherFormatIsWrittenWithAllItsFeatures)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/world.gpkg");
    const QString source = Quillmere::Tests::copySample(folder, QStringLiteral("vector/world.gpkg"));
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, source.toStdWString().c_str()));
    const QString path = folder.filePath(QStringLiteral("world.shp"));
    ASSERT_TRUE(save(handle, 0, path));
    const ShapefileContents written = readShapefile(path, "name_long");
    EXPECT_EQ(written.values.size(), 177);
}

TEST_F(InteropShapefileExportTest, RefusedArgumentsWriteNothing)
{
    std::unique_ptr<GisLayer> layer = parcels(2);
    viewer->addLayer(layer);
    QUILLMERE_REQUIRE_SAMPLE("raster/elev.tif");
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(
        handle, Quillmere::Tests::testDataPath(QStringLiteral("raster/elev.tif")).toStdWString().c_str()));
    const struct
    {
        int index;
        QString path;
    } cases[] = {
        { 1, QStringLiteral("   ") },
        { 1, QString() },
        { 2, folder.filePath(QStringLiteral("a.shp")) }, // out of range
        { -1, folder.filePath(QStringLiteral("a.shp")) },
        { 0, folder.filePath(QStringLiteral("raster.shp")) }, // a raster layer
        { 1, folder.filePath(QStringLiteral("a.txt")) }, // not a shapefile name
        { 1, folder.filePath(QStringLiteral("missing/a.shp")) },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(save(handle, c.index, c.path)) << c.index << " " << c.path.toStdString();
    EXPECT_FALSE(QuillmereViewer_SaveLayerAsShapefile(handle, 1, nullptr));
    EXPECT_TRUE(folderFiles(folder.path()).isEmpty());
}

TEST_F(InteropShapefileExportTest, AShapefileLayerOntoItsOwnFilesLosesNoFeature)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    const QString path = Quillmere::Tests::copySample(folder, QStringLiteral("vector/nc.shp"));
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, path.toStdWString().c_str()));
    ASSERT_TRUE(QFile::link(path, folder.filePath(QStringLiteral("link.shp"))));
    QTemporaryDir other;
    ASSERT_TRUE(QFile::link(folder.path(), other.filePath(QStringLiteral("linked"))));
    const QMap<QString, QByteArray> before = folderFiles(folder.path());
    const ShapefileContents original = readShapefile(path, "NAME");
    ASSERT_EQ(original.values.size(), 100);

    for (const QString& own : { path, folder.path() + QStringLiteral("/./nc.shp"),
             folder.filePath(QStringLiteral("link.shp")), other.filePath(QStringLiteral("linked/nc.shp")) }) {
        EXPECT_TRUE(save(handle, 0, own)) << own.toStdString();
        EXPECT_EQ(folderFiles(folder.path()), before) << own.toStdString();
    }

    // With a deletion pending, onto another path the edit is written; onto
    // its own files the write is refused (committing writes edits there).
    auto* layer = dynamic_cast<Quillmere::Formats::Common::Gdal::GisLayerGdalVector*>(viewer->layerAt(0));
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(layer->beginEdit());
    ASSERT_TRUE(layer->deleteProviderFeatureEdit(2));
    const QString copy = other.filePath(QStringLiteral("copy.shp"));
    ASSERT_TRUE(save(handle, 0, copy));
    QStringList expected = original.values;
    expected.removeAt(1);
    EXPECT_EQ(readShapefile(copy, "NAME").values, expected);
    for (const QString& own :
        { path, folder.path() + QStringLiteral("/./nc.shp"), folder.filePath(QStringLiteral("link.shp")) })
        EXPECT_FALSE(save(handle, 0, own)) << own.toStdString();
    EXPECT_EQ(folderFiles(folder.path()), before);
    EXPECT_TRUE(layer->rollbackEdit());
}

// GDAL names a dataset's files in buffers of 2,048 bytes. Past that it cut
// the folder off a name, so the files went, under the temporary name,
// into the host's working folder, and the .prj then appeared at the target.
// A target of about 3,000 bytes is refused before anything is written, from
// memory, from a shapefile and from a layer of another format, over an
// earlier dataset at the path; the reason is in the diagnostic log.
TEST_F(InteropShapefileExportTest, APathTooLongForGdalIsRefusedAndNothingIsWrittenAnywhere)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    QUILLMERE_REQUIRE_SAMPLE("vector/world.gpkg");
    QTemporaryDir sources;
    QTemporaryDir work;
    QTemporaryDir logs;
    ASSERT_TRUE(sources.isValid() && work.isValid() && logs.isValid());
    const QString shapefile = Quillmere::Tests::copySample(sources, QStringLiteral("vector/nc.shp"));
    const QString geoPackage = Quillmere::Tests::copySample(sources, QStringLiteral("vector/world.gpkg"));

    // The earlier dataset, written where GDAL can name it and copied over.
    const QString longFolder = Quillmere::Tests::makeLongFolder(folder.path(), 2950);
    std::unique_ptr<GisLayer> memory = parcels(3);
    viewer->addLayer(memory);
    ASSERT_TRUE(save(handle, 0, sources.filePath(QStringLiteral("old.shp"))));
    for (const char* suffix : { ".shp", ".shx", ".dbf", ".prj", ".cpg" })
        ASSERT_TRUE(QFile::copy(sources.filePath(QStringLiteral("old") + suffix),
            longFolder + QStringLiteral("/lux copy") + suffix));
    const QString target = longFolder + QStringLiteral("/lux copy.shp");
    ASSERT_GT(target.toUtf8().size(), 2950);

    const QString log = logs.filePath(QStringLiteral("log.tsv"));
    Quillmere::Core::Common::Logger::setLogPath(log);
    const QMap<QString, QByteArray> targetBefore = Quillmere::Tests::folderSnapshot(longFolder);
    {
        const Quillmere::Tests::WorkingFolderScope scope(work.path());
        for (const QString& source : { QString(), shapefile, geoPackage }) {
            SCOPED_TRACE(source.isEmpty() ? std::string("in memory") : source.toStdString());
            if (!source.isEmpty())
                ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, source.toStdWString().c_str()));
            EXPECT_FALSE(save(handle, 0, target));
            EXPECT_EQ(Quillmere::Tests::folderSnapshot(longFolder), targetBefore);
            EXPECT_TRUE(Quillmere::Tests::folderSnapshot(work.path()).isEmpty());
        }
    }
    Quillmere::Core::Common::Logger::setLogPath(QString());
    QFile rows(log);
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(rows.readAll());
    EXPECT_EQ(text.count(QStringLiteral("\tsave.error\t")), 3) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("too long for GDAL")), 3) << text.toStdString();
}

// Run by the next test in a child process whose files may not grow beyond
// 32 KiB: a layer far larger than that (the parcels in memory, or the file
// the parent names) is written over the dataset the parent made.
TEST(InteropShapefileExportChild, WriteOverTheFileSizeLimitFails)
{
    const QString target = qEnvironmentVariable(childTargetVariable);
    if (target.isEmpty())
        GTEST_SKIP() << "run by WriteThatFailsPartWayLeavesTheOldFilesByteForByte";
    const QuillmereViewerHandle handle = QuillmereViewer_Create(300, 200);
    const QString source = qEnvironmentVariable(childSourceVariable);
    if (source.isEmpty()) {
        std::unique_ptr<GisLayer> layer = parcels(20000);
        InteropBridge::viewerFrom(handle)->addLayer(layer);
    } else {
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(handle, source.toStdWString().c_str()));
    }
    EXPECT_FALSE(save(handle, 0, target));
    QuillmereViewer_Destroy(handle);
}

// The limit and the ignored signal survive exec: a write past the limit
// fails with EFBIG instead of ending the process.
void limitFileSize()
{
    const rlimit limit { 32 * 1024, 32 * 1024 };
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
}

// The exit status of the child test above, run with the file size limit.
int exportInLimitedChild(const QString& target, const QString& source)
{
    std::vector<std::string> environment { std::string(childTargetVariable) + "=" + target.toStdString(),
        std::string(childSourceVariable) + "=" + source.toStdString() };
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    return Quillmere::Tests::runTestBinaryInChild(
        "InteropShapefileExportChild.WriteOverTheFileSizeLimitFails", environment, limitFileSize);
}

TEST_F(InteropShapefileExportTest, WriteThatFailsPartWayLeavesTheOldFilesByteForByte)
{
    const QString target = folder.filePath(QStringLiteral("target.shp"));
    std::unique_ptr<GisLayer> layer = parcels(3);
    viewer->addLayer(layer);
    ASSERT_TRUE(save(handle, 0, target));
    const QMap<QString, QByteArray> before = folderFiles(folder.path());
    ASSERT_EQ(before.size(), 5);

    // In memory, a shapefile layer, a layer of another format.
    QTemporaryDir sources;
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    QUILLMERE_REQUIRE_SAMPLE("vector/world.gpkg");
    for (const QString& source :
        { QString(), Quillmere::Tests::copySample(sources, QStringLiteral("vector/nc.shp")),
            Quillmere::Tests::copySample(sources, QStringLiteral("vector/world.gpkg")) }) {
        EXPECT_EQ(exportInLimitedChild(target, source), 0) << source.toStdString();
        EXPECT_EQ(folderFiles(folder.path()), before) << source.toStdString();
    }
    EXPECT_EQ(readShapefile(target, "NAME").values, (QStringList { "p0", "p1", "p2" }));
}

} // namespace
