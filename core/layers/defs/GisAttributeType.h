#pragma once

#include <cstdint>

namespace Quillmere::Core::Layers::Defs {

// Declared type of an attribute field. The layer stores it without
// interpreting it; the file formats use it when writing.
enum class GisAttributeType : std::int32_t
{
    String = 0,
    Integer = 1,
    Real = 2,
    Boolean = 3,
    DateTime = 4,
};

} // namespace Quillmere::Core::Layers::Defs
