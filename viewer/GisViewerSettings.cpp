/*
 * Keeps the viewer's display, logging and renderer settings and turns a change into the work it
 * calls for: a repaint for an overlay, a dropped tile cache for the background, a new choice of
 * backend for the renderer. What was asked for and what was resolved are separate state: changing
 * the wish clears the resolved backend through reresolveRenderBackend, and
 * updateCurrentRenderBackend fills it in again and tells listeners. Log mode and log path are
 * handed to the process-wide Logger, so setting them on one viewer reaches beyond it.
 */
#include "core/common/Logger.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerRenderWorkerPool.h"
#include "viewer/rendering/RenderBackendFactory.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QCoreApplication>
#include <QDir>

#include <mutex>

namespace Quillmere::Viewer {

using Core::Common::Logger;
using Core::Common::LoggingMode;

QColor GisViewer::mapBackgroundColor() const
{
    return backgroundColor;
}

void GisViewer::setMapBackgroundColor(const QColor& color)
{
    // An invalid colour, such as a default-constructed QColor, selects the light grey rather than
    // being refused.
    QColor next = color.isValid() ? color : QColor(247, 248, 250);
    // The canvas is always opaque: nothing lies beneath the map to show through.
    next.setAlpha(255);
    // Compared after the alpha is forced: the current colour given again at half opacity is no
    // change and costs no cache.
    if (next == backgroundColor)
        return;
    backgroundColor = next;
    // The background is not part of the tile cache key, so cached tiles drawn
    // on the old colour must go.
    invalidateRenderCache(true, false);
    update();
}

bool GisViewer::verboseMode() const
{
    return verbose;
}

// Switching the mode overwrites the debug file and step log flags. Calling it with the mode
// already set leaves them alone, so a flag set on its own afterwards lasts until the next real
// switch.
void GisViewer::setVerboseMode(bool enabled)
{
    if (enabled != verbose) {
        verbose = enabled;
        renderDebugFileEnabled = enabled;
        renderStepLogEnabled = enabled;
    }
    // The logger's mode is process-wide, so it is set even when this viewer's
    // flag is unchanged: another viewer may have changed it since.
    Logger::setMode(enabled ? LoggingMode::Verbose : LoggingMode::None);
}

QString GisViewer::loggingModeName() const
{
    return verbose ? QStringLiteral("Verbose") : QStringLiteral("None");
}

// Case and surrounding blanks do not matter: " TRUE " turns verbose on. Any other text, the empty
// one and unknown words included, turns it off, whereas an unknown backend name leaves its setting
// as it was.
void GisViewer::setLoggingModeName(const QString& name)
{
    const QString mode = name.trimmed().toLower();
    setVerboseMode(
        mode == QLatin1String("verbose") || mode == QLatin1String("true") || mode == QLatin1String("1"));
}

bool GisViewer::renderDebugWindow() const
{
    return renderDebugWindowEnabled;
}

void GisViewer::setRenderDebugWindow(bool enabled)
{
    if (enabled == renderDebugWindowEnabled)
        return;
    renderDebugWindowEnabled = enabled;
    update();
}

// Shares its flag with renderDebugWindow: setting either shows in both, and there is no state of
// its own to keep in step.
bool GisViewer::renderMetricsVisible() const
{
    return renderDebugWindow();
}

void GisViewer::setRenderMetricsVisible(bool visible)
{
    setRenderDebugWindow(visible);
}

bool GisViewer::renderDebugFile() const
{
    return renderDebugFileEnabled;
}

// Needs no repaint, as the flag shows nothing on the map; a later switch of setVerboseMode
// overwrites it.
void GisViewer::setRenderDebugFile(bool enabled)
{
    renderDebugFileEnabled = enabled;
}

bool GisViewer::renderStepLog() const
{
    return renderStepLogEnabled;
}

void GisViewer::setRenderStepLog(bool enabled)
{
    // Stored and reported only: step rows follow the logger's verbose mode.
    renderStepLogEnabled = enabled;
}

bool GisViewer::showFPS() const
{
    return showFpsOverlay;
}

void GisViewer::setShowFPS(bool show)
{
    if (show == showFpsOverlay)
        return;
    showFpsOverlay = show;
    update();
}

double GisViewer::GetFPS() const
{
    return fps;
}

bool GisViewer::showExtraInfo() const
{
    return showExtraInfoOverlay;
}

void GisViewer::setShowExtraInfo(bool show)
{
    if (show == showExtraInfoOverlay)
        return;
    showExtraInfoOverlay = show;
    update();
}

QString GisViewer::extraInfoText() const
{
    return extraInfo;
}

void GisViewer::setExtraInfoText(const QString& text)
{
    if (text == extraInfo)
        return;
    extraInfo = text;
    update();
}

bool GisViewer::useHardwareAcceleration() const
{
    return hardwareRequested;
}

// A change costs the cached tiles and the render threads' backends, so setting the same value
// again must return early.
void GisViewer::setUseHardwareAcceleration(bool enabled)
{
    if (enabled == hardwareRequested)
        return;
    hardwareRequested = enabled;
    // The row shows the new wish beside the backend resolved under the old one.
    writeRendererStateLog(QStringLiteral("changed"), QStringLiteral("hardware_acceleration"), currentBackendName,
        currentRenderBackendHardware, currentRenderBackendFallback);
    reresolveRenderBackend();
}

GisViewer::RenderBackendPreference GisViewer::renderBackendPreference() const
{
    return backendPreference;
}

void GisViewer::setRenderBackendPreference(RenderBackendPreference preference)
{
    if (preference == backendPreference)
        return;
    backendPreference = preference;
    // Written before the backend is resolved again: that step clears the name, and the row would
    // then read "pending" instead of the backend in use until now.
    writeRendererStateLog(QStringLiteral("changed"), QStringLiteral("backend_preference"), currentBackendName,
        currentRenderBackendHardware, currentRenderBackendFallback);
    reresolveRenderBackend();
}

// The resolved backend was chosen under the old wish: the render threads
// drop theirs (after the running job), and the next render resolves and
// reports it again.
void GisViewer::reresolveRenderBackend()
{
    // The empty name stands for "not resolved yet" and makes the next report count as a change:
    // even when the same backend is chosen again, updateCurrentRenderBackend sees its name differ
    // from the empty one, logs it and emits the signal.
    currentBackendName.clear();
    currentRenderBackendHardware = false;
    currentRenderBackendFallback = false;
    invalidateRenderCache(true, false);
    // The pool may not exist yet; then there are no backends to drop.
    if (workerPool)
        workerPool->resetBackends();
    scheduleRender();
}

QString GisViewer::renderBackendPreferenceName() const
{
    return renderBackendPreferenceText(backendPreference);
}

void GisViewer::setRenderBackendPreferenceName(const QString& name)
{
    // An unknown name keeps the current preference.
    setRenderBackendPreference(parseRenderBackendPreferenceText(name, backendPreference));
}

QString GisViewer::currentRenderBackendName() const
{
    return currentBackendName;
}

// Takes in the outcome of a resolution. A repeat with the same three values is dropped, so
// listeners hear of changes only; a different fallback flag alone is enough to count as one.
void GisViewer::updateCurrentRenderBackend(const QString& name, bool hardware, bool fallback)
{
    if (name == currentBackendName && hardware == currentRenderBackendHardware
        && fallback == currentRenderBackendFallback)
        return;
    // Stored before the signal goes out, so a slot that asks the viewer for its current backend
    // gets the new one.
    currentBackendName = name;
    currentRenderBackendHardware = hardware;
    currentRenderBackendFallback = fallback;
    writeRendererStateLog(QStringLiteral("resolved"), QStringLiteral("backend_selected"), name, hardware, fallback);
    emit renderBackendChanged(name, hardware, fallback);
}

void GisViewer::writeRendererStateLog(const QString& action, const QString& reason, const QString& backend,
    bool backendHardware, bool backendFallback) const
{
    // Checked first, so that no strings are built for a row nobody wants.
    if (!Logger::isVerbose())
        return;

    const auto flag = [](bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); };
    // A tab separates the columns of the row; one inside a value would push the later values under
    // the wrong headers.
    QString cleanReason = reason;
    cleanReason.replace(QLatin1Char('\t'), QLatin1Char(' '));
    QString cleanBackend = backend.isEmpty() ? QStringLiteral("pending") : backend;
    cleanBackend.replace(QLatin1Char('\t'), QLatin1Char(' '));

    // Built once for the process. The values below are matched to these seven names by position
    // alone, so a column added or moved here must be added or moved there too.
    static const QStringList headers { QStringLiteral("action"), QStringLiteral("reason"),
        QStringLiteral("backend_preference"), QStringLiteral("use_hardware"), QStringLiteral("backend"),
        QStringLiteral("backend_hardware"), QStringLiteral("backend_fallback") };
    Logger::writeTsv(QStringLiteral("viewer.renderer"), headers,
        { action, cleanReason, renderBackendPreferenceText(backendPreference), flag(hardwareRequested), cleanBackend,
            flag(backendHardware), flag(backendFallback) });
}

QStringList GisViewer::renderBackendDiagnostics() const
{
    QStringList lines;
    lines << QStringLiteral("Requested hardware acceleration: %1").arg(boolText(hardwareRequested));
    lines << QStringLiteral("Render backend preference: %1")
                 .arg(renderBackendPreferenceDisplayText(backendPreference));
    lines << QStringLiteral("Current render backend: %1")
                 .arg(currentBackendName.isEmpty() ? QStringLiteral("pending") : currentBackendName);

    // Without a metrics record the "Last ..." lines are left out, and within a record each empty
    // text leaves out its own line; the list therefore has no fixed length or positions to rely
    // on.
    if (lastRenderMetrics) {
        // Render threads write the record while a job runs: copy under its
        // lock, format after.
        QString backend;
        QString diagnostic;
        QString fallbackReason;
        bool backendHardware = false;
        bool backendFallback = false;
        bool requestedHardware = false;
        {
            // Held only for the copies, so a render thread does not wait for the formatting or for
            // the availability report further down.
            std::lock_guard lock(lastRenderMetrics->mutex);
            backend = lastRenderMetrics->backend;
            diagnostic = lastRenderMetrics->backendDiagnostic;
            fallbackReason = lastRenderMetrics->backendFallbackReason;
            backendHardware = lastRenderMetrics->backendHardware;
            backendFallback = lastRenderMetrics->backendFallback;
            requestedHardware = lastRenderMetrics->hardwareRequested;
        }
        if (!backend.isEmpty())
            lines << QStringLiteral("Last render backend: %1 | hardware=%2 | fallback=%3 | requestedHardware=%4")
                         .arg(backend, boolText(backendHardware), boolText(backendFallback),
                             boolText(requestedHardware));
        if (!diagnostic.isEmpty())
            lines << QStringLiteral("Last backend diagnostic: %1").arg(diagnostic);
        if (!fallbackReason.isEmpty())
            lines << QStringLiteral("Last fallback reason: %1").arg(fallbackReason);
    }

    const QList<Rendering::RenderBackendAvailability> rows = Rendering::renderBackendAvailabilityReport();
    // All four values go through one arg() call, which fills the places in a single pass: a "%1"
    // inside a row's detail stays text.
    for (const Rendering::RenderBackendAvailability& row : rows)
        lines << QStringLiteral("%1 | available=%2 | hardware=%3 | %4")
                     .arg(row.name, boolText(row.available), boolText(row.hardware), row.detail);
    return lines;
}

QString GisViewer::renderMetricsLogPath() const
{
    return metricsLogPath;
}

void GisViewer::setRenderMetricsLogPath(const QString& path)
{
    // The process has one log file: both paths name it.
    metricsLogPath = path;
    Logger::setLogPath(path);
}

QString GisViewer::renderStepLogPath() const
{
    return stepLogPath;
}

// Passes the path on even when it equals the stored one, as the log file may have been moved
// through the other setter since.
void GisViewer::setRenderStepLogPath(const QString& path)
{
    stepLogPath = path;
    Logger::setLogPath(path);
}

// The stable name used in settings and log rows. Auto comes from the default branch, and so would
// a new enumerator until it gets its own case.
QString GisViewer::renderBackendPreferenceText(RenderBackendPreference preference)
{
    switch (preference) {
    case RenderBackendPreference::QtPainter:
        return QStringLiteral("QtPainter");
    case RenderBackendPreference::SkiaCpu:
        return QStringLiteral("SkiaCpu");
    case RenderBackendPreference::SkiaGpu:
        return QStringLiteral("SkiaGpu");
    default:
        return QStringLiteral("Auto");
    }
}

QString GisViewer::renderBackendPreferenceDisplayText(RenderBackendPreference preference)
{
    switch (preference) {
    case RenderBackendPreference::QtPainter:
        return QStringLiteral("Qt Painter");
    case RenderBackendPreference::SkiaCpu:
        return QStringLiteral("Skia CPU");
    case RenderBackendPreference::SkiaGpu:
        return QStringLiteral("Skia GPU");
    default:
        return QStringLiteral("Auto");
    }
}

QString GisViewer::defaultRenderStepLogPath()
{
    // Qt gives an empty folder while no application object exists; the working directory then
    // takes its place.
    const QString folder = QCoreApplication::applicationDirPath();
    return QDir(folder.isEmpty() ? QDir::currentPath() : folder).filePath(QStringLiteral("quillmere_log.tsv"));
}

// Reads what both text functions write: "SkiaGpu", "Skia GPU" and "skia-gpu" all shrink to
// "skiagpu". The short form "cpu" means Skia's CPU backend, not the Qt painter. Empty or unknown
// text gives the fallback.
GisViewer::RenderBackendPreference GisViewer::parseRenderBackendPreferenceText(
    const QString& text, RenderBackendPreference fallback)
{
    QString key = text.trimmed().toLower();
    key.remove(QLatin1Char('_'));
    key.remove(QLatin1Char('-'));
    key.remove(QLatin1Char(' '));
    if (key == QLatin1String("auto"))
        return RenderBackendPreference::Auto;
    if (key == QLatin1String("qt") || key == QLatin1String("qtpainter") || key == QLatin1String("painter"))
        return RenderBackendPreference::QtPainter;
    if (key == QLatin1String("skiacpu") || key == QLatin1String("cpu"))
        return RenderBackendPreference::SkiaCpu;
    if (key == QLatin1String("skiagpu") || key == QLatin1String("gpu"))
        return RenderBackendPreference::SkiaGpu;
    return fallback;
}

} // namespace Quillmere::Viewer
