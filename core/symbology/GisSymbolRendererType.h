#pragma once

#include <cstdint>

namespace Quillmere::Core::Symbology {

// The code GisSymbolRenderer::type returns; each concrete renderer class has
// one fixed code, which the serialisers switch on before casting to the class.
enum class GisSymbolRendererType : std::int32_t
{
    Simple = 0,
    Categorized = 1,
    Graduated = 2,
    RuleBased = 3,
};

} // namespace Quillmere::Core::Symbology
