#include "GeneratedRenderers.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropRendererJson.h"
#include "viewer/interop/InteropRendererText.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Tests::Viewer::Interop::GeneratedRenderers;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropRendererJson;
using Quillmere::Viewer::Interop::readRendererText;

GisLayerStyle baseStyle()
{
    GisLayerStyle style;
    style.setFillColor(QStringLiteral("#112233"));
    style.setLabelField(QStringLiteral("name"));
    style.setLineWidth(3.0f);
    return style;
}

// All a renderer holds: its written document, which has every member, and
// what the text does not tell: the types of entry values and null texts.
std::string describe(const GisSymbolRenderer* renderer)
{
    if (!renderer)
        return "no renderer";
    std::string result = InteropRendererJson::symbolRendererToText(*renderer).toStdString();
    const auto note = [&](const QVariant& value, const QString& label) {
        result += std::string("|") + (value.isValid() ? value.typeName() : "invalid")
            + (value.typeId() == QMetaType::QString && value.toString().isNull() ? " null" : "")
            + (label.isNull() ? " null label" : "");
    };
    if (const auto* categorized = dynamic_cast<const GisCategorizedSymbolRenderer*>(renderer)) {
        for (const auto& category : categorized->classes())
            note(category.value, category.label);
    }
    if (const auto* rules = dynamic_cast<const GisRuleBasedSymbolRenderer*>(renderer)) {
        for (const auto& rule : rules->rules())
            note(rule.value, rule.label);
    }
    return result;
}

// What the reader gives for the text against what the parsed document gives.
void expectReadAsParsed(const QString& text)
{
    const GisLayerStyle base = baseStyle();
    const auto read = InteropRendererJson::symbolRendererFromJson(text, base);
    const auto parsed = InteropJson::parseObject(text);
    const auto fromParsed
        = parsed ? InteropRendererJson::symbolRendererFromJsonObject(*parsed, base) : nullptr;
    ASSERT_EQ(describe(read.get()), describe(fromParsed.get())) << text.toStdString();
    // A host's UCS-4 text of the same document (a lone surrogate has none of
    // its own: it becomes U+FFFD), read where it lies.
    const std::wstring wide = text.toStdWString();
    const auto readWide = InteropRendererJson::symbolRendererFromWide(wide.c_str(), base);
    const auto wideParsed = InteropJson::parseObject(InteropBridge::fromWide(wide.c_str()));
    const auto fromWideParsed
        = wideParsed ? InteropRendererJson::symbolRendererFromJsonObject(*wideParsed, base) : nullptr;
    ASSERT_EQ(describe(readWide.get()), describe(fromWideParsed.get())) << text.toStdString();
}

std::u32string_view ucs4(const std::wstring& text)
{
    return { reinterpret_cast<const char32_t*>(text.data()), text.size() };
}

struct Document
{
    const char* json;
    bool direct; // read straight from the text
};

const Document documents[] = {
    { "{}", true },
    { " \t\r\n{ \"type\" : \"categorized\" , \"field\":\" pop \"}\n ", true },
    { "{\"type\":\"categorized\",\"style\":{\"fillColor\":\"#00aa00\",\"lineWidth\":2.5e0}}", true },
    { "{\"type\":\"simple\",\"defaultStyle\":{\"fillColor\":\"#aa0000\"},\"style\":{\"labelField\":\"\"}}",
        true },
    { "{\"type\":\"categorized\",\"categories\":[5,{\"value\":\"a\",\"enabled\":\"false\"},"
      "{\"value\":true,\"enabled\":false,\"label\":\"yes\"},null,[1],{\"value\":-0},{\"value\":-0.0},"
      "{\"value\":1E2},{\"value\":9007199254740993},{\"value\":2.5,\"label\":\"\"},{\"value\":\"\"},"
      "{\"value\":-9223372036854775808},{\"value\":1e300},{\"value\":5e-324}]}",
        true },
    { "{\"type\":\"graduated\",\"classificationMode\":\"St-Dev\",\"ranges\":[{},{\"lower\":\"5\",\"upper\":7,"
      "\"lowerInclusive\":false,\"upperInclusive\":true,\"enabled\":0,\"label\":3,\"style\":{\"lineWidth\":9,"
      "\"fillOpacity\":128.0,\"labelPriority\":1.5,\"labelMaxCandidatesPerFeature\":99,\"pointSize\":1e39,"
      "\"labelMinVisibleScale\":-4,\"showLabels\":1}},7]}",
        true },
    { "{\"type\":\" Rule-Based \",\"rules\":[{\"field\":\"k\",\"operator\":\"Greater Than\",\"value\":3},"
      "{\"operator\":7,\"value\":null},{}],\"categories\":{\"x\":[[[]]]},\"more\":[{\"a\":{\"b\":null}}]}",
        true },
    { "{\"type\":\"rule_based\",\"style\":{\"fillColor\":\"a\\\"b\\\\c\\/d\\n\\t\\r\\b\\f\",\"x\":1}}",
        true },
    { "{\"type\":\"categorized\",\"field\":\"\u00e9t\u00e9 \u4e2d\",\"categories\":[{\"label\":\"\u00e9\"}]}",
        true },
    { "{\"type\":\"categorized\",\"categories\":[{\"value\":[1,2]}]}", false },
    { "{\"type\":\"categorized\",\"categories\":[{\"value\":{\"k\":1}}]}", false },
    { "{\"type\":\"categorized\",\"field\":\"\\u0041\"}", false },
    { "{\"type\":\"categorized\",\"field\":\"\xf0\x9f\x98\x80\"}", false },
    { "{\"type\":\"categorized\",\"type\":\"graduated\"}", false },
    { "{\"style\":{\"fillColor\":\"#111111\",\"fillColor\":\"#222222\"}}", false },
    { "{\"type\":\"categorized\",\"categories\":[{\"value\":123456789012345678901}]}", false },
    { "{\"type\":\"categorized\",\"categories\":[{\"value\":1e400}]}", false },
    { "{\"type\":\"categorized\",\"categories\":[{\"value\":01}]}", false },
    { "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
      "]]]"
      "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
        false },
    { "", false },
    { "[]", false },
    { "{\"type\":", false },
    { " {} x", false },
    { "{\"type\":\"simple\",}", false },
    { "{\"type\":tru}", false },
    { "{\"type\":\"a\tb\"}", false },
};

// Documents of every kind, of members of every kind and of forms the
// reader leaves to Qt's parser give the same renderer both ways, or none.
TEST(InteropRendererReadTest, TextIsReadAsItsParsedDocument)
{
    for (const Document& document : documents) {
        const QString text = QString::fromUtf8(document.json);
        SCOPED_TRACE(document.json);
        expectReadAsParsed(text);
        EXPECT_EQ(readRendererText(text, baseStyle()) != nullptr, document.direct);
        EXPECT_EQ(readRendererText(ucs4(text.toStdWString()), baseStyle()) != nullptr, document.direct);
    }
    // Host text whose code points are no UTF-16 unit of their own (outside
    // the plane, a surrogate, past Unicode) goes to the general reader, as
    // its UTF-16 form does.
    for (const wchar_t unit : { wchar_t(0x1F600), wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000) }) {
        std::wstring wide = L"{\"type\":\"categorized\",\"field\":\"a\",\"categories\":[{\"value\":\"x\"}]}";
        wide.insert(wide.find(L"x"), 1, unit);
        EXPECT_EQ(readRendererText(ucs4(wide), baseStyle()), nullptr) << unsigned(unit);
        const auto read = InteropRendererJson::symbolRendererFromWide(wide.c_str(), baseStyle());
        const auto general
            = InteropRendererJson::symbolRendererFromJson(InteropBridge::fromWide(wide.c_str()), baseStyle());
        ASSERT_NE(read, nullptr) << unsigned(unit);
        EXPECT_EQ(describe(read.get()), describe(general.get())) << unsigned(unit);
    }
    for (const bool plain : { true, false }) {
        GeneratedRenderers renderers(plain);
        for (int i = 0; i < 300; ++i)
            expectReadAsParsed(InteropRendererJson::symbolRendererToText(*renderers.next()));
    }
}

// A document of many categories is read by several threads at once; it
// gives the renderer Qt's parse of it gives.
TEST(InteropRendererReadTest, ManyCategoriesAreReadAsTheParsedDocument)
{
    QString text = QStringLiteral("{\"type\":\"categorized\",\"field\":\"name\",\"defaultStyle\":{\"fillColor\":"
                                  "\"#102030\",\"labelField\":\"x\"},\"categories\":[");
    for (int i = 0; i < 12000; ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        switch (i % 4) {
        case 0:
            text += QStringLiteral("{\"value\":\"c%1\",\"style\":{\"fillColor\":\"#%2\"}}")
                        .arg(i)
                        .arg(i % 0xffffff, 6, 16, QChar('0'));
            break;
        case 1:
            text += QStringLiteral("{\"value\":%1,\"label\":\"n %1\",\"enabled\":false}").arg(i);
            break;
        case 2:
            text += QStringLiteral("{\"style\":{\"lineWidth\":%1,\"labelColor\":\"#aa0000\"},\"value\":%1.5}").arg(i);
            break;
        default:
            text += QStringLiteral("7");
        }
    }
    text += QStringLiteral("]}");
    expectReadAsParsed(text);
    EXPECT_NE(readRendererText(text, baseStyle()), nullptr);
    // An entry the reader leaves to the general reader (a name given twice),
    // far into the entries, leaves it the whole text.
    QString damaged = text;
    damaged.replace(QStringLiteral("{\"value\":11001,"), QStringLiteral("{\"value\":11001,\"value\":3,"));
    EXPECT_EQ(readRendererText(damaged, baseStyle()), nullptr);
    expectReadAsParsed(damaged);
}

// Damaged documents (a character dropped, doubled or replaced by one that
// matters to JSON) are refused or read exactly as Qt's parser has them.
TEST(InteropRendererReadTest, DamagedTextIsReadAsItsParsedDocument)
{
    GeneratedRenderers renderers(true);
    std::mt19937 random(5);
    const QString tokens = QStringLiteral("{}[],:\"\\ \t0123456789-+.eEtrufalsn/xu");
    for (int i = 0; i < 4000; ++i) {
        QString text = InteropRendererJson::symbolRendererToText(*renderers.next());
        if (text.size() > 600)
            text = QString::fromUtf8(documents[i % std::size(documents)].json);
        for (int damage = 1 + static_cast<int>(random() % 3); damage > 0 && !text.isEmpty(); --damage) {
            const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(text.size()));
            switch (random() % 3) {
            case 0:
                text.remove(at, 1);
                break;
            case 1:
                text.insert(at, text[at]);
                break;
            default:
                text[at] = tokens[static_cast<qsizetype>(random() % static_cast<unsigned>(tokens.size()))];
            }
        }
        expectReadAsParsed(text);
    }
}

} // namespace
