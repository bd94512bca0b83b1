/*
 * Defines the special members of the options value, all defaulted, so they are compiled here once
 * instead of in each file that includes the header.
 */
#include "viewer/loading/LayerLoadOptions.h"

namespace Quillmere::Viewer::Loading {

LayerLoadOptions::LayerLoadOptions() = default;
LayerLoadOptions::LayerLoadOptions(const LayerLoadOptions& other) = default;
LayerLoadOptions::LayerLoadOptions(LayerLoadOptions&& other) noexcept = default;
LayerLoadOptions& LayerLoadOptions::operator=(const LayerLoadOptions& other) = default;
LayerLoadOptions& LayerLoadOptions::operator=(LayerLoadOptions&& other) noexcept = default;
LayerLoadOptions::~LayerLoadOptions() = default;

} // namespace Quillmere::Viewer::Loading
