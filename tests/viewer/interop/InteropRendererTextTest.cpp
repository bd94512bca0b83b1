#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropRendererJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedClassificationMode;
using Quillmere::Core::Symbology::GisGraduatedSymbolRange;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRule;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropRendererJson;

GisLayerStyle filled(const char* colour)
{
    GisLayerStyle style;
    style.setFillColor(QString::fromLatin1(colour));
    return style;
}

// The document as the writer gives it for the renderer's present state.
QString freshText(const GisLayer& layer)
{
    const GisSymbolRenderer* renderer = layer.symbolRenderer();
    return renderer ? InteropJson::toText(InteropRendererJson::symbolRendererToJson(*renderer)) : QString();
}

// The second call of a length-then-text read, with room for the text.
QString textCall(QuillmereViewerHandle handle, int index, int room, int* length)
{
    std::vector<wchar_t> buffer(static_cast<std::size_t>(room) + 1, 0x7777);
    *length = QuillmereViewer_GetLayerSymbolRendererJson(handle, index, buffer.data(), room + 1);
    return QString::fromWCharArray(buffer.data());
}

class RendererText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* colour : { "#ff0000", "#00ff00" })
            viewer.addLayer(squareLayer(0, 0, 10, 10, QString::fromLatin1(colour)));
        handle = InteropBridge::handleOf(&viewer);
    }

    GisViewer viewer;
    QuillmereViewerHandle handle = nullptr;
};

template <typename Renderer>
Renderer& installed(GisLayer& layer)
{
    return dynamic_cast<Renderer&>(*layer.symbolRenderer());
}

// A host asks for the length, then for the text. Whatever changes the
// layer's renderer between the two calls (any setter, an assignment, a new
// renderer through C++ or C, its removal) shows in the second call, which
// gives the writer's text for the renderer as it is then.
TEST_F(RendererText, TextOfTheSecondCallIsTheRendererAsItIsThen)
{
    using Change = std::function<void(GisLayer&)>;
    struct Case
    {
        const char* name;
        const wchar_t* document;
        Change change;
    };
    const wchar_t* simple = L"{\"type\":\"simple\"}";
    const wchar_t* categorized = L"{\"type\":\"categorized\",\"field\":\"k\",\"categories\":[{\"value\":1}]}";
    const wchar_t* graduated = L"{\"type\":\"graduated\",\"field\":\"k\",\"ranges\":[{\"upper\":1}]}";
    const wchar_t* ruleBased = L"{\"type\":\"ruleBased\",\"rules\":[{\"field\":\"k\"}]}";
    const GisCategorizedSymbolClass category { 2, filled("#0000ff"), QStringLiteral("two"), true };
    const GisGraduatedSymbolRange range { 1.0, 2.0, true, false, filled("#0000ff"), QStringLiteral("r"),
        true };
    const GisSymbolRule rule { QStringLiteral("k"), {}, 3, filled("#0000ff"), QStringLiteral("three"), true };
    const Case cases[] = {
        { "simple style", simple,
            [](GisLayer& l) { installed<GisSimpleSymbolRenderer>(l).setStyle(filled("#010101")); } },
        { "categorized field", categorized,
            [](GisLayer& l) {
                installed<GisCategorizedSymbolRenderer>(l).setFieldName(QStringLiteral("m"));
            } },
        { "categorized add", categorized,
            [&](GisLayer& l) { installed<GisCategorizedSymbolRenderer>(l).addClass(category); } },
        { "categorized set", categorized,
            [&](GisLayer& l) { installed<GisCategorizedSymbolRenderer>(l).setClasses({ category }); } },
        { "categorized clear", categorized,
            [](GisLayer& l) { installed<GisCategorizedSymbolRenderer>(l).clearClasses(); } },
        { "categorized default", categorized,
            [](GisLayer& l) {
                installed<GisCategorizedSymbolRenderer>(l).setDefaultStyle(filled("#020202"));
            } },
        { "categorized assigned", categorized,
            [](GisLayer& l) {
                GisCategorizedSymbolRenderer other(QStringLiteral("other"));
                installed<GisCategorizedSymbolRenderer>(l) = other;
            } },
        { "graduated field", graduated,
            [](GisLayer& l) { installed<GisGraduatedSymbolRenderer>(l).setFieldName(QStringLiteral("m")); } },
        { "graduated mode", graduated,
            [](GisLayer& l) {
                installed<GisGraduatedSymbolRenderer>(l).setClassificationMode(
                    GisGraduatedClassificationMode::Quantile);
            } },
        { "graduated add", graduated,
            [&](GisLayer& l) { installed<GisGraduatedSymbolRenderer>(l).addRange(range); } },
        { "graduated set", graduated,
            [&](GisLayer& l) { installed<GisGraduatedSymbolRenderer>(l).setRanges({ range }); } },
        { "graduated clear", graduated,
            [](GisLayer& l) { installed<GisGraduatedSymbolRenderer>(l).clearRanges(); } },
        { "graduated default", graduated,
            [](GisLayer& l) {
                installed<GisGraduatedSymbolRenderer>(l).setDefaultStyle(filled("#030303"));
            } },
        { "rules add", ruleBased,
            [&](GisLayer& l) { installed<GisRuleBasedSymbolRenderer>(l).addRule(rule); } },
        { "rules set", ruleBased,
            [&](GisLayer& l) { installed<GisRuleBasedSymbolRenderer>(l).setRules({ rule }); } },
        { "rules clear", ruleBased,
            [](GisLayer& l) { installed<GisRuleBasedSymbolRenderer>(l).clearRules(); } },
        { "rules default", ruleBased,
            [](GisLayer& l) {
                installed<GisRuleBasedSymbolRenderer>(l).setDefaultStyle(filled("#040404"));
            } },
        { "new renderer through C++", categorized,
            [](GisLayer& l) {
                l.setSymbolRenderer(std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("n")));
            } },
        { "new renderer through C", categorized,
            [this](GisLayer&) {
                ASSERT_TRUE(
                    QuillmereViewer_SetLayerSymbolRendererJson(handle, 0, L"{\"type\":\"categorized\"}"));
            } },
        { "removed", categorized, [](GisLayer& l) { l.clearSymbolRenderer(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(handle, 0, c.document));
        GisLayer& layer = *viewer.mapLayerAt(0);
        const QString before = freshText(layer);
        EXPECT_EQ(QuillmereViewer_GetLayerSymbolRendererJson(handle, 0, nullptr, 0), before.size());
        c.change(layer);
        const QString after = freshText(layer);
        ASSERT_NE(after, before);
        int length = -1;
        EXPECT_EQ(textCall(handle, 0, static_cast<int>(before.size() + after.size()), &length), after);
        EXPECT_EQ(length, after.size());
    }
}

// The text kept for one layer's renderer is not given for another's, and a
// buffer too small for the text leaves it to the next call.
TEST_F(RendererText, KeptTextBelongsToItsRenderer)
{
    ASSERT_TRUE(
        QuillmereViewer_SetLayerSymbolRendererJson(handle, 0, L"{\"type\":\"categorized\",\"field\":\"a\"}"));
    ASSERT_TRUE(
        QuillmereViewer_SetLayerSymbolRendererJson(handle, 1, L"{\"type\":\"categorized\",\"field\":\"b\"}"));
    const QString first = freshText(*viewer.mapLayerAt(0));
    const QString second = freshText(*viewer.mapLayerAt(1));
    ASSERT_NE(first, second);

    EXPECT_EQ(QuillmereViewer_GetLayerSymbolRendererJson(handle, 0, nullptr, 0), first.size());
    int length = -1;
    EXPECT_EQ(textCall(handle, 1, static_cast<int>(second.size()), &length), second);
    EXPECT_EQ(textCall(handle, 0, 5, &length), first.left(5));
    EXPECT_EQ(length, first.size());
    EXPECT_EQ(textCall(handle, 0, static_cast<int>(first.size()), &length), first);
    EXPECT_EQ(textCall(handle, 0, static_cast<int>(first.size()), &length), first);
}

// Host text is widened as Qt's UTF-32 decoder widens it, quick path or not:
// characters beyond the BMP as pairs, and a leading byte-order mark, lone
// surrogates and code points beyond U+10FFFF as the decoder has them.
// Host text is read code point by code point in the host's byte order: a
// leading U+FEFF stays (it is no byte-order mark here, so nothing is read
// byte-swapped after it), and what is no Unicode scalar value becomes U+FFFD.
TEST(InteropHostText, IsReadCodePointByCodePoint)
{
    const struct
    {
        std::u32string host;
        std::u16string expected;
    } cases[] = {
        { U"", u"" },
        { U"plain", u"plain" },
        { U"\"quoted\" \u00e9 \u4e2d \U0001F600 \U0010FFFF",
            u"\"quoted\" \u00e9 \u4e2d \U0001F600 \U0010FFFF" },
        { U"\uFEFFleading mark", u"\uFEFFleading mark" },
        { U"middle \uFEFF mark", u"middle \uFEFF mark" },
        { std::u32string { 0xFFFE0000u, U'a', U'b' }, u"\uFFFDab" },
        { std::u32string { U'a', 0xD800, 0xDC00 }, u"a\uFFFD\uFFFD" },
        { std::u32string { 0xDFFF }, u"\uFFFD" },
        { std::u32string { U'a', 0x110000, U'b' }, u"a\uFFFDb" },
        { std::u32string { 0xFFFFFFFFu }, u"\uFFFD" },
        { std::u32string { 0xFFFE, 0xFFFF, U'z' }, u"\uFFFE\uFFFFz" },
    };
    for (const auto& [host, expected] : cases) {
        // Not through fromUtf16, which itself takes a leading U+FEFF or U+FFFE as a byte-order mark.
        const QString wanted(reinterpret_cast<const QChar*>(expected.data()), qsizetype(expected.size()));
        SCOPED_TRACE(wanted.toStdString());
        EXPECT_EQ(InteropBridge::fromWide(reinterpret_cast<const wchar_t*>(host.c_str())), wanted);
    }
    EXPECT_TRUE(InteropBridge::fromWide(nullptr).isNull());
}

} // namespace
