#pragma once

#include "core/layers/defs/GisAttributeType.h"

#include <QString>

namespace Quillmere::Core::Layers::Defs {

// One attribute field of a vector layer, stored as given: the layer never
// checks the name for duplicates nor interprets type, length or decimals.
struct GisAttributeDefinition
{
    QString name;
    GisAttributeType type = GisAttributeType::String;
    // Field width.
    int length = 0;
    // Decimals of a real field.
    int decimalCount = 0;
};

} // namespace Quillmere::Core::Layers::Defs
