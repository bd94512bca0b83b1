#pragma once

#include "core/shapes/GisExtent.h"

namespace Quillmere::Viewer::FeatureSources {

// The summary of one record of a feature source.
struct GisFeatureRecord
{
    // -1 when there is no such record.
    int recordIndex = -1;
    // Shape type code of the record.
    int shapeType = 0;
    Core::Shapes::GisExtent extent;
};

} // namespace Quillmere::Viewer::FeatureSources
