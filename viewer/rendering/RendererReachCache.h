#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>

namespace Quillmere::Core::Symbology {
class GisSymbolRenderer;
}

namespace Quillmere::Viewer::Rendering {

// The reach of a classified renderer's styles (how far, in pixels, the
// symbols of its enabled entries draw from their features), remembered by
// the renderer's revision. The render pool threads ask at every tile, for
// every visible layer, and a renderer of many entries takes far longer to
// measure than a tile takes to ask; one cache for the whole process keeps
// each renderer's reach however many layers, views and threads there are.
//
// Keyed by revision alone: a revision is never shared by two renderers nor
// by two states of one, so a remembered reach holds for as long as anyone
// can ask with its revision, and goes once the renderer changed or was
// destroyed (at the next question, or at releaseEnded(), which the viewer
// calls when it replaces a renderer, removes a layer or ends). Holds the
// reaches of the last few renderers asked about (enough for several
// classified layers at once); the one used longest ago goes first.
//
// Threads: the render pool threads ask, several at once, as each sets up a
// tile; any thread may. Lookups take a mutex; a reach is measured outside
// it, so two threads that miss the same revision at once both measure it.
class QUILLMERE_VIEWER_EXPORT RendererReachCache
{
public:
    RendererReachCache() = delete;

    // How many reaches are kept.
    static constexpr std::size_t capacity = 8;

    // The reach remembered for the renderer's current revision; else
    // measure() (called on this thread, with no lock held), remembered for
    // it.
    static double reach(
        const Core::Symbology::GisSymbolRenderer& renderer, const std::function<double()>& measure);

    // Lets the reaches of renderers that changed or went since go.
    static void releaseEnded();

    // How many reaches are kept.
    static std::size_t keptCount();

    // How many times a reach was measured in this process: for tests.
    static qint64 measuredCount();
};

} // namespace Quillmere::Viewer::Rendering
