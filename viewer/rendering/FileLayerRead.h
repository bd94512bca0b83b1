#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/rendering/JobLayerRead.h"
#include "viewer/rendering/RenderContext.h"

#include <QList>

#include <memory>

namespace Quillmere::Viewer {
class GisViewer;
struct LayerEntry;
} // namespace Quillmere::Viewer

namespace Quillmere::Viewer::Rendering {

// The shared read (JobLayerRead) of a layer whose feature source reads
// windows in parts (a GDAL vector source): planned over the source's window
// read, in parts that hold rows, and each unit read from its part into the
// screen geometry, window entries, dots and style classes of its records,
// by whichever render thread takes the unit.
class QUILLMERE_VIEWER_EXPORT FileLayerRead
{
public:
    // A read of the layer for passes of that view in those windows; null
    // when its source does not read windows in parts. `previous`, the last
    // complete read of the layer, lends its screen geometry of the records
    // both hold when it is a read of the same identity (the same scale and
    // anchor, a pan away); it is let go once this read is complete.
    static std::shared_ptr<JobLayerRead> make(const GisViewer& viewer, const LayerEntry& entry,
        const RenderContext& view, QList<JobLayerRead::Window> windows,
        std::shared_ptr<const JobLayerRead> previous = nullptr);
    // Lets go of the read a complete read took geometry from, which is of no
    // more use. Under the viewer's lock of its kept reads.
    static void forgetPrevious(const JobLayerRead& read);
};

} // namespace Quillmere::Viewer::Rendering
