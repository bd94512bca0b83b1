#include "viewer/rendering/OsmRenderDiagnostics.h"

#include "core/layers/GisLayerVector.h"
#include "viewer/rendering/RenderContext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace Quillmere::Viewer::Rendering {

namespace {

// Render workers, the job thread and the GUI thread all append to the one
// file; holding this across open, write and close keeps every row whole.
QMutex& osmRenderDiagnosticsMutex()
{
    static QMutex mutex;
    return mutex;
}

// A row has exactly seven fields on one line, whatever the caller passed.
QString cleanField(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString osmRenderDiagnosticsPath()
{
    const QString folder
        = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(folder).filePath(QStringLiteral("osm_render_diag.tsv"));
}

} // namespace

bool isOsmRenderPath(const QString& path)
{
    const QFileInfo info(path);
    if (info.suffix().compare(QLatin1String("pbf"), Qt::CaseInsensitive) == 0)
        return true;
    const QString name = info.fileName();
    return name.endsWith(QLatin1String(".osm"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".osm.pbf"), Qt::CaseInsensitive);
}

bool contextHasOsmLayer(const RenderContext& context)
{
    for (const LayerEntry& entry : context.layers) {
        const auto* vector = dynamic_cast<const Core::Layers::GisLayerVector*>(entry.layer);
        if (vector && isOsmRenderPath(vector->path()))
            return true;
    }
    return false;
}

void writeOsmRenderDiag(const QString& event, int generation, const QString& layer, const QString& path,
    const QString& details, qint64 elapsedMs)
{
    const QMutexLocker locker(&osmRenderDiagnosticsMutex());
    QFile file(osmRenderDiagnosticsPath());
    // The trace is best effort: a row that cannot be written is dropped and
    // the render goes on.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QString text;
    if (file.size() == 0)
        text = QStringLiteral("timestamp\tevent\telapsed_ms\tgeneration\tlayer\tpath\tdetails\n");
    text += QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char('\t')
        + cleanField(event) + QLatin1Char('\t') + QString::number(elapsedMs) + QLatin1Char('\t')
        + QString::number(generation) + QLatin1Char('\t') + cleanField(layer) + QLatin1Char('\t')
        + cleanField(path) + QLatin1Char('\t') + cleanField(details) + QLatin1Char('\n');
    file.write(text.toUtf8());
    file.close();
}

} // namespace Quillmere::Viewer::Rendering
