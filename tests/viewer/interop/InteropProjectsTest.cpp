// Project files saved, opened and closed through the C interface: the
// progress the host hears, what a failed open or save leaves, the events, and
// when the layers the interface loaded for a viewer are freed.

#include "InteropTestSupport.h"
#include "support/TestData.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Tests::copySample;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::ObservedLayer;
using Quillmere::Tests::Viewer::Interop::wide;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

struct Viewer : InteropViewer
{
    Viewer()
        : InteropViewer(200, 150)
    {
    }
    QStringList names() const
    {
        QStringList result;
        for (int i = 0; i < widget().layerCount(); ++i)
            result << widget().mapLayerAt(i)->name();
        return result;
    }
};

struct Report
{
    int percent;
    bool hasText;
    QString text;
};

void recordProgress(int percent, const wchar_t* message, void* user)
{
    static_cast<std::vector<Report>*>(user)->push_back({ percent, message != nullptr,
        message ? QString::fromUcs4(reinterpret_cast<const char32_t*>(message), -1) : QString() });
}

// A project of two sample layers, saved through the interface.
class InteropProjectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        const QString lux = copySample(m_folder, QStringLiteral("vector/lux.shp"));
        const QString elevation = copySample(m_folder, QStringLiteral("raster/elev.tif"));
        Viewer source;
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(source.handle, wide(elevation).c_str()));
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(source.handle, wide(lux).c_str()));
        m_names = source.names();
        ASSERT_EQ(m_names.size(), 2);
        // Missing folders are made.
        m_project = m_folder.filePath(QStringLiteral("projects/new/map.qmp"));
        ASSERT_TRUE(QuillmereViewer_SaveProject(source.handle, wide(m_project).c_str()));
        ASSERT_TRUE(QFile::exists(m_project));
    }

    QTemporaryDir m_folder;
    QString m_project;
    QStringList m_names;
};

TEST_F(InteropProjectsTest, NullViewerOrPathFailsWithoutTouchingTheViewer)
{
    const std::wstring path = wide(m_project);
    EXPECT_FALSE(QuillmereViewer_OpenProject(nullptr, path.c_str()));
    EXPECT_FALSE(QuillmereViewer_OpenProjectWithProgress(nullptr, path.c_str(), recordProgress, nullptr));
    EXPECT_FALSE(QuillmereViewer_SaveProject(nullptr, path.c_str()));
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

    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().percent, 0);
    EXPECT_EQ(reports.front().text, QStringLiteral("Project is loading..."));
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(reports.back().text, QStringLiteral("Project is ready."));
    int previous = 0;
    for (const Report& report : reports) {
        SCOPED_TRACE(report.text.toStdString());
        EXPECT_GE(report.percent, previous);
        EXPECT_LE(report.percent, 100);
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
    EXPECT_TRUE(QuillmereViewer_OpenProject(quiet.handle, wide(m_project).c_str()));
    EXPECT_EQ(quiet.names(), m_names);
}

TEST_F(InteropProjectsTest, FailedOpenOrSaveLeavesMapAndFileAsTheyWere)
{
    Viewer viewer;
    ASSERT_TRUE(QuillmereViewer_OpenProject(viewer.handle, wide(m_project).c_str()));
    EventRecorder recorder;
    QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);

    const QString broken = m_folder.filePath(QStringLiteral("broken.qmp"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<QuillmereProject><Layers><Layer type=\"xyz\" name=\"t\"/></Layers></QuillmereProject>");
    }
    std::vector<Report> reports;
    for (const QString& path : { broken, m_folder.filePath(QStringLiteral("missing.qmp")) }) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(QuillmereViewer_OpenProjectWithProgress(
            viewer.handle, wide(path).c_str(), recordProgress, &reports));
        EXPECT_EQ(viewer.names(), m_names);
    }
    for (const Report& report : reports)
        EXPECT_NE(report.text, QStringLiteral("Project is ready."));
    EXPECT_EQ(recorder.first(QuillmereViewerEvent_ProjectOpened), nullptr);

    // A save onto a folder fails and leaves the file beside it alone.
    QFile saved(m_project);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray before = saved.readAll();
    saved.close();
    EXPECT_FALSE(QuillmereViewer_SaveProject(
        viewer.handle, wide(m_folder.filePath(QStringLiteral("projects"))).c_str()));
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
    bool destroyed = false;
    bool listedWhenDestroyed = true;
    bool closedWhenDestroyed = false;
    auto loaded = std::make_unique<ObservedLayer>(QStringLiteral("loaded"), [&] {
        destroyed = true;
        listedWhenDestroyed = widget.layerCount() > 0;
        closedWhenDestroyed = recorder.first(QuillmereViewerEvent_ProjectClosed) != nullptr;
    });
    widget.addLayer(*loaded);
    InteropBridge::adoptOwnedLayer(&widget, std::move(loaded));

    ASSERT_TRUE(QuillmereViewer_OpenProject(viewer.handle, wide(m_project).c_str()));
    EXPECT_EQ(viewer.names(), m_names);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(InteropBridge::ownedLayerCount(&widget), 1);

    QuillmereViewer_CloseProject(viewer.handle);
    EXPECT_EQ(widget.layerCount(), 0);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(listedWhenDestroyed);
    EXPECT_TRUE(closedWhenDestroyed);
    EXPECT_EQ(InteropBridge::ownedLayerCount(&widget), 0);

    // A close with nothing loaded only empties the map.
    Viewer plain;
    ASSERT_TRUE(QuillmereViewer_OpenProject(plain.handle, wide(m_project).c_str()));
    QuillmereViewer_CloseProject(plain.handle);
    EXPECT_EQ(plain.widget().layerCount(), 0);
    EXPECT_FALSE(InteropBridge::isRegistered(&plain.widget()));
}

} // namespace
