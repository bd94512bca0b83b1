#pragma once

#include "core/spatial/SpatialIndexType.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/loading/LayerLoadOptions.h"

#include <QString>

namespace Quillmere::Viewer::Interop {

// The load options a host gives as a JSON object. Each member is read only
// when it has the right kind and a value the option can hold; anything else
// (text that does not parse, a member of another kind, a number out of
// range) keeps the default, and no error is reported.
class QUILLMERE_VIEWER_EXPORT InteropLoadOptions
{
public:
    using LayerLoadOptions = Loading::LayerLoadOptions;
    using SpatialIndexType = Core::Spatial::SpatialIndexType;

    // The defaults, with the viewer's index type; a type outside the known
    // ones becomes the R-tree.
    static LayerLoadOptions defaults(SpatialIndexType defaultIndexType);
    // The defaults with the members of the (trimmed) text applied.
    static LayerLoadOptions fromJson(const QString& json, SpatialIndexType defaultIndexType);
};

} // namespace Quillmere::Viewer::Interop
