#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisClassificationRange.h"
#include "core/symbology/GisColorRamp.h"
#include "core/symbology/GisGraduatedSymbolRange.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace Quillmere::Core::Symbology {

// How classify() divides the values. Passed as an integer by the C interface;
// a value outside 0..10 classifies nothing.
enum class GisClassificationMethod : std::int32_t
{
    Manual = 0,
    DefinedInterval = 1,
    EqualInterval = 2,
    Quantile = 3,
    NaturalBreaks = 4,
    Quartile = 5,
    StandardDeviation = 6,
    StandardDeviationWithCentral = 7,
    GeometricalInterval = 8,
    KMeans = 9,
    // Same result as KMeans: no spatial information enters.
    KMeansSpatial = 10,
};

// Divides numeric attribute values into contiguous classes for graduated
// symbology. Stateless and reentrant; nothing throws. Every method ignores
// non-finite values and returns either an empty list or ranges built from
// breaks (rangesFromBreaks): ascending, contiguous, each including its lower
// bound and excluding its upper bound except the last, which includes both. A
// method may return fewer classes than asked for, never more.
class QUILLMERE_CORE_EXPORT GisClassificationEngine
{
public:
    GisClassificationEngine() = delete;

    // classCount is read by the count-based methods, interval by the defined
    // interval (class width) and standard deviation methods (width in standard
    // deviations), manualBreaks only by Manual, which ignores the values.
    static QList<GisClassificationRange> classify(const QList<double>& values, GisClassificationMethod method,
        int classCount, double interval, QList<double> manualBreaks);

    static QList<GisClassificationRange> manualBreaks(const QList<double>& breaks);
    // Breaks at min, min + interval, min + 2 interval ... (a running sum) and
    // max; nothing for a non-positive or non-finite interval. At most 10,000
    // breaks below max.
    static QList<GisClassificationRange> definedInterval(const QList<double>& values, double interval);
    // Class counts above 10,000 are taken as 10,000.
    static QList<GisClassificationRange> equalInterval(const QList<double>& values, int classCount);
    static QList<GisClassificationRange> quantile(const QList<double>& values, int classCount);
    static QList<GisClassificationRange> quartile(const QList<double>& values);
    static QList<GisClassificationRange> geometricalInterval(const QList<double>& values, int classCount);
    // Jenks/Fisher optimal classes (least sum of squared deviations from the
    // class means). Time grows with n * n * k and memory with n * k, so callers
    // bound the number of values they sample.
    static QList<GisClassificationRange> naturalBreaks(const QList<double>& values, int classCount);
    // One-dimensional k-means, at most 64 passes.
    static QList<GisClassificationRange> kMeans(const QList<double>& values, int classCount);
    static QList<GisClassificationRange> kMeansSpatial(const QList<double>& values, int classCount);
    // Class borders at mean + i * step (with a central class, mean + (i + 0.5)
    // * step), step = population standard deviation * multiplier; a multiplier
    // that is not a positive number counts as 1. At most 10,000 breaks below
    // max.
    static QList<GisClassificationRange> standardDeviationRanges(
        const QList<double>& values, double multiplier, bool withCentral);
    static QList<GisClassificationRange> standardDeviation(const QList<double>& values, double multiplier);
    static QList<GisClassificationRange> standardDeviationWithCentral(
        const QList<double>& values, double multiplier);

    // Ranges between the distinct finite breaks in ascending order; a single
    // break gives one range from it to itself.
    static QList<GisClassificationRange> rangesFromBreaks(QList<double> breaks);

    // One enabled graduated range per range, bounds, flags and label copied, in
    // the base style coloured with the ramp's colour for its place (ramp colours
    // sampled for the number of ranges in the given mode and direction); a
    // range without a colour keeps the base style.
    static QList<GisGraduatedSymbolRange> graduatedRanges(const QList<GisClassificationRange>& ranges,
        const GisColorRamp& ramp, const Layers::GisLayerStyle& baseStyle, GisColorRampMode mode,
        bool reversed);
    // A copy of the style with its fill, line and point colours set to color.
    static Layers::GisLayerStyle styleWithColor(const Layers::GisLayerStyle& style, const QString& color);

    // The values that convert to finite numbers (numbers, booleans, numeric
    // texts), in order, duplicates kept.
    static QList<double> numericValues(const QList<QVariant>& values);
    static QList<double> sortedFiniteValues(const QList<double>& values);
    // Sorted, finite, exact duplicates removed.
    static QList<double> sortedUniqueValues(const QList<double>& values);

    // NaN for an empty list.
    static double mean(const QList<double>& values);
    // Population form; NaN for an empty list or a non-finite mean.
    static double standardDeviationValue(const QList<double>& values, double mean);
    // Linear interpolation between neighbouring order statistics of an
    // ascending list (not sorted here); the fraction is clamped to 0..1. NaN
    // for an empty list, and for a NaN fraction given two values or more.
    static double percentile(const QList<double>& sortedValues, double fraction);

    // printf's %.12g in the C locale, whatever the process locale.
    static QString numberText(double value);
    // "lower - upper", or the single number when the bounds are equal.
    static QString label(double lower, double upper);
};

} // namespace Quillmere::Core::Symbology
