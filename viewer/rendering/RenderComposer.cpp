#include "viewer/rendering/RenderComposer.h"

#include <QElapsedTimer>
#include <QPainter>

namespace Quillmere::Viewer::Rendering {

namespace {

bool isValidInput(int index, const QList<RenderLayerTileResult>& results)
{
    return index >= 0 && index < results.size();
}

} // namespace

RenderComposeResult RenderComposer::compose(const RenderComposeJob& job,
    const QList<RenderLayerTileResult>& results, const RenderComposeOptions& options)
{
    QElapsedTimer timer;
    timer.start();

    RenderComposeResult result;
    result.tileIndex = job.tileIndex;
    result.tileRect = job.tileRect;

    if (job.tileRect.isEmpty()) {
        result.elapsedMs = timer.elapsed();
        result.diagnostic = QStringLiteral("state=skipped;reason=empty-tile");
        return result;
    }

    QImage image(job.tileRect.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        // Out of memory for this size: nothing to draw on, and no tile to
        // hand on as if it had been composed.
        result.elapsedMs = timer.elapsed();
        result.diagnostic = QStringLiteral("state=failed;reason=image-allocation");
        return result;
    }
    image.fill(options.transparent ? QColor(Qt::transparent) : options.backgroundColor);

    bool externalComplete = true;
    int rendered = 0;
    int skipped = 0;
    int invalid = 0;
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const int index : job.inputJobIndexes) {
            if (!isValidInput(index, results)) {
                ++invalid;
                continue;
            }
            const RenderLayerTileResult& slot = results.at(index);
            externalComplete = externalComplete && slot.externalComplete;
            if (slot.state != RenderLayerTileResultState::Rendered || slot.image.isNull()) {
                ++skipped;
                continue;
            }
            painter.drawImage(QPoint(0, 0), slot.image);
            ++rendered;
        }
    }

    result.image = image;
    result.externalComplete = externalComplete;
    result.composed = rendered > 0 || job.inputJobIndexes.isEmpty();
    result.elapsedMs = timer.elapsed();
    result.diagnostic = QStringLiteral(
        "state=%1;inputs=%2;rendered=%3;skipped=%4;invalid=%5;overlay=%6;externalComplete=%7")
                            .arg(result.composed ? QStringLiteral("composed") : QStringLiteral("empty"))
                            .arg(job.inputJobIndexes.size())
                            .arg(rendered)
                            .arg(skipped)
                            .arg(invalid)
                            .arg(job.overlay ? 1 : 0)
                            .arg(externalComplete ? 1 : 0);
    return result;
}

QString RenderComposer::diagnostic(const RenderComposeJob& job, const QList<RenderLayerTileResult>& results)
{
    bool externalComplete = true;
    int rendered = 0;
    int pending = 0;
    int skipped = 0;
    int invalid = 0;
    for (const int index : job.inputJobIndexes) {
        if (!isValidInput(index, results)) {
            ++invalid;
            continue;
        }
        const RenderLayerTileResult& slot = results.at(index);
        externalComplete = externalComplete && slot.externalComplete;
        switch (slot.state) {
        case RenderLayerTileResultState::Pending:
            ++pending;
            break;
        case RenderLayerTileResultState::Rendered:
            if (slot.image.isNull())
                ++invalid;
            else
                ++rendered;
            break;
        default:
            ++skipped;
            break;
        }
    }
    return QStringLiteral(
        "tileIndex=%1;inputs=%2;rendered=%3;pending=%4;skipped=%5;invalid=%6;overlay=%7;externalComplete=%8")
        .arg(job.tileIndex)
        .arg(job.inputJobIndexes.size())
        .arg(rendered)
        .arg(pending)
        .arg(skipped)
        .arg(invalid)
        .arg(job.overlay ? 1 : 0)
        .arg(externalComplete ? 1 : 0);
}

} // namespace Quillmere::Viewer::Rendering
