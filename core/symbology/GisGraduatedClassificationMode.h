#pragma once

#include <cstdint>

namespace Quillmere::Core::Symbology {

// How a graduated renderer's ranges were made. Stored for the callers (the
// project files, the C interface); it plays no part in matching. Its order
// differs from that of the classification engine's methods.
enum class GisGraduatedClassificationMode : std::int32_t
{
    Manual = 0,
    EqualInterval = 1,
    Quantile = 2,
    NaturalBreaks = 3,
    DefinedInterval = 4,
    Quartile = 5,
    StandardDeviation = 6,
    StandardDeviationWithCentral = 7,
    GeometricalInterval = 8,
    KMeans = 9,
    KMeansSpatial = 10,
};

} // namespace Quillmere::Core::Symbology
