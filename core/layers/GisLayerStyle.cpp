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

void GisLayerStyle::setLabelMinVisibleScale(double value)
{
    m_labelMinVisibleScale = clampScaleBound(value);
}

void GisLayerStyle::setLabelMaxVisibleScale(double value)
{
    m_labelMaxVisibleScale = clampScaleBound(value);
}

void GisLayerStyle::setLabelObstacleWeight(double value)
{
    m_labelObstacleWeight = clampNonNegative(value);
}

void GisLayerStyle::setLabelMaxCandidatesPerFeature(int value)
{
    const int limited = std::min(value, kMaxLabelCandidates);
    m_labelMaxCandidatesPerFeature = limited <= 0 ? 1 : limited;
}

void GisLayerStyle::setLabelRepeatDistance(double value)
{
    m_labelRepeatDistance = clampNonNegative(value);
}

} // namespace Quillmere::Core::Layers
