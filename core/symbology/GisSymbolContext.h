#pragma once

#include "core/shapes/GisShapeType.h"

#include <QHash>
#include <QString>
#include <QVariant>

namespace Quillmere::Core::Symbology {

// What the drawing code knows about one feature when it asks a renderer for its
// style. Built per feature by the caller and passed by const reference; a
// renderer keeps nothing of it after the call.
struct GisSymbolContext
{
    // The shape's id for an in-memory shape; -1 for a feature-source feature.
    int featureId = -1;
    // The record index in the feature source; -1 for an in-memory shape.
    int featureIndex = -1;
    Shapes::GisShapeType shapeType = Shapes::GisShapeType::None;
    // Field name to value. Filled only when the renderer's
    // usesFeatureAttributes() is true: first every field the layer defines,
    // mapped to a null QVariant, then the feature's own values over them.
    QHash<QString, QVariant> attributes;
    // Scale of the render pass in screen pixels per map unit.
    double scale = 0.0;
};

} // namespace Quillmere::Core::Symbology
