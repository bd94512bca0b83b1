/*
 * Checks how RenderComposer::compose builds one tile image from finished layer results, and what
 * it reports about it. The tests make result slots by hand and a job whose inputs are indexes into
 * that slot list, then compare the returned image, flags and diagnostic text. The pixel test works
 * out its expected image with its own source-over arithmetic. The other tests feed empty, unknown
 * and out-of-range inputs, and tile rectangles without area.
 */
#include "viewer/rendering/RenderComposer.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace Quillmere::Viewer::Rendering;

constexpr int TileWidth = 8;
constexpr int TileHeight = 6;
// The tile sits at x = 512 while the tests read result pixels from (0, 0), so composing must draw
// in tile-local coordinates.
const QRect tileRect(512, 0, TileWidth, TileHeight);

QImage transparentLayer()
{
    QImage image(TileWidth, TileHeight, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size starts with undefined pixels.
    image.fill(Qt::transparent);
    return image;
}

RenderLayerTileResult renderedSlot(const QImage& image, bool externalComplete = true)
{
    RenderLayerTileResult slot;
    slot.state = RenderLayerTileResultState::Rendered;
    slot.image = image;
    slot.externalComplete = externalComplete;
    return slot;
}

// Takes an int so that a test can pass a value such as 7, which the composer treats as unknown.
// The image stays null.
RenderLayerTileResult slotInState(int state, bool externalComplete = true)
{
    RenderLayerTileResult slot;
    slot.state = static_cast<RenderLayerTileResultState>(state);
    slot.externalComplete = externalComplete;
    return slot;
}

RenderComposeJob jobWithInputs(const QList<int>& inputs, bool overlay = false)
{
    RenderComposeJob job;
    job.tileIndex = 5;
    job.tileRect = tileRect;
    job.inputJobIndexes = inputs;
    job.overlay = overlay;
    return job;
}

// Source-over on premultiplied channels: out = src + dst x (255 - srcAlpha) / 255.
QRgb sourceOver(QRgb src, QRgb dst)
{
    // Adding 127 before the division rounds to nearest. Green of alpha 100 (stored as 0, 78, 0)
    // over opaque red gives red (255 x 155 + 127) / 255 = 155, green 78 and alpha 100 + 155 = 255.
    const auto blend = [&](int s, int d) { return s + (d * (255 - qAlpha(src)) + 127) / 255; };
    return qRgba(blend(qRed(src), qRed(dst)), blend(qGreen(src), qGreen(dst)), blend(qBlue(src), qBlue(dst)),
        blend(qAlpha(src), qAlpha(dst)));
}

// A failed ASSERT leaves this helper, not the calling test. The format matters because pixel()
// returns the stored premultiplied values here, which compare fairly when both images use that
// format.
void expectPixelsNear(const QImage& actual, const QImage& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_EQ(actual.format(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_LE(std::abs(qRed(a) - qRed(e)), 1);
            EXPECT_LE(std::abs(qGreen(a) - qGreen(e)), 1);
            EXPECT_LE(std::abs(qBlue(a) - qBlue(e)), 1);
            EXPECT_LE(std::abs(qAlpha(a) - qAlpha(e)), 1);
        }
    }
}

TEST(RenderComposer, InputsAreDrawnInListOrderWithSourceOver)
{
    // Bottom layer: opaque red on the left half, translucent blue on the right.
    QImage bottom = transparentLayer();
    for (int y = 0; y < TileHeight; ++y) {
        for (int x = 0; x < TileWidth; ++x)
            bottom.setPixelColor(x, y, x < TileWidth / 2 ? QColor(255, 0, 0) : QColor(0, 0, 255, 128));
    }
    // Top layer: translucent green over the first three rows, one opaque
    // yellow pixel over the red, transparent elsewhere.
    QImage top = transparentLayer();
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < TileWidth; ++x)
            top.setPixelColor(x, y, QColor(0, 200, 0, 100));
    }
    // (1, 4) lies in the red half (x < 4) and below the three green rows.
    top.setPixelColor(1, 4, QColor(255, 255, 0));

    const QColor background(200, 220, 240);
    // Slot 0 is the top layer, slot 1 the bottom one; the job lists the bottom
    // first, as the plan does.
    const QList<RenderLayerTileResult> results { renderedSlot(top), renderedSlot(bottom) };
    // Overlay is set to show that it reaches the diagnostic text; the expected pixels hold the two
    // layers and the background alone.
    const RenderComposeJob job = jobWithInputs({ 1, 0 }, true);

    QImage expected(TileWidth, TileHeight, QImage::Format_ARGB32_Premultiplied);
    expected.fill(background);
    for (int y = 0; y < TileHeight; ++y) {
        for (int x = 0; x < TileWidth; ++x) {
            // Bottom goes over the background first, then top over that result. pixel() and
            // setPixel() work on the premultiplied values that sourceOver expects, whereas
            // setPixelColor converts its colour.
            const QRgb under = sourceOver(bottom.pixel(x, y), expected.pixel(x, y));
            expected.setPixel(x, y, sourceOver(top.pixel(x, y), under));
        }
    }

    // The second option is false to start from the background colour and true, further down, to
    // start from transparent pixels.
    const RenderComposeResult result = RenderComposer::compose(job, results, { background, false });
    EXPECT_EQ(result.tileIndex, 5);
    EXPECT_EQ(result.tileRect, tileRect);
    EXPECT_TRUE(result.composed);
    EXPECT_TRUE(result.externalComplete);
    EXPECT_GE(result.elapsedMs, 0);
    EXPECT_EQ(result.diagnostic,
        QStringLiteral(
            "state=composed;inputs=2;rendered=2;skipped=0;invalid=0;overlay=1;externalComplete=1"));
    expectPixelsNear(result.image, expected);
    // The opaque upper pixel wins outright.
    EXPECT_EQ(result.image.pixelColor(1, 4), QColor(255, 255, 0));

    // Starting transparent, the tile is the layers alone.
    QImage expectedClear(TileWidth, TileHeight, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < TileHeight; ++y) {
        for (int x = 0; x < TileWidth; ++x)
            expectedClear.setPixel(x, y, sourceOver(top.pixel(x, y), bottom.pixel(x, y)));
    }
    const RenderComposeResult clear = RenderComposer::compose(job, results, { background, true });
    expectPixelsNear(clear.image, expectedClear);
}

// A tile counts as composed when it has no inputs at all or when at least one input was drawn; if
// all its inputs fall away it is empty.
TEST(RenderComposer, TilesWithoutDrawableInputs)
{
    const QColor background(10, 20, 30);
    const QList<RenderLayerTileResult> results {
        slotInState(static_cast<int>(RenderLayerTileResultState::Pending)),
        renderedSlot(QImage(), false),
        slotInState(static_cast<int>(RenderLayerTileResultState::Skipped)),
        slotInState(7),
        renderedSlot(transparentLayer()),
    };
    struct Row
    {
        const char* name;
        QList<int> inputs;
        bool composed;
        bool externalComplete;
        const char* composeText;
        const char* previewText;
    };
    // In the second row slots 0 to 3 are passed over, hence skipped=4, and index 5 is past the
    // end, hence invalid=1. The preview sorts the same five as slot 0 pending, slots 2 and 3
    // skipped, slot 1 and index 5 invalid. Slot 1 is also the one marked externally incomplete.
    const Row rows[] = {
        { "no inputs", {}, true, true,
            "state=composed;inputs=0;rendered=0;skipped=0;invalid=0;overlay=0;externalComplete=1",
            "tileIndex=5;inputs=0;rendered=0;pending=0;skipped=0;invalid=0;overlay=0;externalComplete=1" },
        // A rendered slot without an image is passed as skipped when
        // composing but shown as invalid in the preview; an unknown state
        // is skipped in both; an index equal to the slot count is invalid.
        { "nothing drawable", { 0, 1, 2, 3, 5 }, false, false,
            "state=empty;inputs=5;rendered=0;skipped=4;invalid=1;overlay=0;externalComplete=0",
            "tileIndex=5;inputs=5;rendered=0;pending=1;skipped=2;invalid=2;overlay=0;externalComplete=0" },
        { "one drawable among skipped", { 3, 4, -2 }, true, true,
            "state=composed;inputs=3;rendered=1;skipped=1;invalid=1;overlay=0;externalComplete=1",
            "tileIndex=5;inputs=3;rendered=1;pending=0;skipped=1;invalid=1;overlay=0;externalComplete=1" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RenderComposeJob job = jobWithInputs(row.inputs);
        const RenderComposeResult result = RenderComposer::compose(job, results, { background, false });
        EXPECT_EQ(result.composed, row.composed);
        EXPECT_EQ(result.externalComplete, row.externalComplete);
        EXPECT_EQ(result.diagnostic, QString::fromLatin1(row.composeText));
        EXPECT_EQ(RenderComposer::diagnostic(job, results), QString::fromLatin1(row.previewText));
        // Even an empty tile carries its filled background.
        ASSERT_EQ(result.image.size(), tileRect.size());
        // Holds for the third row too, whose one drawn layer is fully transparent.
        EXPECT_EQ(result.image.pixelColor(3, 3), background);
    }
}

// A tile without area gets no image even though its input is drawable, and externalComplete stays
// true.
TEST(RenderComposer, EmptyTileRectangleIsSkippedWithoutAnImage)
{
    const QList<RenderLayerTileResult> results { renderedSlot(transparentLayer()) };
    // A QRect built from two corners includes both, so left 10 and right 9 give width 9 - 10 + 1 =
    // 0. The list covers no size at all, zero width and zero height.
    for (const QRect& rect :
        { QRect(), QRect(QPoint(10, 10), QPoint(9, 20)), QRect(QPoint(10, 10), QPoint(20, 9)) }) {
        SCOPED_TRACE(
            testing::Message() << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height());
        RenderComposeJob job = jobWithInputs({ 0 });
        job.tileRect = rect;
        const RenderComposeResult result = RenderComposer::compose(job, results, { Qt::white, false });
        EXPECT_EQ(result.diagnostic, QStringLiteral("state=skipped;reason=empty-tile"));
        EXPECT_TRUE(result.image.isNull());
        EXPECT_FALSE(result.composed);
        EXPECT_TRUE(result.externalComplete);
        EXPECT_EQ(result.tileIndex, 5);
        EXPECT_EQ(result.tileRect, rect);
        EXPECT_GE(result.elapsedMs, 0);
    }
}

} // namespace
