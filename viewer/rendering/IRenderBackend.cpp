#include "viewer/rendering/IRenderBackend.h"

namespace Quillmere::Viewer::Rendering {

IRenderBackend::~IRenderBackend() = default;

} // namespace Quillmere::Viewer::Rendering
