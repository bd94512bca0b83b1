/*
 * Draws through the backend into small in-memory images and judges the result by reading pixels
 * back. The backend either borrows a painter through its constructor or starts its own in begin()
 * and drops it in end(), and the tests cover both ways. Polygon batches go through begin, parts
 * and end, and a new begin also closes a batch that is still open. Much of the checking concerns
 * the painter's pen, brush and transform, which must come back unchanged. A recording stub tests
 * the cropping that the interface does by itself.
 */
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace Quillmere::Viewer::Rendering;

// Both colours are opaque, so they pass through the premultiplied format unchanged and can be
// compared exactly.
const QColor background(Qt::white);
const QColor fill(Qt::blue);

QImage blankImage(int width = 100, int height = 100)
{
    // A new QImage holds uninitialised pixels, so it has to be filled before anything is compared.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

bool isBackground(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y) == background;
}

// Not the opposite of isBackground: a blended edge pixel is neither, so checks use points well
// inside a shape.
bool isFilled(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y) == fill;
}

// Smallest rectangle holding every pixel that is not the background.
QRect inkBounds(const QImage& image)
{
    // Starts as a null rectangle, which a union replaces with the other operand. An image without
    // ink therefore returns an invalid rectangle, and callers test for that.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!isBackground(image, x, y))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

QFont labelFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the glyphs independent of the image's resolution setting.
    font.setPixelSize(20);
    return font;
}

// The corners run clockwise on screen when x0 < x1 and y0 < y1. Passing true reverses them, which
// makes the ring a hole in a clockwise shell.
QPolygonF rectangleRing(double x0, double y0, double x1, double y1, bool reversed = false)
{
    QPolygonF ring({ { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } });
    if (reversed)
        std::reverse(ring.begin(), ring.end());
    return ring;
}

TEST(QtPainterRenderBackend, DegenerateInputDrawsNothingAndEveryDrawLeavesThePainterStateAsItWas)
{
    QImage image = blankImage();
    QPainter painter(&image);
    // Pen, brush and transform differ from what the draws below are given, so a value left behind
    // by a draw shows up in the comparison.
    const QPen pen(Qt::green, 3.0);
    const QBrush brush(Qt::yellow);
    const QTransform transform = QTransform::fromTranslate(1.0, 2.0);
    painter.setPen(pen);
    painter.setBrush(brush);
    painter.setTransform(transform);
    QtPainterRenderBackend backend(painter);
    const QPen drawPen(Qt::red, 2.0);

    // One entry for each way of having nothing to draw: too few points, empty lists, a rectangle
    // without area, a null pointer, a zero count, empty text and an empty text box.
    const std::vector<std::function<void()>> degenerate = {
        [&] {
            backend.drawPolyline(QPolygonF(QList<QPointF> { { 10, 10 } }), drawPen);
        },
        [&] {
            backend.drawPolylines({ QPolygonF(QList<QPointF> { { 10, 10 } }) }, drawPen);
        },
        [&] { backend.drawPolylines({}, drawPen); },
        [&] {
            backend.drawPolygon(QPolygonF(QList<QPointF> { { 10, 10 }, { 50, 50 } }), fill, drawPen);
        },
        [&] {
            backend.drawPolygons({ QPolygonF(QList<QPointF> { { 10, 10 }, { 50, 50 } }) }, fill, drawPen);
        },
        [&] { backend.drawPolygons({}, fill, drawPen); },
        [&] { backend.drawRect(QRectF(10, 10, 0, 40), fill, drawPen); },
        [&] { backend.drawRect(QRectF(10, 10, 40, -5), fill, drawPen); },
        [&] { backend.drawPoints(nullptr, 3, drawPen); },
        [&] {
            const QPointF point(20, 20);
            backend.drawPoints(&point, 0, drawPen);
        },
        [&] { backend.drawText(QRectF(0, 0, 100, 100), QString(), labelFont(), fill, true, Qt::red, 2, 0); },
        [&] {
            backend.drawText(
                QRectF(0, 0, 0, 100), QStringLiteral("A"), labelFont(), fill, true, Qt::red, 2, 0);
        },
    };
    // All entries share one image, so ink left by one also fails the check of those after it; the
    // first index reported is the one to look at.
    for (size_t i = 0; i < degenerate.size(); ++i) {
        SCOPED_TRACE(i);
        degenerate[i]();
        EXPECT_FALSE(inkBounds(image).isValid());
        EXPECT_EQ(painter.pen(), pen);
        EXPECT_EQ(painter.brush(), brush);
        EXPECT_EQ(painter.transform(), transform);
    }

    // Shapes that do draw put the painter's state back too.
    backend.drawPolygon(rectangleRing(10, 10, 30, 30), fill, drawPen);
    backend.drawPolygons({ rectangleRing(40, 10, 60, 30) }, fill, drawPen);
    // Text that is both turned and haloed puts the transform, the pen and the brush at stake in
    // one call.
    backend.drawText(QRectF(0, 50, 100, 40), QStringLiteral("Ab"), labelFont(), fill, true, Qt::red, 1.5, 30);
    backend.beginPolygonBatch(fill, drawPen);
    backend.addPolygonBatchPart(rectangleRing(70, 10, 90, 30));
    backend.endPolygonBatch();
    EXPECT_TRUE(inkBounds(image).isValid());
    EXPECT_EQ(painter.pen(), pen);
    EXPECT_EQ(painter.brush(), brush);
    EXPECT_EQ(painter.transform(), transform);
}

TEST(QtPainterRenderBackend, SingleSelfCrossingRingKeepsTheOddEvenRule)
{
    QImage image = blankImage();
    QtPainterRenderBackend backend;
    ASSERT_TRUE(backend.begin(image));
    // A five-pointed star drawn in one stroke: its centre is covered twice.
    QPolygonF star;
    for (int k = 0; k < 5; ++k) {
        // Steps of 144 degrees visit every second of five points on a circle, starting at the top,
        // (50, 5). The outline winds twice around the centre, so a nonzero rule would fill it and
        // the odd-even rule does not.
        const double angle = (-90.0 + 144.0 * k) * M_PI / 180.0;
        star << QPointF(50.0 + 45.0 * std::cos(angle), 50.0 + 45.0 * std::sin(angle));
    }
    backend.drawPolygon(star, fill, Qt::NoPen);
    backend.end();
    EXPECT_TRUE(isBackground(image, 50, 50)) << "doubly covered centre stays empty";
    // Ten pixels below the tip the star is about 6.5 pixels wide, from 46.7 to 53.3, so this pixel
    // is fully covered.
    EXPECT_TRUE(isFilled(image, 50, 15)) << "the top point is filled";
}

// Shells run one way and holes the other, as callers orient each feature's
// rings before handing them over.
TEST(QtPainterRenderBackend, HolesStayEmptyWhileOverlappingFeaturesOfOneBatchStillFill)
{
    QImage image = blankImage();
    QtPainterRenderBackend backend;
    ASSERT_TRUE(backend.begin(image));
    backend.beginPolygonBatch(fill, Qt::NoPen);
    backend.addPolygonBatchPart(rectangleRing(10, 10, 60, 60));
    backend.addPolygonBatchPart(rectangleRing(25, 25, 45, 45, true));
    // Counted by windings, (30, 30) gets 1 - 1 = 0 and stays empty, (42, 42) gets 1 - 1 + 1 = 1,
    // and (50, 50) gets 2. An odd-even rule over the whole batch would wrongly empty that last
    // one.
    backend.addPolygonBatchPart(rectangleRing(40, 40, 90, 90));
    backend.endPolygonBatch();
    // The painter backend offers no batch statistics, not even straight after a batch has ended.
    EXPECT_FALSE(backend.lastPolygonBatchStats().valid);
    backend.end();

    EXPECT_TRUE(isFilled(image, 15, 15)) << "shell";
    EXPECT_TRUE(isBackground(image, 30, 30)) << "hole";
    EXPECT_TRUE(isFilled(image, 42, 42)) << "the other feature over the hole";
    EXPECT_TRUE(isFilled(image, 50, 50)) << "where the two features overlap";
    EXPECT_TRUE(isFilled(image, 80, 80)) << "second feature";
    EXPECT_TRUE(isBackground(image, 95, 5));

    QImage single = blankImage();
    // The same backend object is begun again on another image, which it must allow once end() has
    // been called.
    ASSERT_TRUE(backend.begin(single));
    backend.drawPolygons(
        { rectangleRing(10, 10, 90, 90), rectangleRing(30, 30, 70, 70, true) }, fill, Qt::NoPen);
    backend.end();
    EXPECT_TRUE(isFilled(single, 20, 20));
    EXPECT_TRUE(isBackground(single, 50, 50)) << "hole of one polygon";

    // Each polygon of a batch blends over what lies beneath it, so where two
    // translucent polygons overlap the map shows both, as it does where
    // they fall into different batches.
    QImage translucent = blankImage();
    ASSERT_TRUE(backend.begin(translucent));
    backend.beginPolygonBatch(QColor(0, 0, 255, 128), Qt::NoPen);
    backend.addPolygonBatchPart(rectangleRing(10, 10, 60, 60));
    backend.addPolygonBatchPart(rectangleRing(40, 40, 90, 90));
    backend.endPolygonBatch();
    backend.end();
    // Half transparent blue takes red from 255 to about 127 where one square lies, and to about 63
    // where both do. Filling the batch as one path would paint the overlap once and make the two
    // equal.
    EXPECT_LT(translucent.pixelColor(50, 50).red(), translucent.pixelColor(20, 20).red());
}

TEST(QtPainterRenderBackend, PainterLifecycle)
{
    QImage image = blankImage();
    {
        // A part without an open batch is dropped; closing no batch is harmless.
        QtPainterRenderBackend backend;
        ASSERT_TRUE(backend.begin(image));
        backend.addPolygonBatchPart(rectangleRing(10, 10, 90, 90));
        backend.endPolygonBatch();
        backend.end();
        EXPECT_FALSE(inkBounds(image).isValid());
        EXPECT_EQ(backend.qtPainterBridge(), nullptr) << "no painter after end";
        // No painter is left at this point, so the call has nothing to draw on and must simply
        // return.
        backend.drawRect(QRectF(10, 10, 20, 20), fill, Qt::NoPen);
    }
    {
        // The inner block destroys the backend while the lent painter is still alive, so that its
        // state can be checked afterwards.
        QPainter lent(&image);
        {
            QtPainterRenderBackend backend(lent);
            EXPECT_EQ(backend.qtPainterBridge(), &lent);
            backend.end();
            EXPECT_TRUE(lent.isActive()) << "end leaves a lent painter to its owner";
            backend.drawRect(QRectF(10, 10, 20, 20), fill, Qt::NoPen);
        }
        EXPECT_TRUE(lent.isActive()) << "nor does the destructor end it";
    }
    // The rectangle from (10, 10) to (30, 30) was drawn after end(), yet a lent painter still
    // receives it.
    EXPECT_TRUE(isFilled(image, 15, 15));

    QtPainterRenderBackend backend;
    // QPainter cannot start on a null image, so begin() has to report failure. The draws and the
    // end() that follow must cope with having no painter.
    QImage null;
    EXPECT_FALSE(backend.begin(null));
    EXPECT_EQ(backend.qtPainterBridge(), nullptr) << "a painter that could not start is not kept";
    backend.fillRect(QRect(0, 0, 10, 10), fill);
    backend.drawPolygon(rectangleRing(0, 0, 10, 10), fill, Qt::NoPen);
    backend.drawText(QRectF(0, 0, 50, 50), QStringLiteral("A"), labelFont(), fill, true, Qt::red, 1, 0);
    backend.end();
    EXPECT_TRUE(null.isNull());
}

// Every call draws into a fresh image, so two results can be compared as a whole. The text is
// black and the halo red, which tells them apart by colour. Capital H has no descender and is
// symmetric, so the ink should sit close to the middle of the box.
QImage textImage(double rotation, bool halo, double haloWidth)
{
    QImage image = blankImage(200, 200);
    QtPainterRenderBackend backend;
    if (backend.begin(image)) {
        backend.drawText(QRectF(0, 0, 200, 200), QStringLiteral("HHHHHHHH"), labelFont(), Qt::black, halo,
            Qt::red, haloWidth, rotation);
        backend.end();
    }
    return image;
}

TEST(QtPainterRenderBackend, TextIsTurnedOnlyBeyondAThousandthOfADegree)
{
    const QImage level = textImage(0.0, false, 0.0);
    const QRect levelInk = inkBounds(level);
    ASSERT_TRUE(levelInk.isValid());
    EXPECT_LT(levelInk.height() * 3, levelInk.width()) << "a long, flat run of text";
    EXPECT_NEAR(levelInk.center().x(), 100, 3) << "centred in the box";
    EXPECT_NEAR(levelInk.center().y(), 100, 3);

    // Below the threshold the image must match the level one pixel for pixel, not just roughly.
    EXPECT_EQ(textImage(0.0005, false, 0.0), level);

    const QRect turnedInk = inkBounds(textImage(45.0, false, 0.0));
    ASSERT_TRUE(turnedInk.isValid());
    // A box of width w and height h turned by 45 degrees measures (w + h) / √2 both ways, so its
    // bounds are square whatever the length of the text.
    EXPECT_NEAR(turnedInk.height(), turnedInk.width(), 0.2 * turnedInk.width()) << "diagonal run of text";
}

TEST(QtPainterRenderBackend, HaloIsStrokedTwiceItsWidthAroundTheGlyphs)
{
    const QImage plain = textImage(0.0, false, 0.0);
    EXPECT_EQ(textImage(0.0, true, 0.0), plain) << "halo of width 0";
    EXPECT_EQ(textImage(0.0, false, 1.5), plain) << "halo switched off";

    // A halo width of 1.5 means a stroke of 3 pixels, which reaches 1.5 beyond the outline. With
    // edges on whole pixels the ink grows by 1 or 2 on each side.
    const QImage haloed = textImage(0.0, true, 1.5);
    const QRect plainInk = inkBounds(plain);
    const QRect haloInk = inkBounds(haloed);
    // Half of the 3 px stroke lies outside the glyph outline.
    for (const int grow : { plainInk.left() - haloInk.left(), haloInk.right() - plainInk.right(),
             plainInk.top() - haloInk.top(), haloInk.bottom() - plainInk.bottom() }) {
        EXPECT_GE(grow, 1);
        EXPECT_LE(grow, 2);
    }
    // Samples the outermost halo column at mid-height, beside the upright stem of the first H.
    // High red with low green rules out both the black text and the white background.
    const QColor haloColor = haloed.pixelColor(haloInk.left(), plainInk.center().y());
    EXPECT_GT(haloColor.red(), 200);
    EXPECT_LT(haloColor.green(), 100);
}

// A backend that only records what reaches its whole-image drawImage, to see
// what the interface's own cropping hands down.
class ImageRecordingBackend : public IRenderBackend
{
public:
    struct Call
    {
        QRectF target;
        QImage image;
    };
    // In order of arrival, so a test can tell from the size whether a draw was passed on or
    // dropped.
    std::vector<Call> calls;

    using IRenderBackend::drawImage;
    // Overriding one overload hides the others of that name in the base, which is why the
    // using-declaration above is needed. The stored QImage shares or owns its pixels, so a crop
    // stays readable after the call that made it.
    void drawImage(const QRectF& target, const QImage& image) override { calls.push_back({ target, image }); }

    RenderBackendKind kind() const override { return RenderBackendKind::QtPainter; }
    RenderBackendCapabilities capabilities() const override { return {}; }
    bool begin(QImage&) override { return true; }
    void end() override { }
    void save() override { }
    void restore() override { }
    void setAntialiasing(bool) override { }
    void setSmoothImageTransform(bool) override { }
    void translate(double, double) override { }
    void setClipRect(const QRect&) override { }
    void fillRect(const QRect&, const QColor&) override { }
    void drawPoints(const QPointF*, int, const QPen&) override { }
    void drawEllipse(const QRectF&, const QColor&, const QPen&) override { }
    void drawRect(const QRectF&, const QColor&, const QPen&) override { }
    void drawPolyline(const QPolygonF&, const QPen&) override { }
    void drawPolygon(const QPolygonF&, const QColor&, const QPen&) override { }
    void drawLine(const QPointF&, const QPointF&, const QPen&) override { }
    void drawPoint(const QPointF&, const QPen&) override { }
    void drawText(const QRectF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double,
        double) override
    {
    }
    QPainter* qtPainterBridge() override { return nullptr; }
};

TEST(IRenderBackend, DefaultSourceDrawCropsTheSourceToTheImage)
{
    QImage image(100, 100, QImage::Format_ARGB32);
    // Each pixel carries its own column in red and row in green, so comparing a crop also proves
    // which part of the image it came from.
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x)
            image.setPixel(x, y, qRgb(x, y, 0));
    }
    const QRectF target(0, 0, 50, 40);
    ImageRecordingBackend backend;
    IRenderBackend& asInterface = backend;

    // Four draws that must not reach the backend: a source beyond the far corner, one left of the
    // image (-30 to -20), a null image and a target without width.
    asInterface.drawImage(target, image, QRectF(200, 200, 10, 10));
    asInterface.drawImage(target, image, QRectF(-30, 20, 10, 10));
    asInterface.drawImage(target, QImage(), QRectF(0, 0, 10, 10));
    asInterface.drawImage(QRectF(0, 0, 0, 40), image, QRectF(0, 0, 10, 10));
    EXPECT_TRUE(backend.calls.empty());

    asInterface.drawImage(target, image, QRectF(-10, -10, 20, 20));
    ASSERT_EQ(backend.calls.size(), 1u);
    // The source from -10 to 10 is cut down to 0 to 10, but the target is passed on whole and not
    // shrunk to match.
    EXPECT_EQ(backend.calls[0].target, target);
    EXPECT_EQ(backend.calls[0].image, image.copy(0, 0, 10, 10));

    // A flipped source is normalised, and fractional edges round outwards.
    asInterface.drawImage(target, image, QRectF(95.5, 90.5, -5.0, -5.0));
    ASSERT_EQ(backend.calls.size(), 2u);
    // From 95.5 a width of -5 spans 90.5 to 95.5, which rounds out to 90 to 96. Vertically 85.5 to
    // 90.5 becomes 85 to 91, giving 6 by 6 pixels.
    EXPECT_EQ(backend.calls[1].image, image.copy(90, 85, 6, 6));
}

} // namespace

// Batches one after the other, each ended or begun while the one before is
// open, draw as separate batches would; and every end or discard of a batch
// leaves the painter as it was before the batch, seen through the painter
// itself with no other call on the backend in between.
TEST(QtPainterRenderBackend, SuccessiveBatchesDrawInTheirOwnFillsAndEachEndRestoresThePainter)
{
    QImage image = blankImage();
    QtPainterRenderBackend backend;
    ASSERT_TRUE(backend.begin(image));
    QPainter* painter = backend.painter();
    ASSERT_NE(painter, nullptr);
    // Magenta and yellow appear in no batch below, so a restored painter cannot be mistaken for
    // one that kept a batch's pen or brush.
    painter->setPen(QPen(Qt::magenta, 2.0));
    painter->setBrush(QBrush(Qt::yellow));
    const QPen before = painter->pen();
    const QBrush brushBefore = painter->brush();
    const auto expectPainterAsBefore = [&](const char* when) {
        EXPECT_EQ(painter->pen(), before) << when;
        EXPECT_EQ(painter->brush(), brushBefore) << when;
    };
    const QColor red(Qt::red);
    const QColor green(Qt::green);
    const QColor blue(Qt::blue);
    backend.beginPolygonBatch(red, Qt::NoPen);
    backend.addPolygonBatchPart(rectangleRing(10, 10, 40, 40));
    backend.endPolygonBatch();
    expectPainterAsBefore("after one batch");
    // A run of batches, each begun while the one before is open.
    backend.beginPolygonBatch(green, Qt::NoPen);
    backend.addPolygonBatchPart(rectangleRing(30, 30, 60, 60));
    // Beginning here must first finish the green batch that is still open. Its square would
    // otherwise be lost, and (35, 35) would show the red one beneath.
    backend.beginPolygonBatch(blue, QPen(Qt::black));
    backend.addPolygonBatchPart(rectangleRing(50, 50, 65, 65));
    backend.beginPolygonBatch(green, Qt::NoPen);
    backend.addPolygonBatchPart(rectangleRing(70, 70, 90, 90));
    backend.endPolygonBatch();
    expectPainterAsBefore("after a run of batches");
    backend.beginPolygonBatch(blue, Qt::NoPen);
    backend.addPolygonBatchPart(rectangleRing(0, 90, 10, 99));
    backend.discardPolygonBatch();
    expectPainterAsBefore("after a discarded batch");
    // A draw right after a discarded batch must work and use its own pen. Three pixels wide and
    // centred on (85, 15), it fully covers the pixel checked below.
    const QPointF point(85, 15);
    backend.drawPoints(&point, 1, QPen(Qt::black, 3.0));
    backend.end();

    EXPECT_EQ(image.pixelColor(20, 20), red);
    EXPECT_EQ(image.pixelColor(35, 35), green) << "the later batch lies above";
    EXPECT_EQ(image.pixelColor(57, 57), blue) << "and the one after it above that";
    EXPECT_EQ(image.pixelColor(80, 80), green);
    EXPECT_EQ(image.pixelColor(85, 15), QColor(Qt::black));
}

// A run of batches that changes its fill at every square, through more fills
// than the backend keeps brushes of and back, and through fills that differ
// only in alpha or in how the colour is given: each square shows the fill its
// batch began with, and the painter is as before once the run ends.
TEST(QtPainterRenderBackend, ARunOfManyFillsDrawsEachSquareInItsOwnFill)
{
    constexpr int Side = 10;
    constexpr int Columns = 20;
    constexpr int Rows = 20;
    QImage image = blankImage(Side * Columns, Side * Rows);
    QtPainterRenderBackend backend;
    ASSERT_TRUE(backend.begin(image));
    QPainter* painter = backend.painter();
    ASSERT_NE(painter, nullptr);
    const QBrush brushBefore = painter->brush();
    // 150 distinct opaque fills, then the same again in another order, then
    // half transparent ones and HSV ones of the same colours.
    std::vector<QColor> fills;
    // Since 37 is odd, i * 37 modulo 256 does not repeat within 256 steps, so the red channel
    // alone keeps these fills distinct.
    for (int i = 0; i < 150; ++i)
        fills.push_back(QColor::fromRgb((i * 37) % 256, (i * 91) % 256, (i * 53 + 7) % 256));
    // 7 shares no factor with 150, so this visits each of the first 150 fills once in a new order:
    // 0, 7, 14 and so on, with i = 22 wrapping to 4.
    for (int i = 0; i < 150; ++i)
        fills.push_back(fills[std::size_t((i * 7) % 150)]);
    for (int i = 0; i < 50; ++i) {
        QColor translucent = fills[std::size_t(i)];
        translucent.setAlpha(128);
        fills.push_back(i % 2 == 0 ? translucent : fills[std::size_t(i)].toHsv());
    }
    // 150 + 150 + 50 = 350 fills for 400 cells; the last 50 cells stay blank.
    ASSERT_EQ(fills.size(), std::size_t(Columns * Rows) - 50);
    for (std::size_t i = 0; i < fills.size(); ++i) {
        // Cells fill row by row: i = 23 lands in column 3 of row 1, at (30, 10).
        const int x = int(i) % Columns * Side;
        const int y = int(i) / Columns * Side;
        backend.beginPolygonBatch(fills[i], Qt::NoPen);
        backend.addPolygonBatchPart(rectangleRing(x, y, x + Side, y + Side));
    }
    backend.endPolygonBatch();
    EXPECT_EQ(painter->brush(), brushBefore);
    backend.end();

    for (std::size_t i = 0; i < fills.size(); ++i) {
        SCOPED_TRACE(i);
        const int x = int(i) % Columns * Side + Side / 2;
        const int y = int(i) / Columns * Side + Side / 2;
        // The reference blends the same fill over the same white in the same format, so
        // translucent fills round alike. Raw pixels are compared because an HSV colour never
        // equals an RGB one as a QColor.
        QImage expected = blankImage(1, 1);
        QPainter reference(&expected);
        reference.fillRect(0, 0, 1, 1, fills[i]);
        reference.end();
        EXPECT_EQ(image.pixel(x, y), expected.pixel(0, 0));
    }
}

// Batches stroke with the pen they were begun with, one the caller shares
// with other threads among them, over changes of fill and back: an outline
// pixel shows the pen, an inner pixel the fill, and each end leaves the
// painter's own pen as it was.
TEST(QtPainterRenderBackend, BatchesStrokeWithTheirPensOverChangesOfFill)
{
    QImage image = blankImage(120, 40);
    QtPainterRenderBackend backend;
    ASSERT_TRUE(backend.begin(image));
    QPainter* painter = backend.painter();
    ASSERT_NE(painter, nullptr);
    const QPen before = painter->pen();
    QPen outline(QColor(Qt::darkGreen), 4.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    const QPen thin(QColor(Qt::magenta), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    // Red returns after yellow, so going back to an earlier fill is covered. The pen stays the
    // same for three batches and changes only with the last.
    const QColor fills[] = { Qt::red, Qt::yellow, Qt::red, Qt::cyan };
    for (int i = 0; i < 4; ++i) {
        backend.beginPolygonBatch(fills[i], i == 3 ? thin : outline);
        backend.addPolygonBatchPart(rectangleRing(i * 30 + 5, 5, i * 30 + 25, 35));
    }
    backend.endPolygonBatch();
    EXPECT_EQ(painter->pen(), before);
    backend.end();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image.pixelColor(i * 30 + 15, 20), fills[i]);
        // The stroke straddles the left edge at i * 30 + 5. Width 4 covers 2 pixels on either side
        // and width 2 covers 1, so this pixel is pen colour in both cases.
        EXPECT_EQ(image.pixelColor(i * 30 + 5, 20), (i == 3 ? thin : outline).color());
    }
    // The caller's pen is as it was given.
    EXPECT_EQ(outline.color(), QColor(Qt::darkGreen));
    EXPECT_EQ(outline.widthF(), 4.0);
}
