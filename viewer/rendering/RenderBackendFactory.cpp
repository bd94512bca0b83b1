/*
 * Turns a wish for a drawing engine into a backend object in two steps: the choice is settled
 * first, as a kind with its fallback flag and message, and only then is that one backend
 * constructed. The Skia engines count only when their own availability checks say so; the Qt
 * painter is taken without a check and so ends every fallback chain. The shorter creating
 * functions pass through the one with diagnostics, so they make the same choice. The report asks
 * the same checks but creates nothing.
 */
#include "viewer/rendering/RenderBackendFactory.h"

#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/SkiaCpuRenderBackend.h"
#include "viewer/rendering/SkiaGpuContextManager.h"
#include "viewer/rendering/SkiaGpuRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

namespace {

// Names the request, not the outcome. The hardware wish counts for Auto alone: SkiaCpu with
// hardwareRequested true still gives "Skia CPU".
QString requestedBackendName(RenderBackendPreference preference, bool hardwareRequested)
{
    switch (preference) {
    case RenderBackendPreference::QtPainter:
        return QStringLiteral("Qt Painter");
    case RenderBackendPreference::SkiaCpu:
        return QStringLiteral("Skia CPU");
    case RenderBackendPreference::SkiaGpu:
        return QStringLiteral("Skia GPU");
    case RenderBackendPreference::Auto:
        break;
    }
    // Auto, and any value a host forced into the enum.
    return hardwareRequested ? QStringLiteral("Auto hardware") : QStringLiteral("Auto software");
}

// Does not check availability itself, so the kind has to come from chooseBackend.
std::unique_ptr<IRenderBackend> makeBackend(RenderBackendKind kind)
{
    switch (kind) {
    case RenderBackendKind::SkiaCpu:
        return std::make_unique<SkiaCpuRenderBackend>();
    case RenderBackendKind::SkiaGpu:
        return std::make_unique<SkiaGpuRenderBackend>();
    case RenderBackendKind::QtPainter:
        break;
    }
    // Kinds outside the enum end here too, so the result is never null.
    return std::make_unique<QtPainterRenderBackend>();
}

// The first choice that can be created, whether it is the one asked for, and
// why not when it is not.
struct Choice
{
    RenderBackendKind kind = RenderBackendKind::QtPainter;
    // True exactly when message has text: chooseBackend sets the two together in each return.
    bool fallbackUsed = false;
    QString message;
};

Choice chooseBackend(RenderBackendPreference preference, bool hardwareRequested)
{
    // Both checks run whatever the preference, even for a plain Qt Painter request.
    const bool gpuAvailable = SkiaGpuRenderBackend::isAvailable();
    const bool cpuAvailable = SkiaCpuRenderBackend::isAvailable();
    const QString cpuMissing = QStringLiteral("Skia CPU backend is not available");
    switch (preference) {
    case RenderBackendPreference::QtPainter:
        return { RenderBackendKind::QtPainter, false, {} };
    case RenderBackendPreference::SkiaCpu:
        if (cpuAvailable)
            return { RenderBackendKind::SkiaCpu, false, {} };
        return { RenderBackendKind::QtPainter, true, cpuMissing };
    case RenderBackendPreference::SkiaGpu:
        if (gpuAvailable)
            return { RenderBackendKind::SkiaGpu, false, {} };
        // With the GPU missing and the CPU engine present, the answer is SkiaCpu with fallbackUsed
        // true and the GPU status text in the message. Only when both are missing does the painter
        // follow.
        if (cpuAvailable) {
            return {
                RenderBackendKind::SkiaCpu, true,
                QStringLiteral("Skia GPU backend is unavailable: %1").arg(SkiaGpuContextManager::statusText())
            };
        }
        return { RenderBackendKind::QtPainter, true,
            QStringLiteral("Skia GPU backend is unavailable and Skia CPU backend is not available: %1")
                .arg(SkiaGpuContextManager::statusText()) };
    case RenderBackendPreference::Auto:
        break;
    }
    // Auto, and any value a host forced into the enum: the best engine for
    // the hardware wish.
    if (hardwareRequested) {
        if (gpuAvailable)
            return { RenderBackendKind::SkiaGpu, false, {} };
        if (cpuAvailable) {
            return { RenderBackendKind::SkiaCpu, true,
                QStringLiteral("Hardware acceleration was requested, but Skia GPU is unavailable: %1")
                    .arg(SkiaGpuContextManager::statusText()) };
        }
        return { RenderBackendKind::QtPainter, true,
            QStringLiteral("Hardware acceleration was requested, but no Skia backend is available") };
    }
    // Without the hardware wish the GPU is passed over even when available, and Skia CPU is the
    // first choice, not a fallback. If only the GPU is available, the painter is chosen with
    // fallbackUsed true.
    if (cpuAvailable)
        return { RenderBackendKind::SkiaCpu, false, {} };
    return { RenderBackendKind::QtPainter, true, cpuMissing };
}

} // namespace

RenderBackendCreateResult createRenderBackendWithDiagnostics(
    RenderBackendPreference preference, bool hardwareRequested)
{
    Choice choice = chooseBackend(preference, hardwareRequested);
    RenderBackendCreateResult result;
    result.backend = makeBackend(choice.kind);
    result.requestedName = requestedBackendName(preference, hardwareRequested);
    // Asked of the created object, not derived from the kind, so the backend must exist by now.
    result.activeName = result.backend->capabilities().name;
    // Moving empties only the message; the kind was read before and the flag is still good to read
    // after.
    result.message = std::move(choice.message);
    result.fallbackUsed = choice.fallbackUsed;
    return result;
}

std::unique_ptr<IRenderBackend> createRenderBackend(
    RenderBackendPreference preference, bool hardwareRequested)
{
    // The result is a temporary, so its backend is moved out to the caller and the texts are
    // dropped.
    return createRenderBackendWithDiagnostics(preference, hardwareRequested).backend;
}

std::unique_ptr<IRenderBackend> createRenderBackend(bool hardwareRequested)
{
    return createRenderBackend(RenderBackendPreference::Auto, hardwareRequested);
}

QList<RenderBackendAvailability> renderBackendAvailabilityReport()
{
    // The painter's row is constantly available, in line with chooseBackend, which never checks
    // for it.
    return {
        { static_cast<int>(RenderBackendKind::QtPainter), QStringLiteral("Qt Painter"), true, false,
            QStringLiteral("Built-in fallback renderer") },
        { static_cast<int>(RenderBackendKind::SkiaCpu), QStringLiteral("Skia CPU"),
            SkiaCpuRenderBackend::isAvailable(), false,
            QStringLiteral("external/skia include or skia.lib not detected") },
        { static_cast<int>(RenderBackendKind::SkiaGpu), QStringLiteral("Skia GPU"),
            SkiaGpuRenderBackend::isAvailable(), true, QStringLiteral("Skia is not configured") },
    };
}

} // namespace Quillmere::Viewer::Rendering
