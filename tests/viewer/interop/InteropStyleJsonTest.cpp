/*
 * Checks how layer styles travel as JSON, first through InteropStyleJson directly and then through
 * the exported QuillmereViewer functions on a live GisViewer. The first three tests need no
 * viewer: they parse text onto a base style, write a style out and compare the two as text. The
 * StyledMap tests put a single layer in a small map, set its style through the handle, and look at
 * the layer, the render generation or the committed frame. Rendering is asynchronous, so a test
 * that reads pixels has to let the event loop settle first.
 */
#include "viewer/interop/InteropStyleJson.h"

#include "InteropTestSupport.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::LabelPlacementMode;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropStyleJson;

// Parses the text and lays its members over the base. QJsonDocument gives an empty object for text
// that does not parse, so a mistyped literal here acts like {} and leaves the base as it was.
GisLayerStyle read(const char* json, const GisLayerStyle& base = GisLayerStyle())
{
    return InteropStyleJson::styleFromJson(QJsonDocument::fromJson(QByteArray(json)).object(), base);
}

// The result is a temporary: its c_str() lasts only to the end of the full expression that makes
// the call.
std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// Asks twice: a null buffer of capacity 0 yields the length, then a buffer with one more place
// takes the text and its terminator, at which fromWCharArray stops.
QString styleText(QuillmereViewerHandle handle, int index)
{
    const int length = QuillmereViewer_GetLayerStyleJson(handle, index, nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    QuillmereViewer_GetLayerStyleJson(handle, index, buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data());
}

// Each text is read over a default style unless a base is given, so an ignored member shows as the
// default value: 215 for fillOpacity, 8 for pointSize, #C8D6D2 for fillColor.
TEST(InteropStyleJsonTest, MembersAreReadOnlyWhenOfTheirKindAndThroughTheSetters)
{
    GisLayerStyle labelled;
    labelled.setLabelField(QStringLiteral("name"));
    struct Case
    {
        const char* json;
        std::function<bool(const GisLayerStyle&)> holds;
    };
    // An integer member takes a number only if it is whole and fits an int: 128.0 is taken, 128.5
    // is not, and 2147483648, one past INT_MAX, leaves 215 while INT_MIN itself is taken. Limits
    // come after that and differ by member: fillOpacity keeps 999, the candidate count is held to
    // 1..16 (40 gives 16, 0 gives 1), and negative scales, weights and distances become 0. Names
    // match by case, so FillColor is passed over like the unknown version.
    const std::vector<Case> cases = {
        { R"({"fillOpacity":128.5})", [](const GisLayerStyle& s) { return s.fillOpacity() == 215; } },
        { R"({"fillOpacity":"128"})", [](const GisLayerStyle& s) { return s.fillOpacity() == 215; } },
        { R"({"fillOpacity":null})", [](const GisLayerStyle& s) { return s.fillOpacity() == 215; } },
        { R"({"fillOpacity":3e10})", [](const GisLayerStyle& s) { return s.fillOpacity() == 215; } },
        { R"({"fillOpacity":2147483648})", [](const GisLayerStyle& s) { return s.fillOpacity() == 215; } },
        { R"({"fillOpacity":-2147483648})", [](const GisLayerStyle& s) { return s.fillOpacity() == INT_MIN; } },
        { R"({"fillOpacity":128.0})", [](const GisLayerStyle& s) { return s.fillOpacity() == 128; } },
        { R"({"fillOpacity":999})", [](const GisLayerStyle& s) { return s.fillOpacity() == 999; } },
        { R"({"showLabels":1})", [](const GisLayerStyle& s) { return !s.showLabels(); } },
        { R"({"showLabels":"true"})", [](const GisLayerStyle& s) { return !s.showLabels(); } },
        { R"({"showLabels":true})", [](const GisLayerStyle& s) { return s.showLabels(); } },
        { R"({"labelMaxCandidatesPerFeature":40})",
            [](const GisLayerStyle& s) { return s.labelMaxCandidatesPerFeature() == 16; } },
        { R"({"labelMaxCandidatesPerFeature":0})",
            [](const GisLayerStyle& s) { return s.labelMaxCandidatesPerFeature() == 1; } },
        { R"({"labelMinVisibleScale":-5})", [](const GisLayerStyle& s) { return s.labelMinVisibleScale() == 0.0; } },
        { R"({"labelMaxVisibleScale":2500})",
            [](const GisLayerStyle& s) { return s.labelMaxVisibleScale() == 2500.0; } },
        { R"({"labelObstacleWeight":-1})", [](const GisLayerStyle& s) { return s.labelObstacleWeight() == 0.0; } },
        { R"({"labelRepeatDistance":-3})", [](const GisLayerStyle& s) { return s.labelRepeatDistance() == 0.0; } },
        { R"({"fillColor":"red"})", [](const GisLayerStyle& s) { return s.fillColor() == QStringLiteral("red"); } },
        { R"({"fillColor":5})", [](const GisLayerStyle& s) { return s.fillColor() == QStringLiteral("#C8D6D2"); } },
        { R"({"lineWidth":2.5,"pointSize":"9"})",
            [](const GisLayerStyle& s) { return s.lineWidth() == 2.5f && s.pointSize() == 8.0f; } },
        { R"({"labelPlacementMode":2,"labelPriority":-7})",
            [](const GisLayerStyle& s) {
                return s.labelPlacementMode() == LabelPlacementMode::Curved && s.labelPriority() == -7;
            } },
        { R"({"FillColor":"#000000","version":3})",
            [](const GisLayerStyle& s) { return s.fillColor() == QStringLiteral("#C8D6D2"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_TRUE(c.holds(read(c.json)));
    }
    // Relative to the base: an empty string is a string and clears; an absent
    // member keeps the base's value.
    EXPECT_TRUE(read(R"({"labelField":""})", labelled).labelField().isEmpty());
    EXPECT_EQ(read(R"({})", labelled).labelField(), QStringLiteral("name"));
}

// The count of 31 has to change along with the set of members written. Floats are written as the
// double they widen to, so 0.9f appears as 0.8999999761581421 and not as 0.9.
TEST(InteropStyleJsonTest, WritesAllMembersWithFloatsWidenedAndReadsThemBack)
{
    const QJsonObject json = InteropStyleJson::styleToJson(GisLayerStyle());
    EXPECT_EQ(json.size(), 31);
    const QString text = InteropJson::toText(json);
    EXPECT_TRUE(text.contains(QStringLiteral("\"lineWidth\":0.8999999761581421"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"fillOpacity\":215")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"labelPlacementMode\":0")));

    // One value of each kind is changed: text, float, double, bool and enumeration. Comparing the
    // full texts also shows that the untouched members survive the round trip.
    GisLayerStyle style;
    style.setFillColor(QStringLiteral("#102030"));
    style.setLineWidth(0.3f);
    style.setLabelMaxVisibleScale(123.25);
    style.setLabelBold(true);
    style.setLabelPlacementMode(LabelPlacementMode::Horizontal);
    const GisLayerStyle back = InteropStyleJson::styleFromJson(InteropStyleJson::styleToJson(style), GisLayerStyle());
    EXPECT_EQ(InteropJson::toText(InteropStyleJson::styleToJson(back)), InteropJson::toText(InteropStyleJson::styleToJson(style)));
    // Exact equality holds because widening a float to double loses nothing, so narrowing it again
    // gives the same float.
    EXPECT_EQ(back.lineWidth(), 0.3f);
}

// Null, blank text, an array, broken text and a JSON null all give the same result as no style at
// all. Only an object is read, and white space around it does no harm.
TEST(InteropStyleJsonTest, OptionalStyleTextFallsBackToTheDefaultStyle)
{
    const QString defaults = InteropJson::toText(InteropStyleJson::styleToJson(GisLayerStyle()));
    for (const wchar_t* text : { static_cast<const wchar_t*>(nullptr), L"", L"  \n", L"[1]", L"{bad", L"null" }) {
        SCOPED_TRACE(text ? QString::fromWCharArray(text).toStdString() : std::string("null"));
        EXPECT_EQ(InteropJson::toText(InteropStyleJson::styleToJson(InteropStyleJson::styleFromOptionalJson(text))),
            defaults);
    }
    EXPECT_EQ(InteropStyleJson::styleFromOptionalJson(L"  {\"fillOpacity\":3}  ").fillOpacity(), 3);
}

// A hidden 200 x 200 map whose world units are pixels, with one red square
// layer over its middle.
class StyledMap : public ::testing::Test
{
protected:
    // The widget is 200 pixels square and the extent 200 units square, which makes one unit one
    // pixel. The square from 50 to 150 therefore covers the middle with 50 pixels to spare on each
    // side.
    void SetUp() override
    {
        viewer.resize(200, 200);
        viewer.addLayer(squareLayer(50, 50, 150, 150, QStringLiteral("#ff0000")));
        viewer.setViewExtent(GisExtent(0, 0, 200, 200));
        handle = InteropBridge::handleOf(&viewer);
    }

    // Waits until no render runs, none is waiting on the debounce timer, and the committed frame
    // carries the current generation. Without the last condition a frame made before the newest
    // change could pass as the answer. Returns what processEventsUntil reports, so callers assert
    // it.
    bool settle()
    {
        return processEventsUntil([this] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    }

    // Reads the committed frame, not the widget, at world point (100, 100); it is meaningful only
    // after settle().
    QColor centre() const
    {
        const QPointF screen = viewer.worldToScreen(GisShapePoint(100, 100));
        return GisViewerTestAccess::committedSnapshot(viewer).image.pixelColor(screen.toPoint());
    }

    GisViewer viewer;
    QuillmereViewerHandle handle = nullptr;
};

// The first frame is checked as red so that the later blue can only come from the new style.
TEST_F(StyledMap, SetIsRelativeToTheLayersStyleAndTheNextFrameShowsIt)
{
    viewer.requestAsyncRender();
    ASSERT_TRUE(settle());
    EXPECT_EQ(centre(), QColor(255, 0, 0));

    ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(handle, 0, L"{\"fillColor\":\"#0000ff\"}"));
    const GisLayerStyle& style = viewer.mapLayerAt(0)->style();
    EXPECT_EQ(style.fillColor(), QStringLiteral("#0000ff"));
    EXPECT_EQ(style.fillOpacity(), 255); // kept from the layer, not the default 215
    ASSERT_TRUE(settle());
    EXPECT_EQ(centre(), QColor(0, 0, 255));
}

// The generation is read without running the event loop in between, so the call itself must have
// raised it.
TEST_F(StyledMap, EmptyObjectChangesNothingButStillInvalidates)
{
    const QString before = styleText(handle, 0);
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    EXPECT_TRUE(QuillmereViewer_SetLayerStyleJson(handle, 0, L"{}"));
    EXPECT_EQ(styleText(handle, 0), before);
    EXPECT_GT(GisViewerTestAccess::renderGeneration(viewer), generation);
}

// Covers text that is no object, an index just past the single layer, a negative index and a null
// handle. The style text before and after must be equal, so a rejected call leaves no partial
// change.
TEST_F(StyledMap, RejectedTextOrIndexChangesNothing)
{
    const QString before = styleText(handle, 0);
    for (const wchar_t* text : { static_cast<const wchar_t*>(nullptr), L"", L"   ", L"[{}]", L"{\"fillColor\":" }) {
        SCOPED_TRACE(text ? QString::fromWCharArray(text).toStdString() : std::string("null"));
        EXPECT_FALSE(QuillmereViewer_SetLayerStyleJson(handle, 0, text));
    }
    EXPECT_FALSE(QuillmereViewer_SetLayerStyleJson(handle, 1, L"{}"));
    EXPECT_FALSE(QuillmereViewer_SetLayerStyleJson(handle, -1, L"{}"));
    EXPECT_FALSE(QuillmereViewer_SetLayerStyleJson(nullptr, 0, L"{}"));
    EXPECT_EQ(styleText(handle, 0), before);

    // An unknown layer and a null handle both read as an empty object. Its two characters and the
    // terminator fill three of the four places, and the last keeps its 1, showing that nothing is
    // written beyond the terminator.
    for (QuillmereViewerHandle h : { handle, static_cast<QuillmereViewerHandle>(nullptr) }) {
        wchar_t buffer[4] = { 1, 1, 1, 1 };
        EXPECT_EQ(QuillmereViewer_GetLayerStyleJson(h, 5, buffer, 4), 2);
        EXPECT_EQ(std::wstring(buffer), L"{}");
        EXPECT_EQ(buffer[3], 1);
    }
}

// The document's length is in UTF-16 units: a label field holding a
// character outside the Basic Multilingual Plane counts twice, and a buffer
// of that length + 1 holds the whole document.
TEST_F(StyledMap, GetCopiesTheDocumentByTheTextRules)
{
    // U+1D11E takes two UTF-16 units in a QString but a single wchar_t where that type has 32
    // bits, which the last checks of this test count on.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(
        handle, 0, wide(QStringLiteral("{\"labelField\":\"%1\"}").arg(clef)).c_str()));
    const QString expected = InteropJson::toText(InteropStyleJson::styleToJson(viewer.mapLayerAt(0)->style()));
    ASSERT_TRUE(expected.contains(clef));
    const int length = QuillmereViewer_GetLayerStyleJson(handle, 0, nullptr, 0);
    EXPECT_EQ(length, expected.size());
    // With a null buffer the capacity does not matter; the full length is still returned.
    EXPECT_EQ(QuillmereViewer_GetLayerStyleJson(handle, 0, nullptr, 10), length);

    // The filler 0x7777 makes untouched places visible. A capacity of 1 has room for the
    // terminator alone, so place 0 becomes 0, place 1 keeps the filler, and the return value is
    // still the full length.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, 0x7777);
    EXPECT_EQ(QuillmereViewer_GetLayerStyleJson(handle, 0, buffer.data(), 1), length);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0x7777);
    EXPECT_EQ(QuillmereViewer_GetLayerStyleJson(handle, 0, buffer.data(), length + 1), length);
    // One wchar_t fewer than UTF-16 units: the pair became one character.
    EXPECT_EQ(buffer[static_cast<std::size_t>(length) - 1], 0);
    // The size of -1 makes fromUcs4 read up to the terminator. The cast relies on wchar_t being as
    // wide as char32_t.
    EXPECT_EQ(QString::fromUcs4(reinterpret_cast<const char32_t*>(buffer.data()), -1), expected);
}

} // namespace
