// Project files saved, opened and closed through the C interface: the
// progress the host hears, what a failed open or save leaves, the events, and
// when the layers the interface loaded for a viewer are freed.

#include "InteropTestSupport.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"
#include "viewer/project/ProjectTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Tests::copySample;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::ObservedLayer;
using Quillmere::Tests::Viewer::Interop::wide;
using Quillmere::Tests::Viewer::Project::readBytes;
using Quillmere::Tests::Viewer::Project::writeGeoTiff;
using Quillmere::Tests::Viewer::Project::writeSquares;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

// Test viewer of a fixed size, with the layer names added. It lets a test compare what is on the
// map with one list.
struct Viewer : InteropViewer
{
    Viewer()
        : InteropViewer(200, 150)
    {
    }
    // Names run by map index, so comparing two lists checks the order as well as the content. The
    // layer added last comes first: adding a and then b puts b at index 0.
    QStringList names() const
    {
        QStringList result;
        for (int i = 0; i < widget().layerCount(); ++i)
            result << widget().mapLayerAt(i)->name();
        return result;
    }
};

// One call of recordProgress. A null message and an empty one both leave the text empty, so
// hasText keeps them apart.
struct Report
{
    int percent;
    bool hasText;
    QString text;
};

// A folder tree copied into a new folder, as `cp -r` does.
bool copyTree(const QString& from, const QString& to)
{
    // Without NoDotAndDotDot the walk would also yield "." and "..", and without Hidden it would
    // leave out dot files.
    QDirIterator entries(
        from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString source = entries.next();
        // The cut keeps the leading slash: from "/t/A" to "/t/B", the source "/t/A/raster/x.tif"
        // leaves "/raster/x.tif" and becomes "/t/B/raster/x.tif". So neither folder may be passed
        // with a trailing slash.
        const QString target = to + source.mid(from.size());
        // A file's parent folder is made here too, so the copy does not depend on the iterator
        // yielding a folder before its files; mkpath also succeeds on a folder that exists.
        // QFile::copy does not overwrite, so a file already at the target makes the whole copy
        // fail.
        const bool copied = entries.fileInfo().isDir()
            ? QDir().mkpath(target)
            : QDir().mkpath(QFileInfo(target).path()) && QFile::copy(source, target);
        if (!copied)
            return false;
    }
    return true;
}

// The process's working folder for one test, given back at its end: ctest
// runs each test in a process of its own, but a run of the whole executable
// goes on with the next test in this one.
class WorkingFolder
{
public:
    // The old folder is read in the initializer, before the change; read afterwards it would be
    // the new one and the destructor would restore nothing.
    explicit WorkingFolder(const QString& path)
        : m_previous(QDir::currentPath())
    {
        change(path);
    }
    ~WorkingFolder() { QDir::setCurrent(m_previous); }
    // A copy would set the working folder back a second time, at the end of its own life.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    // May be called repeatedly: m_previous keeps the folder from before construction, so the
    // destructor skips the steps between. A failure is recorded, but the test goes on.
    void change(const QString& path) { EXPECT_TRUE(QDir::setCurrent(path)) << path.toStdString(); }

private:
    QString m_previous;
};

// The layer pointer is dereferenced unchecked, so the index must be below the viewer's layer
// count.
QString layerPath(const Viewer& viewer, int index)
{
    return GisViewer::layerPath(*viewer.widget().mapLayerAt(index));
}

// The user pointer must be the address of a std::vector<Report>; it is written to on each call.
// The cast reads wchar_t as 32-bit units, as on Linux and macOS, and -1 reads up to the
// terminating null. The text is copied, so a report does not depend on how long the message lives.
void recordProgress(int percent, const wchar_t* message, void* user)
{
    static_cast<std::vector<Report>*>(user)->push_back({ percent, message != nullptr,
        message ? QString::fromUcs4(reinterpret_cast<const char32_t*>(message), -1) : QString() });
}

// A project of two sample layers, saved through the interface.
class InteropProjectsTest : public ::testing::Test
{
protected:
    // Leaves a saved project on disk and the layer names it should give back. The source viewer is
    // local, so the tests open the file in viewers of their own. A failed ASSERT here makes
    // GoogleTest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        const QString lux = copySample(m_folder, QStringLiteral("vector/lux.shp"));
        const QString elevation = copySample(m_folder, QStringLiteral("raster/elev.tif"));
        Viewer source;
        // Elevation goes in first, so lux ends up at index 0 of m_names; the missing file test
        // relies on that.
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(source.handle, wide(elevation).c_str()));
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(source.handle, wide(lux).c_str()));
        m_names = source.names();
        ASSERT_EQ(m_names.size(), 2);
        // Missing folders are made.
        m_project = m_folder.filePath(QStringLiteral("projects/new/map.qmp"));
        ASSERT_TRUE(QuillmereViewer_SaveProject(source.handle, wide(m_project).c_str()));
        ASSERT_TRUE(QFile::exists(m_project));
    }

    // Holds the sample copies and the project, and deletes them with the fixture, so tests share
    // no files.
    QTemporaryDir m_folder;
    QString m_project;
    QStringList m_names;
};

TEST_F(InteropProjectsTest, NullViewerOrPathFailsWithoutTouchingTheViewer)
{
    const std::wstring path = wide(m_project);
    EXPECT_FALSE(QuillmereViewer_OpenProject(nullptr, path.c_str()));
    // The user pointer is null while recordProgress writes through it, so a single report sent for
    // a null viewer would crash the test.
    EXPECT_FALSE(QuillmereViewer_OpenProjectWithProgress(nullptr, path.c_str(), recordProgress, nullptr));
    EXPECT_FALSE(QuillmereViewer_SaveProject(nullptr, path.c_str()));
    // There is no result to check; returning at all is what is tested.
    QuillmereViewer_CloseProject(nullptr);

    Viewer viewer;
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
    std::vector<Report> reports;
    EXPECT_FALSE(QuillmereViewer_OpenProject(viewer.handle, nullptr));
    EXPECT_FALSE(QuillmereViewer_OpenProjectWithProgress(viewer.handle, nullptr, recordProgress, &reports));
    EXPECT_FALSE(QuillmereViewer_SaveProject(viewer.handle, nullptr));
    // An empty path reaches the viewer and fails at its file step.
    EXPECT_FALSE(QuillmereViewer_OpenProject(viewer.handle, L""));
    EXPECT_FALSE(QuillmereViewer_SaveProject(viewer.handle, L""));
    // Only the open with a null path was given this vector, so this shows that it failed before
    // its first report.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(viewer.widget().layerCount(), 0);
    EXPECT_EQ(recorder.first(QuillmereViewerEvent_ProjectOpened), nullptr);
}

TEST_F(InteropProjectsTest, OpenReportsProgressFromLoadingToReady)
{
    Viewer viewer;
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
    std::vector<Report> reports;
    ASSERT_TRUE(QuillmereViewer_OpenProjectWithProgress(
        viewer.handle, wide(m_project).c_str(), recordProgress, &reports));
    EXPECT_EQ(viewer.names(), m_names);

    // Two reports at least, so that front and back below are not the same one.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().percent, 0);
    EXPECT_EQ(reports.front().text, QStringLiteral("Project is loading..."));
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(reports.back().text, QStringLiteral("Project is ready."));
    int previous = 0;
    for (const Report& report : reports) {
        SCOPED_TRACE(report.text.toStdString());
        // Equal steps are allowed, backward ones are not: 0, 40, 40, 100 passes, while 0, 40, 30
        // fails at 30.
        EXPECT_GE(report.percent, previous);
        EXPECT_LE(report.percent, 100);
        // A message may be null, but one that is sent must hold text: an empty, non-null string
        // gives hasText true and an empty text, and fails here.
        EXPECT_EQ(report.hasText, !report.text.isEmpty());
        previous = report.percent;
    }
    const auto* opened = recorder.first(QuillmereViewerEvent_ProjectOpened);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->text, m_project);

    // Without a progress function the open is the same, and silent.
    Viewer quiet;
    EXPECT_TRUE(
        QuillmereViewer_OpenProjectWithProgress(quiet.handle, wide(m_project).c_str(), nullptr, &reports));
    EXPECT_EQ(quiet.names(), m_names);
    // The second open into the same viewer must replace the map: two names are expected again, not
    // four.
    EXPECT_TRUE(QuillmereViewer_OpenProject(quiet.handle, wide(m_project).c_str()));
    EXPECT_EQ(quiet.names(), m_names);
}

TEST_F(InteropProjectsTest, FailedOpenOrSaveLeavesMapAndFileAsTheyWere)
{
    Viewer viewer;
    ASSERT_TRUE(QuillmereViewer_OpenProject(viewer.handle, wide(m_project).c_str()));
    // Attached only after the good open. Its ProjectOpened event would otherwise be recorded and
    // hide whether a failed open sent one.
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);

    const QString broken = m_folder.filePath(QStringLiteral("broken.qmp"));
    {
        // The inner block ends the QFile's life, which flushes and closes it before the viewer
        // reads the path.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<QuillmereProject><Layers><Layer type=\"xyz\" name=\"t\"/></Layers></QuillmereProject>");
    }
    // A web page picked by mistake is XML too, but holds no project.
    const QString page = m_folder.filePath(QStringLiteral("page.html"));
    {
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><body>hello</body></html>");
    }
    std::vector<Report> reports;
    // The three failures run on one viewer, with the names checked after each, so an open that
    // emptied the map before failing shows at its own path. The reports add up over all three.
    for (const QString& path : { broken, page, m_folder.filePath(QStringLiteral("missing.qmp")) }) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(QuillmereViewer_OpenProjectWithProgress(
            viewer.handle, wide(path).c_str(), recordProgress, &reports));
        EXPECT_EQ(viewer.names(), m_names);
    }
    // A failed open may have reported its start, so the list need not be empty; only the closing
    // text of a good open is ruled out.
    for (const Report& report : reports)
        EXPECT_NE(report.text, QStringLiteral("Project is ready."));
    EXPECT_EQ(recorder.first(QuillmereViewerEvent_ProjectOpened), nullptr);

    // A save onto a folder fails and leaves the file beside it alone.
    QFile saved(m_project);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray before = saved.readAll();
    saved.close();
    // SetUp made this folder on the way to projects/new/map.qmp, so the path exists and cannot be
    // written as a file.
    EXPECT_FALSE(QuillmereViewer_SaveProject(
        viewer.handle, wide(m_folder.filePath(QStringLiteral("projects"))).c_str()));
    // Opening again starts at the first byte, so the whole content is compared.
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), before);
}

// The layers the interface loaded stay allocated through an open and are
// freed by the close, only after the viewer has dropped them.
TEST_F(InteropProjectsTest, CloseFreesLoadedLayersAfterTheViewerDroppedThem)
{
    Viewer viewer;
    GisViewer& widget = viewer.widget();
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
    // The flags start at the opposite of what is expected after the close, so a destructor that
    // never runs fails the checks too.
    bool destroyed = false;
    bool listedWhenDestroyed = true;
    bool closedWhenDestroyed = false;
    // The callback runs while the layer is being destroyed and records what the viewer and the
    // host had seen by then. It captures by reference, so the flags, widget and recorder must
    // still be alive at that moment.
    auto loaded = std::make_unique<ObservedLayer>(QStringLiteral("loaded"), [&] {
        destroyed = true;
        listedWhenDestroyed = widget.layerCount() > 0;
        closedWhenDestroyed = recorder.first(QuillmereViewerEvent_ProjectClosed) != nullptr;
    });
    // Adding comes before the move: adoptOwnedLayer takes the pointer, and loaded is null
    // afterwards. The layer itself stays at the same address, so the map's reference holds.
    widget.addLayer(*loaded);
    InteropBridge::adoptOwnedLayer(&widget, std::move(loaded));

    ASSERT_TRUE(QuillmereViewer_OpenProject(viewer.handle, wide(m_project).c_str()));
    EXPECT_EQ(viewer.names(), m_names);
    EXPECT_FALSE(destroyed);
    // Still one: the adopted layer is held although the map no longer shows it, and the two layers
    // opened from the project are not counted.
    EXPECT_EQ(InteropBridge::ownedLayerCount(&widget), 1);

    QuillmereViewer_CloseProject(viewer.handle);
    EXPECT_EQ(widget.layerCount(), 0);
    EXPECT_TRUE(destroyed);
    // Together with the next check this fixes the order of a close: the map is emptied,
    // ProjectClosed is sent, and only then is the layer freed.
    EXPECT_FALSE(listedWhenDestroyed);
    EXPECT_TRUE(closedWhenDestroyed);
    EXPECT_EQ(InteropBridge::ownedLayerCount(&widget), 0);

    // A close with nothing loaded only empties the map.
    Viewer plain;
    ASSERT_TRUE(QuillmereViewer_OpenProject(plain.handle, wide(m_project).c_str()));
    QuillmereViewer_CloseProject(plain.handle);
    EXPECT_EQ(plain.widget().layerCount(), 0);
    // No layer was adopted for this viewer, so the bridge has no entry for it; neither the open
    // nor the close may create one.
    EXPECT_FALSE(InteropBridge::isRegistered(&plain.widget()));
}

// A project folder copied with its data, the original then changed: the
// copy opens the copy's data, whatever the names of the folders hold.
TEST(InteropProjectsTravel, ACopiedProjectOpensTheDataBesideIt)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString original = root.filePath(QStringLiteral("Karte é 地图"));
    const QString points = QStringLiteral("/vector data/points.geojson");
    ASSERT_TRUE(QDir().mkpath(original + QStringLiteral("/vector data")));
    ASSERT_TRUE(QDir().mkpath(original + QStringLiteral("/raster")));
    // Six features here against two in the later rewrite: the count tells at the end which of the
    // two files was opened.
    writeSquares("GeoJSON", original + points, 0, 0, 6);
    writeSquares("ESRI Shapefile", original + QStringLiteral("/vector data/roads.shp"), 0, 2, 3);
    writeGeoTiff(original + QStringLiteral("/raster/relief ü.tif"), 0, 4);
    const QString project = QStringLiteral("/project/p.qmp");
    {
        Viewer source;
        // The points go in last and so take index 0, where the checks at the end look for them.
        for (const char* file :
            { "/raster/relief ü.tif", "/vector data/roads.shp", "/vector data/points.geojson" })
            ASSERT_TRUE(
                QuillmereViewer_AddLayerFile(source.handle, wide(original + QString::fromUtf8(file)).c_str()))
                << file;
        ASSERT_TRUE(QuillmereViewer_SaveProject(source.handle, wide(original + project).c_str()));
    }

    const QString copy = root.filePath(QStringLiteral("Kopie 地図 2"));
    ASSERT_TRUE(copyTree(original, copy));
    ASSERT_TRUE(QFile::remove(original + points));
    // The original path is filled again, so opening it would succeed. Only a project that prefers
    // the data beside it gives the copy's six features; one that follows the old absolute path
    // gives two.
    writeSquares("GeoJSON", original + points, 50, 50, 2);

    Viewer viewer;
    ASSERT_TRUE(QuillmereViewer_OpenProject(viewer.handle, wide(copy + project).c_str()));
    ASSERT_EQ(viewer.widget().layerCount(), 3);
    // The slash after the folder name keeps a sibling whose name merely starts the same from
    // matching.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(layerPath(viewer, i).startsWith(copy + QLatin1Char('/')))
            << layerPath(viewer, i).toStdString();
    EXPECT_EQ(layerPath(viewer, 0), copy + points);
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), 6);
}

// A layer added by a path relative to the host's working folder is saved
// by its absolute path and relative to the project, and found again from
// any other working folder; the C interface and the widget agree.
TEST(InteropProjectsTravel, ALayerAddedByARelativePathIsFoundFromAnotherWorkingFolder)
{
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(root.isValid() && elsewhere.isValid());
    // The temporary folder may lie behind a symbolic link, as on macOS, while the system reports
    // the working folder resolved. Paths built from the resolved form can be compared as plain
    // strings.
    const QString base = QFileInfo(root.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/d")));
    writeSquares("ESRI Shapefile", base + QStringLiteral("/d/a.shp"), 0, 0, 2);
    writeSquares("ESRI Shapefile", base + QStringLiteral("/d/b.shp"), 0, 2, 2);
    const QString project = base + QStringLiteral("/proj/p.qmp");

    // Declared after the temporary folders and so destroyed before them: the process has left them
    // by the time they are deleted.
    WorkingFolder workingFolder(base);
    {
        Viewer source;
        // One layer comes in through the C interface and the other through the widget, so the path
        // checks below cover both ways in.
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(source.handle, L"d/a.shp"));
        QString error;
        ASSERT_TRUE(source.widget().addLayerFromPath(QStringLiteral("d/b.shp"), &error))
            << error.toStdString();
        EXPECT_EQ(layerPath(source, 0), base + QStringLiteral("/d/b.shp"));
        EXPECT_EQ(layerPath(source, 1), base + QStringLiteral("/d/a.shp"));
        ASSERT_TRUE(QuillmereViewer_SaveProject(source.handle, wide(project).c_str()));
    }
    const QString document = QString::fromUtf8(readBytes(project));
    for (const char* name : { "a", "b" }) {
        const QString file = QStringLiteral("d/%1.shp").arg(QLatin1String(name));
        // For "a" this looks for path="<base>/d/a.shp" relativePath="../d/a.shp": the project lies
        // in proj, one level below base. The base is escaped as it would be inside an XML
        // attribute, and passing both values in one arg call keeps a percent sign in the base from
        // being taken as a placeholder.
        EXPECT_TRUE(document.contains(
            QStringLiteral("path=\"%1/%2\" relativePath=\"../%2\"").arg(base.toHtmlEscaped(), file)))
            << document.toStdString();
    }

    // The new folder has no d/a.shp, so a path kept as it was typed would not be found from here.
    workingFolder.change(elsewhere.path());
    Viewer viewer;
    ASSERT_TRUE(QuillmereViewer_OpenProject(viewer.handle, wide(project).c_str()));
    ASSERT_EQ(viewer.widget().layerCount(), 2);
    EXPECT_EQ(layerPath(viewer, 0), base + QStringLiteral("/d/b.shp"));
    EXPECT_EQ(layerPath(viewer, 1), base + QStringLiteral("/d/a.shp"));
}

// A failed open names the layer and the file it could not find, in an
// error row that is written also outside verbose mode.
TEST_F(InteropProjectsTest, AMissingFileIsNamedInTheErrorRowInEveryMode)
{
    const QString lux = m_folder.filePath(QStringLiteral("lux.shp"));
    // Only lux goes; the elevation file stays, so the error has one layer to name.
    ASSERT_TRUE(QFile::remove(lux));
    TemporaryLog log(LoggingMode::None);
    ASSERT_TRUE(log.isValid());
    Viewer viewer;
    EXPECT_FALSE(QuillmereViewer_OpenProject(viewer.handle, wide(m_project).c_str()));

    const QStringList rows = log.rows(QStringLiteral("project.serialization"));
    // Exactly one row: the failure must be logged even with logging at None, and not twice.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].contains(QStringLiteral("\terror\tproject\t"))) << rows[0].toStdString();
    // The message counts layers from 1, so layer 1 is m_names.at(0), the lux layer. endsWith also
    // demands that nothing follows the path.
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral(";error=Project layer 1 \"%1\": data file does not exist: %2")
                                     .arg(m_names.at(0), lux)))
        << rows[0].toStdString();
}

} // namespace
