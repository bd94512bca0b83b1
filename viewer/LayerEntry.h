#pragma once

#include <memory>

namespace Quillmere::Core::Layers {
class GisLayer;
}
namespace Quillmere::Viewer::FeatureSources {
class GisFeatureSource;
}

namespace Quillmere::Viewer {

// One element of the map widget's layer list, copied by value into every
// render context. The layer is never owned here; the feature source is shared
// with the render threads that read it.
struct LayerEntry
{
    Core::Layers::GisLayer* layer = nullptr;
    std::shared_ptr<FeatureSources::GisFeatureSource> featureSource;
};

} // namespace Quillmere::Viewer
