/*
 * Resolves a field name against an overlay's own values, by one of two matching rules.
 */
#include "viewer/FeatureValueOverlay.h"

#include "core/layers/GisLayerVector.h"

namespace Quillmere::Viewer {

std::optional<QVariant> FeatureValueOverlay::ownValue(const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    // The dereferences here rely on value() having returned already for null values.
    if (complete)
        return Core::Layers::GisLayerVector::attributeValueByName(*values, name);
    const auto exact = values->constFind(name);
    if (exact != values->cend())
        return exact.value();
    return std::nullopt;
}

} // namespace Quillmere::Viewer
