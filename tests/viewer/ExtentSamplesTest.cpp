// Extents are transformed into another system by transforming the points of
// their boundary and centre together: the answer is the box those points
// span, each point transformed on its own being the oracle, whether one
// extent's samples are transformed or many extents' at once.

#include "viewer/ExtentSamples.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::CoordinateSystems::CoordinateTransformer;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::ExtentSamples;

// Each sample transformed on its own; one that throws, is empty or is not
// finite is left out.
GisExtent pointByPoint(const GisExtent& extent, const CoordinateTransformer& transformer, int samplesPerEdge)
{
    // The oracle takes its points from append itself, so it judges how the samples are transformed
    // and bounded, not where they lie; their positions have a test of their own below.
    std::vector<double> x;
    std::vector<double> y;
    ExtentSamples::append(extent, samplesPerEdge, x, y);
    GisExtent result;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // An exception costs only the sample that raised it: the loop goes on, and the rest still
        // build the box.
        try {
            const GisShapePoint point = transformer.transform(GisShapePoint(x[i], y[i]));
            if (!point.isEmpty() && std::isfinite(point.x()) && std::isfinite(point.y()))
                result = result.expand(point.extent());
        } catch (const std::exception&) {
        }
    }
    return result;
}

// Compares without a tolerance, since both ways must give the same doubles. The ASSERT returns
// from this helper and not from the calling test, so a mismatch in emptiness skips the four sides
// but lets the next case run.
void expectSame(const GisExtent& actual, const GisExtent& expected)
{
    ASSERT_EQ(actual.isEmpty(), expected.isEmpty());
    if (expected.isEmpty())
        return;
    EXPECT_EQ(actual.xMin(), expected.xMin());
    EXPECT_EQ(actual.yMin(), expected.yMin());
    EXPECT_EQ(actual.xMax(), expected.xMax());
    EXPECT_EQ(actual.yMax(), expected.yMax());
}

struct Case
{
    const char* name;
    GisExtent extent;
    int samplesPerEdge;
};

// The list is built once and handed out by reference, so both loops of the test below see the same
// order and can match a case to its span by index.
const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        { "a parcel", GisExtent(10.0, 50.0, 10.0001, 50.00007), 4 },
        { "a country", GisExtent(5.9, 45.8, 10.5, 47.8), 24 },
        { "half beyond the pole", GisExtent(20.0, 80.0, 30.0, 100.0), 4 },
        { "wholly beyond the pole", GisExtent(20.0, 91.0, 30.0, 99.0), 4 },
        { "a line of no width", GisExtent(7.0, 40.0, 7.0, 41.0), 4 },
        { "one sample per edge", GisExtent(-120.0, -30.0, 150.0, 60.0), 0 },
        { "nothing", GisExtent(), 4 },
    };
    return all;
}

TEST(ExtentSamples, ABoxIsWhatItsSamplesGiveOneByOne)
{
    const auto wgs84 = CoordinateSystemFactory::fromEpsg(4326);
    const auto mercator = CoordinateSystemFactory::fromEpsg(3857);
    // Both systems are dereferenced on the next line, so a failed lookup has to end the test here.
    ASSERT_TRUE(wgs84 && mercator);
    const CoordinateTransformer transformer(*wgs84, *mercator);

    std::vector<double> x;
    std::vector<double> y;
    // Start and count of each case's samples. Offsets are kept instead of pointers because later
    // appends may reallocate the vectors.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Case& row : cases()) {
        SCOPED_TRACE(row.name);
        const GisExtent expected = pointByPoint(row.extent, transformer, row.samplesPerEdge);
        expectSame(ExtentSamples::transformed(row.extent, transformer, row.samplesPerEdge), expected);
        // Taken before append lengthens the vectors. The first case, with 4 samples per edge, adds
        // 17 points and the second, with 24, adds 97, so the third starts at 114.
        const std::size_t first = x.size();
        spans.emplace_back(first, ExtentSamples::append(row.extent, row.samplesPerEdge, x, y));
    }
    // All extents' samples in one call, bounded one extent at a time.
    transformer.transform(x.data(), y.data(), x.size());
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const Case& row = cases()[i];
        SCOPED_TRACE(std::string("together: ") + row.name);
        expectSame(
            ExtentSamples::bounds(x.data() + spans[i].first, y.data() + spans[i].first, spans[i].second),
            pointByPoint(row.extent, transformer, row.samplesPerEdge));
    }
    // The oracle shares its samples with the code it checks, so these two lines pin the outcome
    // independently: latitudes 91 to 99 leave no box, while 80 to 100 still do.
    EXPECT_TRUE(ExtentSamples::transformed(GisExtent(20.0, 91.0, 30.0, 99.0), transformer, 4).isEmpty());
    EXPECT_FALSE(ExtentSamples::transformed(GisExtent(20.0, 80.0, 30.0, 100.0), transformer, 4).isEmpty());
}

// The samples: n + 1 along each edge with each corner once, then the centre.
TEST(ExtentSamples, EachCornerIsSampledOnceAndTheCentreLast)
{
    const GisExtent extent(2.0, 4.0, 10.0, 8.0);
    // The counts come to 5, 17 and 257 points.
    for (const int n : { 1, 4, 64 }) {
        SCOPED_TRACE(n);
        std::vector<double> x;
        std::vector<double> y;
        ASSERT_EQ(ExtentSamples::append(extent, n, x, y), std::size_t(4 * n + 1));
        // The centre is ((2 + 10) / 2, (4 + 8) / 2), which is (6, 6).
        EXPECT_EQ(x.back(), 6.0);
        EXPECT_EQ(y.back(), 6.0);
        for (const auto& [cx, cy] : { std::pair { 2.0, 4.0 }, { 10.0, 4.0 }, { 2.0, 8.0 }, { 10.0, 8.0 } }) {
            int seen = 0;
            for (std::size_t i = 0; i < x.size(); ++i)
                seen += x[i] == cx && y[i] == cy;
            EXPECT_EQ(seen, 1) << cx << ", " << cy;
        }
    }
    std::vector<double> x;
    std::vector<double> y;
    EXPECT_EQ(ExtentSamples::append(GisExtent(), 4, x, y), 0U);
    EXPECT_TRUE(x.empty());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double px[] = { nan, inf, 3.0 };
    const double py[] = { 1.0, 2.0, 4.0 };
    // Only (3, 4) is finite in both coordinates, so the box closes on that single point, with a
    // margin of 1e-9 around it.
    const GisExtent box = ExtentSamples::bounds(px, py, 3);
    EXPECT_DOUBLE_EQ(box.xMin(), 3.0 - 1e-9);
    EXPECT_DOUBLE_EQ(box.yMax(), 4.0 + 1e-9);
}

} // namespace
