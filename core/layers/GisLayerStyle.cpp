#include "core/layers/GisLayerStyle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillmere::Core::Layers {

namespace {

// A scale bound that is not a finite number means "no bound" (0).
double clampScaleBound(double value)
{
    if (std::isnan(value) || std::abs(value) > std::numeric_limits<double>::max())
        return 0.0;
    return std::max(value, 0.0);
}

// The larger of the value and 0, NaN counting as smaller than 0.
double clampNonNegative(double value)
{
    return (std::isnan(value) || value < 0.0) ? 0.0 : value;
}

constexpr int kMaxLabelCandidates = 16;

} // namespace

const GisLayerStyle::Labels& GisLayerStyle::defaultLabels()
{
    static const Labels labels;
    return labels;
}

GisLayerStyle::Labels& GisLayerStyle::labelsToChange()
{
    if (!m_labels.constData())
        m_labels = new Labels(defaultLabels());
    // Held alone from here on: another copy keeps the settings it shares.
    return *m_labels;
}

void GisLayerStyle::setLabelMinVisibleScale(double value)
{
    labelsToChange().labelMinVisibleScale = clampScaleBound(value);
}

void GisLayerStyle::setLabelMaxVisibleScale(double value)
{
    labelsToChange().labelMaxVisibleScale = clampScaleBound(value);
}

void GisLayerStyle::setLabelObstacleWeight(double value)
{
    labelsToChange().labelObstacleWeight = clampNonNegative(value);
}

void GisLayerStyle::setLabelMaxCandidatesPerFeature(int value)
{
    const int limited = std::min(value, kMaxLabelCandidates);
    labelsToChange().labelMaxCandidatesPerFeature = limited <= 0 ? 1 : limited;
}

void GisLayerStyle::setLabelRepeatDistance(double value)
{
    labelsToChange().labelRepeatDistance = clampNonNegative(value);
}

} // namespace Quillmere::Core::Layers
