/*
 * Checks the text overlays a viewer paints over its map, and the frame counter behind one of them.
 * The tests take two views of an overlay: drawOverlay paints it on a transparent image whose
 * pixels show where the box lies, and TextRecorder stands in as the paint device to catch the
 * strings and their baselines. Expected positions are computed from font metrics measured at the
 * same size, so no pixel width is fixed for a given font. The later tests run the event loop: one
 * samples the metrics while a render is in progress, the last counts repaints and needs a real
 * display.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"
#include "viewer/rendering/RenderLayerMetrics.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Rendering::RenderLayerMetrics;
using Quillmere::Viewer::Rendering::RenderMetrics;

namespace {

// One size serves the viewer, the font measuring image and TextRecorder, so that widths and
// positions worked out on one hold on the others.
constexpr int kWidth = 640;
constexpr int kHeight = 300;
// The two box colours differ only in alpha, 210 against 205, which is why sameColour allows no
// tolerance there.
const QColor metricsBox(20, 24, 30, 210);
const QColor badgeBox(20, 24, 30, 205);

// A transparent image of the widget's size with one overlay drawn on it.
QImage drawOverlay(const GisViewer& viewer, void (GisViewer::*draw)(QPainter&) const)
{
    QImage image(viewer.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without this fill neither isBlank nor the outside
    // probes of expectBox could rely on alpha 0.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    (viewer.*draw)(painter);
    return image;
}

// The painter's font at a point size (and weight) on such an image, as an
// overlay measures its text.
QFontMetrics overlayFontMetrics(int pointSize, bool bold)
{
    // A point size becomes pixels through the resolution of the paint device, so the font is
    // measured against an image of the format drawOverlay paints on, not against the screen.
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPointSize(pointSize);
    if (bold)
        font.setWeight(QFont::Bold);
    return QFontMetrics(font, &image);
}

// Example at alpha 205: red 20 is stored as 20 * 205 / 255 = 16 and read back as about 19.9, so a
// channel may be off by one or so. Alpha itself is stored unchanged and must match exactly.
bool sameColour(const QColor& actual, const QColor& expected)
{
    // Stored premultiplied: the colour comes back within rounding.
    return std::abs(actual.red() - expected.red()) <= 2 && std::abs(actual.green() - expected.green()) <= 2
        && std::abs(actual.blue() - expected.blue()) <= 2 && actual.alpha() == expected.alpha();
}

// The box fills [left, right) x [top, bottom) with its colour: the pixels
// just inside each edge have it, the pixels just outside are untouched.
// Probes sit `inset` pixels from the corners, past the rounding.
void expectBox(const QImage& image, int left, int top, int right, int bottom, const QColor& colour, int inset)
{
    // The left and right edges are probed at half height and the top and bottom edges in a column
    // `inset` pixels in, so no probe meets a corner. For a box from 10 with inset 5, x = 10 must
    // be coloured, x = 9 clear, and the horizontal edges are probed at x = 15.
    const int middleY = (top + bottom) / 2;
    const int probeX = left + inset;
    struct Probe
    {
        int x;
        int y;
        bool inside;
    };
    const Probe probes[] = {
        { left, middleY, true },
        { left - 1, middleY, false },
        { right - 1, middleY, true },
        { right, middleY, false },
        { probeX, top, true },
        { probeX, top - 1, false },
        { probeX, bottom - 1, true },
        { probeX, bottom, false },
    };
    for (const Probe& probe : probes) {
        const QColor actual = image.pixelColor(probe.x, probe.y);
        if (probe.inside)
            EXPECT_TRUE(sameColour(actual, colour)) << "inside at " << probe.x << "," << probe.y << ": "
                                                    << actual.name(QColor::HexArgb).toStdString();
        else
            EXPECT_EQ(actual.alpha(), 0) << "outside at " << probe.x << "," << probe.y;
    }
}

// Some pixel in the rectangle is light: the text is drawn there.
bool hasLightPixel(const QImage& image, const QRect& rect)
{
    // QRect's bottom and right are the last pixels inside, hence <=. The box colour has a grey
    // value of about 23, far below 160, so the background can't pass for text. The rectangle must
    // lie within the image.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (qGray(image.pixel(x, y)) > 160)
                return true;
    return false;
}

// Tests alpha rather than colour, so even a black or nearly invisible mark counts as drawn.
bool isBlank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

// A paint device that keeps the text a painter draws on it, one entry per
// baseline, with where each line starts.
class TextRecorder : public QPaintDevice
{
public:
    // One drawn piece of text, or one joined line; start is the left end of the baseline, not the
    // top left corner of the text.
    struct Line
    {
        QPointF start;
        QString text;
    };

    QPaintEngine* paintEngine() const override { return &m_engine; }

    // Lines top to bottom, pieces of one baseline joined left to right.
    QList<Line> lines() const
    {
        // The maps sort by key, which gives lines by growing y and pieces by growing x whatever
        // order they were painted in. Pieces belong to one line only if their y values are exactly
        // equal; pieces at the very same point are appended in painting order.
        std::map<qreal, std::map<qreal, QString>> byBaseline;
        for (const Line& piece : m_engine.pieces)
            byBaseline[piece.start.y()][piece.start.x()] += piece.text;
        QList<Line> result;
        for (const auto& [y, pieces] : byBaseline) {
            // The inner map has at least one entry, since a baseline comes into being with its
            // first piece; that leftmost piece gives the start of the line.
            Line line { QPointF(pieces.begin()->first, y), QString() };
            for (const auto& piece : pieces)
                line.text += piece.second;
            result.append(line);
        }
        return result;
    }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // The metrics of an image, so that fonts measure as on one.
        static const QImage reference(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        switch (metric) {
        case PdmWidth:
            return kWidth;
        case PdmHeight:
            return kHeight;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt expects this ratio multiplied by a fixed scale so that fractions survive as an
            // integer; the scale alone therefore means a ratio of 1.
            return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        case PdmWidthMM:
            return reference.widthMM();
        case PdmHeightMM:
            return reference.heightMM();
        case PdmNumColors:
            return reference.colorCount();
        case PdmDepth:
            return reference.depth();
        case PdmDpiX:
            // The logical resolution sets the pixel size of a font given in points. Were it to
            // differ from the image's, the baselines recorded here would not match
            // overlayFontMetrics.
            return reference.logicalDpiX();
        case PdmDpiY:
            return reference.logicalDpiY();
        case PdmPhysicalDpiX:
            return reference.physicalDpiX();
        case PdmPhysicalDpiY:
            return reference.physicalDpiY();
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        Engine()
            : QPaintEngine(QPaintEngine::AllFeatures)
        {
        }
        // QPainter refuses to start on a device whose engine returns false here.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        // Painter state is ignored, so a transform set on the painter would not show in the
        // recorded positions.
        void updateState(const QPaintEngineState&) override { }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
        // Shapes are dropped: the box behind the text is checked on an image by expectBox instead.
        void drawPath(const QPainterPath&) override { }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
        void drawTextItem(const QPointF& position, const QTextItem& item) override
        {
            pieces.append({ position, item.text() });
        }
        Type type() const override { return QPaintEngine::User; }

        QList<Line> pieces;
    };
    // Mutable because paintEngine is const yet must hand out an engine that painting changes.
    mutable Engine m_engine;
};

// The metrics overlay of this viewer as lines of text.
QList<TextRecorder::Line> metricsLines(const GisViewer& viewer)
{
    // The recorder is declared before the painter so that it outlives it. An overlay that draws no
    // text gives an empty list, which the tests read as the overlay being hidden.
    TextRecorder recorder;
    QPainter painter(&recorder);
    viewer.drawMetricsOverlay(painter);
    painter.end();
    return recorder.lines();
}

RenderLayerMetrics layerLine(
    const QString& name, qint64 elapsedMs, int features, int drawn, int skipped, int calls)
{
    RenderLayerMetrics layer;
    layer.name = name;
    layer.elapsedMs = elapsedMs;
    layer.featureCount = features;
    layer.drawnCount = drawn;
    layer.skippedCount = skipped;
    layer.drawCalls = calls;
    return layer;
}

} // namespace

// Covers the box both switched off, when nothing at all may be painted, and switched on before a
// rate has been measured.
TEST(GisViewerOverlays, TheFpsBoxSitsAtTheTopRight)
{
    GisViewer viewer;
    viewer.resize(kWidth, kHeight);
    EXPECT_TRUE(isBlank(drawOverlay(viewer, &GisViewer::drawFpsOverlay))) << "ShowFPS is off";

    viewer.setShowFPS(true);
    // No half second of painting has passed: the rate is still 0.
    const QImage image = drawOverlay(viewer, &GisViewer::drawFpsOverlay);
    const QFontMetrics font = overlayFontMetrics(10, true);
    const int textWidth = font.horizontalAdvance(QStringLiteral("FPS 0.0"));
    // The box reaches from here to kWidth - 13, which is the text width plus 24: 12 pixels of
    // padding on either side. A text 50 wide gives a box from 553 to 627 with its text starting at
    // 565. Vertically the padding is 7, so the text starts at 12 + 7 = 19.
    const int left = kWidth - textWidth - 37;
    expectBox(image, left, 12, kWidth - 13, 12 + font.height() + 14, badgeBox, 8);
    EXPECT_TRUE(hasLightPixel(image, QRect(kWidth - textWidth - 25, 19, textWidth, font.height())));
    EXPECT_DOUBLE_EQ(viewer.GetFPS(), 0.0);
}

TEST(GisViewerOverlays, TheFrameRateIsTheMeanOverHalfASecondOrMore)
{
    GisViewer viewer;
    QElapsedTimer clock;
    clock.start();
    viewer.updateFpsCounter();
    viewer.updateFpsCounter();
    // A slow machine may take half a second to get here, and a rate may then already be set, so
    // the zero is expected only while the time is known to be short.
    if (clock.elapsed() < 500)
        EXPECT_DOUBLE_EQ(viewer.GetFPS(), 0.0) << "no window has closed yet";
    // Longer than the half second window, so the next call closes it with three frames counted.
    QThread::msleep(550);
    viewer.updateFpsCounter();
    // Three frames over the window since construction: at least 0.55 s, and
    // the whole test so far bounds it from above.
    const double window = static_cast<double>(clock.elapsed()) / 1000.0;
    // The window can't have closed before half a second, so three frames give at most 6 per
    // second.
    EXPECT_LE(viewer.GetFPS(), 3.0 / 0.5);
    // The viewer's window opened slightly before this clock started; the extra 0.1 s allows for
    // that. With 0.56 s on the clock the rate must be at least 3 / 0.66, about 4.5.
    EXPECT_GE(viewer.GetFPS(), 3.0 / (window + 0.1));
    const double rate = viewer.GetFPS();
    // A frame inside an open window leaves the last rate standing instead of showing a partial
    // one.
    viewer.updateFpsCounter();
    EXPECT_DOUBLE_EQ(viewer.GetFPS(), rate) << "the next window has only begun";
}

TEST(GisViewerOverlays, TheExtraInfoBoxSitsAtTheBottomLeftSizedToTheStoredText)
{
    GisViewer viewer;
    viewer.resize(kWidth, kHeight);
    // Text is stored while the overlay is off, but storing it must not make the box appear.
    viewer.setExtraInfoText(QStringLiteral("Click to add a vertex"));
    EXPECT_TRUE(isBlank(drawOverlay(viewer, &GisViewer::drawExtraInfoOverlay))) << "ShowExtraInfo is off";
    viewer.setShowExtraInfo(true);

    struct Case
    {
        const char* text;
        bool shown;
    };
    // A text of nothing but white space counts as empty and hides the box, while blanks around
    // real words are kept and measured.
    const Case cases[] = {
        { "Click to add a vertex", true },
        // Blanks around a text widen the box; they are drawn as stored.
        { "   Click to add a vertex   ", true },
        { "", false },
        { " \t  ", false },
    };
    const QFontMetrics font = overlayFontMetrics(10, true);
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        viewer.setExtraInfoText(text);
        const QImage image = drawOverlay(viewer, &GisViewer::drawExtraInfoOverlay);
        if (!c.shown) {
            EXPECT_TRUE(isBlank(image)) << '"' << c.text << '"';
            continue;
        }
        SCOPED_TRACE(c.text);
        const int boxHeight = font.height() + 14;
        const int textWidth = font.horizontalAdvance(text);
        // The box ends 13 pixels above the bottom edge. With a font height of 16 it is 30 high and
        // spans y from 257 to 287, the text starting 7 below its top.
        const int top = kHeight - boxHeight - 13;
        expectBox(image, 12, top, 12 + textWidth + 24, kHeight - 13, badgeBox, 8);
        EXPECT_TRUE(hasLightPixel(image, QRect(24, top + 7, textWidth, boxHeight - 14)));
    }
}

TEST(GisViewerOverlays, TheMetricsBoxListsTheLastJobAtTheTopLeft)
{
    GisViewer viewer;
    viewer.resize(kWidth, kHeight);
    // The viewer and the test share this record: changing it below changes what the next drawing
    // shows, with no need to set it again.
    auto metrics = std::make_shared<RenderMetrics>();
    viewer.setRenderDebugWindow(true);
    EXPECT_TRUE(metricsLines(viewer).isEmpty()) << "no job has started yet";
    GisViewerTestAccess::setLastRenderMetrics(viewer, metrics);

    struct Case
    {
        const char* name;
        // Sets just the fields in which a case departs from the cleared record.
        std::function<void(RenderMetrics&)> fill;
        QStringList lines;
    };
    // Empty backend names appear as "pending" and "Auto". The hardware and requested flags are
    // reported separately, so one may be yes while the other is no.
    const QList<Case> cases {
        { "a job just started: no backend yet, nothing drawn", [](RenderMetrics& m) { m.generation = 3; },
            { QStringLiteral("Render: full | 0 ms | gen 3"),
                QStringLiteral("Tiles: 0/0 | workers 0 | features 0"), QStringLiteral("Drawn: 0 | skipped 0"),
                QStringLiteral("Backend: pending | preference Auto | hardware no | requested no") } },
        { "a cancelled job that fell back",
            [](RenderMetrics& m) {
                m.generation = 7;
                m.totalMs = 123;
                m.cancelled = true;
                m.tileCount = 4;
                m.completedTiles = 3;
                m.workerCount = 2;
                m.featureCount = 50;
                m.drawnFeatureCount = 40;
                m.skippedFeatureCount = 10;
                m.backend = QStringLiteral("Qt Painter");
                m.backendPreference = QStringLiteral("SkiaGpu");
                m.hardwareRequested = true;
                // The fallback flag adds both the "| fallback" suffix and the reason line; the
                // diagnostic gets its own line after them.
                m.backendFallback = true;
                m.backendFallbackReason = QStringLiteral("Skia GPU backend is unavailable");
                m.backendDiagnostic = QStringLiteral("llvmpipe 100%");
                // "Idle" has no time, features or calls and gets no line. "Rivers" drew nothing
                // either, but its 3 ms are enough to keep it listed.
                m.layers = { layerLine(QStringLiteral("Roads"), 12, 35, 30, 5, 2),
                    layerLine(QStringLiteral("Idle"), 0, 0, 0, 0, 0),
                    layerLine(QStringLiteral("Rivers"), 3, 0, 0, 0, 0) };
            },
            { QStringLiteral("Render: full cancelled | 123 ms | gen 7"),
                QStringLiteral("Tiles: 3/4 | workers 2 | features 50"),
                QStringLiteral("Drawn: 40 | skipped 10"),
                QStringLiteral(
                    "Backend: Qt Painter | preference SkiaGpu | hardware no | requested yes | fallback"),
                QStringLiteral("Fallback reason: Skia GPU backend is unavailable"),
                QStringLiteral("Backend diagnostic: llvmpipe 100%"),
                QStringLiteral("Roads: 12 ms | 30/35 drawn | 5 skipped | 2 calls"),
                QStringLiteral("Rivers: 3 ms | 0/0 drawn | 0 skipped | 0 calls") } },
        { "a preview on hardware; a reason without a fallback is not shown",
            [](RenderMetrics& m) {
                m.preview = true;
                m.backend = QStringLiteral("Skia GPU");
                m.backendPreference = QStringLiteral("Auto");
                m.backendHardware = true;
                m.backendFallbackReason = QStringLiteral("stale");
                // A single draw call, with no time and no features, is also enough for a layer to
                // be listed.
                m.layers = { layerLine(QStringLiteral("Tiles"), 0, 0, 0, 0, 1) };
            },
            { QStringLiteral("Render: preview | 0 ms | gen 0"),
                QStringLiteral("Tiles: 0/0 | workers 0 | features 0"), QStringLiteral("Drawn: 0 | skipped 0"),
                QStringLiteral("Backend: Skia GPU | preference Auto | hardware yes | requested no"),
                QStringLiteral("Tiles: 0 ms | 0/0 drawn | 0 skipped | 1 calls") } },
    };

    const QFontMetrics font = overlayFontMetrics(9, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The overlay takes this lock itself while drawing, so the block must end before
            // metricsLines is called.
            std::lock_guard lock(metrics->mutex);
            // The one record serves all cases, so it is cleared first; otherwise values such as
            // the cancelled flag or the layers would carry over into the next case.
            metrics->layers.clear();
            metrics->preview = metrics->cancelled = metrics->backendHardware = metrics->backendFallback
                = false;
            metrics->hardwareRequested = false;
            metrics->backend.clear();
            metrics->backendPreference.clear();
            metrics->backendDiagnostic.clear();
            metrics->backendFallbackReason.clear();
            metrics->totalMs = 0;
            metrics->generation = metrics->tileCount = metrics->completedTiles = metrics->workerCount = 0;
            metrics->featureCount = metrics->drawnFeatureCount = metrics->skippedFeatureCount = 0;
            c.fill(*metrics);
        }
        const QList<TextRecorder::Line> lines = metricsLines(viewer);
        // Stops the test on a mismatch, as the loop below indexes both lists with the same i.
        ASSERT_EQ(lines.size(), c.lines.size());
        int maxWidth = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i]);
            EXPECT_DOUBLE_EQ(lines[i].start.x(), 18.0) << i;
            // Text starts 8 pixels inside a box at 10, 10, and each line is one font height below
            // the last. With ascent 11 and height 14 the baselines are 29, 43, 57 and so on.
            EXPECT_DOUBLE_EQ(lines[i].start.y(), font.ascent() + 18.0 + i * font.height()) << i;
            maxWidth = std::max(maxWidth, font.horizontalAdvance(c.lines[i]));
        }
        const QImage image = drawOverlay(viewer, &GisViewer::drawMetricsOverlay);
        // The widest line sets the width and the number of lines the height, with 8 pixels of
        // padding all round. Four lines of height 14 end the box at 10 + 56 + 16 = 82.
        expectBox(
            image, 10, 10, 10 + maxWidth + 16, 10 + int(c.lines.size()) * font.height() + 16, metricsBox, 5);
    }

    viewer.setRenderDebugWindow(false);
    EXPECT_TRUE(metricsLines(viewer).isEmpty());
}

// While a job runs the box shows its partial counts, read under the record's
// lock while the render threads write it (the thread sanitizer run watches
// this).
TEST(GisViewerOverlays, TheMetricsBoxFollowsARunningJob)
{
    GisViewer viewer;
    viewer.resize(1024, 768);
    auto layer = std::make_unique<Quillmere::Core::Layers::GisLayerVector>(QString());
    layer->open();
    // Steps of 12 give 64 rows of 86 squares, 5504 polygons, so that a render has some work to do
    // while it is sampled.
    for (int y = 0; y < 768; y += 12) {
        for (int x = 0; x < 1024; x += 12) {
            Quillmere::Core::Shapes::GisShapePolygon polygon;
            using Quillmere::Core::Shapes::GisShapePoint;
            // The first corner is repeated to close the ring. Squares of 9 in steps of 12 leave
            // gaps of 3.
            polygon.parts().append({ GisShapePoint(x, y), GisShapePoint(x + 9, y),
                GisShapePoint(x + 9, y + 9), GisShapePoint(x, y + 9), GisShapePoint(x, y) });
            layer->addPolygon(polygon);
        }
    }
    layer->setName(QStringLiteral("Grid"));
    viewer.addLayer(std::move(layer));
    // The extent matches the widget's size, one world unit to a pixel.
    viewer.setViewExtent(Quillmere::Core::Shapes::GisExtent(0, 0, 1024, 768));
    viewer.setRenderDebugWindow(true);
    // An active debounce timer means a render is still to come, so the absence of a running one is
    // not enough.
    const auto idle = [&] {
        return !GisViewerTestAccess::renderInProgress(viewer)
            && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive();
    };
    // Lets the renders caused by the setup finish, so that the samples below belong to the one
    // requested next.
    ASSERT_TRUE(processEventsUntil(idle));

    viewer.invalidateRenderCache(true, false);
    viewer.requestAsyncRender();
    QStringList tileLines;
    // Samples before testing for idle, so there is at least one line even if the render ends at
    // once.
    do {
        const QList<TextRecorder::Line> lines = metricsLines(viewer);
        // The first four lines are present whatever the state of the job, and the second holds the
        // tile counts.
        ASSERT_GE(lines.size(), 4);
        tileLines << lines[1].text;
        // At most about a millisecond of events per turn keeps the samples close together.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    } while (!idle());

    const QRegularExpression tiles(
        QStringLiteral("^Tiles: (\\d+)/(\\d+) \\| workers \\d+ \\| features \\d+$"));
    for (const QString& line : tileLines) {
        const QRegularExpressionMatch match = tiles.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        // Finished tiles may never exceed the total, not even in a sample taken halfway through
        // the job.
        EXPECT_LE(match.captured(1).toInt(), match.captured(2).toInt()) << line.toStdString();
    }
    // Finished: every tile of the 2 x 2 grid, the layer drawn once per tile.
    const QList<TextRecorder::Line> last = metricsLines(viewer);
    // Four fixed lines and one for the layer; a fallback reason or a diagnostic would add another
    // and fail here.
    ASSERT_EQ(last.size(), 5);
    const QRegularExpressionMatch match = tiles.match(last[1].text);
    ASSERT_TRUE(match.hasMatch()) << last[1].text.toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("4"));
    EXPECT_EQ(match.captured(2), QStringLiteral("4"));
    EXPECT_TRUE(last[4].text.startsWith(QStringLiteral("Grid: "))) << last[4].text.toStdString();
    EXPECT_TRUE(last[4].text.endsWith(QStringLiteral(" | 0 skipped | 4 calls")))
        << last[4].text.toStdString();
}

namespace {

// A shown OpenGL widget needs a real GL context, which only a display server
// gives (the test binary runs under Xvfb).
::testing::AssertionResult onDisplayServer()
{
    // Returns a result with a message rather than a bool, so that ASSERT_TRUE fails elsewhere and
    // says how to run the tests.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "overlay switch tests need the xcb platform (run the binary "
                                            "under `xvfb-run -a`); the platform is \""
                                         << QGuiApplication::platformName().toStdString() << "\"";
}

// Runs the event loop until the widget paints or the time is up; true when
// it painted.
bool paintsWithin(const int& paints, int milliseconds)
{
    // The count is taken by reference because a signal handler raises it while events are
    // processed. Comparing with the value on entry leaves out paints that came earlier.
    const int before = paints;
    QElapsedTimer clock;
    clock.start();
    while (paints == before && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return paints != before;
}

} // namespace

TEST(GisViewerOverlays, SwitchesRepaintOnlyWhenTheirValueChanges)
{
    ASSERT_TRUE(onDisplayServer());
    GisViewer viewer;
    int paints = 0;
    QObject::connect(&viewer, &GisViewer::frameRendered, [&paints] { ++paints; });
    viewer.resize(320, 200);
    viewer.show();
    ASSERT_TRUE(processEventsUntil([&] { return paints > 0 && viewer.isVisible(); }));
    // Settled once no render runs, the last one's frame is committed and
    // shown, and no paint follows: a loaded machine may leave the render of
    // the first show running well past any quiet spell.
    const auto renderIdle = [&viewer] {
        // No running render is not enough: the committed frame must also carry the current
        // generation, or its result has yet to arrive.
        return !GisViewerTestAccess::renderInProgress(viewer)
            && GisViewerTestAccess::committedSnapshot(viewer).generation
            == GisViewerTestAccess::renderGeneration(viewer);
    };
    const auto settle = [&] {
        do {
            // A paint within 300 ms, or a render begun in that time, starts the wait over.
            EXPECT_TRUE(processEventsUntil(renderIdle));
        } while (paintsWithin(paints, 300) || !renderIdle());
    };
    // Paints left over from showing the window would otherwise be blamed on the first switch.
    settle();

    struct Switch
    {
        const char* name;
        std::function<void(bool)> set;
    };
    // ShowExtraInfo is off again by the time the text is tried, so a change of text is expected to
    // repaint even with its box hidden.
    const Switch switches[] = {
        { "ShowFPS", [&](bool on) { viewer.setShowFPS(on); } },
        { "ShowExtraInfo", [&](bool on) { viewer.setShowExtraInfo(on); } },
        { "RenderDebugWindow", [&](bool on) { viewer.setRenderDebugWindow(on); } },
        { "extra info text",
            [&](bool on) { viewer.setExtraInfoText(on ? QStringLiteral("hint") : QString()); } },
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.name);
        s.set(false);
        // Proving that no paint comes costs the full 250 ms, whereas the 60 seconds below are just
        // a ceiling: that wait ends with the first paint.
        EXPECT_FALSE(paintsWithin(paints, 250)) << "already off";
        s.set(true);
        EXPECT_TRUE(paintsWithin(paints, 60000)) << "switched on";
        // One change may bring more than one paint; a late one would fail the next check, which
        // expects none.
        settle();
        s.set(true);
        EXPECT_FALSE(paintsWithin(paints, 250)) << "on again";
        s.set(false);
        EXPECT_TRUE(paintsWithin(paints, 60000)) << "switched off";
        settle();
    }
}
