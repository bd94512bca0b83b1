#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/RenderComposeJob.h"
#include "viewer/rendering/RenderComposeOptions.h"
#include "viewer/rendering/RenderComposeResult.h"
#include "viewer/rendering/RenderLayerTileResult.h"

#include <QList>
#include <QString>

namespace Quillmere::Viewer::Rendering {

// Stacks the finished layer images of one tile. An input index is valid when
// it names an existing result slot; invalid ones are counted and passed over.
// Stateless and pure: callable from any thread.
class QUILLMERE_VIEWER_EXPORT RenderComposer
{
public:
    RenderComposer() = delete;

    // A tile-sized premultiplied ARGB image, filled with the background (or
    // transparent), with every rendered input drawn on it source-over in input
    // order, so the top layer ends up above the others. composed is false
    // when no input was drawn, unless the job has no inputs. An empty tile
    // rectangle gives no image.
    static RenderComposeResult compose(const RenderComposeJob& job,
        const QList<RenderLayerTileResult>& results, const RenderComposeOptions& options);

    // What compose would do, without drawing. Here a slot marked rendered but
    // without an image counts as invalid, where compose passes it as skipped.
    static QString diagnostic(const RenderComposeJob& job, const QList<RenderLayerTileResult>& results);
};

} // namespace Quillmere::Viewer::Rendering
