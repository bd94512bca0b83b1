/*
 * Checks the view half of the viewer's C interface: fallbacks for a null handle, clamping of
 * numbers and names, colour, text and flag round trips, and the arithmetic of zooms and extents.
 * The tests drive an unshown GisViewer through the handle that InteropBridge gives for it and read
 * the result back through the matching getter, or in a few places from the viewer itself. The zoom
 * tests share a fixture whose 400 x 200 viewer starts on a 200 x 100 extent, so expected widths
 * can be worked out by hand. No event loop runs here; each effect must be visible as soon as the
 * call returns.
 */
#include "viewer/GisViewerTestSupport.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

// Reads a text export in two calls: the first, with no buffer, only asks for the length, and the
// second fills a buffer of that length plus one for the terminator. The result is built from a C
// string, so it would end at an embedded null.
std::wstring text(QuillmereViewerHandle handle, int (*get)(QuillmereViewerHandle, wchar_t*, int))
{
    std::vector<wchar_t> buffer(static_cast<std::size_t>(get(handle, nullptr, 0)) + 1, 0);
    get(handle, buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

// The four fields must stay first and in this order, because the fixture passes the address of
// xMin to the export as the start of an array of four doubles.
struct Extent
{
    double xMin, yMin, xMax, yMax;
    double width() const { return xMax - xMin; }
    double height() const { return yMax - yMin; }
    double centreX() const { return (xMin + xMax) / 2; }
    double centreY() const { return (yMin + yMax) / 2; }
};

// Gives each test a fresh viewer with one square layer. The handle is initialised from the
// viewer's address, so the viewer must stay declared before it.
class ViewExports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The viewer is 2:1 and so is the extent set below, which therefore fits without being
        // widened: 200 units over 400 pixels is 0.5 units per pixel. The expected widths further
        // down rest on this ratio.
        viewer.resize(400, 200);
        viewer.addLayer(squareLayer(0, 0, 100, 100, QStringLiteral("#ff0000")));
        QuillmereViewer_SetViewExtent(handle, 0, 0, 200, 100);
    }

    Extent extent() const
    {
        Extent e {};
        EXPECT_TRUE(QuillmereViewer_GetViewExtent(handle, &e.xMin));
        return e;
    }

    GisViewer viewer;
    QuillmereViewerHandle handle = InteropBridge::handleOf(&viewer);
};

TEST(ViewExportsWithoutViewer, NullViewerGivesTheFallbacksAndNullOutPointersAreRefused)
{
    EXPECT_EQ(QuillmereViewer_GetTool(nullptr), 0);
    // The fallback is not zero everywhere: the index type answers 1, the same value a new viewer
    // reports.
    EXPECT_EQ(QuillmereViewer_GetSpatialIndexType(nullptr), 1);
    EXPECT_EQ(QuillmereViewer_GetRenderBackendPreference(nullptr), 0);
    EXPECT_EQ(QuillmereViewer_GetMapBackgroundColor(nullptr), 0u);
    EXPECT_EQ(QuillmereViewer_GetMapScale(nullptr), 0.0);
    EXPECT_EQ(QuillmereViewer_GetFPS(nullptr), 0.0);
    EXPECT_FALSE(QuillmereViewer_GetVerboseMode(nullptr));
    EXPECT_FALSE(QuillmereViewer_GetShowFPS(nullptr));
    // The sevens are markers: if they are still there after a refused call, the export wrote
    // nothing to its out pointers.
    double out[4] = { 7, 7, 7, 7 };
    EXPECT_FALSE(QuillmereViewer_GetViewExtent(nullptr, out));
    EXPECT_FALSE(QuillmereViewer_WorldToScreen(nullptr, &out[0], &out[1], 0, 0));
    EXPECT_FALSE(QuillmereViewer_ScreenToWorld(nullptr, &out[0], &out[1], 0, 0));
    EXPECT_EQ(out[0], 7);
    // Setters and zooms on no viewer do nothing.
    QuillmereViewer_SetTool(nullptr, 1);
    QuillmereViewer_ZoomToScreenRect(nullptr, 0, 0, 50, 50);
    QuillmereViewer_SetMapBackgroundColor(nullptr, 0xFF000000u);
    for (auto get : { QuillmereViewer_GetRenderBackendDiagnostics, QuillmereViewer_GetLoggingModeName,
             QuillmereViewer_GetExtraInfoText, QuillmereViewer_GetCurrentRenderBackendName }) {
        // The nines show how much is written. With room for three characters, only the terminator
        // in the first place may change, so the second must still be 9.
        wchar_t buffer[3] = { 9, 9, 9 };
        EXPECT_EQ(get(nullptr, buffer, 3), 0);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[1], 9);
    }

    // From here the viewer is real and only the out pointers are null. One null among several is
    // enough for a refusal, and the other output must then stay untouched too.
    GisViewer viewer;
    const QuillmereViewerHandle handle = InteropBridge::handleOf(&viewer);
    EXPECT_FALSE(QuillmereViewer_GetViewExtent(handle, nullptr));
    EXPECT_FALSE(QuillmereViewer_WorldToScreen(handle, nullptr, &out[1], 0, 0));
    EXPECT_FALSE(QuillmereViewer_ScreenToWorld(handle, &out[0], nullptr, 0, 0));
    EXPECT_EQ(out[0], 7);
    // Nothing to show is still an answer.
    ASSERT_TRUE(QuillmereViewer_GetViewExtent(handle, out));
    for (double value : out)
        EXPECT_TRUE(std::isnan(value));
}

TEST(ViewExportsWithoutLayers, EnumerationsAreClampedAndNamesFallBack)
{
    GisViewer viewer;
    const QuillmereViewerHandle handle = InteropBridge::handleOf(&viewer);
    EXPECT_EQ(QuillmereViewer_GetSpatialIndexType(handle), 1);

    struct Clamp
    {
        int given;
        int index;
        int backend;
    };
    // Values 0 to 3 are kept. Anything outside falls back, to 1 for the index type and to 0 for
    // the backend, so 4 gives 1 and 0. INT_MIN covers the far end of the range.
    for (const Clamp& c : std::vector<Clamp> {
             { 0, 0, 0 }, { 2, 2, 2 }, { 3, 3, 3 }, { 4, 1, 0 }, { -1, 1, 0 }, { -2, 1, 0 }, { INT_MIN, 1, 0 } }) {
        SCOPED_TRACE(c.given);
        QuillmereViewer_SetSpatialIndexType(handle, c.given);
        EXPECT_EQ(QuillmereViewer_GetSpatialIndexType(handle), c.index);
        // Starting from 1 makes the fallback visible: without it, a rejected value that merely
        // left an earlier 0 in place would look the same as one that was reset to 0.
        QuillmereViewer_SetRenderBackendPreference(handle, 1);
        QuillmereViewer_SetRenderBackendPreference(handle, c.given);
        EXPECT_EQ(QuillmereViewer_GetRenderBackendPreference(handle), c.backend);
    }

    struct Name
    {
        const wchar_t* name;
        int preference; // after starting from QtPainter
    };
    // Case, outer spaces and the choice of space, hyphen or underscore make no difference, so
    // three spellings give 3. The last three rows end on 1, the value set just before the name,
    // whereas a bad number in the loop above goes to 0.
    for (const Name& n : std::vector<Name> { { L"  Skia-GPU ", 3 }, { L"skia_gpu", 3 }, { L"SKIA GPU", 3 },
             { L"cpu", 2 }, { L"Auto", 0 }, { L"opengl", 1 }, { L"", 1 }, { nullptr, 1 } }) {
        SCOPED_TRACE(n.name ? QString::fromWCharArray(n.name).toStdString() : std::string("null"));
        QuillmereViewer_SetRenderBackendPreference(handle, 1);
        QuillmereViewer_SetRenderBackendPreferenceName(handle, n.name);
        EXPECT_EQ(QuillmereViewer_GetRenderBackendPreference(handle), n.preference);
    }
    QuillmereViewer_SetRenderBackendPreference(handle, 2);
    EXPECT_EQ(text(handle, QuillmereViewer_GetRenderBackendPreferenceName), L"SkiaCpu");

    struct Mode
    {
        const wchar_t* name;
        bool verbose;
    };
    // The order of the rows matters: each name that must give quiet follows one that gave verbose,
    // so the false result is a real switch and not a leftover. "yes" does not count as true.
    for (const Mode& m : std::vector<Mode> {
             { L"TRUE", true }, { L"yes", false }, { L" Verbose ", true }, { L"1", true }, { nullptr, false } }) {
        SCOPED_TRACE(m.name ? QString::fromWCharArray(m.name).toStdString() : std::string("null"));
        QuillmereViewer_SetLoggingModeName(handle, m.name);
        EXPECT_EQ(QuillmereViewer_GetVerboseMode(handle), m.verbose);
        EXPECT_EQ(text(handle, QuillmereViewer_GetLoggingModeName), m.verbose ? L"Verbose" : L"None");
    }
    // The last name switched the process logger back to quiet.
    EXPECT_FALSE(QuillmereViewer_GetVerboseMode(handle));

    QuillmereViewer_SetTool(handle, 9);
    EXPECT_EQ(QuillmereViewer_GetTool(handle), 9);
    // Unchecked: a number that is no tool is kept as it is.
    QuillmereViewer_SetTool(handle, 42);
    EXPECT_EQ(QuillmereViewer_GetTool(handle), 42);
}

TEST(ViewExportsWithoutLayers, BackgroundIsOpaqueAndTextsAndFlagsPassThrough)
{
    GisViewer viewer;
    const QuillmereViewerHandle handle = InteropBridge::handleOf(&viewer);
    EXPECT_EQ(QuillmereViewer_GetMapBackgroundColor(handle), 0xFFE4E4E4u);
    QuillmereViewer_SetMapBackgroundColor(handle, 0x00FF0000u);
    // The alpha byte given by the host is replaced by FF and the colour bytes stay: 00FF0000
    // becomes FFFF0000, and 80123456 becomes FF123456.
    EXPECT_EQ(QuillmereViewer_GetMapBackgroundColor(handle), 0xFFFF0000u);
    QuillmereViewer_SetMapBackgroundColor(handle, 0x80123456u);
    EXPECT_EQ(QuillmereViewer_GetMapBackgroundColor(handle), 0xFF123456u);

    // Untrimmed, and out in UCS-4.
    QuillmereViewer_SetExtraInfoText(handle, L"  zone \U0001D11E ");
    EXPECT_EQ(text(handle, QuillmereViewer_GetExtraInfoText), L"  zone \U0001D11E ");
    // Compares with the viewer's own text as well, so that two conversion errors that cancel out
    // on the round trip would still show. The character beyond the 16-bit range takes two units in
    // a QString but one in UCS-4.
    EXPECT_EQ(viewer.extraInfoText(), QString::fromUcs4(U"  zone \U0001D11E "));

    using Get = bool (*)(QuillmereViewerHandle);
    using Set = void (*)(QuillmereViewerHandle, bool);
    struct Flag
    {
        const char* name;
        Get get;
        Set set;
    };
    // Setting true and then false shows both directions, whatever each flag starts as. It also
    // leaves the debug window off, which the metrics check after the loop needs as its starting
    // point.
    for (const Flag& f : std::vector<Flag> {
             { "show FPS", QuillmereViewer_GetShowFPS, QuillmereViewer_SetShowFPS },
             { "extra info", QuillmereViewer_GetShowExtraInfo, QuillmereViewer_SetShowExtraInfo },
             { "debug window", QuillmereViewer_GetRenderDebugWindow, QuillmereViewer_SetRenderDebugWindow },
             { "debug file", QuillmereViewer_GetRenderDebugFile, QuillmereViewer_SetRenderDebugFile },
             { "step log", QuillmereViewer_GetRenderStepLog, QuillmereViewer_SetRenderStepLog },
             { "hardware", QuillmereViewer_GetUseHardwareAcceleration, QuillmereViewer_SetUseHardwareAcceleration },
         }) {
        SCOPED_TRACE(f.name);
        f.set(handle, true);
        EXPECT_TRUE(f.get(handle));
        f.set(handle, false);
        EXPECT_FALSE(f.get(handle));
    }
    // The metrics overlay is the debug window under another name.
    QuillmereViewer_SetRenderMetricsVisible(handle, true);
    EXPECT_TRUE(QuillmereViewer_GetRenderDebugWindow(handle));
    EXPECT_TRUE(QuillmereViewer_GetRenderMetricsVisible(handle));

    const QStringList lines = viewer.renderBackendDiagnostics();
    ASSERT_GT(lines.size(), 1);
    const std::wstring joined = text(handle, QuillmereViewer_GetRenderBackendDiagnostics);
    EXPECT_EQ(QString::fromWCharArray(joined.c_str()), lines.join(QLatin1Char('\n')));
    // Line breaks stand only between the entries, so a host that splits the text gets no empty
    // last line.
    EXPECT_NE(joined.back(), L'\n');
}

TEST_F(ViewExports, ZoomsKeepTheirCentreOrPointAndCornersComeInAnyOrder)
{
    const Extent start = extent();
    EXPECT_DOUBLE_EQ(start.width(), 200);

    // A factor of 1 or less counts as 2; the world point under the centre
    // pixel of the 400 x 200 viewer stays under it.
    struct Zoom
    {
        void (*zoom)(QuillmereViewerHandle, double);
        double factor;
        double widthRatio;
    };
    // Width ratios against the 200 units at the start: in by 4 gives 50, in by 1 is taken as 2 and
    // gives 100, out by 0.5 is taken as 2 and gives 400, out by 3 gives 600.
    for (const Zoom& z : std::vector<Zoom> { { QuillmereViewer_ZoomIn, 4, 0.25 }, { QuillmereViewer_ZoomIn, 1, 0.5 },
             { QuillmereViewer_ZoomOut, 0.5, 2 }, { QuillmereViewer_ZoomOut, 3, 3 } }) {
        SCOPED_TRACE(z.factor);
        QuillmereViewer_SetViewExtent(handle, 0, 0, 200, 100);
        double wx = 0, wy = 0, sx = 0, sy = 0;
        // Pixels run from 0 to 399 and 0 to 199, so the centre pixel in whole numbers is (199,
        // 99), not (200, 100). The world point is read before the zoom and mapped back after it.
        ASSERT_TRUE(QuillmereViewer_ScreenToWorld(handle, &wx, &wy, 199, 99));
        z.zoom(handle, z.factor);
        EXPECT_NEAR(extent().width(), start.width() * z.widthRatio, 1e-9);
        ASSERT_TRUE(QuillmereViewer_WorldToScreen(handle, &sx, &sy, wx, wy));
        EXPECT_NEAR(sx, 199, 1e-6);
        EXPECT_NEAR(sy, 99, 1e-6);
    }

    // The world point under the screen point stays under it.
    QuillmereViewer_SetViewExtent(handle, 200, 100, 0, 0); // swapped corners are ordered
    EXPECT_DOUBLE_EQ(extent().xMin, 0);
    double wx = 0, wy = 0, sx = 0, sy = 0;
    ASSERT_TRUE(QuillmereViewer_ScreenToWorld(handle, &wx, &wy, 100, 50));
    QuillmereViewer_ZoomAtPoint(handle, 100, 50, 2.5);
    // 200 units divided by 2.5 is 80.
    EXPECT_NEAR(extent().width(), 80, 1e-9);
    ASSERT_TRUE(QuillmereViewer_WorldToScreen(handle, &sx, &sy, wx, wy));
    EXPECT_NEAR(sx, 100, 1e-9);
    EXPECT_NEAR(sy, 50, 1e-9);
    const Extent beforeIgnored = extent();
    // Unlike the centre zooms, which replace a small factor by 2, this one ignores zero and
    // negative factors and leaves the view as it was.
    QuillmereViewer_ZoomAtPoint(handle, 100, 50, 0);
    QuillmereViewer_ZoomAtPoint(handle, 100, 50, -2);
    EXPECT_DOUBLE_EQ(extent().width(), beforeIgnored.width());

    // Two corners, in any order, give the same view; a rectangle 3 pixels
    // wide is a click, and corners at the ends of int range are no overflow.
    QuillmereViewer_SetViewExtent(handle, 0, 0, 200, 100);
    QuillmereViewer_ZoomToScreenRect(handle, 100, 50, 300, 150);
    const Extent forward = extent();
    // The rectangle spans 200 of the 400 pixels, and 200 pixels at 0.5 units each are 100 units.
    EXPECT_NEAR(forward.width(), 100, 1e-9);
    const struct
    {
        const char* name;
        int left, top, right, bottom;
    } orders[] = {
        { "both swapped", 300, 150, 100, 50 },
        { "x swapped", 300, 50, 100, 150 },
        { "y swapped", 100, 150, 300, 50 },
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        // The view is reset each time because the rectangle is in pixels of the current view;
        // without it the zooms would add up.
        QuillmereViewer_SetViewExtent(handle, 0, 0, 200, 100);
        QuillmereViewer_ZoomToScreenRect(handle, order.left, order.top, order.right, order.bottom);
        const Extent zoomed = extent();
        EXPECT_DOUBLE_EQ(zoomed.xMin, forward.xMin);
        EXPECT_DOUBLE_EQ(zoomed.yMin, forward.yMin);
        EXPECT_DOUBLE_EQ(zoomed.xMax, forward.xMax);
        EXPECT_DOUBLE_EQ(zoomed.yMax, forward.yMax);
    }
    // One rectangle is 3 pixels wide and 90 high, the other 90 wide and 3 high, with its vertical
    // corners swapped. One short side is enough to be ignored, so the view from the loop remains.
    QuillmereViewer_ZoomToScreenRect(handle, 10, 10, 13, 100);
    QuillmereViewer_ZoomToScreenRect(handle, 10, 100, 100, 97);
    EXPECT_DOUBLE_EQ(extent().xMin, forward.xMin);
    QuillmereViewer_ZoomToScreenRect(handle, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    // The distance between these corners does not fit in an int. A rectangle far larger than the
    // viewer must widen the view.
    EXPECT_GT(extent().width(), forward.width());

    // The whole layer with a margin.
    QuillmereViewer_FullExtent(handle);
    const Extent full = extent();
    // The margin is checked vertically because the square layer fills the height of a 2:1 viewer.
    // Its width leaves spare room on both sides anyway, so the x limits would prove nothing.
    EXPECT_LT(full.yMin, 0);
    EXPECT_GT(full.yMax, 100);
    EXPECT_NEAR(full.centreX(), 50, 1e-9);
    // A map without a coordinate system has no metres per unit, so no scale.
    EXPECT_TRUE(std::isnan(QuillmereViewer_GetMapScale(handle)));
}

} // namespace
