#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

QColor GisViewer::mapBackgroundColor() const
{
    return {};
}

void GisViewer::setMapBackgroundColor(const QColor& color)
{
}

bool GisViewer::verboseMode() const
{
    return false;
}

void GisViewer::setVerboseMode(bool enabled)
{
}

QString GisViewer::loggingModeName() const
{
    return {};
}

void GisViewer::setLoggingModeName(const QString& name)
{
}

bool GisViewer::renderDebugWindow() const
{
    return false;
}

void GisViewer::setRenderDebugWindow(bool enabled)
{
}

bool GisViewer::renderMetricsVisible() const
{
    return false;
}

void GisViewer::setRenderMetricsVisible(bool visible)
{
}

bool GisViewer::renderDebugFile() const
{
    return false;
}

void GisViewer::setRenderDebugFile(bool enabled)
{
}

bool GisViewer::renderStepLog() const
{
    return false;
}

void GisViewer::setRenderStepLog(bool enabled)
{
}

bool GisViewer::showFPS() const
{
    return false;
}

void GisViewer::setShowFPS(bool show)
{
}

double GisViewer::GetFPS() const
{
    return 0.0;
}

bool GisViewer::showExtraInfo() const
{
    return false;
}

void GisViewer::setShowExtraInfo(bool show)
{
}

QString GisViewer::extraInfoText() const
{
    return {};
}

void GisViewer::setExtraInfoText(const QString& text)
{
}

bool GisViewer::useHardwareAcceleration() const
{
    return false;
}

void GisViewer::setUseHardwareAcceleration(bool enabled)
{
}

GisViewer::RenderBackendPreference GisViewer::renderBackendPreference() const
{
    return {};
}

void GisViewer::setRenderBackendPreference(RenderBackendPreference preference)
{
}

QString GisViewer::renderBackendPreferenceName() const
{
    return {};
}

void GisViewer::setRenderBackendPreferenceName(const QString& name)
{
}

QString GisViewer::currentRenderBackendName() const
{
    return {};
}

QString GisViewer::renderMetricsLogPath() const
{
    return {};
}

void GisViewer::setRenderMetricsLogPath(const QString& path)
{
}

QString GisViewer::renderStepLogPath() const
{
    return {};
}

void GisViewer::setRenderStepLogPath(const QString& path)
{
}

QString GisViewer::renderBackendPreferenceText(RenderBackendPreference preference)
{
    return {};
}

GisViewer::RenderBackendPreference GisViewer::parseRenderBackendPreferenceText( const QString& text, RenderBackendPreference fallback)
{
    return {};
}

} // namespace Quillmere::Viewer
