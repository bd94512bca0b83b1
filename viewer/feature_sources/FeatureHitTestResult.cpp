/*
 * Copies, moves and reads the attributes of a hit. Copies share ownedShape and point to the same
 * layer; a move hands over that share and the provider, while both objects keep the raw pointers.
 * attributes() reads through layer and, without a provider, through shape, so these must still be
 * alive at the call.
 */
#include "viewer/feature_sources/FeatureHitTestResult.h"

#include "core/layers/GisLayerVector.h"

#include <utility>

namespace Quillmere::Viewer::FeatureSources {

FeatureHitTestResult::FeatureHitTestResult() = default;
FeatureHitTestResult::FeatureHitTestResult(const FeatureHitTestResult& other) = default;
FeatureHitTestResult& FeatureHitTestResult::operator=(const FeatureHitTestResult& other) = default;
FeatureHitTestResult::~FeatureHitTestResult() = default;

FeatureHitTestResult::FeatureHitTestResult(FeatureHitTestResult&& other) noexcept
    : layer(other.layer)
    , shape(other.shape)
    , ownedShape(std::move(other.ownedShape))
    , featureId(other.featureId)
    , isProviderFeature(other.isProviderFeature)
    , layerIndex(other.layerIndex)
    , worldPoint(other.worldPoint)
    , attributesProvider(std::exchange(other.attributesProvider, nullptr))
{
}

FeatureHitTestResult& FeatureHitTestResult::operator=(FeatureHitTestResult&& other) noexcept
{
    // Without this test a self-move would empty ownedShape at the reset below and could free the
    // object `shape` points to.
    if (this == &other)
        return *this;
    layer = other.layer;
    shape = other.shape;
    ownedShape = std::move(other.ownedShape);
    other.ownedShape.reset();
    featureId = other.featureId;
    isProviderFeature = other.isProviderFeature;
    layerIndex = other.layerIndex;
    worldPoint = other.worldPoint;
    // A moved-from std::function is not promised to be empty.
    attributesProvider = std::exchange(other.attributesProvider, nullptr);
    return *this;
}

bool FeatureHitTestResult::isValid() const
{
    return layer != nullptr && shape != nullptr;
}

Core::Shapes::GisAttributes FeatureHitTestResult::attributes() const
{
    Core::Shapes::GisAttributes result = layer != nullptr ? layer->defaultAttributes() : Core::Shapes::GisAttributes();
    // A provider rules out the shape's own attributes even when its answer is empty. Defaults a=1,
    // b=2 and an answer b=3 give a=1, b=3.
    if (attributesProvider) {
        // Kept in a local so that both iterators belong to one answer; each call returns a new
        // container.
        const Core::Shapes::GisAttributes provided = attributesProvider();
        for (auto it = provided.constBegin(); it != provided.constEnd(); ++it)
            result.insert(it.key(), it.value());
    } else if (shape != nullptr) {
        const Core::Shapes::GisAttributes& own = shape->attributes();
        for (auto it = own.constBegin(); it != own.constEnd(); ++it)
            result.insert(it.key(), it.value());
    }
    return result;
}

} // namespace Quillmere::Viewer::FeatureSources
