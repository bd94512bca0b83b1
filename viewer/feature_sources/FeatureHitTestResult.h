#pragma once

#include "core/shapes/GisShape.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/QuillmereViewerExport.h"

#include <functional>
#include <memory>

namespace Quillmere::Core::Layers {
class GisLayerVector;
}

namespace Quillmere::Viewer::FeatureSources {

// One feature found under the mouse, in a box or by the host. A value: the
// selection keeps lists of it. It never owns the layer; whoever keeps results
// drops them before the layer goes away. A shape decoded only for the hit is
// kept alive by ownedShape, shared by every copy. Attributes are fetched on
// demand through attributesProvider, again on every call.
//
// Used on the GUI thread; the provider runs on the thread that asks.
struct QUILLMERE_VIEWER_EXPORT FeatureHitTestResult
{
    FeatureHitTestResult();
    FeatureHitTestResult(const FeatureHitTestResult& other);
    FeatureHitTestResult& operator=(const FeatureHitTestResult& other);
    // Takes over ownedShape and attributesProvider and leaves both empty in
    // `other`; the plain members are copied.
    FeatureHitTestResult(FeatureHitTestResult&& other) noexcept;
    FeatureHitTestResult& operator=(FeatureHitTestResult&& other) noexcept;
    ~FeatureHitTestResult();

    // Layer and shape are set.
    bool isValid() const;
    // The layer's default attributes (when there is a layer), overlaid by
    // the provider's answer when there is a provider, else by the shape's own
    // attributes. Nothing is cached.
    Core::Shapes::GisAttributes attributes() const;

    Core::Layers::GisLayerVector* layer = nullptr;
    // A shape of the layer, or the one ownedShape holds.
    Core::Shapes::GisShape* shape = nullptr;
    std::shared_ptr<Core::Shapes::GisShape> ownedShape;
    // The hit shape's id; record or row index + 1 for features read through
    // a feature source or a provider row.
    int featureId = -1;
    bool isProviderFeature = false;
    // Position in the viewer's layer list when the hit was made.
    int layerIndex = -1;
    // In world (view) coordinates.
    Core::Shapes::GisShapePoint worldPoint;
    std::function<Core::Shapes::GisAttributes()> attributesProvider;
};

} // namespace Quillmere::Viewer::FeatureSources
