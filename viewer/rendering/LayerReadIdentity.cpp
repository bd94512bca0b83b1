/*
 * Builds the key of a layer's read from the layer's and view's current state, and compares two
 * keys either by what decides the read's memory or in full.
 */
#include "viewer/rendering/LayerReadIdentity.h"

#include "core/layers/GisLayerVector.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "viewer/rendering/JobLayerRead.h"

#include <tuple>

namespace Quillmere::Viewer::Rendering {

LayerReadIdentity LayerReadIdentity::of(
    const Core::Layers::GisLayerVector& layer, const void* source, const RenderContext& view)
{
    LayerReadIdentity identity;
    identity.layer = &layer;
    identity.source = source;
    identity.contentRevision = layer.contentRevision();
    const auto* renderer = layer.symbolRenderer();
    identity.renderer = renderer;
    // Without a renderer the revision is 0, but the null pointer is compared too, so this never
    // equals a renderer that is itself at revision 0.
    identity.rendererRevision = renderer != nullptr ? renderer->revision() : quint64(0);
    identity.crs = view.crs.get();
    identity.scale = JobLayerRead::mappingScale(view.scale);
    return identity;
}

bool LayerReadIdentity::sameSizeAs(const LayerReadIdentity& other) const
{
    // Scales are compared exactly, with no tolerance: the slightest difference makes another size,
    // and a NaN scale does not even equal itself.
    return std::tie(layer, source, contentRevision, renderer, rendererRevision, crs, scale)
        == std::tie(other.layer, other.source, other.contentRevision, other.renderer, other.rendererRevision,
            other.crs, other.scale);
}

bool LayerReadIdentity::operator==(const LayerReadIdentity& other) const
{
    // The order of `fields` counts: the same names listed differently make the reads unequal.
    return sameSizeAs(other)
        && std::tie(featureDependent, classified, lineTolerance, transform, anchorX, anchorY, fields)
        == std::tie(other.featureDependent, other.classified, other.lineTolerance, other.transform,
            other.anchorX, other.anchorY, other.fields);
}

} // namespace Quillmere::Viewer::Rendering
