#pragma once

#include <cstdint>

namespace Quillmere::Core::Symbology {

// The test of a rule: the feature value v against the rule value r. Values
// outside 0 to 10 never hold (and read "=" in generated texts).
enum class GisSymbolRuleOperator : std::int32_t
{
    // GisCategorizedSymbolRenderer::valuesEqual(v, r)
    Equals = 0,
    NotEquals = 1,
    // Both numbers, compared exactly.
    GreaterThan = 2,
    GreaterOrEqual = 3,
    LessThan = 4,
    LessOrEqual = 5,
    // On the normalised (trimmed, case-folded) texts; r is the needle.
    Contains = 6,
    StartsWith = 7,
    EndsWith = 8,
    // v is invalid or QVariant::isNull; r is not read.
    IsNull = 9,
    IsNotNull = 10,
};

} // namespace Quillmere::Core::Symbology
