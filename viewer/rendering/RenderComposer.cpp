/*
 * Gives two views of one tile's stacking, both reached from the job's input indexes into the
 * caller's result slots: compose leaves the drawing to RenderTileStack, while diagnostic only
 * counts slot states and touches no pixels.
 */
#include "viewer/rendering/RenderComposer.h"

#include "viewer/rendering/RenderTileStack.h"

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
    // A shallow copy (the images are shared): stacking lets go of the copy's
    // images, never of the caller's.
    QList<RenderLayerTileResult> stacked = results;
    RenderTileStack stack(job, options);
    return stack.finish(stacked);
}

QString RenderComposer::diagnostic(const RenderComposeJob& job, const QList<RenderLayerTileResult>& results)
{
    // Stays true for a job without inputs or with only invalid indexes.
    bool externalComplete = true;
    int rendered = 0;
    int pending = 0;
    int skipped = 0;
    int invalid = 0;
    // Each index adds to exactly one counter, so the four sum to inputs. With two slots, one
    // rendered with an image and one pending, indexes 0, 1, 5 give rendered=1, pending=1,
    // invalid=1.
    for (const int index : job.inputJobIndexes) {
        if (!isValidInput(index, results)) {
            ++invalid;
            continue;
        }
        const RenderLayerTileResult& slot = results.at(index);
        // Taken before the state is looked at, so a pending or skipped slot can clear it too.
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
