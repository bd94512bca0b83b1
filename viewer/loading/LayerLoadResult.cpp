/*
 * Member-wise moves leave the source's layer pointer null; the destructor's explicit release order
 * equals the reverse order in which the members are declared.
 */
#include "viewer/loading/LayerLoadResult.h"

#include <utility>

namespace Quillmere::Viewer::Loading {

LayerLoadResult::LayerLoadResult() = default;
LayerLoadResult::LayerLoadResult(LayerLoadResult&& other) noexcept = default;
LayerLoadResult& LayerLoadResult::operator=(LayerLoadResult&& other) noexcept = default;

LayerLoadResult::~LayerLoadResult()
{
    errorMessage.clear();
    featureSource.reset();
    layer.reset();
}

} // namespace Quillmere::Viewer::Loading
