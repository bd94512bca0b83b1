/*
 * Stores one layer's label options and answers whether its labels show at a given scale. The
 * numeric setters force values into range before storing them, so the readers and the scale test
 * need no range checks of their own. The two overlap setters each switch the other flag off when
 * given true, which makes the order of those calls matter.
 */
#include "viewer/labeling/LabelSettings.h"

#include <algorithm>
#include <cmath>

namespace Quillmere::Viewer::Labeling {

namespace {

// Widths, distances, weights and scale bounds are never negative; NaN means
// "not set" and stores 0.
double nonNegative(double value)
{
    // std::max alone would let NaN through: it compares NaN < 0, gets false and returns its first
    // argument.
    return std::isnan(value) ? 0.0 : std::max(value, 0.0);
}

} // namespace

LabelSettings::LabelSettings()
    : m_font(QStringLiteral("Arial"), 10)
    , m_color(Qt::yellow)
    , m_haloColor(Qt::black)
{
}

void LabelSettings::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

void LabelSettings::setFieldName(const QString& fieldName)
{
    m_fieldName = fieldName;
}

void LabelSettings::setFont(const QFont& font)
{
    m_font = font;
}

void LabelSettings::setColor(const QColor& color)
{
    m_color = color;
}

void LabelSettings::setHaloEnabled(bool haloEnabled)
{
    m_haloEnabled = haloEnabled;
}

void LabelSettings::setHaloColor(const QColor& haloColor)
{
    m_haloColor = haloColor;
}

void LabelSettings::setHaloWidth(double haloWidth)
{
    // Infinity ends up at the upper bound, NaN at 0.
    m_haloWidth = std::min(nonNegative(haloWidth), kMaximumHaloWidth);
}

void LabelSettings::setPriority(int priority)
{
    m_priority = std::clamp(priority, 0, 1000);
}

void LabelSettings::setPriorityFieldName(const QString& priorityFieldName)
{
    m_priorityFieldName = priorityFieldName;
}

void LabelSettings::setMinimumScale(double minimumScale)
{
    m_minimumScale = nonNegative(minimumScale);
}

void LabelSettings::setMaximumScale(double maximumScale)
{
    m_maximumScale = nonNegative(maximumScale);
}

void LabelSettings::setPlacementMode(LabelPlacementMode placementMode)
{
    m_placementMode = placementMode;
}

void LabelSettings::setRepeatDistance(double repeatDistance)
{
    m_repeatDistance = nonNegative(repeatDistance);
}

void LabelSettings::setShowAllLabels(bool showAllLabels)
{
    m_showAllLabels = showAllLabels;
    // Starting from the defaults, storing true and then false leaves both flags false; overlap
    // avoidance does not come back by itself.
    if (showAllLabels) {
        m_avoidLabelOverlap = false;
    }
}

void LabelSettings::setAvoidLabelOverlap(bool avoidLabelOverlap)
{
    m_avoidLabelOverlap = avoidLabelOverlap;
    if (avoidLabelOverlap) {
        m_showAllLabels = false;
    }
}

void LabelSettings::setAvoidObstacles(bool avoidObstacles)
{
    m_avoidObstacles = avoidObstacles;
}

void LabelSettings::setObstacleWeight(double obstacleWeight)
{
    m_obstacleWeight = nonNegative(obstacleWeight);
}

void LabelSettings::setMaxCandidatesPerFeature(int maxCandidatesPerFeature)
{
    m_maxCandidatesPerFeature = std::clamp(maxCandidatesPerFeature, 1, 16);
}

bool LabelSettings::hasScaleRange() const
{
    return m_minimumScale > 0.0 || m_maximumScale > 0.0;
}

bool LabelSettings::isVisibleAtScale(double scale) const
{
    if (!m_enabled) {
        return false;
    }
    if (scale <= 0.0) {
        return true;
    }
    // Both bounds are inclusive: with 2 and 8, scales 2 and 8 pass while 1.9 and 8.1 fail. A
    // minimum above a nonzero maximum, such as 5 and 3, hides every positive scale.
    if (m_minimumScale > 0.0 && scale < m_minimumScale) {
        return false;
    }
    if (m_maximumScale > 0.0) {
        return scale <= m_maximumScale;
    }
    return true;
}

} // namespace Quillmere::Viewer::Labeling
