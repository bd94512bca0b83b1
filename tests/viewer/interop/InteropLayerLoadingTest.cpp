// Adding data files through the C interface: what a loaded file reports
// against what OGR reads from it, the options text member by member, the host
// callbacks, and which export warns.

#include "InteropTestSupport.h"
#include "core/common/Logger.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/layers/GisLayerStyle.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "support/FolderSnapshot.h"
#include "support/OgrTestFiles.h"
#include "support/TestData.h"
#include "support/Watchdog.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropLoadOptions.h"
#include "viewer/interop/QuillmereViewer.h"
#include "viewer/loading/LayerLoadPipeline.h"
#include "viewer/rendering/RendererReachCache.h"
#include "viewer/rendering/StyleLooksCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Tests::copySample;
using Quillmere::Tests::createVectorDataset;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::wide;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadPipeline;
using Quillmere::Viewer::Rendering::RendererReachCache;
using Quillmere::Viewer::Rendering::StyleLooksCache;

// Asks for the length with a null buffer, then fills one that has room for the terminator too, and
// parses the result. Anything that is not a JSON object comes back as an empty object.
QJsonObject readObject(const std::function<int(wchar_t*, int)>& export_)
{
    const int length = export_(nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    export_(buffer.data(), length + 1);
    return QJsonDocument::fromJson(QString::fromWCharArray(buffer.data()).toUtf8()).object();
}

QJsonObject layerInfo(QuillmereViewerHandle handle, int index)
{
    return readObject(
        [&](wchar_t* b, int c) { return QuillmereViewer_GetLayerInfoJson(handle, index, b, c); });
}

// Returns the text unparsed. Some tests compare it character by character, for whole numbers that
// a double could not hold and for the exact "{}" of a row that does not exist; others parse it
// themselves.
QString attributesText(QuillmereViewerHandle handle, int index, int row)
{
    const int length = QuillmereViewer_GetLayerFeatureAttributesJson(handle, index, row, nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    QuillmereViewer_GetLayerFeatureAttributesJson(handle, index, row, buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data());
}

// The Qt warnings written while the object lives.
class WarningCapture
{
public:
    // The list is published before the handler is installed, so the handler finds it from its
    // first message on. As the pointer is shared by the class, one capture at a time can live: an
    // inner one would leave the outer one deaf once it ended.
    WarningCapture()
    {
        s_warnings = &m_warnings;
        m_previous = qInstallMessageHandler(&WarningCapture::handler);
    }
    // Undoes the constructor in the opposite order, putting the previous handler back before the
    // list it might write to is withdrawn.
    ~WarningCapture()
    {
        qInstallMessageHandler(m_previous);
        s_warnings = nullptr;
    }
    const QStringList& warnings() const { return m_warnings; }

private:
    // Static because Qt takes a plain function pointer, which is why the list is reached through a
    // static member. Warnings that do not begin with the interface's prefix are left out, so Qt's
    // own do not disturb the counts. Nothing is passed on to the previous handler while a capture
    // lives.
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg && s_warnings && message.startsWith(QLatin1String("QuillmereViewer_")))
            s_warnings->append(message);
    }
    static inline QStringList* s_warnings = nullptr;
    QStringList m_warnings;
    QtMessageHandler m_previous = nullptr;
};

// Gives a test both ways in: the handle for calls through the C interface and the arrow for the
// viewer's own methods, to check what such a call did.
struct Viewer : InteropViewer
{
    Quillmere::Viewer::GisViewer* operator->() const { return &widget(); }
};

// Opens the same copy twice, once with OGR directly and once through the interface, and takes
// OGR's answers as the expected values instead of numbers written into the test.
TEST(InteropLayerLoadingTest, ALoadedShapefileReportsWhatOgrReadsFromIt)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    QTemporaryDir folder;
    // Works on a copy in a temporary folder, so files that a load may write beside the data do not
    // end up among the samples.
    const QString path = copySample(folder, QStringLiteral("vector/nc.shp"));

    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* ogr = dataset->GetLayer(0);
    OGREnvelope envelope;
    // TRUE lets OGR compute the extent from the features if the file does not state it.
    ASSERT_EQ(ogr->GetExtent(&envelope, TRUE), OGRERR_NONE);
    const int ogrCount = static_cast<int>(ogr->GetFeatureCount());

    Viewer viewer;
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str()));
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 1);
    // A file loaded through the interface is entered in its registry of owned layers, unlike the
    // empty layers that the viewer owns itself.
    EXPECT_EQ(InteropBridge::ownedLayerCount(InteropBridge::viewerFrom(viewer.handle)), 1);
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), ogrCount);
    EXPECT_EQ(QuillmereViewer_GetLayerShapeType(viewer.handle, 0), 5);

    const QJsonObject info = layerInfo(viewer.handle, 0);
    // The same 18 members that the layer list tests go through by name.
    EXPECT_EQ(info.size(), 18);
    EXPECT_TRUE(info.value("isValid").toBool());
    EXPECT_EQ(info.value("featureCount").toInt(), ogrCount);
    EXPECT_EQ(info.value("path").toString(), path);
    EXPECT_EQ(info.value("name").toString(), info.value("displayText").toString());
    // The geographic NAD27 system OGR reads from the .prj, as the layer
    // keeps it.
    const OGRSpatialReference* reference = ogr->GetSpatialRef();
    ASSERT_NE(reference, nullptr);
    // Settles what the file itself says before the interface's answer is compared with it.
    ASSERT_TRUE(reference->IsGeographic());
    const QJsonObject system = info.value("coordinateSystem").toObject();
    const auto* layerSystem = viewer->mapLayerAt(0)->coordinateSystem();
    ASSERT_NE(layerSystem, nullptr);
    EXPECT_EQ(system.value("name").toString(), QString::fromUtf8(reference->GetName()));
    EXPECT_EQ(system.value("name").toString(), layerSystem->name());
    EXPECT_EQ(system.value("epsgCode").toInt(), layerSystem->epsgCode());
    EXPECT_TRUE(system.value("isGeographic").toBool());
    EXPECT_FALSE(system.value("isProjected").toBool());

    // The view takes the first layer's system, so its projected extent is
    // OGR's extent.
    double extent[4] = {};
    // The four values come in the order x minimum, y minimum, x maximum, y maximum.
    ASSERT_TRUE(QuillmereViewer_GetLayerProjectedExtent(viewer.handle, 0, extent));
    EXPECT_NEAR(extent[0], envelope.MinX, 1e-9);
    EXPECT_NEAR(extent[1], envelope.MinY, 1e-9);
    EXPECT_NEAR(extent[2], envelope.MaxX, 1e-9);
    EXPECT_NEAR(extent[3], envelope.MaxY, 1e-9);

    // Rows are 0-based positions in the file.
    ogr->ResetReading();
    // Counts along with OGR's sequential reading, which was set back to the start because the
    // calls above may have moved it.
    int row = 0;
    // Resetting the pointer frees the previous feature as the next one is taken, and a null
    // feature ends the loop.
    for (OGRFeatureUniquePtr feature(ogr->GetNextFeature()); feature;
         feature.reset(ogr->GetNextFeature()), ++row) {
        // Compares the first row, one in the middle and the last; the others are still read, since
        // the row number comes from counting.
        if (row != 0 && row != 57 && row != ogrCount - 1)
            continue;
        SCOPED_TRACE(row);
        const QJsonObject attributes
            = QJsonDocument::fromJson(attributesText(viewer.handle, 0, row).toUtf8()).object();
        // One member per field of the feature, so a field left out of the text is noticed even if
        // it is none of the three compared below.
        EXPECT_EQ(attributes.size(), feature->GetFieldCount());
        EXPECT_EQ(attributes.value("NAME").toString(), QString::fromUtf8(feature->GetFieldAsString("NAME")));
        EXPECT_EQ(attributes.value("FIPSNO").toInteger(), feature->GetFieldAsInteger64("FIPSNO"));
        EXPECT_DOUBLE_EQ(attributes.value("AREA").toDouble(), feature->GetFieldAsDouble("AREA"));
    }
    // One before the first row and one past the last: with 100 features these would be -1 and 100.
    for (int missing : { -1, ogrCount })
        EXPECT_EQ(attributesText(viewer.handle, 0, missing), QStringLiteral("{}")) << missing;
}

// GeoJSON's driver knows no extent before it reads the features; without a
// spatial index the file still loads, with every feature and its attributes.
TEST(InteropLayerLoadingTest, AGeoJsonFileLoadsWithoutASpatialIndex)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/cycle_hire.geojson");
    QTemporaryDir folder;
    const QString path = copySample(folder, QStringLiteral("vector/cycle_hire.geojson"));
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* ogr = dataset->GetLayer(0);
    const int ogrCount = static_cast<int>(ogr->GetFeatureCount());
    // The names in the order of the file. Comparing them by position below shows that the rows
    // keep that order when there is no index.
    QStringList names;
    for (const auto& feature : *ogr)
        names.append(QString::fromUtf8(feature->GetFieldAsString("name")));

    Viewer viewer;
    // Turns off the index and leaves the other options at their defaults.
    ASSERT_TRUE(QuillmereViewer_AddLayerFileWithOptionsJson(
        viewer.handle, wide(path).c_str(), L"{\"useSpatialIndex\":false}"));
    ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 1);
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), ogrCount);
    EXPECT_EQ(QuillmereViewer_GetLayerShapeType(viewer.handle, 0), 1);
    // value() gives an empty string for a position past the end of the list, so a sample with
    // fewer rows makes the comparison fail instead of stopping the process.
    for (const int row : { 0, 203, ogrCount - 1 }) {
        const QJsonObject attributes
            = QJsonDocument::fromJson(attributesText(viewer.handle, 0, row).toUtf8()).object();
        EXPECT_EQ(attributes.value("name").toString(), names.value(row)) << row;
    }
}

// Writes two 64-bit numbers just above the range in which a double holds each whole number, and
// expects their exact digits in the attribute text.
TEST(InteropLayerLoadingTest, WholeNumbersBeyondDoublePrecisionSurviveTheAttributeText)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ids.gpkg"));
    // 2^53 + 1 is 9007199254740993, the first positive whole number that a double cannot hold;
    // passed through one it would become 9007199254740992. The second row's number, one higher, is
    // even and would survive, so the first row is the one that shows a loss.
    constexpr GIntBig big = (GIntBig(1) << 53) + 1;
    {
        // The dataset lives in this inner scope so that it is closed, and the file complete,
        // before the viewer opens it.
        GDALDatasetUniquePtr dataset = createVectorDataset("GPKG", path);
        ASSERT_TRUE(dataset);
        OGRLayer* layer = dataset->CreateLayer("ids", nullptr, wkbPoint, nullptr);
        OGRFieldDefn field("big", OFTInteger64);
        ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        for (int i = 0; i < 2; ++i) {
            OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
            feature->SetField("big", big + i);
            OGRPoint point(i, i);
            feature->SetGeometry(&point);
            ASSERT_EQ(layer->CreateFeature(feature.get()), OGRERR_NONE);
        }
    }
    Viewer viewer;
    // A null options text is accepted and means the defaults.
    ASSERT_TRUE(QuillmereViewer_AddLayerFileWithOptionsJson(viewer.handle, wide(path).c_str(), nullptr));
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), 2);
    EXPECT_EQ(attributesText(viewer.handle, 0, 0), QStringLiteral("{\"big\":9007199254740993}"));
    EXPECT_EQ(attributesText(viewer.handle, 0, 1), QStringLiteral("{\"big\":9007199254740994}"));
}

// Shapefile and GeoJSON rows are read through the feature source, GeoPackage
// rows by the layer; all give the same kinds of values, dates and times as
// date values rather than GDAL's text.
TEST(InteropLayerLoadingTest, RowsOfEveryReaderGiveTheSameValues)
{
    struct Case
    {
        const char* driver;
        const char* file;
        // False for the shapefile, whose attribute table has a type for dates but none for a date
        // with a time.
        bool hasDateTime;
    };
    // Made the way a date value becomes JSON, in local time because the values below are written
    // without a zone. It has whole seconds although the rows are written with 5.25, so the quarter
    // second must not show in the row.
    const QString expectedTime
        = QJsonValue::fromVariant(QDateTime(QDate(2021, 3, 6), QTime(12, 30, 5), Qt::LocalTime)).toString();
    QTemporaryDir folder;
    for (const Case& c : { Case { "ESRI Shapefile", "rows.shp", false },
             Case { "GeoJSON", "rows.geojson", true }, Case { "GPKG", "rows.gpkg", true } }) {
        SCOPED_TRACE(c.driver);
        const QString path = folder.filePath(QString::fromLatin1(c.file));
        {
            GDALDatasetUniquePtr dataset = createVectorDataset(c.driver, path);
            ASSERT_TRUE(dataset);
            OGRLayer* layer = dataset->CreateLayer("rows", nullptr, wkbPoint, nullptr);
            OGRFieldDefn name("name", OFTString);
            OGRFieldDefn day("day", OFTDate);
            OGRFieldDefn at("at", OFTDateTime);
            OGRFieldDefn size("size", OFTReal);
            ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
            ASSERT_EQ(layer->CreateField(&day), OGRERR_NONE);
            // The size field is therefore third in the shapefile and fourth in the other two. The
            // checks find values by name, so the position does not matter.
            if (c.hasDateTime)
                ASSERT_EQ(layer->CreateField(&at), OGRERR_NONE);
            ASSERT_EQ(layer->CreateField(&size), OGRERR_NONE);
            // The values follow the row number, so row 2, the one compared, has the name "row 2",
            // the day 4 + 2 = 6 March and the size 0.5 + 2 = 2.5.
            for (int i = 0; i < 3; ++i) {
                OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
                feature->SetField("name", QStringLiteral("row %1").arg(i).toUtf8().constData());
                feature->SetField("day", 2021, 3, 4 + i);
                if (c.hasDateTime)
                    feature->SetField("at", 2021, 3, 4 + i, 12, 30, 5.25f);
                feature->SetField("size", 0.5 + i);
                OGRPoint point(i, i);
                feature->SetGeometry(&point);
                ASSERT_EQ(layer->CreateFeature(feature.get()), OGRERR_NONE);
            }
        }
        Viewer viewer;
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str()));
        ASSERT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), 3);
        const QJsonObject row
            = QJsonDocument::fromJson(attributesText(viewer.handle, 0, 2).toUtf8()).object();
        EXPECT_EQ(row.value("name").toString(), QStringLiteral("row 2"));
        // The same text from each of the three formats, whichever way the row was read.
        EXPECT_EQ(row.value("day").toString(), QStringLiteral("2021-03-06"));
        if (c.hasDateTime)
            EXPECT_EQ(row.value("at").toString(), expectedTime);
        EXPECT_EQ(row.value("size").toDouble(), 2.5);
    }
}

// First pins the defaults, then reads one options text after another and checks the members it
// should or should not have changed.
TEST(InteropLayerLoadingTest, OptionsAreReadMemberByMemberAndKeepTheirDefaultOtherwise)
{
    // The index type is handed in and the other defaults are fixed. RTreeHilbert is passed on
    // purpose: it differs from RTree, the fallback for unknown numbers, so the cases can tell a
    // kept default from a fallback.
    const LayerLoadOptions defaults = InteropLoadOptions::defaults(SpatialIndexType::RTreeHilbert);
    EXPECT_EQ(defaults.spatialIndexType, SpatialIndexType::RTreeHilbert);
    EXPECT_EQ(defaults.rasterOverviewMinimumPixels, 4194304);
    EXPECT_EQ(defaults.rasterTileCachePixelBudget, 33554432);
    EXPECT_EQ(defaults.rasterTileCacheMaximumItemPixels, 4194304);
    EXPECT_EQ(defaults.rasterOverviewResampling, QStringLiteral("AVERAGE"));
    EXPECT_TRUE(defaults.useSpatialIndex && defaults.buildFeatureSource && defaults.prepareRasterOverviews
        && defaults.rasterTileCacheEnabled);
    EXPECT_FALSE(defaults.applyDefaultStyle);

    struct Case
    {
        const char* json;
        std::function<bool(const LayerLoadOptions&)> holds;
    };
    // Compares the members that matter for a text with nothing usable in it, including the default
    // style's colour against that of a newly made style.
    const auto isDefault = [&](const LayerLoadOptions& o) {
        return o.spatialIndexType == defaults.spatialIndexType && o.useSpatialIndex && o.buildFeatureSource
            && o.rasterOverviewMinimumPixels == defaults.rasterOverviewMinimumPixels
            && o.rasterTileCachePixelBudget == defaults.rasterTileCachePixelBudget && !o.applyDefaultStyle
            && o.defaultStyle.fillColor() == GisLayerStyle().fillColor();
    };
    // A member of the wrong JSON type leaves its default: 0 is no bool and "3" no number. An index
    // type that is whole but unknown, such as 7 or -1, gives RTree, while 2.5 and 1e300 keep the
    // viewer's RTreeHilbert. The overview minimum drops its fraction, so 100.9 gives 100; it may
    // be 0 but not negative, and must fit 64 bits, so 8e18 is taken and 9.3e18, above the limit of
    // about 9.22e18, is not.
    const std::vector<Case> cases = {
        { "", isDefault },
        { "  {}  ", isDefault },
        { "not json", isDefault },
        { "[1, 2]", isDefault },
        { "{\"spatialIndexType\": 3}",
            [](auto& o) { return o.spatialIndexType == SpatialIndexType::QuadTree; } },
        { "{\"spatialIndexType\": 0}",
            [](auto& o) { return o.spatialIndexType == SpatialIndexType::Linear; } },
        { "{\"spatialIndexType\": 7}",
            [](auto& o) { return o.spatialIndexType == SpatialIndexType::RTree; } },
        { "{\"spatialIndexType\": -1}",
            [](auto& o) { return o.spatialIndexType == SpatialIndexType::RTree; } },
        { "{\"spatialIndexType\": 2.5}",
            [](auto& o) { return o.spatialIndexType == SpatialIndexType::RTreeHilbert; } },
        { "{\"spatialIndexType\": \"3\"}",
            [](auto& o) { return o.spatialIndexType == SpatialIndexType::RTreeHilbert; } },
        { "{\"spatialIndexType\": 1e300}",
            [](auto& o) { return o.spatialIndexType == SpatialIndexType::RTreeHilbert; } },
        { "{\"useSpatialIndex\": 0}", [](auto& o) { return o.useSpatialIndex; } },
        { "{\"useSpatialIndex\": false, \"buildFeatureSource\": false, \"prepareRasterOverviews\": false,"
          " \"rasterTileCacheEnabled\": false, \"applyDefaultStyle\": true}",
            [](auto& o) {
                // Turns each switch away from its default in a single text, so one that was not
                // read is noticed.
                return !o.useSpatialIndex && !o.buildFeatureSource && !o.prepareRasterOverviews
                    && !o.rasterTileCacheEnabled && o.applyDefaultStyle;
            } },
        { "{\"applyDefaultStyle\": \"true\"}", [](auto& o) { return !o.applyDefaultStyle; } },
        { "{\"rasterOverviewMinimumPixels\": 100.9}",
            [](auto& o) { return o.rasterOverviewMinimumPixels == 100; } },
        { "{\"rasterOverviewMinimumPixels\": 0}",
            [](auto& o) { return o.rasterOverviewMinimumPixels == 0; } },
        { "{\"rasterOverviewMinimumPixels\": 8e18}",
            [](auto& o) { return o.rasterOverviewMinimumPixels == qint64(8000000000000000000); } },
        { "{\"rasterOverviewMinimumPixels\": 1e300}",
            [](auto& o) { return o.rasterOverviewMinimumPixels == 4194304; } },
        { "{\"rasterOverviewMinimumPixels\": 9.3e18}",
            [](auto& o) { return o.rasterOverviewMinimumPixels == 4194304; } },
        { "{\"rasterOverviewMinimumPixels\": -5}",
            [](auto& o) { return o.rasterOverviewMinimumPixels == 4194304; } },
        { "{\"rasterOverviewResampling\": \" nearest \"}",
            [](auto& o) { return o.rasterOverviewResampling == QStringLiteral(" nearest "); } },
        { "{\"rasterOverviewResampling\": 3}",
            [](auto& o) { return o.rasterOverviewResampling == QStringLiteral("AVERAGE"); } },
        { "{\"rasterTileCachePixelBudget\": 1000, \"rasterTileCacheMaximumItemPixels\": -2}",
            [](auto& o) {
                // Unlike the overview minimum, the size for one cached item is taken even when
                // negative.
                return o.rasterTileCachePixelBudget == 1000 && o.rasterTileCacheMaximumItemPixels == -2;
            } },
        { "{\"rasterTileCachePixelBudget\": 3e9, \"rasterTileCacheMaximumItemPixels\": 10.5}",
            [](auto& o) {
                // These two are held in narrower whole numbers: 3e9 is above 2147483647 and is
                // ignored. A fraction is ignored as well, not cut off, so 10.5 leaves the default
                // where the overview minimum would have become 10.
                return o.rasterTileCachePixelBudget == 33554432
                    && o.rasterTileCacheMaximumItemPixels == 4194304;
            } },
        { "{\"defaultStyle\": {\"fillColor\": \"#123456\"}}",
            [](auto& o) {
                // The style is read and kept even though the switch that applies it stays off; the
                // two members are independent of each other.
                return !o.applyDefaultStyle && o.defaultStyle.fillColor() == QStringLiteral("#123456");
            } },
        { "{\"defaultStyle\": \"#123456\"}",
            [](auto& o) { return o.defaultStyle.fillColor() == GisLayerStyle().fillColor(); } },
    };
    // Each text is read from scratch, so no case builds on the options of another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_TRUE(
            c.holds(InteropLoadOptions::fromJson(QString::fromUtf8(c.json), SpatialIndexType::RTreeHilbert)));
    }
    // A viewer whose own type is out of range still gives a known one.
    EXPECT_EQ(InteropLoadOptions::fromJson(QString(), static_cast<SpatialIndexType>(9)).spatialIndexType,
        SpatialIndexType::RTree);
}

// What the host callbacks heard during one load.
struct Heard
{
    std::vector<int> percents;
    std::vector<QString> statuses;
    // Counts calls that carried neither a percentage nor a text, which a load should not make.
    int nullStatuses = 0;
    std::vector<int> states;
    // Counts the questions whether to cancel, including those answered with no.
    int polls = 0;
    int cancelAtPoll = 0; // 0: never

    // One callback serves two kinds of news. A percentage of 0 or more comes with a null message,
    // and a negative one marks a status text. The user pointer is used without a check, so the
    // load must be given one if it is to report.
    static void progress(int percent, const wchar_t* message, void* user)
    {
        auto* heard = static_cast<Heard*>(user);
        if (percent >= 0) {
            EXPECT_EQ(message, nullptr);
            heard->percents.push_back(percent);
        } else if (message) {
            heard->statuses.push_back(QString::fromWCharArray(message));
        } else {
            ++heard->nullStatuses;
        }
    }
    static bool cancel(void* user)
    {
        auto* heard = static_cast<Heard*>(user);
        // The count goes up in the first comparison, before the second half reads it. With
        // cancelAtPoll 1 the first poll matches and later ones are greater, so the answer stays
        // yes; with 0 the first half cannot match, as the count is at least 1 by then, and the
        // second is ruled out.
        return ++heard->polls == heard->cancelAtPoll
            || (heard->cancelAtPoll > 0 && heard->polls > heard->cancelAtPoll);
    }
    static void indexState(int state, void* user) { static_cast<Heard*>(user)->states.push_back(state); }
};

// Loads the same file four times into one viewer with different callbacks and options. The later
// checks count on the layers of the earlier loads, so the order of the steps matters.
TEST(InteropLayerLoadingTest, CallbacksReportTheLoadInsideTheCallAndOptionsShowInTheLayer)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    QTemporaryDir folder;
    const std::wstring path = wide(copySample(folder, QStringLiteral("vector/nc.shp")));

    Viewer viewer;
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);

    // A progress-only host: percentages with no text, statuses with text.
    Heard progressOnly;
    // The cancel and index callbacks are null here: a host may pass just the ones it wants.
    ASSERT_TRUE(QuillmereViewer_AddLayerFileWithCallbacks(
        viewer.handle, path.c_str(), nullptr, &Heard::progress, nullptr, nullptr, &progressOnly));
    ASSERT_FALSE(progressOnly.percents.empty());
    // The percentages stay within 0 to 100, do not go back, and end at 100. Equal neighbours are
    // allowed, since a sorted range may repeat a value.
    EXPECT_TRUE(std::all_of(progressOnly.percents.begin(), progressOnly.percents.end(),
        [](int p) { return p >= 0 && p <= 100; }));
    EXPECT_TRUE(std::is_sorted(progressOnly.percents.begin(), progressOnly.percents.end()));
    EXPECT_EQ(progressOnly.percents.back(), 100);
    EXPECT_FALSE(progressOnly.statuses.empty());
    EXPECT_EQ(progressOnly.nullStatuses, 0);
    // Listing (2) and adding (3) reached the host before the call returned.
    const std::vector<int> types = recorder.types();
    // Looks for kind 3 from the first kind 2 onwards, so adding has to be reported after listing
    // and not merely at some time.
    const auto listed = std::find(types.begin(), types.end(), 2);
    ASSERT_NE(listed, types.end());
    EXPECT_NE(std::find(listed, types.end(), 3), types.end());

    // Every callback, with the applied style of the options.
    Heard all;
    ASSERT_TRUE(QuillmereViewer_AddLayerFileWithCallbacks(viewer.handle, path.c_str(),
        L"{\"applyDefaultStyle\": true, \"defaultStyle\": {\"fillColor\": \"#123456\"}, "
        L"\"spatialIndexType\": 3}",
        &Heard::progress, &Heard::cancel, &Heard::indexState, &all));
    // The states depend on how the feature source is prepared, so just the last one is fixed: 4 is
    // where a successful load ends.
    ASSERT_FALSE(all.states.empty());
    EXPECT_EQ(all.states.back(), 4);
    EXPECT_GT(all.polls, 0);
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 2);
    // The new layer is on top, so index 0 is this load and index 1 the one before it. The earlier
    // layer keeps its own colour, which shows that the style applied to this load alone.
    EXPECT_EQ(viewer->mapLayerAt(0)->style().fillColor(), QStringLiteral("#123456"));
    EXPECT_NE(viewer->mapLayerAt(1)->style().fillColor(), QStringLiteral("#123456"));

    // A default style that is not applied, and no feature source to prepare.
    Heard unapplied;
    ASSERT_TRUE(QuillmereViewer_AddLayerFileWithCallbacks(viewer.handle, path.c_str(),
        L"{\"defaultStyle\": {\"fillColor\": \"#123456\"}, \"buildFeatureSource\": false}", nullptr, nullptr,
        &Heard::indexState, &unapplied));
    // Without a feature source there is no preparation to report, so the index callback is not
    // called even though it was given.
    EXPECT_TRUE(unapplied.states.empty());
    EXPECT_NE(viewer->mapLayerAt(0)->style().fillColor(), QStringLiteral("#123456"));

    // Cancelled at the first poll: nothing listed, nothing kept, no event.
    recorder.events.clear();
    Heard cancelled;
    cancelled.cancelAtPoll = 1;
    // The answer to the first question is yes, so the load has to end before it has reported a
    // percentage and must leave the viewer as it was.
    EXPECT_FALSE(QuillmereViewer_AddLayerFileWithCallbacks(viewer.handle, path.c_str(), L"{}",
        &Heard::progress, &Heard::cancel, &Heard::indexState, &cancelled));
    // Exactly one question: after a yes the load does not ask again.
    EXPECT_EQ(cancelled.polls, 1);
    EXPECT_TRUE(cancelled.percents.empty());
    // The three layers of the loads above are still there, both in the list and in the registry.
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 3);
    EXPECT_EQ(InteropBridge::ownedLayerCount(InteropBridge::viewerFrom(viewer.handle)), 3);
    EXPECT_TRUE(recorder.events.empty());
    // The recorder is destroyed before the viewer, having been declared after it, so the viewer
    // must stop calling it first.
    QuillmereViewer_SetEventCallback(viewer.handle, nullptr, nullptr);
}

// Of the three ways to add a file, the plain one writes a warning when the load fails. The other
// two just return false, leaving it to the host to report.
TEST(InteropLayerLoadingTest, OnlyThePlainExportWarnsAndNullArgumentsLoadNothing)
{
    QTemporaryDir folder;
    const std::wstring missing = wide(folder.filePath(QStringLiteral("missing.shp")));
    const std::wstring unsupported = wide(folder.filePath(QStringLiteral("notes.xyzzy")));
    Viewer viewer;
    // Created after the viewer, so a warning from setting the viewer up would not be counted.
    WarningCapture capture;

    EXPECT_FALSE(QuillmereViewer_AddLayerFileWithOptionsJson(viewer.handle, missing.c_str(), L"{}"));
    // The progress function is given without a user pointer, which it would dereference. The
    // unsupported format must therefore be refused before any progress is reported.
    EXPECT_FALSE(QuillmereViewer_AddLayerFileWithCallbacks(
        viewer.handle, unsupported.c_str(), nullptr, &Heard::progress, nullptr, nullptr, nullptr));
    EXPECT_TRUE(capture.warnings().isEmpty());

    EXPECT_FALSE(QuillmereViewer_AddLayerFile(viewer.handle, unsupported.c_str()));
    // Has to stop the test when it fails, because the next line takes the first element of the
    // list.
    ASSERT_EQ(capture.warnings().size(), 1);
    EXPECT_EQ(capture.warnings().first(),
        QStringLiteral("QuillmereViewer_AddLayerFile: Unsupported layer format."));

    // Null arguments are a misuse by the caller and not a failed load, so even the plain export
    // returns false without a warning; the count stays at 1 below.
    EXPECT_FALSE(QuillmereViewer_AddLayerFile(nullptr, missing.c_str()));
    EXPECT_FALSE(QuillmereViewer_AddLayerFile(viewer.handle, nullptr));
    EXPECT_FALSE(QuillmereViewer_AddLayerFileWithOptionsJson(nullptr, missing.c_str(), nullptr));
    EXPECT_FALSE(QuillmereViewer_AddLayerFileWithCallbacks(
        viewer.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(capture.warnings().size(), 1);
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 0);
    EXPECT_EQ(InteropBridge::ownedLayerCount(InteropBridge::viewerFrom(viewer.handle)), 0);
}

// Loading does not recognise a file it already has: the second load makes a layer of its own, and
// the two can be removed independently.
TEST(InteropLayerLoadingTest, TheSameFileLoadedTwiceGivesTwoOwnedLayers)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    QTemporaryDir folder;
    const std::wstring path = wide(copySample(folder, QStringLiteral("vector/nc.shp")));
    Viewer viewer;
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.c_str()));
    // Kept to tell the two layers apart, which come from the same file. The tests below compare
    // the address and do not read through it.
    Quillmere::Viewer::GisViewer::GisLayer* first = viewer->mapLayerAt(0);
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.c_str()));
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 2);
    // The second layer went on top and pushed the first down to index 1.
    EXPECT_EQ(viewer->mapLayerAt(1), first);
    EXPECT_EQ(InteropBridge::ownedLayerCount(InteropBridge::viewerFrom(viewer.handle)), 2);

    // Removing frees the layer removed, and only that one; clearing frees
    // the rest.
    EXPECT_TRUE(QuillmereViewer_RemoveLayer(viewer.handle, 0));
    EXPECT_EQ(InteropBridge::ownedLayerCount(InteropBridge::viewerFrom(viewer.handle)), 1);
    // Removing index 0 took the newer layer, so the first one is back on top.
    EXPECT_EQ(viewer->mapLayerAt(0), first);
    QuillmereViewer_ClearLayers(viewer.handle);
    EXPECT_EQ(InteropBridge::ownedLayerCount(InteropBridge::viewerFrom(viewer.handle)), 0);
}

// A loaded layer removed through the interface is freed (the host has no way
// to reach it again), and what the caches kept for its classified renderer
// goes with it.
TEST(InteropLayerLoadingTest, ARemovedLoadedLayerIsFreedWithWhatWasKeptForItsRenderer)
{
    // Draws a layer with a classified renderer so that the two caches keep an entry for it,
    // removes the layer, and expects the entries to be gone by the time the call returns.
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    QTemporaryDir folder;
    const std::wstring path = wide(copySample(folder, QStringLiteral("vector/nc.shp")));
    InteropViewer viewer(400, 300);
    GisViewer& widget = viewer.widget();
    // Whatever another test of this process left for renderers that went.
    StyleLooksCache::releaseEnded();
    // Both caches are shared by the process, so entries left from renderers that ended earlier
    // would spoil the exact counts below.
    RendererReachCache::releaseEnded();
    // Requests a render and waits until it is shown: no render running, no delayed one pending,
    // and the frame current. The caches are filled by drawing, so their counts mean something just
    // after this has returned true.
    const auto frameDrawn = [&widget] {
        widget.requestAsyncRender();
        return processEventsUntil([&widget] {
            return !GisViewerTestAccess::renderInProgress(widget)
                && !GisViewerTestAccess::renderDebounceTimer(widget).isActive()
                && GisViewerTestAccess::frameIsCurrent(widget);
        });
    };

    // Does the same once with the classified layer on top and once with it below, so the release
    // does not depend on the place in the list.
    for (const int index : { 0, 1 }) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.c_str()));
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.c_str()));
        // The layer at the index gets the classified renderer and the other keeps its own, which
        // is why one entry per cache is expected although two layers are drawn.
        ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(viewer.handle, index,
            L"{\"type\":\"categorized\",\"field\":\"NAME\",\"categories\":["
            L"{\"value\":\"Ashe\",\"style\":{\"fillColor\":\"#00ff00\",\"lineWidth\":6}},"
            L"{\"value\":\"Surry\",\"style\":{\"fillColor\":\"#0000ff\",\"lineWidth\":6}}]}"));
        ASSERT_TRUE(frameDrawn());
        EXPECT_EQ(StyleLooksCache::keptCount(), 1U);
        EXPECT_EQ(RendererReachCache::keptCount(), 1U);

        ASSERT_TRUE(QuillmereViewer_RemoveLayer(viewer.handle, index));
        EXPECT_EQ(InteropBridge::ownedLayerCount(&widget), 1) << "the other layer stays";
        // Checked before another frame is drawn, so the removal itself has to let the entries go
        // and not the next render.
        EXPECT_EQ(StyleLooksCache::keptCount(), 0U);
        EXPECT_EQ(RendererReachCache::keptCount(), 0U);
        // Draws once more with the remaining layer, to show that rendering works after the other
        // and its cached entries have gone.
        ASSERT_TRUE(frameDrawn());
        // Empties the list, so that the next pass starts with the same two indexes.
        QuillmereViewer_ClearLayers(viewer.handle);
        EXPECT_EQ(InteropBridge::ownedLayerCount(&widget), 0);
    }
}

// A pipe named as a layer file, or a link to a device, fails at once with a
// clear error instead of blocking the caller in the open of the pipe (or
// reading the device without end); every format's suffix, raster too. Until
// it returns, a guard opens the pipe's other end now and then, so that a
// blocked open ends and the test fails rather than hangs; a device read
// without end is ended by the watchdog. Links to a regular file and a folder
// that a format reads as one dataset still open.
TEST(InteropLayerLoadingTest, APipeOrADeviceNamedAsALayerFileFailsAtOnce)
{
    // Puts each special file under a supported suffix and loads it twice, once through the
    // interface and once through the pipeline for its error text, while a second thread watches
    // over the pipes.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case
    {
        const char* name;
        const char* linkTarget; // null: a pipe
    };
    // The pipes are named f and the links z, so the two groups can share a folder without a clash
    // of names.
    const Case cases[] = { { "f.geojson", nullptr }, { "f.json", nullptr }, { "f.csv", nullptr },
        { "f.kml", nullptr }, { "f.gpx", nullptr }, { "f.tif", nullptr }, { "z.kml", "/dev/zero" },
        { "z.geojson", "/dev/zero" }, { "z.tif", "/dev/zero" } };
    Viewer viewer;
    // Covers the whole test, and is the one way out for the device links, which the guard thread
    // below cannot help.
    const Quillmere::Tests::Watchdog watchdog(std::chrono::seconds(300), "a layer file that never ends");
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString path = folder.filePath(QString::fromLatin1(entry.name));
        // The system calls below take the path as bytes in the file system's own encoding.
        const QByteArray native = QFile::encodeName(path);
        if (entry.linkTarget)
            ASSERT_EQ(::symlink(entry.linkTarget, native.constData()), 0);
        else
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);

        // Both flags are written by one thread and read by the other, hence atomic.
        std::atomic<bool> returned { false };
        std::atomic<bool> unblocked { false };
        // Wakes every 20 milliseconds until the loads are done. For a link it merely waits; for a
        // pipe it begins, after 20 seconds, to open the writing end. Nothing between here and the
        // join may leave the test early, since destroying a thread that was not joined ends the
        // process.
        std::thread guard([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!returned.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (entry.linkTarget || std::chrono::steady_clock::now() < deadline)
                    continue;
                // Opening a pipe for writing without blocking fails as long as nobody has it open
                // for reading. A success therefore proves that a load is sitting in the pipe, and
                // the same open lets that load go on.
                const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    unblocked.store(true);
                    ::close(fd);
                }
            }
        });
        const bool added = QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str());
        // The interface returns just true or false, so the pipeline is called directly to get at
        // the reason. It runs before the flag is set and so is under the guard as well.
        const auto result
            = LayerLoadPipeline::loadFromPath(path, InteropLoadOptions::defaults(SpatialIndexType::RTree));
        // Must come before the join, because the guard leaves its loop on this flag alone.
        returned.store(true);
        guard.join();
        EXPECT_FALSE(added);
        // Tells a prompt refusal from one that came about only because the guard freed a blocked
        // open.
        EXPECT_FALSE(unblocked.load()) << "the load waited for the pipe's writer";
        EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 0);
        EXPECT_FALSE(result.layer);
        EXPECT_TRUE(result.errorMessage.contains(QStringLiteral("pipe, a device or a socket")))
            << result.errorMessage.toStdString();
    }

    // What still opens: a link to a regular file, and a File geodatabase,
    // which is a folder.
    {
        // A small file with one point, closed before it is used so that its content is on the
        // disk.
        const QString geojson = folder.filePath(QStringLiteral("points.geojson"));
        QFile file(geojson);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},)"
                   R"("geometry":{"type":"Point","coordinates":[1,2]}}]})");
        file.close();
        const QString link = folder.filePath(QStringLiteral("link.geojson"));
        ASSERT_TRUE(QFile::link(geojson, link));
        EXPECT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(link).c_str()));
        // The count is 1 because none of the nine special files above was added to this viewer.
        EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 1);
    }
    {
        const QString gdb = folder.filePath(QStringLiteral("points.gdb"));
        {
            // Closes the geodatabase at the end of the scope, before the viewer opens it.
            GDALDatasetUniquePtr dataset = createVectorDataset("OpenFileGDB", gdb);
            ASSERT_TRUE(dataset);
            OGRLayer* layer = dataset->CreateLayer("points", nullptr, wkbPoint, nullptr);
            ASSERT_NE(layer, nullptr);
            OGRFeature feature(layer->GetLayerDefn());
            OGRPoint point(3, 4);
            feature.SetGeometry(&point);
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
        // Makes sure that the dataset really is a folder, which is what this step is about.
        ASSERT_TRUE(QFileInfo(gdb).isDir());
        EXPECT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(gdb).c_str()));
        EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 2);
    }
}

// A CSV of points with the given point columns, written by GDAL's CSV
// driver: three stations at (10, 50), (11, 51) and (12, 52).
QString writePointsCsv(const QString& path, const char* xColumn, const char* yColumn)
{
    // The dataset is closed on return, so the caller gets the path of a finished file. An empty
    // path means that it could not be made.
    GDALDatasetUniquePtr csv = createVectorDataset("CSV", path);
    if (!csv)
        return {};
    // No geometry is written: the coordinates are ordinary columns, so a reader can find the
    // points by the column names alone.
    OGRLayer* layer = csv->CreateLayer("stations", nullptr, wkbNone, nullptr);
    EXPECT_NE(layer, nullptr);
    if (layer == nullptr)
        return {};
    // The first pair sets the element type of the list and the others convert to it. The two
    // number columns get the names under test.
    for (const auto& [name, type] : { std::pair { "id", OFTInteger }, { "name", OFTString },
             { xColumn, OFTReal }, { yColumn, OFTReal } }) {
        OGRFieldDefn field(name, type);
        EXPECT_EQ(layer->CreateField(&field), OGRERR_NONE) << name;
    }
    // Station i has the id i + 1 and lies at (10 + i, 50 + i), so the three together span 10 to 12
    // and 50 to 52.
    for (int i = 0; i < 3; ++i) {
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField("id", i + 1);
        feature.SetField("name", QStringLiteral("station %1").arg(i + 1).toUtf8().constData());
        feature.SetField(xColumn, 10.0 + i);
        feature.SetField(yColumn, 50.0 + i);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    return path;
}

// The C library's locale for the time the object lives; put back after, also
// when a test stops early.
class ProcessLocale
{
public:
    // Reads the old locale before setting the new one. That order comes from the members'
    // declarations, m_previous before m_set, and must stay so. The name is copied into a string
    // because a later setlocale call may overwrite the buffer it returned.
    explicit ProcessLocale(const char* name)
        : m_previous(std::setlocale(LC_ALL, nullptr))
        , m_set(std::setlocale(LC_ALL, name) != nullptr)
    {
    }
    // Runs when a test skips or fails inside the scope too, so the tests after it do not inherit
    // the locale.
    ~ProcessLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    // A copy would put the locale back a second time, possibly in the middle of a later change.
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;
    // False if the system does not have the locale; setlocale then leaves the current one in
    // force.
    bool isSet() const { return m_set; }

private:
    std::string m_previous;
    bool m_set;
};

// Whether GDAL's CSV driver, running in the process's locale, takes the
// column for one of the comma-separated possible names: it compares them
// with the C library's case rules (strcasecmp, or strncasecmp up to a
// trailing '*'), as done here by the locale's own tolower, which the
// sanitizers leave as it is (they replace strcasecmp by one that ignores the
// locale).
bool gdalTakesColumn(const QByteArray& column, const char* possibleNames)
{
    // Compares byte by byte with the C library's tolower, so the answer changes with the process's
    // locale.
    const auto sameLetters = [](const QByteArray& a, const QByteArray& b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            // tolower is defined for the values of an unsigned char and EOF, so bytes above 127,
            // which may be negative as plain char, are cast first.
            if (std::tolower(static_cast<unsigned char>(a[i]))
                != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        }
        return true;
    };
    // A null list of names becomes an empty array here, whose single empty entry matches no named
    // column, so an option that was not set gives false.
    for (const QByteArray& name : QByteArray(possibleNames).split(',')) {
        // A trailing star makes the entry a prefix: "point_x*" takes point_x_utm as well as
        // point_x. An entry that also begins with a star is not treated as one and is compared
        // whole.
        if (name.endsWith('*') && !name.startsWith('*')) {
            const QByteArray prefix = name.chopped(1);
            // For a column shorter than the prefix, left() returns the whole column, and the
            // unequal sizes then rule it out.
            if (sameLetters(column.left(prefix.size()), prefix))
                return true;
        } else if (sameLetters(column, name)) {
            return true;
        }
    }
    return false;
}

// A host started in a Turkish locale (LC_ALL=tr_TR.UTF-8, which Qt's
// application object adopts for the C library): the C library's case rules
// there do not pair i with I, and GDAL matches a CSV's column names against
// the possible names of its point columns with those rules. The points of a
// CSV with columns point_x and point_y (or any other spelling GDAL takes in
// the C locale) load in that locale as in the C locale, and the names GDAL is
// given pair with the file's columns under the locale's rules. GDAL's drivers
// were registered before the locale changed, as in a host that changes its
// locale after its first load.
TEST(InteropLayerLoadingTest, ACsvOfPointsLoadsInATurkishLocale)
{
    // Writes the files once and runs the same checks three times: before the change of locale,
    // during it, and after it has been put back.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Lower case, mixed case and capitals, names with a suffix, and names both with and without
    // the letter i that the locale treats differently.
    const std::pair<const char*, const char*> columns[]
        = { { "point_x", "point_y" }, { "Point_X", "Point_Y" }, { "point_x_utm", "point_y_utm" },
              { "longitude", "latitude" }, { "LONGITUDE", "Latitude" }, { "x", "y" } };
    std::vector<QString> paths;
    for (const auto& [x, y] : columns) {
        // Each file is named after its x column, so some names differ by case alone, such as
        // point_x.csv and Point_X.csv. The folder has to be on a file system that keeps these
        // apart.
        paths.push_back(
            writePointsCsv(folder.filePath(QStringLiteral("%1.csv").arg(QLatin1String(x))), x, y));
        ASSERT_FALSE(paths.back().isEmpty());
    }

    // The argument just labels the messages. The locale in force is the one the process has when
    // this is called.
    const auto expectPoints = [&](const char* locale) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const QString& path = paths[i];
            SCOPED_TRACE(std::string(locale) + " " + path.toStdString());
            // Opened directly to see the options handed to GDAL; the layer below is loaded
            // separately through the interface.
            const GDALDatasetUniquePtr dataset
                = Quillmere::Formats::Common::Gdal::openGdalVectorDataset(path);
            ASSERT_TRUE(dataset);
            EXPECT_TRUE(gdalTakesColumn(
                columns[i].first, CSLFetchNameValue(dataset->GetOpenOptions(), "X_POSSIBLE_NAMES")));
            EXPECT_TRUE(gdalTakesColumn(
                columns[i].second, CSLFetchNameValue(dataset->GetOpenOptions(), "Y_POSSIBLE_NAMES")));

            Viewer viewer;
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str()));
            EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), 3);
            EXPECT_EQ(QuillmereViewer_GetLayerShapeType(viewer.handle, 0), 1);
            // The extent follows from the three stations. It would differ if x and y were
            // exchanged or a coordinate were not read.
            double extent[4] = {};
            ASSERT_TRUE(QuillmereViewer_GetLayerProjectedExtent(viewer.handle, 0, extent));
            EXPECT_NEAR(extent[0], 10.0, 1e-9);
            EXPECT_NEAR(extent[1], 50.0, 1e-9);
            EXPECT_NEAR(extent[2], 12.0, 1e-9);
            EXPECT_NEAR(extent[3], 52.0, 1e-9);
        }
    };
    // Also serves as the first load, after which GDAL's drivers are in place, before the locale is
    // changed.
    expectPoints("C");
    {
        const ProcessLocale turkish("tr_TR.UTF-8");
        if (!turkish.isSet()) {
            // On the build server a missing locale counts as a failure, so the test cannot drop
            // out there unnoticed; elsewhere it is skipped.
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "the locale tr_TR.UTF-8 is missing; scripts/setup.sh generates it";
            GTEST_SKIP() << "the locale tr_TR.UTF-8 is not installed (scripts/setup.sh generates it)";
        }
        // The rule the fault comes from holds in the process.
        ASSERT_NE(std::tolower('I'), 'i');
        expectPoints("tr_TR.UTF-8");
    }
    // The scope above has ended and restored the locale, and the same files must still load.
    expectPoints("C again");
}

// A load that fails writes an error row to the diagnostic log with the path
// and the reason, in every logging mode, so that a host reading the log can
// tell its user why the file did not open: a CSV without point columns, a
// file GDAL cannot read, and a missing file.
TEST(InteropLayerLoadingTest, AFailedLoadWritesAnErrorRowWithThePathAndTheReason)
{
    using Quillmere::Core::Common::LoggingMode;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The columns east and north are not among the names taken for point columns, so the file
    // opens as a table without geometry.
    const QString noPoints
        = writePointsCsv(folder.filePath(QStringLiteral("no_points.csv")), "east", "north");
    ASSERT_FALSE(noPoints.isEmpty());
    // Begins with the words that open an SQLite file and goes on with filler, so it looks like a
    // GeoPackage by name and by its first bytes but cannot be read as one.
    const QString broken = folder.filePath(QStringLiteral("broken.gpkg"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SQLite format 3");
        file.write(QByteArray(200, 'x'));
    }
    const QString missing = folder.filePath(QStringLiteral("missing.shp"));
    struct Case
    {
        QString path;
        QString reason; // a part of the row's error text
    };
    // The order is also the order in which the rows are expected in the log. Two of the reasons
    // include the path, so they are built here instead of being plain literals.
    const Case cases[] = {
        { noPoints, QStringLiteral("Vector dataset contains no drawable geometry.") },
        { broken, QStringLiteral("Cannot open vector metadata with GDAL: ") + broken },
        { missing, QStringLiteral("Cannot open vector metadata with GDAL: ") + missing },
    };

    // None and Verbose are the two ends: the error row must be there even when logging is off.
    for (const LoggingMode mode : { LoggingMode::None, LoggingMode::Verbose }) {
        SCOPED_TRACE(int(mode));
        const QString logPath = folder.filePath(QStringLiteral("log-%1.tsv").arg(int(mode)));
        // The logger's mode and path belong to the whole process and are noted here so that they
        // can be put back.
        const LoggingMode previousMode = Quillmere::Core::Common::Logger::mode();
        const QString previousPath = Quillmere::Core::Common::Logger::logPath();
        Viewer viewer;
        QuillmereViewer_SetRenderStepLogPath(viewer.handle, wide(logPath).c_str());
        // Set after the log path, so that the mode under test is the one in force during the loads
        // whatever the call before it did.
        Quillmere::Core::Common::Logger::setMode(mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.toStdString());
            EXPECT_FALSE(QuillmereViewer_AddLayerFile(viewer.handle, wide(c.path).c_str()));
        }
        // Put back before the first ASSERT that follows, so a log that cannot be read does not
        // leave the logger changed for later tests.
        Quillmere::Core::Common::Logger::setMode(previousMode);
        Quillmere::Core::Common::Logger::setLogPath(previousPath);

        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        QStringList rows;
        // The log holds rows with tab-separated columns. Those of other events are passed over, so
        // just the rows about loading layers are counted.
        for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("\tlayer.load\t")))
                rows << line;
        // One row per failed load, neither none nor two. This has to stop the test on failure
        // because the rows are then taken by index.
        ASSERT_EQ(rows.size(), qsizetype(std::size(cases))) << rows.join('\n').toStdString();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].path.toStdString());
            const QString& row = rows.at(qsizetype(i));
            EXPECT_TRUE(row.contains(QLatin1String("\terror\t"))) << row.toStdString();
            EXPECT_TRUE(row.contains(QStringLiteral("path=") + cases[i].path)) << row.toStdString();
            EXPECT_TRUE(row.contains(QStringLiteral("error=") + cases[i].reason)) << row.toStdString();
        }
    }
}

// A raster of 2,048 by 2,048 pixels, enough for a load to build its
// overviews, with its placement in a world file beside it only: read without
// the world file it lies at the origin in pixel units.
QString writeRasterWithWorldFile(const QString& folder)
{
    // Fills a raster in memory row by row, copies it to a TIFF and writes the world file as plain
    // text. An empty path is returned if a step fails.
    GDALAllRegister();
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!memory || !tiff)
        return {};
    // 2,048 times 2,048 is 4,194,304 pixels, which equals the default minimum for building
    // overviews; a smaller raster would not reach that step.
    std::unique_ptr<GDALDataset> source(memory->Create("", 2048, 2048, 1, GDT_Byte, nullptr));
    std::vector<GByte> row(2048);
    for (int y = 0; y < 2048; ++y) {
        // A diagonal pattern that stays within a byte: at x 2000 and y 100 the sum 2100 leaves 92
        // when divided by 251.
        for (int x = 0; x < 2048; ++x)
            row[std::size_t(x)] = GByte((x + y) % 251);
        if (source->GetRasterBand(1)->RasterIO(
                GF_Write, 0, y, 2048, 1, row.data(), 2048, 1, GDT_Byte, 0, 0, nullptr)
            != CE_None)
            return {};
    }
    const QString path = folder + QStringLiteral("/grid.tif");
    // The baseline profile keeps georeferencing tags out of the TIFF, so the world file is the one
    // source of its placement.
    const char* const options[] = { "PROFILE=BASELINE", nullptr };
    GDALDatasetUniquePtr copy(tiff->CreateCopy(
        path.toUtf8().constData(), source.get(), FALSE, const_cast<char**>(options), nullptr, nullptr));
    if (!copy)
        return {};
    // The six lines of a world file: a pixel 10 units wide, two zero rotations, a height of -10
    // because rows run downwards, and the centre of the upper left pixel at (500000, 6000000).
    QFile world(folder + QStringLiteral("/grid.tfw"));
    if (!world.open(QIODevice::WriteOnly) || world.write("10\n0\n0\n-10\n500000\n6000000\n") <= 0)
        return {};
    return path;
}

// GDAL names a dataset's companion files in buffers of 2,048 bytes. At a
// longer path it read the main file alone: a CSV without the column types of
// its .csvt, a raster without its world file, at the origin, and the
// overviews the load built for the raster were written beside it, never to be
// found again. A load of a file at a path of about 3,000 bytes fails, writes
// nothing beside the file (the shapefile's index file included) or in the
// working folder, and says why in the log's error row.
TEST(InteropLayerLoadingTest, AFileAtAPathTooLongForGdalIsRefusedAndNothingIsWrittenAnywhere)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
    QUILLMERE_REQUIRE_SAMPLE("vector/world.gpkg");
    QTemporaryDir folder;
    QTemporaryDir samples;
    QTemporaryDir work;
    ASSERT_TRUE(folder.isValid() && samples.isValid() && work.isValid());
    // Makes a folder whose path is already near the wanted length, so that any file in it goes
    // beyond what GDAL can name.
    const QString longFolder = Quillmere::Tests::makeLongFolder(folder.path(), 2950);
    // The data is prepared under a short path and copied afterwards, since GDAL could not be
    // relied on to write it at the long one.
    copySample(samples, QStringLiteral("vector/nc.shp"));
    copySample(samples, QStringLiteral("vector/world.gpkg"));
    const QString raster = writeRasterWithWorldFile(samples.path());
    ASSERT_FALSE(raster.isEmpty());
    ASSERT_FALSE(writePointsCsv(samples.filePath(QStringLiteral("stations.csv")), "x", "y").isEmpty());
    QFile types(samples.filePath(QStringLiteral("stations.csvt")));
    ASSERT_TRUE(types.open(QIODevice::WriteOnly));
    // One type for each of the four columns id, name, x and y. The file is closed before the
    // copying, so its content goes along.
    types.write("\"String\",\"String\",\"Real\",\"Real\"\n");
    types.close();
    // Copies the companion files as well, so the long folder holds complete datasets and the
    // refusal cannot be put down to a missing part.
    for (const QString& name : QDir(samples.path()).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(samples.filePath(name), longFolder + QLatin1Char('/') + name));

    struct Case
    {
        const char* name;
        const char* reason; // a part of the row's error text
    };
    const Case cases[] = {
        { "nc.shp", "Vector dataset path is too long for GDAL to name its files" },
        { "world.gpkg", "Vector dataset path is too long for GDAL to name its files" },
        { "stations.csv", "Vector dataset path is too long for GDAL to name its files" },
        { "grid.tif", "Raster path is too long for GDAL to name its files" },
    };
    // The log is kept out of both folders under watch, since its growth would otherwise show up as
    // a change there.
    const QString logPath = samples.filePath(QStringLiteral("log.tsv"));
    const QString previousPath = Quillmere::Core::Common::Logger::logPath();
    // Taken after the copying, so it is the state that each refused load must leave untouched.
    const QMap<QString, QByteArray> before = Quillmere::Tests::folderSnapshot(longFolder);
    {
        // Moves the process into an empty folder for the duration of the loads, so a file written
        // under a relative name would turn up there.
        const Quillmere::Tests::WorkingFolderScope scope(work.path());
        Viewer viewer;
        QuillmereViewer_SetRenderStepLogPath(viewer.handle, wide(logPath).c_str());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString path = longFolder + QLatin1Char('/') + QLatin1String(c.name);
            // Measured in UTF-8 bytes, which is what GDAL's buffers hold, and checked so that the
            // case really tests a long path.
            ASSERT_GT(path.toUtf8().size(), 2950);
            EXPECT_FALSE(QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str()));
            EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 0);
            // Compared after each load and not once at the end, so that the trace names the file
            // whose load wrote something.
            EXPECT_EQ(Quillmere::Tests::folderSnapshot(longFolder), before);
            EXPECT_TRUE(Quillmere::Tests::folderSnapshot(work.path()).isEmpty());
        }
        // The logger's path is shared by the process, so it is put back before the log is read and
        // before other tests run.
        Quillmere::Core::Common::Logger::setLogPath(previousPath);
    }

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList rows;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("\tlayer.load\t")))
            rows << line;
    // One row per case in the order of the loads, which lets the loop below pair them by index.
    // The raster has a wording of its own for the same refusal.
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases))) << rows.join('\n').toStdString();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(rows.at(qsizetype(i)).contains(QLatin1String("\terror\t")));
        EXPECT_TRUE(rows.at(qsizetype(i)).contains(QLatin1String(cases[i].reason)));
    }
}

} // namespace
