/*
 * Fixes what callers get when no Skia backend can be used. The factory must still return a working
 * painter backend for every preference, along with the name asked for, the name in use and a
 * message explaining the fallback. The Skia classes exist as placeholders that answer queries,
 * refuse to begin and draw nothing, and the GPU context manager offers no context or surface. The
 * expected texts are compared word for word, so rewording a message means changing it here too.
 */
#include "viewer/rendering/RenderBackendFactory.h"

#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/SkiaCpuRenderBackend.h"
#include "viewer/rendering/SkiaGpuContextManager.h"
#include "viewer/rendering/SkiaGpuRenderBackend.h"

#include <gtest/gtest.h>

namespace {

using namespace Quillmere::Viewer::Rendering;

TEST(RenderBackendFactory, EveryRequestEndsOnThePainterBackendWithItsNamesAndMessage)
{
    struct Row
    {
        // A plain int, so that the table can also hold a number that no enumerator has, such as 7.
        int preference;
        bool hardware;
        const char* requestedName;
        bool fallbackUsed;
        const char* message;
    };
    // Asking for the painter is no fallback and leaves the message empty. The hardware flag
    // changes the name and message only for Auto; requests for Skia CPU or Skia GPU read the same
    // with it on or off.
    const Row rows[] = {
        { 1, false, "Qt Painter", false, "" },
        { 1, true, "Qt Painter", false, "" },
        { 0, false, "Auto software", true, "Skia CPU backend is not available" },
        { 0, true, "Auto hardware", true,
            "Hardware acceleration was requested, but no Skia backend is available" },
        { 2, false, "Skia CPU", true, "Skia CPU backend is not available" },
        { 2, true, "Skia CPU", true, "Skia CPU backend is not available" },
        { 3, false, "Skia GPU", true,
            "Skia GPU backend is unavailable and Skia CPU backend is not available: "
            "Skia GPU backend is not compiled" },
        { 3, true, "Skia GPU", true,
            "Skia GPU backend is unavailable and Skia CPU backend is not available: "
            "Skia GPU backend is not compiled" },
        // A value outside the enum is handled as Auto.
        { 7, false, "Auto software", true, "Skia CPU backend is not available" },
        { 7, true, "Auto hardware", true,
            "Hardware acceleration was requested, but no Skia backend is available" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "preference " << row.preference << " hardware " << row.hardware);
        const auto preference = static_cast<RenderBackendPreference>(row.preference);
        const RenderBackendCreateResult result = createRenderBackendWithDiagnostics(preference, row.hardware);
        ASSERT_NE(result.backend, nullptr);
        EXPECT_EQ(result.backend->kind(), RenderBackendKind::QtPainter);
        // kind() is merely what a backend says about itself, so the cast checks the actual class
        // as well.
        EXPECT_NE(dynamic_cast<QtPainterRenderBackend*>(result.backend.get()), nullptr);
        EXPECT_EQ(result.requestedName, QString::fromUtf8(row.requestedName));
        // The name in use is spelt Qt QPainter while the requested one is Qt Painter, so the two
        // strings differ even when no fallback took place.
        EXPECT_EQ(result.activeName, QStringLiteral("Qt QPainter"));
        EXPECT_EQ(result.fallbackUsed, row.fallbackUsed);
        EXPECT_EQ(result.message, QString::fromUtf8(row.message));

        const std::unique_ptr<IRenderBackend> plain = createRenderBackend(preference, row.hardware);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->kind(), RenderBackendKind::QtPainter);
    }
    for (const bool hardware : { false, true }) {
        // A single bool selects the overload without a preference, which must end on the same
        // backend.
        const std::unique_ptr<IRenderBackend> automatic = createRenderBackend(hardware);
        ASSERT_NE(automatic, nullptr);
        EXPECT_EQ(automatic->kind(), RenderBackendKind::QtPainter);
    }
}

TEST(RenderBackendFactory, AvailabilityReportHasThreeRowsWithOnlyThePainterAvailable)
{
    const QList<RenderBackendAvailability> rows = renderBackendAvailabilityReport();
    ASSERT_EQ(rows.size(), 3);
    // These kind numbers are not the preference numbers of the factory: the painter is 0 here but
    // 1 there. The hardware column describes the sort of backend and not whether it can be used,
    // so the GPU row has it set while unavailable.
    const struct
    {
        int kind;
        const char* name;
        bool available;
        bool hardware;
        const char* detail;
    } expected[] = {
        { 0, "Qt Painter", true, false, "Built-in fallback renderer" },
        { 1, "Skia CPU", false, false, "external/skia include or skia.lib not detected" },
        { 2, "Skia GPU", false, true, "Skia is not configured" },
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].kind, expected[i].kind);
        EXPECT_EQ(rows[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(rows[i].available, expected[i].available);
        EXPECT_EQ(rows[i].hardware, expected[i].hardware);
        EXPECT_EQ(rows[i].detail, QString::fromUtf8(expected[i].detail));
    }
}

// Both placeholders answer the questions callers ask before they fall back,
// refuse to begin, and draw nothing into an image they are handed.
TEST(RenderBackendFactory, PlaceholderBackendsReportThemselvesUnavailableAndDrawNothing)
{
    struct Row
    {
        // Owning the backend makes a row movable but not copyable, so the array is built in place
        // and walked by reference.
        std::unique_ptr<IRenderBackend> backend;
        RenderBackendKind kind;
        const char* name;
        bool gpu;
        // The batch limits are reported even though nothing can be drawn, and they differ widely
        // between the two backends.
        int maxParts;
        int maxPoints;
    };
    Row rows[2] = {
        { std::make_unique<SkiaCpuRenderBackend>(), RenderBackendKind::SkiaCpu, "Skia CPU", false, 4096,
            24576 },
        { std::make_unique<SkiaGpuRenderBackend>(), RenderBackendKind::SkiaGpu, "Skia GPU", true, 1048576,
            67108864 },
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        IRenderBackend& backend = *row.backend;
        EXPECT_EQ(backend.kind(), row.kind);
        const RenderBackendCapabilities caps = backend.capabilities();
        EXPECT_EQ(caps.name, QString::fromUtf8(row.name));
        EXPECT_EQ(caps.gpuAccelerated, row.gpu);
        EXPECT_EQ(caps.maxPolygonBatchParts, row.maxParts);
        EXPECT_EQ(caps.maxPolygonBatchPoints, row.maxPoints);

        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        // The draws below go ahead despite the refusal, as each of them has to tolerate a backend
        // that never began.
        EXPECT_FALSE(backend.begin(image));
        backend.fillRect(image.rect(), Qt::red);
        backend.drawRect(QRectF(2, 2, 10, 10), Qt::red, QPen(Qt::black));
        backend.beginPolygonBatch(Qt::red, QPen(Qt::black));
        backend.addPolygonBatchPart(QPolygonF({ { 0, 0 }, { 20, 0 }, { 20, 20 } }));
        backend.endPolygonBatch();
        backend.drawText(QRectF(0, 0, 20, 20), QStringLiteral("A"), QFont(), Qt::red, false, Qt::white, 0, 0);
        EXPECT_FALSE(backend.drawTextOnPath(QPolygonF(QList<QPointF> { { 0, 10 }, { 20, 10 } }),
            QStringLiteral("A"), QFont(), Qt::red, false, Qt::white, 0));
        backend.end();
        backend.cancel();
        // The full fill and the rectangle from (2, 2) to (12, 12) both cover this pixel, so any
        // draw of theirs that got through would turn it red.
        EXPECT_EQ(image.pixel(5, 5), QColor(Qt::white).rgb());
        EXPECT_FALSE(backend.lastPolygonBatchStats().valid);
        EXPECT_EQ(backend.lastPolygonBatchStats().reportedNs, 0);
        EXPECT_EQ(backend.qtPainterBridge(), nullptr);
    }

    SkiaCpuRenderBackend cpu;
    EXPECT_FALSE(SkiaCpuRenderBackend::isAvailable());
    EXPECT_TRUE(cpu.antialiasing());
    EXPECT_TRUE(cpu.smoothImageTransform());
    // The settings start switched on and are remembered, although no drawing makes use of them.
    cpu.setAntialiasing(false);
    cpu.setSmoothImageTransform(false);
    EXPECT_FALSE(cpu.antialiasing());
    EXPECT_FALSE(cpu.smoothImageTransform());
    EXPECT_FALSE(cpu.tryFillRectFast(QRect(0, 0, 4, 4), Qt::red));

    SkiaGpuRenderBackend gpu;
    EXPECT_FALSE(SkiaGpuRenderBackend::isAvailable());
    EXPECT_TRUE(gpu.antialiasing());
    EXPECT_TRUE(gpu.smoothImageTransform());
    gpu.setAntialiasing(false);
    EXPECT_FALSE(gpu.antialiasing());
    // This test sets up no graphics context, so the call must refuse without needing one.
    EXPECT_FALSE(gpu.beginFramebuffer(1, QSize(64, 64), 0, 8));
    gpu.concatWorldToScreenTransform(2.0, 1.0, 1.0, 0.0, 10.0);
    // The null readback is handed straight on to the wait and ready queries, which must accept it
    // and answer false.
    const auto readback = gpu.endAsyncReadback();
    EXPECT_EQ(readback, nullptr);
    EXPECT_FALSE(gpu.waitForAsyncReadback(readback));
    EXPECT_FALSE(gpu.isAsyncReadbackReady(readback));
}

TEST(RenderBackendFactory, GpuContextManagerAndRenderTargetOfferNothing)
{
    EXPECT_FALSE(SkiaGpuContextManager::canUseGpuOnCurrentThread());
    EXPECT_FALSE(SkiaGpuContextManager::initializeGuiThreadContext());
    EXPECT_FALSE(SkiaGpuContextManager::hasGuiThreadContext());
    EXPECT_FALSE(SkiaGpuContextManager::isAvailable());
    EXPECT_EQ(SkiaGpuContextManager::statusText(), QStringLiteral("Skia GPU backend is not compiled"));
    // Neither call may make the backend look available. The status text is compared before them,
    // so what they do to it is left open.
    SkiaGpuContextManager::reportRuntimeStatus(QStringLiteral("ignored"));
    SkiaGpuContextManager::markUnavailable(QStringLiteral("ignored"));
    EXPECT_FALSE(SkiaGpuContextManager::isAvailable());
    EXPECT_EQ(SkiaGpuContextManager::createWorkerSurface(), nullptr);
    EXPECT_EQ(SkiaGpuContextManager::createWorkerContext(), nullptr);
    SkiaGpuContextManager::destroyWorkerSurface(nullptr);

    // The manager is a temporary that is gone after this statement, so the target must not depend
    // on the object that created it.
    const std::unique_ptr<SkiaGpuRenderTarget> target = SkiaGpuContextManager().createRenderTarget();
    ASSERT_NE(target, nullptr);
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    EXPECT_FALSE(target->begin(image));
    EXPECT_FALSE(target->beginFramebuffer(1, QSize(8, 8), 0, 8));
    EXPECT_EQ(target->canvas(), nullptr);
    const auto readback = target->endAsyncReadback();
    EXPECT_EQ(readback, nullptr);
    EXPECT_FALSE(target->waitForAsyncReadback(readback));
    EXPECT_FALSE(target->isAsyncReadbackReady(readback));
    // Ending and cancelling must both be harmless on a target that never began.
    target->end();
    target->cancel();
}

} // namespace
