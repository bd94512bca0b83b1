#include "core/common/Logger.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerRenderWorkerPool.h"

namespace Quillmere::Viewer {

using Core::Common::Logger;
using Core::Common::LoggingMode;

QColor GisViewer::mapBackgroundColor() const
{
    return backgroundColor;
}

void GisViewer::setMapBackgroundColor(const QColor& color)
{
    QColor next = color.isValid() ? color : QColor(247, 248, 250);
    // The canvas is always opaque: nothing lies beneath the map to show through.
    next.setAlpha(255);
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

void GisViewer::setUseHardwareAcceleration(bool enabled)
{
    if (enabled == hardwareRequested)
        return;
    hardwareRequested = enabled;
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
    reresolveRenderBackend();
}

// The resolved backend was chosen under the old wish: the render threads
// drop theirs (after the running job), and the next render resolves and
// reports it again.
void GisViewer::reresolveRenderBackend()
{
    currentBackendName.clear();
    currentRenderBackendHardware = false;
    currentRenderBackendFallback = false;
    invalidateRenderCache(true, false);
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

void GisViewer::setRenderStepLogPath(const QString& path)
{
    stepLogPath = path;
    Logger::setLogPath(path);
}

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
