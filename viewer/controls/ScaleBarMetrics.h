#pragma once

#include <QString>

namespace Quillmere::Viewer::Controls::ScaleBar {

// What the scale bar shows for the current view: a ground length and its
// length on screen. Not valid when the view's ground resolution is unknown.
struct ScaleBarMetrics
{
    bool valid = false;
    double distanceMeters = 0.0;
    double barWidthPixels = 0.0;
    QString label;
};

} // namespace Quillmere::Viewer::Controls::ScaleBar
