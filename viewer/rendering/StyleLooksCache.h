#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/StyleLooks.h"

#include <QtGlobal>

#include <cstddef>
#include <memory>

namespace Quillmere::Viewer::Rendering {

// The looks of the renderers drawn lately, by renderer revision (a revision
// is unique to one renderer in one state, in the whole process): the reads
// made for a renderer share its looks whatever their scale, so a zoom takes
// the looks the frame before made, and a renderer of many classes makes them
// once. The renderers used last are kept, enough for a few classified layers
// shown together; the one used least lately goes first.
//
// Threads: any; the render pool's threads ask as they make their reads.
class QUILLMERE_VIEWER_EXPORT StyleLooksCache
{
public:
    static constexpr std::size_t Capacity = 8;

    // The looks of the renderer at that revision, made from `classes` (with
    // `fillOf` and `linePenOf`) unless they are kept.
    static std::shared_ptr<StyleLooks> looksOf(quint64 revision,
        std::shared_ptr<const Core::Symbology::GisSymbolStyleClasses> classes,
        const StyleLooks::FillOf& fillOf, const StyleLooks::LinePenOf& linePenOf);

    // How many looks were made since the process started: for tests.
    static qint64 madeCount();
};

} // namespace Quillmere::Viewer::Rendering
