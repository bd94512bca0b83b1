/*
 * Checks when VectorDrawBatches hands rings, lines and points to a render backend, in which order
 * and with which pens. A recording backend stands behind the batches, so the calls can be compared
 * by kind, size and colour. Polygon rings reach the backend as parts of an open batch, which
 * closes at a size limit, on a flush or at a change of style. Lines, points and collapsed rings
 * are held back and drawn later. drawEndOfPass flushes what is left, so the calls are complete
 * after it.
 */
#include "viewer/rendering/VectorDrawBatches.h"

#include "viewer/rendering/IRenderBackend.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

namespace {

using Quillmere::Viewer::Rendering::IRenderBackend;
using Quillmere::Viewer::Rendering::PolygonBatchStats;
using Quillmere::Viewer::Rendering::RenderBackendCapabilities;
using Quillmere::Viewer::Rendering::RenderBackendKind;
using Quillmere::Viewer::Rendering::VectorDrawBatches;

// One call that reached the backend, with what the batches test cares about.
struct BackendCall
{
    enum Kind
    {
        Begin,
        Part,
        End,
        Discard,
        Polylines,
        Points,
        Other
    };
    // Calls without a pen, such as Part and End, get the width and colour of a default QPen, so
    // those two fields mean something for Begin, Polylines and Points alone.
    BackendCall(Kind k, int n = 0, const QPen& pen = QPen())
        : kind(k)
        , size(n)
        , penWidth(pen.widthF())
        , penColor(pen.color())
    {
    }
    Kind kind;
    // The fill a batch begins with.
    QColor fill;
    // Ring size for Part, polylines or points handed over otherwise.
    int size = 0;
    double penWidth = 0.0;
    QColor penColor;
};

// Records the calls of the batch protocol and of the batched drawing; any
// other drawing is recorded as Other so that a stray call shows.
class RecordingBackend : public IRenderBackend
{
public:
    // Public so that a test can clear it midway and count from zero again.
    std::vector<BackendCall> calls;

    RenderBackendKind kind() const override { return RenderBackendKind::QtPainter; }
    RenderBackendCapabilities capabilities() const override
    {
        // The last two numbers equal the polygon limits in resources(). Change them together, so
        // that no test depends on which of the two is read.
        return { QStringLiteral("recording"), false, 512, 65536 };
    }
    // Setup, state and clip calls are accepted but not recorded, so an exact list of calls stays
    // valid whatever state is set around the drawing.
    bool begin(QImage&) override { return true; }
    void end() override { }
    void save() override { }
    void restore() override { }
    void setAntialiasing(bool) override { }
    void setSmoothImageTransform(bool) override { }
    void translate(double, double) override { }
    void setClipRect(const QRect&) override { }
    void fillRect(const QRect&, const QColor&) override { other(); }
    void drawImage(const QRectF&, const QImage&) override { other(); }
    // Records how many points came, not where they lie, so the tests choose their points such that
    // the count tells which were drawn.
    void drawPoints(const QPointF*, int count, const QPen& pen) override
    {
        calls.emplace_back(BackendCall::Points, count, pen);
    }
    void drawEllipse(const QRectF&, const QColor&, const QPen&) override { other(); }
    void drawRect(const QRectF&, const QColor&, const QPen&) override { other(); }
    // The size is the number of lines; their vertices are not recorded.
    void drawPolylines(const QList<QPolygonF>& lines, const QPen& pen) override
    {
        calls.emplace_back(BackendCall::Polylines, static_cast<int>(lines.size()), pen);
    }
    void drawPolyline(const QPolygonF&, const QPen&) override { other(); }
    void beginPolygonBatch(const QColor& fill, const QPen& pen) override
    {
        calls.emplace_back(BackendCall::Begin, 0, pen);
        // The constructor takes no fill, so it is set on the entry just added.
        calls.back().fill = fill;
    }
    void addPolygonBatchPart(const QPolygonF& ring) override
    {
        calls.emplace_back(BackendCall::Part, static_cast<int>(ring.size()));
    }
    void endPolygonBatch() override { calls.emplace_back(BackendCall::End); }
    void discardPolygonBatch() override { calls.emplace_back(BackendCall::Discard); }
    void drawPolygon(const QPolygonF&, const QColor&, const QPen&) override { other(); }
    void drawLine(const QPointF&, const QPointF&, const QPen&) override { other(); }
    void drawPoint(const QPointF&, const QPen&) override { other(); }
    void drawText(const QRectF&, const QString&, const QFont&, const QColor&, bool, const QColor&, double,
        double) override
    {
        other();
    }
    QPainter* qtPainterBridge() override { return nullptr; }

    int count(BackendCall::Kind kind) const
    {
        int n = 0;
        for (const BackendCall& call : calls)
            n += call.kind == kind ? 1 : 0;
        return n;
    }
    // Rings per batch, in the order the batches ended.
    std::vector<int> batchPartCounts() const
    {
        // Rings add up until an End. A Begin over an open batch, or a Discard, does not restart
        // the count: Begin, Part, Begin, Part, End gives one entry of 2. Use it where End closes
        // the batches.
        std::vector<int> result;
        int parts = 0;
        for (const BackendCall& call : calls) {
            if (call.kind == BackendCall::Part)
                ++parts;
            if (call.kind == BackendCall::End) {
                result.push_back(parts);
                parts = 0;
            }
        }
        return result;
    }

private:
    void other() { calls.emplace_back(BackendCall::Other); }
};

const QColor LineColor(10, 20, 30);
const QColor PointColor(47, 128, 194);

// Defaults shared by the tests. providerPointsUsed is not set here, so a test that wants provider
// points drawn must turn it on.
VectorDrawBatches::Resources resources()
{
    VectorDrawBatches::Resources r;
    r.fillColor = QColor(200, 214, 210);
    r.linePen = QPen(LineColor, 1.0);
    r.pointColor = PointColor;
    r.pointSize = 0.5;
    r.lineColor = LineColor;
    r.lineWidth = 1.0;
    r.maxPolygonBatchParts = 512;
    r.maxPolygonBatchPoints = 65536;
    r.targetRect = QRect(0, 0, 100, 100);
    // QRect includes its last pixel, so the target ends at 99 and the clip runs from -1000 to 1099
    // on both axes.
    r.clipRect = r.targetRect.adjusted(-1000, -1000, 1000, 1000);
    return r;
}

// Makes a ring with an exact number of vertices; its shape hardly matters. ring(2) is (0, 0) and
// (1, 1/7), a line, and ring(1) is a lone point, so both are too small for a polygon.
QPolygonF ring(int points, double offset = 0.0)
{
    QPolygonF result;
    for (int i = 0; i < points; ++i)
        result.append(QPointF(offset + i % 7, offset + i / 7.0));
    return result;
}

// 700 rings split as 512 + 188. The larger batch holds 512 x 10 = 5120 vertices, far under the
// point limit of 65536, so the part limit alone closes it.
TEST(VectorDrawBatchesTest, PolygonBatchesCloseAtThePartLimit)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    for (int i = 0; i < 700; ++i)
        batches.addPolygonRing(ring(10));
    // Closes the second batch, which is still below the limit after the loop.
    batches.drawEndOfPass();

    EXPECT_EQ(backend.batchPartCounts(), (std::vector<int> { 512, 188 }));
    EXPECT_EQ(backend.count(BackendCall::Begin), 2);
    const auto& c = batches.counters();
    EXPECT_EQ(c.polygonBatches, 2);
    EXPECT_EQ(c.polygonBatchParts, 700);
    EXPECT_EQ(c.polygonBatchVertices, 7000);
    EXPECT_EQ(c.polygonBatchMaxVertices, 5120);
    EXPECT_EQ(c.backendFlushes, 2);
    // A backend that measures nothing leaves its statistics out.
    EXPECT_EQ(c.backendStatsFlushes, 0);
    EXPECT_FALSE(c.backendPathBoundsSet);
}

// Adding 70000 points to the open 10 would pass 65536, so the first batch closes. A ring too large
// by itself is still drawn whole, and the ring after it has to open a third batch.
TEST(VectorDrawBatchesTest, RingOverThePointLimitGoesAloneIntoANewBatch)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    batches.addPolygonRing(ring(10));
    batches.addPolygonRing(ring(70000));
    batches.addPolygonRing(ring(10));
    batches.drawEndOfPass();

    EXPECT_EQ(backend.batchPartCounts(), (std::vector<int> { 1, 1, 1 }));
    EXPECT_EQ(batches.counters().polygonBatchMaxVertices, 70000);
}

// The limit applies to a polygon as a whole, because a hole is cut out only when it is filled
// together with its shell. With 511 rings open, 511 + 2 = 513 exceeds 512, so shell and hole move
// on together.
TEST(VectorDrawBatchesTest, RingsOfOnePolygonNeverStraddleTwoBatches)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    for (int i = 0; i < 511; ++i)
        batches.addPolygonRing(ring(4));
    // Shell and hole of one polygon: only one more ring fits the open batch.
    batches.addPolygonRings({ ring(10), ring(4, 2.0) });
    // A polygon with more rings than a batch holds still goes whole into a
    // fresh one.
    batches.addPolygonRings(QList<QPolygonF>(600, ring(3)));
    batches.drawEndOfPass();

    // 2 + 600 is over the limit again, so the 600 rings get a batch of their own that exceeds it.
    // In total 511 + 2 + 600 = 1113 parts.
    EXPECT_EQ(backend.batchPartCounts(), (std::vector<int> { 511, 2, 600 }));
    EXPECT_EQ(batches.counters().polygonBatchParts, 1113);
}

// Rings are sorted by vertex count: 5 goes into the polygon batch, 2 waits as a line, 1 waits as a
// point and the empty ring is dropped. The two lines come from different calls but share one draw.
TEST(VectorDrawBatchesTest, CollapsedRingsAreDrawnAsLinesAndPointsAtTheNextFlush)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    batches.addPolygonRings({ ring(5), ring(2), ring(1), QPolygonF() });
    batches.addPolygonRing(ring(2));
    EXPECT_EQ(backend.count(BackendCall::Polylines), 0);
    EXPECT_EQ(backend.count(BackendCall::Points), 0);

    batches.flushPolygons();
    // Begin and Part are the first two calls. The collapsed rings follow End, so they are not
    // drawn into the middle of an open batch.
    ASSERT_EQ(backend.calls.size(), 5u);
    EXPECT_EQ(backend.calls[2].kind, BackendCall::End);
    EXPECT_EQ(backend.calls[3].kind, BackendCall::Polylines);
    EXPECT_EQ(backend.calls[3].size, 2);
    EXPECT_EQ(backend.calls[3].penColor, LineColor);
    EXPECT_EQ(backend.calls[4].kind, BackendCall::Points);
    EXPECT_EQ(backend.calls[4].size, 1);
    EXPECT_EQ(backend.calls[4].penColor, LineColor);

    const auto& c = batches.counters();
    EXPECT_EQ(c.polygonBatchParts, 1);
    EXPECT_EQ(c.lineFallbackDraws, 1);
    // Two lines of two vertices each make 2 parts and 4 vertices in a single draw.
    EXPECT_EQ(c.lineFallbackParts, 2);
    EXPECT_EQ(c.lineFallbackVertices, 4);
    EXPECT_EQ(c.pointFallbackDraws, 1);
    EXPECT_EQ(c.pointFallbackPoints, 1);
    EXPECT_GT(c.polygonFlushNs, 0);

    // Collapsed rings alone are still flushed, without a polygon batch.
    batches.addPolygonRing(ring(1));
    // Draws the one waiting point, the second Points call, while the batch count stays at 1.
    batches.flushPolygons();
    EXPECT_EQ(backend.count(BackendCall::Points), 2);
    EXPECT_EQ(batches.counters().polygonBatches, 1);
}

// Polygons of another style begin their batch while the open one is still
// open (the protocol closes it), unless rings that collapsed in the old
// style wait to be drawn after it: then the batch ends, they are drawn in
// their own pen, and the next batch begins afresh.
// A polygon too small to fill anything shows in the colour it would show:
// its outline's, or its fill's when the outline is invisible (a fill-only
// style), each in the style it came in.
TEST(VectorDrawBatchesTest, CollapsedRingsOfAnInvisibleOutlineTakeTheFillsColour)
{
    const QColor fill(0x20, 0x60, 0xA0);
    const QColor other(0xC0, 0x20, 0x20);
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    // Alpha 0 makes the outline invisible, so the collapsed rings of this style borrow the fill
    // colour.
    batches.setPolygonStyle(fill, QPen(Qt::transparent, 1.0));
    batches.addPolygonRings({ ring(2), ring(1) });
    // Two collapsed rings are waiting at this point. They must keep the old style's colour and not
    // take the one set here.
    batches.setPolygonStyle(other, QPen(LineColor, 1.0));
    batches.addPolygonRings({ ring(2), ring(1) });
    batches.flushPolygons();

    // Two styles with one line call and one point call each. No Begin or End appears, because no
    // ring had enough vertices for a polygon batch.
    ASSERT_EQ(backend.calls.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(
            backend.calls[std::size_t(i)].kind, i % 2 == 0 ? BackendCall::Polylines : BackendCall::Points);
        EXPECT_EQ(backend.calls[std::size_t(i)].penColor, i < 2 ? fill : LineColor);
    }
    // The colour is replaced while the width of the given pen is kept.
    EXPECT_EQ(VectorDrawBatches::collapsedRingPen(QPen(Qt::transparent, 2.5), fill).widthF(), 2.5);
}

// The change from a to b sends a Begin with no End before it. The change from b to c finds a
// collapsed ring waiting, so End and the line come first. Three batches therefore show two End
// calls.
TEST(VectorDrawBatchesTest, AChangeOfStyleBeginsTheNextBatchOverTheOpenOne)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    const QColor a(200, 0, 0);
    const QColor b(0, 200, 0);
    const QColor c(0, 0, 200);
    const QPen penB(QColor(1, 2, 3), 2.0);
    batches.setPolygonStyle(a, QPen(LineColor, 1.0));
    batches.addPolygonShell(ring(5));
    batches.setPolygonStyle(b, penB);
    batches.addPolygonShell(ring(6));
    // Setting the style already in use must not begin another batch.
    batches.setPolygonStyle(b, penB);
    // Two points make a collapsed ring, which has to wait until the open batch of style b has
    // ended.
    batches.addPolygonRing(QPolygonF({ QPointF(1, 1), QPointF(5, 5) }));
    batches.setPolygonStyle(c, QPen(LineColor, 1.0));
    batches.addPolygonShell(ring(7));
    batches.drawEndOfPass();

    std::vector<BackendCall::Kind> kinds;
    std::vector<QColor> fills;
    for (const BackendCall& call : backend.calls) {
        kinds.push_back(call.kind);
        if (call.kind == BackendCall::Begin)
            fills.push_back(call.fill);
    }
    EXPECT_EQ(kinds,
        std::vector<BackendCall::Kind>({ BackendCall::Begin, BackendCall::Part, BackendCall::Begin, BackendCall::Part,
            BackendCall::End, BackendCall::Polylines, BackendCall::Begin, BackendCall::Part, BackendCall::End }));
    EXPECT_EQ(fills, std::vector<QColor>({ a, b, c }));
    // Call 5 is the collapsed ring, drawn in the pen of the style it was added with.
    EXPECT_EQ(backend.calls[5].penColor, penB.color());
    EXPECT_EQ(batches.counters().polygonBatches, 3);
    EXPECT_EQ(batches.counters().polygonBatchParts, 3);
}

// With nothing collected a flush must leave even its timers untouched, so the times are exactly 0
// and not merely small.
TEST(VectorDrawBatchesTest, FlushWithNothingPendingCountsNothing)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    batches.flushPolygons();
    batches.flushPolylines();
    batches.drawEndOfPass();
    batches.drawProviderPoints();

    EXPECT_TRUE(backend.calls.empty());
    const auto& c = batches.counters();
    EXPECT_EQ(c.polygonFlushMs, 0);
    EXPECT_EQ(c.polygonFlushNs, 0);
    EXPECT_EQ(c.polygonBatches, 0);
    EXPECT_EQ(c.backendFlushes, 0);
}

// A draw takes at most 8192 line parts. Part 8193 finds the list full, so the first 8192 are drawn
// and it waits alone for the end of the pass. The counter covers both draws: 8193 x 2 = 16386
// vertices.
TEST(VectorDrawBatchesTest, LineBatchIsDrawnBeforeItExceedsItsLimits)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    for (int i = 0; i < 8193; ++i)
        batches.addLinePart(ring(2));
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_EQ(backend.calls[0].size, 8192);
    batches.drawEndOfPass();
    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[1].kind, BackendCall::Polylines);
    EXPECT_EQ(backend.calls[1].size, 1);
    EXPECT_EQ(batches.counters().polylineBatchParts, 8193);
    EXPECT_EQ(batches.counters().polylineBatchVertices, 16386);

    // The vertex limit: 60,000 + 50,000 exceeds 100,000, and a single larger
    // part is drawn alone.
    backend.calls.clear();
    batches.addLinePart(ring(60000));
    batches.addLinePart(ring(50000));
    batches.addLinePart(ring(150000));
    batches.flushPolylines();
    // 60000 and 50000 do not fit together, nor does 150000 fit with either, so three calls of one
    // part each result.
    ASSERT_EQ(backend.calls.size(), 3u);
    for (const BackendCall& call : backend.calls)
        EXPECT_EQ(call.size, 1);
}

// The counters take in whole records, 6 + 1 = 7 points, whatever the clip removes. -1000.6 rounds
// to -1001, just outside the edge at -1000, and the NaN and 1e300 points are left out as well.
TEST(VectorDrawBatchesTest, PointRecordsOutsideTheClipAreCountedButNotDrawn)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    const QPointF points[]
        = { { 50, 50 }, { -1000.4, 50 }, { -1000.6, 50 }, { 50, 3000 }, { qQNaN(), 0 }, { 1e300, 1e300 } };
    batches.addPointRecord(points, 6);
    batches.addPointRecord(points, 1);
    batches.drawEndOfPass();

    EXPECT_EQ(batches.counters().pointBatchFeatures, 2);
    EXPECT_EQ(batches.counters().pointBatchVertices, 7);
    ASSERT_FALSE(backend.calls.empty());
    // (50, 50) twice and (-1000.4, 50), which rounds onto the clip's edge.
    EXPECT_EQ(backend.calls.back().size, 3);
}

TEST(VectorDrawBatchesTest, PointHaloNeedsALineWidthAndAVisibleLineColour)
{
    struct HaloCase
    {
        double lineWidth;
        int lineAlpha;
        double pointSize;
        std::vector<double> penWidths;
    };
    // The first width is the halo, the second the point drawn over it. The values fit a point at
    // least 1 wide with one line width added on both sides: 1 + 2 x 1 = 3 for size 0.5 and 4 + 2 x
    // 2 = 8 for size 4.
    const HaloCase cases[] = {
        { 1.0, 255, 0.5, { 3.0, 1.0 } },
        { 2.0, 255, 4.0, { 8.0, 4.0 } },
        { 0.0, 255, 0.5, { 1.0 } },
        { 1.0, 0, 0.5, { 1.0 } },
    };
    for (const HaloCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "line width " << c.lineWidth << " alpha " << c.lineAlpha);
        RecordingBackend backend;
        VectorDrawBatches::Resources r = resources();
        r.lineWidth = c.lineWidth;
        // Alpha 0 with a line width of 1 shows that an invisible colour is enough to switch off
        // the halo.
        r.lineColor.setAlpha(c.lineAlpha);
        r.pointSize = c.pointSize;
        VectorDrawBatches batches(backend, r);
        const QPointF point(10, 10);
        batches.addPointRecord(&point, 1);
        batches.drawEndOfPass();

        // Must hold before the loop, which indexes the calls by the expected widths.
        ASSERT_EQ(backend.calls.size(), c.penWidths.size());
        for (size_t i = 0; i < c.penWidths.size(); ++i)
            EXPECT_DOUBLE_EQ(backend.calls[i].penWidth, c.penWidths[i]);
        EXPECT_EQ(backend.calls.back().penColor, PointColor);
    }
}

// Polygons drawn as points stack in record order with the other polygons:
// a dot lies over the polygons added before it and under those after it.
// Dots in a row share one call per pen; those outside the target are left
// out and not counted.
TEST(VectorDrawBatchesTest, ProviderPointsInsideTheTargetAreDrawnInTheirPlace)
{
    RecordingBackend backend;
    VectorDrawBatches::Resources r = resources();
    r.providerPointsUsed = true;
    r.providerPointPen = QPen(LineColor, 2.5);
    VectorDrawBatches batches(backend, r);
    batches.addPolygonRing(ring(4));
    batches.addProviderPoint({ 5, 5 });
    // Positions are rounded before they are compared with the target, whose last column is 99:
    // 99.4 stays inside, while 99.6 becomes 100 and is left out.
    batches.addProviderPoint({ 99.4, 0 });
    batches.addProviderPoint({ 99.6, 0 });
    // Two dots are waiting when this ring arrives. They must be drawn before its batch begins, or
    // they would end up over a polygon that comes after them.
    batches.addPolygonRing(ring(4));
    batches.addDot({ 7, 7 }, QPen(PointColor, 3.0));
    batches.addDot({ 8, 8 }, QPen(LineColor, 2.5));
    batches.drawEndOfPass();
    // Both closing calls run before the checks, so the test fixes the order of drawing but not
    // which of the two draws the last dots.
    batches.drawProviderPoints();

    // Two provider points inside the target plus two dots from addDot; the counter takes in both
    // kinds.
    EXPECT_EQ(batches.counters().providerDrawPoints, 4);
    std::vector<BackendCall::Kind> kinds;
    std::vector<int> sizes;
    for (const BackendCall& call : backend.calls) {
        kinds.push_back(call.kind);
        sizes.push_back(call.size);
    }
    using K = BackendCall::Kind;
    EXPECT_EQ(kinds,
        (std::vector<K> { K::Begin, K::Part, K::End, K::Points, K::Begin, K::Part, K::End, K::Points, K::Points }));
    // Call 3 joins the two provider points, which share a pen. The last two dots differ in pen and
    // so need a call each.
    EXPECT_EQ(sizes.at(3), 2);
    EXPECT_EQ(backend.calls.at(7).penColor, PointColor);
    EXPECT_EQ(backend.calls.at(8).penColor, LineColor);

    // Not drawn at all when the pass does not use them.
    RecordingBackend unused;
    VectorDrawBatches off(unused, resources());
    off.addProviderPoint({ 5, 5 });
    off.drawEndOfPass();
    off.drawProviderPoints();
    // The point lies inside the target, so the unset flag is what keeps it out of the calls and
    // the count.
    EXPECT_TRUE(unused.calls.empty());
    EXPECT_EQ(off.counters().providerDrawPoints, 0);
}

// The ring of 5 has already reached the backend as Begin and Part, so the discard has to be passed
// on to it. The line, the point record and the collapsed rings were still held back and vanish
// without a call.
TEST(VectorDrawBatchesTest, DiscardDropsEverythingPendingUndrawn)
{
    RecordingBackend backend;
    VectorDrawBatches batches(backend, resources());
    const QPointF point(10, 10);
    batches.addPolygonRings({ ring(5), ring(2), ring(1) });
    batches.addLinePart(ring(3));
    batches.addPointRecord(&point, 1);
    batches.discard();
    // Would draw whatever discard had failed to drop, so the exact call count below covers all the
    // pending kinds.
    batches.drawEndOfPass();

    ASSERT_EQ(backend.calls.size(), 3u);
    EXPECT_EQ(backend.calls[0].kind, BackendCall::Begin);
    EXPECT_EQ(backend.calls[1].kind, BackendCall::Part);
    EXPECT_EQ(backend.calls[2].kind, BackendCall::Discard);
    // A discarded batch does not count, although its Begin was sent.
    EXPECT_EQ(batches.counters().polygonBatches, 0);
}

} // namespace
