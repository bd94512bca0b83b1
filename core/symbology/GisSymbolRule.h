#pragma once

#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisSymbolRuleOperator.h"

#include <QString>
#include <QVariant>

namespace Quillmere::Core::Symbology {

// One rule of a rule-based renderer: a test of one attribute against a value.
struct GisSymbolRule
{
    // Exact, case-sensitive attribute key.
    QString fieldName;
    GisSymbolRuleOperator ruleOperator = GisSymbolRuleOperator::Equals;
    // Not read by IsNull and IsNotNull.
    QVariant value;
    Layers::GisLayerStyle style;
    // Legend text; when blank the legend shows the generated rule text.
    QString label;
    // A disabled rule never holds but is still listed in the legend.
    bool enabled = true;
};

} // namespace Quillmere::Core::Symbology
