/*
 * Checks how a raster layer turns its size in pixels and its world transform into an extent.
 * Setting either one recalculates the box from the outer pixel corners, while an extent set
 * explicitly holds only until the next such call. A zero size or a NaN in the transform gives the
 * empty extent.
 */
#include "core/layers/GisLayerRaster.h"

#include <QImage>
#include <gtest/gtest.h>

#include <limits>

namespace {

using Quillmere::Core::Layers::GisLayerRaster;
using Quillmere::Core::Layers::Defs::GisRasterWorldTransform;
using Quillmere::Core::Shapes::GisExtent;

constexpr double kPad = 1e-9;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Minimal concrete layer. Its image stays null, so width and height come from setRasterSize alone.
class TestRaster : public GisLayerRaster
{
public:
    void open() override { setIsOpen(true); }
    void close() override { setIsOpen(false); }
    const QImage& image() const override { return m_image; }

private:
    QImage m_image;
};

void expectExtent(
    const GisExtent& actual, double xMin, double yMin, double xMax, double yMax, const char* name)
{
    // A failed ASSERT leaves this helper only; the calling test goes on with its next check.
    ASSERT_FALSE(actual.isEmpty()) << name;
    // Well below the 1e-9 padding, so the padding itself is checked.
    constexpr double tolerance = 1e-13;
    // Around 1000 to 2000 neighbouring doubles are more than 1e-13 apart, so for such coordinates
    // this amounts to exact equality.
    EXPECT_NEAR(actual.xMin(), xMin, tolerance) << name;
    EXPECT_NEAR(actual.yMin(), yMin, tolerance) << name;
    EXPECT_NEAR(actual.xMax(), xMax, tolerance) << name;
    EXPECT_NEAR(actual.yMax(), yMax, tolerance) << name;
}

TEST(GisLayerRasterTest, NewRasterHasNoSizeTheDefaultTransformAndAnEmptyExtent)
{
    TestRaster raster;
    EXPECT_EQ(raster.width(), 0);
    EXPECT_EQ(raster.height(), 0);
    EXPECT_TRUE(raster.extent().isEmpty());
    EXPECT_FALSE(raster.canEdit());
    const GisRasterWorldTransform& t = raster.worldTransform();
    EXPECT_EQ(t.pixelSizeX, 1.0);
    EXPECT_EQ(t.rotationY, 0.0);
    EXPECT_EQ(t.rotationX, 0.0);
    EXPECT_EQ(t.pixelSizeY, -1.0);
    EXPECT_EQ(t.originX, 0.5);
    EXPECT_EQ(t.originY, -0.5);
}

TEST(GisLayerRasterTest, ExtentIsTheBoxOfThePixelCornersPaddedBy1e9)
{
    struct Case
    {
        const char* name;
        // In world-file order: A, D, B, E, C, F.
        GisRasterWorldTransform transform;
        int width;
        int height;
        double xMin, yMin, xMax, yMax;
    };
    // Pixel centres have whole indexes, so corners run from -0.5 to size - 0.5. In the rotated
    // case that is -0.5 to 1.5 both ways: x = col + 0.5 row spans -0.75 to 2.25, and y = 0.5 col -
    // row spans -1.75 to 1.25.
    const Case cases[] = {
        { "default transform", { 1, 0, 0, -1, 0.5, -0.5 }, 4, 2, 0, -2, 4, 0 },
        { "single pixel", { 1, 0, 0, -1, 0.5, -0.5 }, 1, 1, 0, -1, 1, 0 },
        // Origin at the centre of pixel (0, 0): the corner lies half a pixel out.
        { "north-up 10 m pixels", { 10, 0, 0, -10, 1000, 2000 }, 3, 5, 995, 1955, 1025, 2005 },
        { "south-up", { 2, 0, 0, 2, 0, 0 }, 2, 2, -1, -1, 3, 3 },
        { "rotated", { 1, 0.5, 0.5, -1, 0, 0 }, 2, 2, -0.75, -1.75, 2.25, 1.25 },
        { "rows along x", { 0, -1, 1, 0, 0, 0 }, 3, 2, -0.5, -2.5, 1.5, 0.5 },
    };
    for (const Case& c : cases) {
        TestRaster raster;
        raster.setWorldTransform(c.transform);
        raster.setRasterSize(c.width, c.height);
        expectExtent(raster.extent(), c.xMin - kPad, c.yMin - kPad, c.xMax + kPad, c.yMax + kPad, c.name);
        expectExtent(
            raster.calculateExtent(), c.xMin - kPad, c.yMin - kPad, c.xMax + kPad, c.yMax + kPad, c.name);
    }
}

TEST(GisLayerRasterTest, ZeroOrNegativeSizeGivesTheEmptyExtent)
{
    TestRaster raster;
    // A negative value is stored as 0, each dimension on its own: the height of 10 survives the
    // bad width.
    raster.setRasterSize(-3, 10);
    EXPECT_EQ(raster.width(), 0);
    EXPECT_EQ(raster.height(), 10);
    EXPECT_TRUE(raster.extent().isEmpty());

    raster.setRasterSize(10, 0);
    EXPECT_TRUE(raster.extent().isEmpty());
    raster.setRasterSize(10, -1);
    EXPECT_EQ(raster.height(), 0);
    EXPECT_TRUE(raster.extent().isEmpty());
}

TEST(GisLayerRasterTest, NaNTransformGivesTheEmptyExtent)
{
    TestRaster raster;
    raster.setRasterSize(4, 4);
    // Only the x values become NaN; y = -row stays finite, yet the whole extent must be empty.
    raster.setWorldTransform({ kNaN, 0, 0, -1, 0, 0 });
    EXPECT_TRUE(raster.extent().isEmpty());
}

TEST(GisLayerRasterTest, ExplicitExtentHoldsUntilSizeOrTransformChange)
{
    TestRaster raster;
    raster.setRasterSize(4, 2);
    raster.setRasterExtent(GisExtent(100, 200, 300, 400));
    expectExtent(raster.extent(), 100, 200, 300, 400, "explicit");

    // Even an unchanged transform drops the explicit extent and brings back the padded box, x 0 to
    // 4 and y -2 to 0.
    raster.setWorldTransform(raster.worldTransform());
    expectExtent(raster.extent(), -kPad, -2 - kPad, 4 + kPad, kPad, "after transform");

    raster.setRasterExtent(GisExtent());
    EXPECT_TRUE(raster.extent().isEmpty());
    raster.setRasterSize(4, 2);
    expectExtent(raster.extent(), -kPad, -2 - kPad, 4 + kPad, kPad, "after size");
}

} // namespace
