#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QPointF>

#include <vector>

namespace Quillmere::Viewer {

// Douglas-Peucker in screen space, with its work bounded on any line.
//
// Ranges are split at their farthest point (of equally far points the
// earlier) as far as a depth that grows with the logarithm of the point
// count, and as long as the splits are not lopsided many times in a row;
// ordinary lines never get that far, and keep exactly the points of the
// textbook method. A line that goes back and forth over the same ground (a
// walker's track, a boat at anchor, a jittering sensor) makes the textbook
// method peel off one point per split, at a cost that grows with the square
// of the points; a range past either bound is thinned in one pass instead
// (see markRange in the source), so each point is visited at most about
// 2 log2(n) + 24 times, plus once.
class QUILLMERE_VIEWER_EXPORT ScreenLineSimplifier
{
public:
    ScreenLineSimplifier() = delete;

    // What one call did.
    struct Marks
    {
        // Points marked in `keep`, the two ends included.
        qsizetype kept = 0;
        // Points looked at, counted once per range scanned and once per
        // point of the one-pass thinning: the work, for tests.
        qsizetype visited = 0;
        // Ranges that were thinned in one pass rather than split.
        qsizetype bounded = 0;
    };

    // Marks in `keep` (resized to `count`) the points of p[0..count) that
    // are kept with `tolerance` pixels; both ends are always kept. The
    // tolerance is a positive number and count is at least 2.
    static Marks mark(const QPointF* p, qsizetype count, double tolerance, std::vector<unsigned char>& keep);

    // How deep ranges are split for a line of `count` points.
    static int maximumDepth(qsizetype count);
};

} // namespace Quillmere::Viewer
