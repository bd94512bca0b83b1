#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/RenderComposeJob.h"
#include "viewer/rendering/RenderComposeOptions.h"
#include "viewer/rendering/RenderComposeResult.h"
#include "viewer/rendering/RenderLayerTileResult.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>

namespace Quillmere::Viewer::Rendering {

// Stacks the layer images of one tile as they are drawn, in the compose job's
// input order, and lets go of each image once it is on the tile: a tile of a
// thousand layers holds the images of the layers drawn out of order, not one
// per layer until the last is done. The finished tile is the one
// RenderComposer::compose makes of the same results. One thread at a time.
class QUILLMERE_VIEWER_EXPORT RenderTileStack
{
public:
    // The tile image, filled with the background (or transparent); none for
    // an empty tile rectangle or when it cannot be allocated.
    RenderTileStack(const RenderComposeJob& job, const RenderComposeOptions& options);

    // Draws the inputs from the next one not yet stacked up to the first
    // whose result is still pending, and empties the image of each result it
    // stacked.
    void stackEnded(QList<RenderLayerTileResult>& results);

    // The inputs not yet stacked (as compose sees them: a pending one is
    // passed over as skipped), then the tile with its counts.
    RenderComposeResult finish(QList<RenderLayerTileResult>& results);

    // Layer images drawn on the tile so far.
    int stackedImages() const { return m_rendered; }

private:
    void stack(RenderLayerTileResult& slot);

    const RenderComposeJob& m_job;
    QElapsedTimer m_timer;
    QImage m_image;
    bool m_allocationFailed = false;
    qsizetype m_next = 0;
    bool m_externalComplete = true;
    int m_rendered = 0;
    int m_skipped = 0;
    int m_invalid = 0;
};

} // namespace Quillmere::Viewer::Rendering
