/*
 * Turns viewer render state into text and passes it to the logger as tab-separated rows. The two
 * write methods do nothing unless the logger is verbose; otherwise they flatten their free text
 * and send one row under a fixed channel name. The diagnostic helpers work apart from them,
 * turning values into compact strings without touching viewer state, and the context formatter is
 * built from the smaller ones.
 */
#include "core/common/Logger.h"
#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

using Core::Common::Logger;

void GisViewer::writeRenderStepLog(
    int generation, const QString& step, long long elapsedMs, const QString& detail) const
{
    // Step rows follow the logger's verbose mode alone (not the RenderStepLog
    // property), and nothing is formatted when they would be dropped.
    if (!Logger::isVerbose())
        return;

    // The parameters are const references, so the replacing is done on copies and the caller's
    // strings stay as they were.
    QString cleanStep = step;
    cleanStep.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // The detail is split into fields by the logger; a line break would start
    // a new row of the TSV file.
    QString cleanDetail = detail;
    cleanDetail.replace(QLatin1Char('\t'), QLatin1Char(' '));
    cleanDetail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    cleanDetail.replace(QLatin1Char('\r'), QLatin1Char(' '));

    // Built once, on the first verbose call, then reused. The values passed below must keep this
    // order, since they are matched to the columns by position.
    static const QStringList headers { QStringLiteral("generation"), QStringLiteral("step"),
        QStringLiteral("elapsed_ms"), QStringLiteral("detail") };
    Logger::writeTsv(QStringLiteral("viewer.render.step"), headers,
        { QString::number(generation), cleanStep, QString::number(elapsedMs), cleanDetail });
}

void GisViewer::writeRenderWorkerLog(
    const QString& event, int threadIndex, const QString& backendName, const QString& detail)
{
    // This skips the work below, but the caller has already built its argument strings by then.
    if (!Logger::isVerbose())
        return;

    // An empty backend name gets a visible marker, so the column is not left blank.
    QString cleanBackend = backendName.isEmpty() ? QStringLiteral("<none>") : backendName;
    cleanBackend.replace(QLatin1Char('\t'), QLatin1Char(' '));
    QString cleanDetail = detail;
    cleanDetail.replace(QLatin1Char('\t'), QLatin1Char(' '));
    cleanDetail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    cleanDetail.replace(QLatin1Char('\r'), QLatin1Char(' '));

    static const QStringList headers { QStringLiteral("action"), QStringLiteral("worker"),
        QStringLiteral("backend"), QStringLiteral("detail") };
    Logger::writeTsv(QStringLiteral("viewer.render.worker"), headers,
        { event, QString::number(threadIndex), cleanBackend, cleanDetail });
}

QString GisViewer::boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString GisViewer::diagnosticFlag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString GisViewer::diagnosticNumber(double value)
{
    // 17 significant digits give back the exact double when read again.
    return QString::number(value, 'g', 17);
}

// Writes two corners, minimum then maximum, unlike the rectangle helpers, which write origin and
// size. An extent from 10,20 to 310,220 gives "10,20,310,220", while a QRect covering the same
// span gives "10,20,300,200". An empty extent becomes a word, so its coordinates are never
// printed.
QString GisViewer::diagnosticExtent(const GisExtent& extent)
{
    if (extent.isEmpty())
        return QStringLiteral("empty");
    return QStringLiteral("%1,%2,%3,%4")
        .arg(diagnosticNumber(extent.xMin()), diagnosticNumber(extent.yMin()),
            diagnosticNumber(extent.xMax()), diagnosticNumber(extent.yMax()));
}

QString GisViewer::diagnosticRect(const QRect& rect)
{
    // QRect's own width and height (right - left + 1), as Qt reports them.
    return QStringLiteral("%1,%2,%3,%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QString GisViewer::diagnosticRectF(const QRectF& rect)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(diagnosticNumber(rect.x()), diagnosticNumber(rect.y()), diagnosticNumber(rect.width()),
            diagnosticNumber(rect.height()));
}

QString GisViewer::diagnosticSize(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString GisViewer::diagnosticContext(const RenderContext& context)
{
    // Semicolons separate the fields because extents and rectangles contain commas themselves. The
    // multi-argument arg() fills all eight places in one pass, so inserted text is not scanned
    // again for place markers; the argument order must follow the numbering.
    return QStringLiteral("generation=%1;extent=%2;queryExtent=%3;size=%4;target=%5;scale=%6;padding=%7,%8")
        .arg(QString::number(context.generation), diagnosticExtent(context.extent),
            diagnosticExtent(context.queryExtent), diagnosticSize(context.size),
            diagnosticRect(context.target), diagnosticNumber(context.scale),
            diagnosticNumber(context.horizontalPadding), diagnosticNumber(context.verticalPadding));
}

} // namespace Quillmere::Viewer
