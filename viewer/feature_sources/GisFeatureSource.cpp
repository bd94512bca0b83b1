/*
 * Gives the abstract source interface its compiled part.
 */
#include "viewer/feature_sources/GisFeatureSource.h"

namespace Quillmere::Viewer::FeatureSources {

// Out of line, it anchors the vtable here under the Itanium ABI.
GisFeatureSource::~GisFeatureSource() = default;

} // namespace Quillmere::Viewer::FeatureSources
