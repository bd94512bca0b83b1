#include "core/symbology/GisSymbolRendererFactory.h"

#include "core/layers/GisLayerVector.h"
#include "core/symbology/GisCategorizedSymbolClass.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>

namespace Quillmere::Core::Symbology {

namespace {

using Layers::GisLayerStyle;
using Layers::GisLayerVector;

// Room reserved before the first value is read. Row limits come from the
// caller (a host may pass INT_MAX to mean "everything") and a layer backed by
// a data source reports no rows in memory, so neither bounds the number of
// values actually found; reserving for the limit could ask for gigabytes
// before reading anything. The lists grow as values arrive beyond this.
constexpr int kMaxUpFrontReservation = 4096;

qsizetype upFrontReservation(int expected)
{
    return std::clamp(expected, 0, kMaxUpFrontReservation);
}

// The rows the sampling reads. A plain in-memory layer holds every row it
// has and answers null past count(), so an empty one is not walked up to the
// limit for nothing; the result is the same as reading those rows. Subclasses
// may serve rows they do not hold and are asked up to the limit.
int rowsToRead(const GisLayerVector& layer, int maxRows)
{
    if (typeid(layer) == typeid(GisLayerVector))
        return std::min(layer.count(), std::max(maxRows, 0));
    // count() counts only the shapes held in memory. A layer over a data
    // source serves its source's rows first and the shapes it holds (added
    // while editing) after them, so it is asked for as many rows as one that
    // holds none.
    if (layer.layerProvider() != nullptr)
        return std::max(maxRows, 0);
    return GisSymbolRendererFactory::rowCountForSampling(layer, maxRows);
}

bool isBlank(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

std::unique_ptr<GisCategorizedSymbolRenderer> GisSymbolRendererFactory::createCategorizedRenderer(
    const GisLayerVector& layer, const QString& field, const GisColorRamp& ramp,
    const GisLayerStyle& baseStyle, int maxCategories, bool reversed, int maxSampleRows,
    GisSymbolStyleTarget target, double sizeMin, double sizeMax)
{
    const QString fieldName = field.trimmed();
    if (fieldName.isEmpty() || maxCategories <= 0)
        return nullptr;
    const QList<QVariant> values
        = sampleUniqueAttributeValues(layer, fieldName, maxCategories, maxSampleRows);
    if (values.isEmpty())
        return nullptr;

    // Categories have no order of magnitude, so their colours are always taken
    // at the class centres, away from the ramp's extreme ends.
    const int count = static_cast<int>(values.size());
    const QList<QString> colors = ramp.colors(count, GisColorRampMode::ClassCenters, reversed);

    QList<GisCategorizedSymbolClass> classes;
    classes.reserve(count);
    for (int i = 0; i < count; ++i) {
        GisCategorizedSymbolClass symbolClass;
        symbolClass.value = values.at(i);
        symbolClass.label = values.at(i).toString();
        symbolClass.enabled = true;
        symbolClass.style = styleWithTarget(baseStyle, i < colors.size() ? colors.at(i) : QString(), target,
            interpolatedSize(sizeMin, sizeMax, i, count));
        classes.append(std::move(symbolClass));
    }

    auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(fieldName);
    renderer->setDefaultStyle(baseStyle);
    renderer->setClasses(std::move(classes));
    return renderer;
}

std::unique_ptr<GisGraduatedSymbolRenderer> GisSymbolRendererFactory::createGraduatedRenderer(
    const GisLayerVector& layer, const QString& field, GisClassificationMethod method, int classCount,
    const GisColorRamp& ramp, const GisLayerStyle& baseStyle, double interval, QList<double> manualBreaks,
    GisColorRampMode rampMode, bool reversed, int maxSampleRows, GisSymbolStyleTarget target, double sizeMin,
    double sizeMax)
{
    const QString fieldName = field.trimmed();
    if (fieldName.isEmpty())
        return nullptr;
    // An empty sample is not an error here: manual breaks make ranges without
    // any value.
    const QList<double> sample = sampleNumericAttributeValues(layer, fieldName, maxSampleRows);
    const QList<GisClassificationRange> ranges
        = GisClassificationEngine::classify(sample, method, classCount, interval, std::move(manualBreaks));
    if (ranges.isEmpty())
        return nullptr;

    auto renderer = std::make_unique<GisGraduatedSymbolRenderer>(fieldName);
    renderer->setClassificationMode(graduatedMode(method));
    renderer->setDefaultStyle(baseStyle);
    renderer->setRanges(graduatedRangesWithStyleTarget(
        ranges, ramp, baseStyle, rampMode, reversed, target, sizeMin, sizeMax));
    return renderer;
}

QList<GisGraduatedSymbolRange> GisSymbolRendererFactory::graduatedRangesWithStyleTarget(
    const QList<GisClassificationRange>& ranges, const GisColorRamp& ramp, const GisLayerStyle& baseStyle,
    GisColorRampMode rampMode, bool reversed, GisSymbolStyleTarget target, double sizeMin, double sizeMax)
{
    QList<GisGraduatedSymbolRange> result;
    if (ranges.isEmpty())
        return result;
    const int count = static_cast<int>(ranges.size());
    const QList<QString> colors = ramp.colors(count, rampMode, reversed);
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        const GisClassificationRange& range = ranges.at(i);
        GisGraduatedSymbolRange graduated;
        graduated.lower = range.lower;
        graduated.upper = range.upper;
        graduated.lowerInclusive = range.lowerInclusive;
        graduated.upperInclusive = range.upperInclusive;
        graduated.label = range.label;
        graduated.enabled = true;
        graduated.style = styleWithTarget(baseStyle, i < colors.size() ? colors.at(i) : QString(), target,
            interpolatedSize(sizeMin, sizeMax, i, count));
        result.append(std::move(graduated));
    }
    return result;
}

QList<QVariant> GisSymbolRendererFactory::sampleAttributeValues(
    const GisLayerVector& layer, const QString& field, int maxSampleRows)
{
    QList<QVariant> values;
    const QString fieldName = field.trimmed();
    if (fieldName.isEmpty() || maxSampleRows <= 0)
        return values;
    const int rows = rowsToRead(layer, maxSampleRows);
    values.reserve(upFrontReservation(std::min(rows, maxSampleRows)));
    for (int row = 0; row < rows && values.size() < maxSampleRows; ++row) {
        QVariant value = layer.attributeValueForRow(row, fieldName);
        if (value.isValid() && !value.isNull())
            values.append(std::move(value));
    }
    return values;
}

QList<double> GisSymbolRendererFactory::sampleNumericAttributeValues(
    const GisLayerVector& layer, const QString& field, int maxSampleRows)
{
    return GisClassificationEngine::numericValues(sampleAttributeValues(layer, field, maxSampleRows));
}

QList<QVariant> GisSymbolRendererFactory::sampleUniqueAttributeValues(
    const GisLayerVector& layer, const QString& field, int maxValues, int maxSampleRows)
{
    QList<QVariant> values;
    const QString fieldName = field.trimmed();
    if (fieldName.isEmpty() || maxValues <= 0 || maxSampleRows <= 0)
        return values;
    const int rows = rowsToRead(layer, maxSampleRows);
    if (rows <= 0)
        return values;

    // Values are told apart by their normalised text, so " Forest" and
    // "forest" are one category, kept as first read.
    QSet<QString> seen;
    const qsizetype reservation = upFrontReservation(std::min(rows, maxValues));
    seen.reserve(reservation);
    values.reserve(reservation);
    for (int row = 0; row < rows && values.size() < maxValues; ++row) {
        QVariant value = layer.attributeValueForRow(row, fieldName);
        const QString key = normalizedCategoryValue(value);
        if (key.isEmpty())
            continue;
        const qsizetype before = seen.size();
        seen.insert(key);
        if (seen.size() == before)
            continue;
        values.append(std::move(value));
    }
    return values;
}

int GisSymbolRendererFactory::rowCountForSampling(const GisLayerVector& layer, int maxRows)
{
    const int count = layer.count();
    if (count <= 0)
        return std::max(maxRows, 0);
    return std::min(count, maxRows);
}

QString GisSymbolRendererFactory::normalizedCategoryValue(const QVariant& value)
{
    return GisCategorizedSymbolRenderer::normalizedValue(value);
}

GisLayerStyle GisSymbolRendererFactory::styleWithTarget(
    const GisLayerStyle& base, const QString& color, GisSymbolStyleTarget target, double size)
{
    GisLayerStyle style = base;
    // The colour is set exactly as passed; only its presence is judged on the
    // trimmed text.
    const bool hasColor = !isBlank(color);
    if (target == GisSymbolStyleTarget::LineColor) {
        if (hasColor)
            style.setLineColor(color);
        return style;
    }
    // NaN fails the comparison and takes the floor as well.
    const float width = size > 0.1 ? static_cast<float>(size) : 0.1f;
    switch (target) {
    case GisSymbolStyleTarget::LineWidth:
        style.setLineWidth(width);
        break;
    case GisSymbolStyleTarget::Size:
        style.setPointSize(width);
        style.setLineWidth(width);
        break;
    default:
        if (hasColor) {
            style.setFillColor(color);
            style.setLineColor(color);
            style.setPointColor(color);
        }
        break;
    }
    return style;
}

double GisSymbolRendererFactory::interpolatedSize(double sizeMin, double sizeMax, int index, int count)
{
    if (!std::isfinite(sizeMin))
        sizeMin = 4.0;
    if (!std::isfinite(sizeMax))
        sizeMax = sizeMin;
    double size = sizeMin;
    if (count >= 2)
        size = sizeMin + (sizeMax - sizeMin) * (static_cast<double>(index) / static_cast<double>(count - 1));
    // Also catches NaN (an overflowing difference times 0).
    if (!(size >= 0.1))
        size = 0.1;
    return size;
}

GisGraduatedClassificationMode GisSymbolRendererFactory::graduatedMode(GisClassificationMethod method)
{
    using Mode = GisGraduatedClassificationMode;
    switch (method) {
    case GisClassificationMethod::Manual:
        return Mode::Manual;
    case GisClassificationMethod::DefinedInterval:
        return Mode::DefinedInterval;
    case GisClassificationMethod::EqualInterval:
        return Mode::EqualInterval;
    case GisClassificationMethod::Quantile:
        return Mode::Quantile;
    case GisClassificationMethod::NaturalBreaks:
        return Mode::NaturalBreaks;
    case GisClassificationMethod::Quartile:
        return Mode::Quartile;
    case GisClassificationMethod::StandardDeviation:
        return Mode::StandardDeviation;
    case GisClassificationMethod::StandardDeviationWithCentral:
        return Mode::StandardDeviationWithCentral;
    case GisClassificationMethod::GeometricalInterval:
        return Mode::GeometricalInterval;
    case GisClassificationMethod::KMeans:
        return Mode::KMeans;
    case GisClassificationMethod::KMeansSpatial:
        return Mode::KMeansSpatial;
    }
    return Mode::Manual;
}

} // namespace Quillmere::Core::Symbology
