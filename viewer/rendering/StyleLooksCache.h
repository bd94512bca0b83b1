#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/StyleLooks.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>

namespace Quillmere::Core::Symbology {
class GisSymbolRenderer;
}

namespace Quillmere::Viewer::Rendering {

// The looks of the renderers drawn lately, by renderer revision (a revision
// is unique to one renderer in one state, in the whole process): the reads
// made for a renderer share its looks whatever their scale, so a zoom takes
// the looks the frame before made, and a renderer of many classes makes them
// once. The renderers used last are kept, enough for a few classified layers
// shown together, within a budget of bytes (the looks of a renderer of a
// hundred thousand classes hold tens of megabytes); the one used least
// lately goes first. Looks are kept only while their renderer stays at that
// revision: once it changes or is destroyed they go, at the next look-up or
// at releaseEnded(), which the viewer calls when it replaces a renderer,
// removes a layer or ends.
//
// Threads: any; the render pool's threads ask as they make their reads.
class QUILLMERE_VIEWER_EXPORT StyleLooksCache
{
public:
    static constexpr std::size_t Capacity = 8;
    static constexpr std::size_t ByteBudget = std::size_t(256) << 20;

    // The looks of the renderer at its current revision, made from
    // `classes` (with `fillOf` and `linePenOf`) unless they are kept.
    static std::shared_ptr<StyleLooks> looksOf(const Core::Symbology::GisSymbolRenderer& renderer,
        std::shared_ptr<const Core::Symbology::GisSymbolStyleClasses> classes,
        const StyleLooks::FillOf& fillOf, const StyleLooks::LinePenOf& linePenOf);

    // Lets the looks of renderers that changed or went since go.
    static void releaseEnded();

    // How many renderers' looks are kept, and about how many bytes they
    // hold (StyleLooks::heldBytes).
    static std::size_t keptCount();
    static std::size_t keptBytes();

    // How many looks were made since the process started: for tests.
    static qint64 madeCount();
};

} // namespace Quillmere::Viewer::Rendering
