/*
 * Writes editing events to the log with a snapshot of the viewer's edit state, and holds the
 * active edit vertex as a hit, part and index that change together.
 */
#include "core/common/Logger.h"
#include "viewer/GisViewer.h"

namespace Quillmere::Viewer {

using Core::Common::LogField;
using Core::Common::Logger;
using Core::Common::LogLevel;

// The fields are read from the viewer during the call, so a caller that switches tool or layer
// first logs the new values.
void GisViewer::writeEditDiagnosticLog(
    const QString& event, const QString& status, const QString& detail, long long elapsedMs) const
{
    // The status decides the level; "ok" and anything unknown are debug rows,
    // which only verbose mode keeps, so nothing is formatted for them otherwise.
    const QString folded = status.trimmed().toCaseFolded();
    // Matching uses the folded copy, so " Failed " gives Warning, while the row keeps the status
    // as passed.
    LogLevel level = LogLevel::Debug;
    if (folded == QLatin1String("error"))
        level = LogLevel::Error;
    else if (folded == QLatin1String("warning") || folded == QLatin1String("failed")
        || folded == QLatin1String("cancelled"))
        level = LogLevel::Warning;
    if (level < LogLevel::Warning && !Logger::isVerbose())
        return;

    const GisLayerVector* layer = layerAt(activeEditLayer);
    QList<LogField> fields {
        { QStringLiteral("status"), status },
        { QStringLiteral("tool"), QString::number(int(currentTool)) },
        { QStringLiteral("activeLayerIndex"), QString::number(activeEditLayer) },
        { QStringLiteral("activeLayer"), layer ? layer->name() : QStringLiteral("<none>") },
        { QStringLiteral("activeLayerEditing"), boolText(layer && layer->isEditing()) },
        { QStringLiteral("sketchVertices"), QString::number(editSketchPoints.size()) },
        { QStringLiteral("snapping"), boolText(editSnapping) },
        { QStringLiteral("snapTolerancePx"), diagnosticNumber(editSnappingTolerance) },
        { QStringLiteral("detail"), Logger::tsvSafe(detail) },
    };
    Logger::writeEvent(QStringLiteral("viewer.edit"), event, level, elapsedMs, fields);
}

void GisViewer::setActiveEditVertex(const FeatureHitTestResult& hit, int part, int vertex)
{
    // Stored unchecked: part and vertex must belong to this hit.
    activeEditVertexHit = hit;
    activeEditVertexPart = part;
    activeEditVertexIndex = vertex;
    update();
}

void GisViewer::clearActiveEditVertex()
{
    activeEditVertexHit = FeatureHitTestResult();
    // Zero could be a real first part or vertex, so -1 marks none.
    activeEditVertexPart = -1;
    activeEditVertexIndex = -1;
    update();
}

} // namespace Quillmere::Viewer
