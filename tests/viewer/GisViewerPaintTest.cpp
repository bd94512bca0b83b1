#include "viewer/GisViewer.h"
#include "GisViewerTestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>


using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;

namespace {

// A shown OpenGL widget needs a real GL context, which only a display server
// gives (the offscreen platform crashes on one).
::testing::AssertionResult onDisplayServer()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "painting tests need the xcb platform (run the binary under `xvfb-run -a` with DISPLAY set); the "
           "platform is \""
        << QGuiApplication::platformName().toStdString() << "\"";
}

// Shows the viewer and waits until it has painted its first frame.
bool showAndPaint(GisViewer& viewer)
{
    bool painted = false;
    const QMetaObject::Connection connection
        = QObject::connect(&viewer, &GisViewer::frameRendered, [&painted] { painted = true; });
    viewer.resize(320, 200);
    viewer.show();
    const bool ok = processEventsUntil([&] { return painted && viewer.isVisible(); });
    QObject::disconnect(connection);
    return ok;
}

} // namespace

TEST(GisViewerPaint, ShownViewerPaintsItsBackground)
{
    ASSERT_TRUE(onDisplayServer());
    GisViewer viewer;
    ASSERT_TRUE(showAndPaint(viewer));

    QImage frame = viewer.grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(228, 228, 228));
    EXPECT_EQ(frame.pixelColor(0, 0), QColor(228, 228, 228));

    viewer.setMapBackgroundColor(QColor(200, 30, 40, 90));
    frame = viewer.grabFramebuffer();
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(200, 30, 40));
    EXPECT_EQ(frame.pixelColor(frame.width() - 1, frame.height() - 1), QColor(200, 30, 40));
}

TEST(GisViewerPaint, PaintAndUpdateSignalsComeInTheirOrder)
{
    ASSERT_TRUE(onDisplayServer());
    GisViewer viewer;
    ASSERT_TRUE(showAndPaint(viewer));

    QStringList painting;
    QStringList updating;
    const auto record = [](QStringList& list, const char* name) {
        return [&list, name] { list << QString::fromUtf8(name); };
    };
    QObject::connect(&viewer, &GisViewer::beforePaint, record(painting, "beforePaint"));
    QObject::connect(&viewer, &GisViewer::paintEventOccurred, record(painting, "paintEventOccurred"));
    QObject::connect(&viewer, &GisViewer::afterPaint, record(painting, "afterPaint"));
    QObject::connect(&viewer, &GisViewer::frameRendered, record(painting, "frameRendered"));
    QObject::connect(&viewer, &GisViewer::beforeUpdate, record(updating, "beforeUpdate"));
    QObject::connect(&viewer, &GisViewer::updateEventOccurred, record(updating, "updateEventOccurred"));
    QObject::connect(&viewer, &GisViewer::afterUpdate, record(updating, "afterUpdate"));

    // Qt 6 on xcb composes a shown OpenGL widget on the window's next frame,
    // so the paint need not fall inside the widget's own update request; each
    // group keeps its own order.
    viewer.update();
    ASSERT_TRUE(processEventsUntil([&] { return painting.size() >= 4 && updating.size() >= 3; }));
    EXPECT_EQ(painting.mid(0, 4).join(QLatin1Char(' ')).toStdString(),
        "beforePaint paintEventOccurred afterPaint frameRendered");
    EXPECT_EQ(updating.mid(0, 3).join(QLatin1Char(' ')).toStdString(),
        "beforeUpdate updateEventOccurred afterUpdate");

    // Painting through a grab emits the paint signals without an update request.
    painting.clear();
    updating.clear();
    viewer.grabFramebuffer();
    EXPECT_EQ(painting.join(QLatin1Char(' ')).toStdString(),
        "beforePaint paintEventOccurred afterPaint frameRendered");
    EXPECT_TRUE(updating.isEmpty());
}
