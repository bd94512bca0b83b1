/*
 * Screens label candidates by text, box and scale, and applies a chosen placement to a copy,
 * leaving the original unchanged.
 */
#include "viewer/labeling/LabelCandidate.h"

namespace Quillmere::Viewer::Labeling {

bool LabelCandidate::isValid() const
{
    // A NaN width or height compares false, so that box is rejected too.
    return !text.trimmed().isEmpty() && bounds.width() > 0.0 && bounds.height() > 0.0;
}

bool LabelCandidate::isVisibleAtScale(double scale) const
{
    if (scale <= 0.0) {
        return true;
    }
    // Both ends are inclusive: with bounds 1000 and 5000, those two scales pass while 999 and 5001
    // fail.
    if (minimumScale > 0.0 && scale < minimumScale) {
        return false;
    }
    if (maximumScale > 0.0) {
        return scale <= maximumScale;
    }
    return true;
}

void LabelCandidate::addPlacementAlternative(const LabelPlacementAlternative& alternative)
{
    if (alternative.isValid()) {
        alternatives.append(alternative);
    }
}

LabelCandidate LabelCandidate::withPlacementAlternative(const LabelPlacementAlternative& alternative, int index) const
{
    // Validity is not checked here: an alternative that bypassed addPlacementAlternative is
    // applied as it stands.
    LabelCandidate placed = *this;
    placed.anchorPoint = alternative.anchorPoint;
    placed.bounds = alternative.bounds;
    placed.path = alternative.path;
    placed.rotation = alternative.rotation;
    placed.cost = alternative.cost;
    placed.anchorKind = alternative.anchorKind;
    placed.alternativeIndex = index;
    return placed;
}

} // namespace Quillmere::Viewer::Labeling
