/*
 * Pins the text that the viewer writes about its rendering: the fixed forms of numbers, extents,
 * rectangles and contexts, and the rows of the render step channel. Each log test gets a temporary
 * log from the fixture, sets the logger's mode, drives a GisViewer and reads the rows back. The
 * mode belongs to the logger and not to the viewer, and it must be set before the call whose rows
 * are expected.
 */
#include "core/common/Logger.h"
#include "viewer/GisViewer.h"
#include "GisViewerTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Rendering::RenderContext;
using Quillmere::Tests::Viewer::TemporaryLog;

namespace {

// Sends the process log to a temporary file for one test and puts the
// logger's path and mode back afterwards.
class GisViewerStepLog : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test reads rows from a log
    // that could not be set up.
    void SetUp() override { ASSERT_TRUE(m_log.isValid()); }

    // The rows of the render step channel, one string per line.
    QStringList stepRows() const { return m_log.rows(QStringLiteral("viewer.render.step")); }

private:
    // GoogleTest builds a new fixture for each test, so row counts and positions such as rows[0]
    // refer to that test's own log.
    TemporaryLog m_log;
};

} // namespace

TEST(GisViewerDiagnostics, TextsHaveTheirFixedForms)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row
    {
        QString actual;
        const char* expected;
    };
    // Numbers carry up to 17 significant digits, enough to read the same double back, which is why
    // 0.1 shows its tail. Swapped corners come out in order and a NaN side makes an extent empty.
    // A QRect made from two corner points includes both, so 0 to 899 is 900 wide.
    const Row rows[] = {
        { GisViewer::boolText(true), "true" },
        { GisViewer::boolText(false), "false" },
        { GisViewer::diagnosticNumber(0.1), "0.10000000000000001" },
        { GisViewer::diagnosticNumber(1.0), "1" },
        { GisViewer::diagnosticNumber(-2.5), "-2.5" },
        { GisViewer::diagnosticNumber(1e-7), "9.9999999999999995e-08" },
        { GisViewer::diagnosticNumber(123456789012345678.0), "1.2345678901234568e+17" },
        { GisViewer::diagnosticNumber(nan), "nan" },
        { GisViewer::diagnosticExtent(GisExtent()), "empty" },
        { GisViewer::diagnosticExtent(GisExtent(0, nan, 1, 1)), "empty" },
        { GisViewer::diagnosticExtent(GisExtent(10, 5, 0, 0)), "0,0,10,5" },
        { GisViewer::diagnosticExtent(GisExtent(-0.1, 0, 1.5, 2)), "-0.10000000000000001,0,1.5,2" },
        { GisViewer::diagnosticRect(QRect(2, 3, 4, 5)), "2,3,4,5" },
        { GisViewer::diagnosticRect(QRect(QPoint(0, 0), QPoint(899, 599))), "0,0,900,600" },
        { GisViewer::diagnosticRect(QRect()), "0,0,0,0" },
        { GisViewer::diagnosticRectF(QRectF(0.5, 1, 0.1, 2)), "0.5,1,0.10000000000000001,2" },
        { GisViewer::diagnosticSize(QSize(800, 600)), "800x600" },
        { GisViewer::diagnosticSize(QSize()), "-1x-1" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, QString::fromUtf8(row.expected));

    // queryExtent is left unset here and has to appear as empty, not be dropped from the text.
    RenderContext context;
    context.generation = 12;
    context.extent = GisExtent(0, 0, 10, 5);
    context.size = QSize(900, 600);
    context.target = QRect(QPoint(0, 0), QPoint(899, 599));
    context.scale = 0.1;
    context.horizontalPadding = 3;
    context.verticalPadding = 0.5;
    EXPECT_EQ(GisViewer::diagnosticContext(context),
        QStringLiteral("generation=12;extent=0,0,10,5;queryExtent=empty;size=900x600;target=0,0,900,600;"
                       "scale=0.10000000000000001;padding=3,0.5"));
}

TEST_F(GisViewerStepLog, StepRowsFollowTheLoggerVerboseModeAlone)
{
    GisViewer viewer;
    // Each switch is tried without the other: first the property on with the mode at None, then
    // the property off with the mode at Verbose. Rows may appear only in the second half.
    Logger::setMode(LoggingMode::None);
    viewer.setRenderStepLog(true);
    viewer.writeRenderStepLog(3, QStringLiteral("render.schedule"), -1, QStringLiteral("a=1"));
    viewer.invalidateRenderCache(true, false);
    EXPECT_TRUE(stepRows().isEmpty()) << "the property does not open the channel";

    Logger::setMode(LoggingMode::Verbose);
    viewer.setRenderStepLog(false);
    // Tabs separate the columns and a line break ends a row, so those inside the step or the
    // detail have to become spaces; otherwise one call would read as extra columns or several
    // rows.
    viewer.writeRenderStepLog(3, QStringLiteral("render\tschedule"), 42,
        QStringLiteral("first=1;second=two\twords;third=line\nbreak\rend"));
    const QStringList rows = stepRows();
    // The count also shows that nothing written while the mode was None turns up later.
    ASSERT_EQ(rows.size(), 1) << "one line, whatever the step and detail hold";
    const QString& row = rows.constFirst();
    EXPECT_TRUE(row.contains(QStringLiteral("\trender schedule\t"))) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("\t42\t"))) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("generation=3"))) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("second=two words"))) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("third=line break end"))) << row.toStdString();
}

TEST_F(GisViewerStepLog, SchedulingWritesItsSteps)
{
    Logger::setMode(LoggingMode::Verbose);
    GisViewer viewer;
    // The first invalidation of a new viewer is reported as generation 1, and the two arguments
    // come back as the two cleared flags.
    viewer.invalidateRenderCache(true, false);
    viewer.scheduleRender();
    viewer.completeInteraction();
    // The render that the completion starts writes its own rows after these.
    const QStringList rows = stepRows();
    // A lower bound, because the number of rows the render adds is not fixed here; the first three
    // are checked by position.
    ASSERT_GE(rows.size(), 3);
    EXPECT_TRUE(rows[0].contains(QStringLiteral("\tcache.invalidate\t")));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("generation=1")));
    EXPECT_TRUE(rows[0].contains(QStringLiteral("renderTileCacheCleared=1;layerRenderCacheCleared=0")));
    EXPECT_TRUE(rows[1].contains(QStringLiteral("\trender.schedule\t")));
    EXPECT_TRUE(rows[1].contains(QStringLiteral("interacting=0;renderInProgress=0;fullRenderPending=1")));
    EXPECT_TRUE(rows[2].contains(QStringLiteral("\tinteraction.complete\t")));
    EXPECT_TRUE(rows[2].contains(QStringLiteral("deferredRender=1")));
}

TEST_F(GisViewerStepLog, ViewContinuityIsOneVerboseRow)
{
    GisViewer viewer;
    viewer.resize(200, 100);
    const GisExtent before(0, 0, 100, 50);
    // The width goes from 100 to 50 units, so 200 pixels give scales of 2 and 4. The centre moves
    // by (-15, -12.5), which is 19.53 map units, or 78.1 pixels at the new scale of 4.
    const GisExtent after(10, 0, 60, 25);
    const QPointF screenAnchor(20, 40);

    Logger::setMode(LoggingMode::None);
    viewer.writeViewContinuityLog(4, QStringLiteral("zoomAtPoint"), before, after, after, &screenAnchor,
        nullptr, 2.0, QStringLiteral("extra=1"));
    EXPECT_TRUE(stepRows().isEmpty());

    Logger::setMode(LoggingMode::Verbose);
    // An empty point passed by address has to be written as none, just like a missing screen
    // anchor in the second call.
    const GisShapePoint emptyAnchor;
    viewer.writeViewContinuityLog(4, QStringLiteral("zoomAtPoint"), before, after, after, &screenAnchor,
        &emptyAnchor, 2.0, QStringLiteral("extra=1"));
    viewer.writeViewContinuityLog(
        4, QStringLiteral("pan"), GisExtent(), after, after, nullptr, nullptr, 0.0, QString());
    const QStringList rows = stepRows();
    ASSERT_EQ(rows.size(), 2);
    // Scales are pixels per map unit across the 200-pixel width.
    for (const char* item :
        { "\tview.continuity\t", "reason=zoomAtPoint", "before=0,0,100,50", "after=10,0,60,25",
            "beforeScale=2", "afterScale=4", "scaleRatio=2", "beforeCenter=50,25", "afterCenter=35,12.5",
            "centerShiftMap=19.525624189766635", "centerShiftPx=78.10249675906654", "screenAnchor=20,40",
            "worldAnchor=none", "factor=2", "viewSize=200x100", "extra=1", "queryExtent=" })
        EXPECT_TRUE(rows[0].contains(QString::fromUtf8(item))) << item << "\n" << rows[0].toStdString();
    // An empty extent has neither scale nor centre, so the ratio and the shift are written as 0
    // instead of coming from a division by zero. A factor of 0 reads as none.
    for (const char* item : { "reason=pan", "before=empty", "beforeScale=0", "scaleRatio=0",
             "beforeCenter=empty", "centerShiftMap=0", "screenAnchor=none", "factor=none" })
        EXPECT_TRUE(rows[1].contains(QString::fromUtf8(item))) << item << "\n" << rows[1].toStdString();
}
