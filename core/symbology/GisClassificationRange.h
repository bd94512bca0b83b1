#pragma once

#include <QString>

#include <cmath>

namespace Quillmere::Core::Symbology {

// One class of a classification: a value interval with its legend text. The
// engine's lists include every lower bound and exclude every upper bound but
// the last one's.
struct GisClassificationRange
{
    double lower = 0.0;
    double upper = 0.0;
    bool lowerInclusive = true;
    bool upperInclusive = false;
    QString label;

    // False for NaN and infinities, whatever the bounds.
    bool contains(double value) const
    {
        if (!std::isfinite(value))
            return false;
        const bool aboveLower = lowerInclusive ? value >= lower : value > lower;
        const bool belowUpper = upperInclusive ? value <= upper : value < upper;
        return aboveLower && belowUpper;
    }
};

} // namespace Quillmere::Core::Symbology
