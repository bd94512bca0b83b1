/*
 * Builds the image of one tile by drawing layer images over a background, bottom layer first. The
 * constructor prepares the canvas, stackEnded may be called repeatedly while results arrive, and
 * finish takes in what is left and reports. A shared position in the input list carries over
 * between those calls, so no input is handled twice.
 */
#include "viewer/rendering/RenderTileStack.h"

#include <QPainter>

namespace Quillmere::Viewer::Rendering {

// The job is held by reference, so it must outlive the stack. The options are read only here.
RenderTileStack::RenderTileStack(const RenderComposeJob& job, const RenderComposeOptions& options)
    : m_job(job)
{
    m_timer.start();
    if (job.tileRect.isEmpty())
        return;
    m_image = QImage(job.tileRect.size(), QImage::Format_ARGB32_Premultiplied);
    if (m_image.isNull()) {
        m_allocationFailed = true;
        return;
    }
    m_image.fill(options.transparent ? QColor(Qt::transparent) : options.backgroundColor);
}

void RenderTileStack::stack(RenderLayerTileResult& slot)
{
    // Done before the early return, so a slot that has no image to draw can still mark the tile as
    // incomplete.
    m_externalComplete = m_externalComplete && slot.externalComplete;
    if (slot.state != RenderLayerTileResultState::Rendered || slot.image.isNull()) {
        ++m_skipped;
        return;
    }
    // Without a canvas the drawing is left out, but the image is still counted and released below.
    if (!m_image.isNull()) {
        QPainter painter(&m_image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QPoint(0, 0), slot.image);
    }
    ++m_rendered;
    slot.image = QImage();
}

void RenderTileStack::stackEnded(QList<RenderLayerTileResult>& results)
{
    for (; m_next < m_job.inputJobIndexes.size(); ++m_next) {
        const int index = m_job.inputJobIndexes.at(m_next);
        if (index < 0 || index >= results.size()) {
            ++m_invalid;
            continue;
        }
        RenderLayerTileResult& slot = results[index];
        // Stopping here keeps the drawing order: with inputs 5, 1 and only 1 rendered, nothing is
        // drawn until 5 ends, then both are. The position stays on the pending input, where the
        // next call resumes.
        if (slot.state == RenderLayerTileResultState::Pending)
            return;
        stack(slot);
    }
}

RenderComposeResult RenderTileStack::finish(QList<RenderLayerTileResult>& results)
{
    RenderComposeResult result;
    result.tileIndex = m_job.tileIndex;
    result.tileRect = m_job.tileRect;
    if (m_job.tileRect.isEmpty()) {
        result.elapsedMs = m_timer.elapsed();
        result.diagnostic = QStringLiteral("state=skipped;reason=empty-tile");
        return result;
    }
    if (m_allocationFailed) {
        // Out of memory for this size: nothing to draw on, and no tile to
        // hand on as if it had been composed.
        result.elapsedMs = m_timer.elapsed();
        result.diagnostic = QStringLiteral("state=failed;reason=image-allocation");
        return result;
    }
    for (; m_next < m_job.inputJobIndexes.size(); ++m_next) {
        const int index = m_job.inputJobIndexes.at(m_next);
        if (index < 0 || index >= results.size())
            ++m_invalid;
        else
            stack(results[index]);
    }

    result.image = m_image;
    result.externalComplete = m_externalComplete;
    // A job whose inputs all gave no image is reported as "empty", though its result still carries
    // the background image. A job with no inputs at all counts as composed.
    result.composed = m_rendered > 0 || m_job.inputJobIndexes.isEmpty();
    result.elapsedMs = m_timer.elapsed();
    result.diagnostic = QStringLiteral(
        "state=%1;inputs=%2;rendered=%3;skipped=%4;invalid=%5;overlay=%6;externalComplete=%7")
                            .arg(result.composed ? QStringLiteral("composed") : QStringLiteral("empty"))
                            .arg(m_job.inputJobIndexes.size())
                            .arg(m_rendered)
                            .arg(m_skipped)
                            .arg(m_invalid)
                            .arg(m_job.overlay ? 1 : 0)
                            .arg(m_externalComplete ? 1 : 0);
    return result;
}

} // namespace Quillmere::Viewer::Rendering
