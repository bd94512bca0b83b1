#include "viewer/GisViewer.h"
#include "viewer/rendering/RenderMetrics.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace Quillmere::Viewer {

namespace {

// The boxes are dark, translucent and without outline, so the map stays
// readable beneath them.
const QColor metricsBoxColour(20, 24, 30, 210);
const QColor metricsTextColour(235, 238, 242);
const QColor badgeBoxColour(20, 24, 30, 205);
const QColor badgeTextColour(245, 248, 250);

// The painter's own font at 10 points in bold: the FPS and extra-info boxes.
QFont badgeFont(const QPainter& painter)
{
    QFont font = painter.font();
    font.setPointSize(10);
    font.setWeight(QFont::Bold);
    return font;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

void GisViewer::updateFpsCounter()
{
    ++fpsFrameCount;
    const qint64 elapsed = fpsTimer.elapsed();
    if (elapsed >= 500) {
        fps = fpsFrameCount * 1000.0 / static_cast<double>(elapsed);
        fpsFrameCount = 0;
        fpsTimer.restart();
    }
}

void GisViewer::drawFpsOverlay(QPainter& painter) const
{
    if (!showFpsOverlay)
        return;
    const QString text = QStringLiteral("FPS %1").arg(QString::number(fps, 'f', 1));

    painter.save();
    painter.setFont(badgeFont(painter));
    const QFontMetrics metrics = painter.fontMetrics();
    const int textHeight = metrics.height();
    const int textWidth = metrics.horizontalAdvance(text);
    const int viewWidth = width();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badgeBoxColour);
    // The box's right edge keeps 13 px from the widget's right edge.
    painter.drawRoundedRect(QRectF(viewWidth - textWidth - 37, 12, textWidth + 24, textHeight + 14), 6, 6);
    painter.setPen(badgeTextColour);
    painter.drawText(QRectF(viewWidth - textWidth - 25, 19, textWidth, textHeight), Qt::AlignCenter, text);
    painter.restore();
}

void GisViewer::drawExtraInfoOverlay(QPainter& painter) const
{
    // A text of blanks shows no box; any other text is drawn as the host
    // stored it, blanks included.
    if (!showExtraInfoOverlay || extraInfo.trimmed().isEmpty())
        return;

    painter.save();
    painter.setFont(badgeFont(painter));
    const QFontMetrics metrics = painter.fontMetrics();
    const int boxHeight = metrics.height() + 14;
    const int textWidth = metrics.horizontalAdvance(extraInfo);
    // The box's bottom edge keeps 13 px above the widget's bottom edge.
    const int boxTop = height() - boxHeight - 13;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badgeBoxColour);
    painter.drawRoundedRect(QRectF(12, boxTop, textWidth + 24, boxHeight), 6, 6);
    painter.setPen(badgeTextColour);
    painter.drawText(QRectF(24, boxTop + 7, textWidth, boxHeight - 14), Qt::AlignCenter, extraInfo);
    painter.restore();
}

void GisViewer::drawMetricsOverlay(QPainter& painter) const
{
    if (!renderDebugWindowEnabled || !lastRenderMetrics)
        return;

    // The render threads fill the record while a job runs: the counters and,
    // of the layers, only what the box shows are copied under its lock (not
    // the layers' per-record extents, which a drawer would then have to copy
    // whole on its next write), and the lines are formatted after.
    struct LayerLine
    {
        QString name;
        qint64 elapsedMs = 0;
        int drawn = 0;
        int features = 0;
        int skipped = 0;
        int calls = 0;
    };
    QList<LayerLine> layerLines;
    Rendering::RenderMetricsCounters counters;
    {
        Rendering::RenderMetrics& metrics = *lastRenderMetrics;
        std::lock_guard lock(metrics.mutex);
        for (const Rendering::RenderLayerMetrics& layer : metrics.layers) {
            // A layer that was not drawn at all gets no line.
            if (layer.drawCalls == 0 && layer.featureCount == 0 && layer.elapsedMs == 0)
                continue;
            layerLines.append({ layer.name, layer.elapsedMs, layer.drawnCount, layer.featureCount,
                layer.skippedCount, layer.drawCalls });
        }
        counters = metrics;
    }

    QStringList lines;
    lines << QStringLiteral("Render: %1%2 | %3 ms | gen %4")
                 .arg(counters.preview ? QStringLiteral("preview") : QStringLiteral("full"),
                     counters.cancelled ? QStringLiteral(" cancelled") : QString(),
                     QString::number(counters.totalMs), QString::number(counters.generation));
    lines << QStringLiteral("Tiles: %1/%2 | workers %3 | features %4")
                 .arg(QString::number(counters.completedTiles), QString::number(counters.tileCount),
                     QString::number(counters.workerCount), QString::number(counters.featureCount));
    lines << QStringLiteral("Drawn: %1 | skipped %2")
                 .arg(QString::number(counters.drawnFeatureCount),
                     QString::number(counters.skippedFeatureCount));
    // Concatenated where a text comes from outside: a '%' and digits in it
    // would be taken for a placeholder.
    lines << QStringLiteral("Backend: ")
            + (counters.backend.isEmpty() ? QStringLiteral("pending") : counters.backend)
            + QStringLiteral(" | preference ")
            + (counters.backendPreference.isEmpty() ? QStringLiteral("Auto") : counters.backendPreference)
            + QStringLiteral(" | hardware ") + yesNo(counters.backendHardware)
            + QStringLiteral(" | requested ") + yesNo(counters.hardwareRequested)
            + (counters.backendFallback ? QStringLiteral(" | fallback") : QString());
    if (counters.backendFallback && !counters.backendFallbackReason.isEmpty())
        lines << QStringLiteral("Fallback reason: ") + counters.backendFallbackReason;
    if (!counters.backendDiagnostic.isEmpty())
        lines << QStringLiteral("Backend diagnostic: ") + counters.backendDiagnostic;
    for (const LayerLine& layer : layerLines)
        lines << layer.name
                + QStringLiteral(": %1 ms | %2/%3 drawn | %4 skipped | %5 calls")
                      .arg(QString::number(layer.elapsedMs), QString::number(layer.drawn),
                          QString::number(layer.features), QString::number(layer.skipped),
                          QString::number(layer.calls));

    painter.save();
    QFont font = painter.font();
    font.setPointSize(9);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    const int lineHeight = metrics.height();
    int maxWidth = 0;
    for (const QString& line : lines)
        maxWidth = std::max(maxWidth, metrics.horizontalAdvance(line));
    painter.setPen(Qt::NoPen);
    painter.setBrush(metricsBoxColour);
    painter.drawRoundedRect(
        QRectF(10, 10, maxWidth + 16, static_cast<qreal>(lines.size()) * lineHeight + 16), 4, 4);
    painter.setPen(metricsTextColour);
    int baseline = metrics.ascent() + 18;
    for (const QString& line : lines) {
        painter.drawText(QPoint(18, baseline), line);
        baseline += lineHeight;
    }
    painter.restore();
}

} // namespace Quillmere::Viewer
