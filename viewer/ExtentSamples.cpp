#include "viewer/ExtentSamples.h"

#include "core/common/ThreadScratch.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisShapePoint.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillmere::Viewer {

using Core::Shapes::GisExtent;
using Core::Shapes::GisShapePoint;

std::size_t ExtentSamples::append(
    const GisExtent& extent, int samplesPerEdge, std::vector<double>& x, std::vector<double>& y)
{
    if (extent.isEmpty())
        return 0;
    const std::size_t before = x.size();
    const long long n = samplesPerEdge < 1 ? 1 : samplesPerEdge;
    const double xMin = extent.xMin();
    const double yMin = extent.yMin();
    const double xMax = extent.xMax();
    const double yMax = extent.yMax();
    const double width = extent.width();
    const double height = extent.height();
    const auto add = [&](double sx, double sy) {
        x.push_back(sx);
        y.push_back(sy);
    };
    // The corners come up twice along the edges. A repeat of the very same
    // coordinates is skipped, since it would transform to the same place;
    // this saves a fifth of the work on the small per-shape sample counts.
    const double x0 = xMin + width * 0.0;
    const double y0 = yMin + height * 0.0;
    for (long long i = 0; i <= n; ++i) {
        const double t = double(i) / double(n);
        const double sx = xMin + width * t;
        const double sy = yMin + height * t;
        const bool first = i == 0;
        const bool last = i == n;
        if (!(last && sx == xMax && y0 == yMin))
            add(sx, yMin);
        add(sx, yMax);
        if (!(first && sx == xMin && sy == yMin) && !(last && x0 == xMin && sy == yMax))
            add(xMin, sy);
        if (!(last && sx == xMax && sy == yMax))
            add(xMax, sy);
    }
    add((xMin + xMax) / 2.0, (yMin + yMax) / 2.0);
    return x.size() - before;
}

GisExtent ExtentSamples::bounds(const double* x, const double* y, std::size_t count)
{
    constexpr double largest = std::numeric_limits<double>::max();
    GisExtent result;
    for (std::size_t i = 0; i < count; ++i) {
        const GisShapePoint point(x[i], y[i]);
        if (point.isEmpty() || !(std::abs(point.x()) <= largest && std::abs(point.y()) <= largest))
            continue;
        result = result.expand(point.extent());
    }
    return result;
}

GisExtent ExtentSamples::transformed(const GisExtent& extent,
    const Core::CoordinateSystems::CoordinateTransformer& transformer, int samplesPerEdge)
{
    // Kept per thread: extents are transformed one after another by the
    // thousand while a layer is drawn.
    thread_local Core::Common::ThreadScratch<double> xList;
    thread_local Core::Common::ThreadScratch<double> yList;
    const Core::Common::ThreadScratch<double>::Use xUse(xList);
    const Core::Common::ThreadScratch<double>::Use yUse(yList);
    std::vector<double>& x = *xUse;
    std::vector<double>& y = *yUse;
    x.clear();
    y.clear();
    // Beyond the source system's limit every sample would be refused and
    // the extent lost; the part within it is what can be transformed, and
    // all that any view of the system can show.
    const double limit = transformer.sourceLimit();
    GisExtent window = extent;
    if (!extent.isEmpty()
        && !(std::abs(extent.xMin()) <= limit && std::abs(extent.xMax()) <= limit
            && std::abs(extent.yMin()) <= limit && std::abs(extent.yMax()) <= limit)) {
        if (!extent.intersects(GisExtent(-limit, -limit, limit, limit)))
            return {};
        window = GisExtent(std::max(extent.xMin(), -limit), std::max(extent.yMin(), -limit),
            std::min(extent.xMax(), limit), std::min(extent.yMax(), limit));
    }
    const std::size_t count = append(window, samplesPerEdge, x, y);
    if (count == 0)
        return {};
    transformer.transform(x.data(), y.data(), count);
    return bounds(x.data(), y.data(), count);
}

} // namespace Quillmere::Viewer
