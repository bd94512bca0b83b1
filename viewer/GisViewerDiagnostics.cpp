#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

void GisViewer::writeRenderStepLog(int generation, const QString& step, long long elapsedMs, const QString& detail) const
{
}

QString GisViewer::boolText(bool value)
{
    return {};
}

QString GisViewer::diagnosticNumber(double value)
{
    return {};
}

QString GisViewer::diagnosticExtent(const GisExtent& extent)
{
    return {};
}

QString GisViewer::diagnosticRect(const QRect& rect)
{
    return {};
}

QString GisViewer::diagnosticRectF(const QRectF& rect)
{
    return {};
}

QString GisViewer::diagnosticSize(const QSize& size)
{
    return {};
}

QString GisViewer::diagnosticContext(const RenderContext& context)
{
    return {};
}

} // namespace Quillmere::Viewer
