#pragma once

namespace Quillmere::Viewer::Rendering {

// A contiguous run of offsets into one vector pass's record list (offsets into
// that list, not record indexes).
struct VectorRenderChunkRange
{
    int start = 0;
    int count = 0;
};

} // namespace Quillmere::Viewer::Rendering
