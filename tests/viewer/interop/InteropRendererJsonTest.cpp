/*
 * Covers the JSON form of symbol renderers in both directions, first on the converter alone and
 * then through the C functions on a live map. The converter tests read a document over a known
 * base style and inspect the resulting renderer, or build a renderer and inspect what is written.
 * The map tests install documents on layers by handle and index, then look at rendered pixels, at
 * the text read back and at the renderer object the layer holds. Reading is lenient about spelling
 * and member types, while writing gives one fixed form, so texts are compared only after a first
 * pass through the writer.
 */
#include "viewer/interop/InteropRendererJson.h"

#include "InteropTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropStyleJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedClassificationMode;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropRendererJson;
using Quillmere::Viewer::Interop::InteropStyleJson;

// The C functions take wide strings. Callers use c_str() on the returned temporary inside the call
// expression, which is as long as that pointer stays valid.
std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

QString rendererText(QuillmereViewerHandle handle, int index)
{
    const int length = QuillmereViewer_GetLayerSymbolRendererJson(handle, index, nullptr, 0);
    // The elements are filled with a non-zero value, so the end of the string is found only if the
    // function wrote the terminator itself. A zeroed buffer would hide its absence.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, 0x7777);
    QuillmereViewer_GetLayerSymbolRendererJson(handle, index, buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data());
}

// A fill colour and a line width that can be recognised later: where they turn up in a renderer,
// the document has not replaced them.
GisLayerStyle baseStyle()
{
    GisLayerStyle style;
    style.setFillColor(QStringLiteral("#112233"));
    style.setLineWidth(3.0f);
    return style;
}

// Gives null when the text is refused, so callers that expect a renderer have to check before
// using it.
std::unique_ptr<GisSymbolRenderer> read(const char* json)
{
    return InteropRendererJson::symbolRendererFromJson(QString::fromUtf8(json), baseStyle());
}

// The default style is reached through each concrete class, hence the chain of casts. The last
// cast is to a reference and throws std::bad_cast for a renderer of some other class. The result
// refers into the renderer and must not outlive it.
const GisLayerStyle& defaultStyleOf(const GisSymbolRenderer& renderer)
{
    if (const auto* r = dynamic_cast<const GisCategorizedSymbolRenderer*>(&renderer))
        return r->defaultStyle();
    if (const auto* r = dynamic_cast<const GisGraduatedSymbolRenderer*>(&renderer))
        return r->defaultStyle();
    if (const auto* r = dynamic_cast<const GisRuleBasedSymbolRenderer*>(&renderer))
        return r->defaultStyle();
    return dynamic_cast<const GisSimpleSymbolRenderer&>(renderer).style();
}

// The kind a document gives, and the renderer style (simple) or default
// style (the others) it reads: `style` for simple, `defaultStyle` over
// `style` for the rest, the base when neither applies.
TEST(InteropRendererJsonTest, KindsAndStyleFallbacks)
{
    struct Case
    {
        const char* json;
        int type;
        const char* fillColor;
    };
    // Type numbers are 0 simple, 1 categorized, 2 graduated and 3 rule-based; an unknown or
    // missing type gives simple. Case, outer blanks and a hyphen are accepted, but "rule_based"
    // with an underscore is not known and ends as 0. In the last row "defaultStyle" is an array,
    // not an object, so it is passed over and "style" gives #00aa00.
    const Case cases[] = {
        { "{}", 0, "#112233" },
        { "{\"type\":42}", 0, "#112233" },
        { "{\"type\":\"rule_based\"}", 0, "#112233" },
        { "{\"type\":\"ruleBased\"}", 3, "#112233" },
        { "{\"type\":\" Rule-Based \"}", 3, "#112233" },
        { "{\"type\":\"  Categorized \"}", 1, "#112233" },
        { "{\"type\":\"GRADUATED\"}", 2, "#112233" },
        { "{\"type\":\"simple\",\"style\":{\"fillColor\":\"#aa0000\"}}", 0, "#aa0000" },
        { "{\"type\":\"simple\",\"defaultStyle\":{\"fillColor\":\"#aa0000\"}}", 0, "#112233" },
        { "{\"type\":\"categorized\",\"style\":{\"fillColor\":\"#00aa00\"}}", 1, "#00aa00" },
        { "{\"type\":\"graduated\",\"style\":{\"fillColor\":\"#00aa00\"},"
          "\"defaultStyle\":{\"fillColor\":\"#0000aa\"}}",
            2, "#0000aa" },
        { "{\"type\":\"ruleBased\",\"style\":{\"fillColor\":\"#00aa00\"},\"defaultStyle\":[]}", 3,
            "#00aa00" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::unique_ptr<GisSymbolRenderer> renderer = read(c.json);
        ASSERT_TRUE(renderer);
        EXPECT_EQ(renderer->type(), c.type);
        EXPECT_EQ(defaultStyleOf(*renderer).fillColor(), QLatin1String(c.fillColor));
        EXPECT_EQ(defaultStyleOf(*renderer).lineWidth(), 3.0f); // the rest of the base
    }
    // A text that is broken, blank or not an object gives no renderer at all, in contrast to {}
    // above, which gives a simple one.
    for (const char* text : { "", "  ", "[]", "{\"type\":", "null" })
        EXPECT_FALSE(read(text)) << text;
}

// Entry members of another kind, or missing, take the defaults; entry styles
// apply over the renderer's default style.
TEST(InteropRendererJsonTest, EntriesTakeDefaultsForMissingOrMistypedMembers)
{
    // Three array elements: an empty object, one with several members of the wrong type, and the
    // bare number 7. The field name keeps its blanks, unlike the type name.
    const auto graduated
        = read("{\"type\":\"graduated\",\"field\":\" pop \",\"defaultStyle\":{\"fillColor\":\"#0000aa\"},"
               "\"ranges\":[{},{\"lower\":\"5\",\"upper\":7,\"lowerInclusive\":false,"
               "\"upperInclusive\":true,\"enabled\":0,\"label\":3,"
               "\"style\":{\"lineWidth\":9}},7]}");
    const auto& g = dynamic_cast<const GisGraduatedSymbolRenderer&>(*graduated);
    EXPECT_EQ(g.fieldName(), QStringLiteral(" pop ")); // not trimmed
    // Even the bare 7 becomes a range made of defaults; a malformed element is not dropped, so
    // positions in the array and in the renderer agree.
    ASSERT_EQ(g.ranges().size(), 3);
    EXPECT_EQ(g.ranges()[0].lower, 0.0);
    EXPECT_EQ(g.ranges()[0].upper, 0.0);
    EXPECT_TRUE(g.ranges()[0].lowerInclusive);
    EXPECT_FALSE(g.ranges()[0].upperInclusive);
    EXPECT_TRUE(g.ranges()[0].enabled);
    EXPECT_EQ(g.ranges()[0].style.fillColor(), QStringLiteral("#0000aa"));
    // The text "5" is not converted to a number and lower falls back to 0, while upper, a real
    // number, is read as 7.
    EXPECT_EQ(g.ranges()[1].lower, 0.0);
    EXPECT_EQ(g.ranges()[1].upper, 7.0);
    EXPECT_FALSE(g.ranges()[1].lowerInclusive);
    EXPECT_TRUE(g.ranges()[1].upperInclusive);
    // The number 0 is not taken as false: only a JSON boolean switches an entry off.
    EXPECT_TRUE(g.ranges()[1].enabled);
    EXPECT_TRUE(g.ranges()[1].label.isEmpty());
    // The entry names only a line width, so its fill comes from the renderer's default style,
    // which in turn lies over the base.
    EXPECT_EQ(g.ranges()[1].style.lineWidth(), 9.0f);
    EXPECT_EQ(g.ranges()[1].style.fillColor(), QStringLiteral("#0000aa"));
    EXPECT_EQ(g.ranges()[2].style.fillColor(), QStringLiteral("#0000aa"));

    const auto categorized
        = read("{\"type\":\"categorized\",\"categories\":[5,{\"value\":\"a\",\"enabled\":\"false\"},"
               "{\"value\":true,\"enabled\":false,\"label\":\"yes\"}]}");
    const auto& c = dynamic_cast<const GisCategorizedSymbolRenderer&>(*categorized);
    EXPECT_TRUE(c.fieldName().isEmpty());
    ASSERT_EQ(c.classes().size(), 3);
    // The bare 5 is not taken as the value of the category. The entry has an invalid value and is
    // enabled, like one read from an empty object.
    EXPECT_FALSE(c.classes()[0].value.isValid());
    EXPECT_TRUE(c.classes()[0].enabled);
    EXPECT_EQ(c.classes()[0].style.fillColor(), QStringLiteral("#112233"));
    // The text "false" is no boolean, so the default of true holds.
    EXPECT_TRUE(c.classes()[1].enabled);
    EXPECT_EQ(c.classes()[2].value, QVariant(true));
    EXPECT_FALSE(c.classes()[2].enabled);
    EXPECT_EQ(c.classes()[2].label, QStringLiteral("yes"));

    // Lists of another kind are ignored, and "rules" has to be an array: a single rule object is
    // not read as a list of one.
    const auto rules = read("{\"type\":\"rulebased\",\"categories\":[{}],\"rules\":{\"field\":\"x\"}}");
    EXPECT_TRUE(dynamic_cast<const GisRuleBasedSymbolRenderer&>(*rules).rules().isEmpty());
}

// Read forms in (any case, blanks, '-' and '_', the aliases), camel-case
// names out.
TEST(InteropRendererJsonTest, OperatorAndModeNameTables)
{
    struct Operator
    {
        const char* read;
        GisSymbolRuleOperator op;
        const char* written;
    };
    // Several spellings lead to one operator, and each operator has one written name. Note that
    // "<>" reads as Equals; the sign for NotEquals is "!=".
    const Operator operators[] = {
        { "equals", GisSymbolRuleOperator::Equals, "equals" },
        { "=", GisSymbolRuleOperator::Equals, "equals" },
        { "==", GisSymbolRuleOperator::Equals, "equals" },
        { "<>", GisSymbolRuleOperator::Equals, "equals" },
        { "Not Equals", GisSymbolRuleOperator::NotEquals, "notEquals" },
        { "!=", GisSymbolRuleOperator::NotEquals, "notEquals" },
        { "greater than", GisSymbolRuleOperator::GreaterThan, "greaterThan" },
        { "Greater_Than", GisSymbolRuleOperator::GreaterThan, "greaterThan" },
        { "GREATER-THAN", GisSymbolRuleOperator::GreaterThan, "greaterThan" },
        { ">", GisSymbolRuleOperator::GreaterThan, "greaterThan" },
        { " >= ", GisSymbolRuleOperator::GreaterOrEqual, "greaterOrEqual" },
        { "<", GisSymbolRuleOperator::LessThan, "lessThan" },
        { "<=", GisSymbolRuleOperator::LessOrEqual, "lessOrEqual" },
        { "less_or_equal", GisSymbolRuleOperator::LessOrEqual, "lessOrEqual" },
        { "CONTAINS", GisSymbolRuleOperator::Contains, "contains" },
        { "starts with", GisSymbolRuleOperator::StartsWith, "startsWith" },
        { "ends-with", GisSymbolRuleOperator::EndsWith, "endsWith" },
        { "is null", GisSymbolRuleOperator::IsNull, "isNull" },
        { "is not null", GisSymbolRuleOperator::IsNotNull, "isNotNull" },
    };
    for (const Operator& o : operators) {
        SCOPED_TRACE(o.read);
        EXPECT_EQ(InteropRendererJson::ruleOperatorFromName(QString::fromUtf8(o.read)), o.op);
        EXPECT_EQ(InteropRendererJson::ruleOperatorName(o.op), QLatin1String(o.written));
    }
    // A number outside the named operators still gives a valid name, the same one that a missing
    // operator reads as.
    EXPECT_EQ(InteropRendererJson::ruleOperatorName(static_cast<GisSymbolRuleOperator>(11)),
        QStringLiteral("equals"));

    struct Mode
    {
        const char* read;
        // Kept as a plain number so that the table also pins the enumerator values; reordering the
        // enum makes the test fail.
        int mode;
        const char* written;
    };
    // Blanks, hyphens and underscores are dropped before the lookup: "St-Dev" becomes "stdev" and
    // is found, whereas "std dev" becomes "stddev", which is not in the table and so gives manual.
    const Mode modes[] = {
        { "manual", 0, "manual" },
        { "std dev", 0, "manual" },
        { "Equal Interval", 1, "equalInterval" },
        { "quantile", 2, "quantile" },
        { "Natural Breaks", 3, "naturalBreaks" },
        { "NATURAL_BREAKS", 3, "naturalBreaks" },
        { "Jenks", 3, "naturalBreaks" },
        { "defined-interval", 4, "definedInterval" },
        { "quartile", 5, "quartile" },
        { "St-Dev", 6, "standardDeviation" },
        { "standard deviation", 6, "standardDeviation" },
        { "stdev central", 7, "standardDeviationWithCentral" },
        { "geometric interval", 8, "geometricalInterval" },
        { "GeometricalInterval", 8, "geometricalInterval" },
        { "k-means", 9, "kMeans" },
        { "spatial k means", 10, "kMeansSpatial" },
        { "kMeansSpatial", 10, "kMeansSpatial" },
    };
    // The mode that was read is the one written back, so each row checks a spelling and its
    // normalised name together.
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.read);
        const GisGraduatedClassificationMode mode
            = InteropRendererJson::classificationModeFromName(QString::fromUtf8(m.read));
        EXPECT_EQ(static_cast<int>(mode), m.mode);
        EXPECT_EQ(InteropRendererJson::classificationModeName(mode), QLatin1String(m.written));
    }
    EXPECT_EQ(InteropRendererJson::classificationModeName(static_cast<GisGraduatedClassificationMode>(-1)),
        QStringLiteral("manual"));

    // Through a document: a missing operator or mode is the first name.
    const auto rules = read("{\"type\":\"ruleBased\",\"rules\":[{\"operator\":\"Greater Than\"},{}]}");
    // The second rule is an empty object. It is written with an explicit operator, so a default
    // taken while reading becomes visible in the output.
    const QJsonObject written = InteropRendererJson::symbolRendererToJson(*rules);
    EXPECT_EQ(
        written.value(QStringLiteral("rules"))[0][QStringLiteral("operator")], QStringLiteral("greaterThan"));
    EXPECT_EQ(
        written.value(QStringLiteral("rules"))[1][QStringLiteral("operator")], QStringLiteral("equals"));
    const auto graduated = read("{\"type\":\"graduated\",\"classificationMode\":\"jenks\"}");
    EXPECT_EQ(
        InteropRendererJson::symbolRendererToJson(*graduated).value(QStringLiteral("classificationMode")),
        QStringLiteral("naturalBreaks"));
}

// A renderer whose kind and class disagree is written as its type alone.
class MislabelledRenderer : public GisSimpleSymbolRenderer
{
public:
    // Claims to be graduated while the object is a simple renderer, so a writer that trusted the
    // number alone would cast to the wrong class.
    int type() const override { return 2; }
};

TEST(InteropRendererJsonTest, WritesEntriesCompleteAndNonFiniteNumbersAsNull)
{
    GisGraduatedSymbolRenderer graduated(QStringLiteral("pop"));
    // An open-ended class has an infinite bound, for which JSON has no number; it is written as
    // null, while the finite bound of 10 stays a number.
    graduated.addRange(
        { -std::numeric_limits<double>::infinity(), 10.0, true, false, GisLayerStyle(), "low", true });
    const QJsonObject document = InteropRendererJson::symbolRendererToJson(graduated);
    const QJsonObject range = document.value(QStringLiteral("ranges"))[0].toObject();
    EXPECT_TRUE(range.value(QStringLiteral("lower")).isNull());
    EXPECT_EQ(range.value(QStringLiteral("upper")).toDouble(), 10.0);
    // Styles are written in full even when nothing was set on them. A member added to or removed
    // from the style document changes both counts of 31.
    EXPECT_EQ(range.value(QStringLiteral("style")).toObject().size(), 31);
    EXPECT_EQ(document.value(QStringLiteral("defaultStyle")).toObject().size(), 31);
    // QJsonObject returns its keys in sorted order, so this list is alphabetical and says nothing
    // about the order of writing.
    EXPECT_EQ(
        document.keys(), (QStringList { "classificationMode", "defaultStyle", "field", "ranges", "type" }));

    GisCategorizedSymbolRenderer categorized(QStringLiteral("v"));
    // A category value is a QVariant, so a NaN comes in by another way than a range bound; it must
    // end as null too.
    categorized.addClass({ QVariant(std::numeric_limits<double>::quiet_NaN()), GisLayerStyle(), {}, true });
    EXPECT_TRUE(InteropRendererJson::symbolRendererToJson(categorized)
                    .value(QStringLiteral("categories"))[0][QStringLiteral("value")]
                    .isNull());

    EXPECT_EQ(InteropRendererJson::symbolRendererToJson(MislabelledRenderer()),
        (QJsonObject { { QStringLiteral("type"), QStringLiteral("graduated") } }));
}

// A hidden 200 x 200 map whose world units are pixels: a left square with
// class "a" and a right square with class "b", both red by their style.
class RendererMap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        viewer.resize(200, 200);
        // Two layers with the same content are needed, because a document read from one is later
        // set on the other.
        for (int i = 0; i < 2; ++i) {
            auto layer = std::make_unique<GisLayerVector>(QString());
            layer->open();
            // Only the style of the helper's layer is wanted; it is assigned to this layer, whose
            // geometry is built below.
            layer->style() = squareLayer(0, 0, 1, 1, QStringLiteral("#ff0000"))->style();
            for (const auto& [x, value] : { std::pair { 20.0, "a" }, std::pair { 120.0, "b" } }) {
                GisShapePolygon square;
                square.parts().append({ GisShapePoint(x, 50), GisShapePoint(x + 60, 50),
                    GisShapePoint(x + 60, 150), GisShapePoint(x, 150), GisShapePoint(x, 50) });
                layer->addPolygon(square);
                // The id is 2^53 + 1, the smallest positive whole number a double cannot hold: it
                // would turn into 9007199254740992. Both squares carry it.
                layer->setShapeAttributesById(layer->count(),
                    { { QStringLiteral("kind"), QString::fromLatin1(value) },
                        { QStringLiteral("id"), 9007199254740993LL } });
            }
            // Index 0 is the top layer, the one added last.
            layer->setVisible(i == 1);
            // The first layer is hidden and ends at index 1, the second is visible and ends at
            // index 0. Pixels therefore show index 0 alone, with no equal red squares below it to
            // mislead a check.
            viewer.addLayer(std::move(layer));
        }
        viewer.setViewExtent(GisExtent(0, 0, 200, 200));
        handle = InteropBridge::handleOf(&viewer);
    }

    // Has to run between a change and a look at the pixels. It requests a frame and processes
    // events until the committed generation has caught up with the current one and neither a
    // render nor the debounce timer is pending.
    bool settle()
    {
        viewer.requestAsyncRender();
        return processEventsUntil([this] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    }

    // Takes map coordinates and lets the viewer convert them, so a test need not know which way
    // the screen's y axis runs. It reads the last committed frame, which is the current one only
    // after settle().
    QColor pixel(double x, double y) const
    {
        const QPointF screen = viewer.worldToScreen(GisShapePoint(x, y));
        return GisViewerTestAccess::committedSnapshot(viewer).image.pixelColor(screen.toPoint());
    }

    GisViewer viewer;
    QuillmereViewerHandle handle = nullptr;
};

TEST_F(RendererMap, NextFrameShowsEachCategoryAndASimpleRenderersStyle)
{
    ASSERT_TRUE(settle());
    // The starting colour is checked so that the later colours are known to come from the
    // renderer. (50, 100) is the centre of the left square, which spans 20 to 80 by 50 to 150, and
    // (150, 100) that of the right one.
    EXPECT_EQ(pixel(50, 100), QColor(255, 0, 0));

    ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(handle, 0,
        L"{\"type\":\"categorized\",\"field\":\"kind\",\"categories\":["
        L"{\"value\":\"a\",\"style\":{\"fillColor\":\"#00ff00\"}},"
        L"{\"value\":\"b\",\"style\":{\"fillColor\":\"#0000ff\"}}]}"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(pixel(50, 100), QColor(0, 255, 0));
    // Two colours from one layer show that the category is chosen for each shape by its "kind".
    EXPECT_EQ(pixel(150, 100), QColor(0, 0, 255));

    // The simple renderer's style is read over the layer's style: the fill
    // opacity of 255 stays, only the colour changes.
    ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(
        handle, 0, L"{\"type\":\"simple\",\"style\":{\"fillColor\":\"#ffff00\"}}"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(pixel(50, 100), QColor(255, 255, 0));
    // The simple renderer replaces the categorized one as a whole; both squares take the same
    // colour whatever their class.
    EXPECT_EQ(pixel(150, 100), QColor(255, 255, 0));
    EXPECT_EQ(viewer.mapLayerAt(0)->style().fillColor(), QStringLiteral("#ff0000")); // the layer's own style
}

// Set, Get, Set on the other layer, Get: the same text for every kind, and a
// whole-number value beyond 2^53 survives exactly.
TEST_F(RendererMap, DocumentsRoundTripThroughAnotherLayer)
{
    // The documents mix loose spellings, left-out members, disabled entries, a null, an array and
    // an object as category values, a bound of 1e300 and a range whose lower bound lies above its
    // upper one. None of it may be refused or change on the second pass.
    const char* documents[] = {
        "{\"type\":\"simple\",\"style\":{\"fillColor\":\"#123456\",\"lineWidth\":0.9}}",
        "{\"type\":\"categorized\",\"field\":\"id\",\"defaultStyle\":{\"pointSize\":7},\"categories\":["
        "{\"value\":9007199254740993,\"label\":\"big\"},{\"value\":\"x\",\"enabled\":false},{\"value\":null},"
        "{\"value\":2.5},{\"value\":[1,\"a\"]},{\"value\":{\"k\":true}}]}",
        "{\"type\":\"graduated\",\"field\":\"pop\",\"classificationMode\":\"St Dev\",\"ranges\":["
        "{\"lower\":0,\"upper\":1e300,\"upperInclusive\":true,\"label\":\"all\",\"style\":{\"fillOpacity\":9}"
        "},"
        "{\"lower\":-0.1,\"upper\":-5,\"enabled\":false}]}",
        "{\"type\":\"rule-based\",\"rules\":[{\"field\":\"id\",\"operator\":\"=\",\"value\":9007199254740993}"
        ","
        "{\"field\":\"kind\",\"operator\":\"starts with\",\"value\":\"a\",\"label\":\"A\"},"
        "{\"field\":\"kind\",\"operator\":\"is null\"}]}",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        ASSERT_TRUE(
            QuillmereViewer_SetLayerSymbolRendererJson(handle, 0, wide(QString::fromUtf8(document)).c_str()));
        // The input is not compared with this text, since the writer fills in members and
        // normalises names: "St Dev" comes out as standardDeviation. What has to hold is that the
        // written form reads back to itself.
        const QString first = rendererText(handle, 0);
        ASSERT_FALSE(first.isEmpty());
        ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(handle, 1, wide(first).c_str()));
        EXPECT_EQ(rendererText(handle, 1), first);
        // Only the categorized and the rule-based document contain the large number; had it passed
        // through a double, the text would end in 992.
        EXPECT_EQ(first.contains(QStringLiteral("9007199254740993")),
            QByteArray(document).contains("9007199254740993"));
    }
    // After the loop the layer at index 1 holds the last document, the rule-based one. The value
    // is checked in the renderer itself, since equal texts would not show how it is stored.
    const auto* rules
        = dynamic_cast<const GisRuleBasedSymbolRenderer*>(viewer.mapLayerAt(1)->symbolRenderer());
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->rules()[0].value, QVariant(9007199254740993LL));
}

TEST_F(RendererMap, LayerWithoutRendererAndRejectedTextsKeepWhatIsThere)
{
    // The buffer is filled with ones to show how much is written: for a layer without a renderer
    // just the terminator at index 0, with the rest untouched.
    wchar_t buffer[4] = { 1, 1, 1, 1 };
    EXPECT_EQ(QuillmereViewer_GetLayerSymbolRendererJson(handle, 0, buffer, 4), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 1);
    // The null handle and the bad index give the same 0 as a layer without a renderer, so the
    // length alone does not tell these cases apart.
    for (QuillmereViewerHandle h : { handle, static_cast<QuillmereViewerHandle>(nullptr) })
        EXPECT_EQ(QuillmereViewer_GetLayerSymbolRendererJson(h, 7, buffer, 4), 0);

    ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(
        handle, 0, L"{\"type\":\"categorized\",\"field\":\"kind\"}"));
    const QString before = rendererText(handle, 0);
    const GisSymbolRenderer* installed = viewer.mapLayerAt(0)->symbolRenderer();
    // Besides null, blank and broken texts, the list has an array, which is valid JSON but no
    // object, and an object followed by a stray character, which must not be accepted for its
    // valid start.
    for (const wchar_t* text :
        { static_cast<const wchar_t*>(nullptr), L"", L"  ", L"[]", L"{\"type\":", L" {} x" }) {
        SCOPED_TRACE(text ? QString::fromWCharArray(text).toStdString() : std::string("null"));
        EXPECT_FALSE(QuillmereViewer_SetLayerSymbolRendererJson(handle, 0, text));
    }
    // The map has two layers, so 2 is the first index past the end. The document {} is acceptable
    // in itself, as shown below, which leaves the index or the handle as the cause.
    EXPECT_FALSE(QuillmereViewer_SetLayerSymbolRendererJson(handle, 2, L"{}"));
    EXPECT_FALSE(QuillmereViewer_SetLayerSymbolRendererJson(handle, -1, L"{}"));
    EXPECT_FALSE(QuillmereViewer_SetLayerSymbolRendererJson(nullptr, 0, L"{}"));
    // Same object and same text: a rejected document is turned down before the installed renderer
    // is touched.
    EXPECT_EQ(viewer.mapLayerAt(0)->symbolRenderer(), installed);
    EXPECT_EQ(rendererText(handle, 0), before);

    // {} still installs a renderer: a simple one with the layer's style.
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(handle, 0, L"{}"));
    // Installing a renderer asks for a new frame by itself; the test made no call to
    // requestAsyncRender() in between.
    EXPECT_GT(GisViewerTestAccess::renderGeneration(viewer), generation);
    // The layer's own style acts as the base for the empty document, so the written style equals
    // that of the layer, member by member.
    EXPECT_EQ(rendererText(handle, 0),
        InteropJson::toText(QJsonObject { { QStringLiteral("type"), QStringLiteral("simple") },
            { QStringLiteral("style"), InteropStyleJson::styleToJson(viewer.mapLayerAt(0)->style()) } }));
}

} // namespace
