#include "viewer/interop/InteropRendererText.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropRendererJson.h"
#include "viewer/interop/InteropStyleJson.h"

#include <QJsonValue>
#include <QLatin1StringView>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace Quillmere::Viewer::Interop {

namespace {

using Core::Layers::GisLayerStyle;
using Core::Layers::LabelPlacementMode;
using Core::Symbology::GisCategorizedSymbolClass;
using Core::Symbology::GisCategorizedSymbolRenderer;
using Core::Symbology::GisGraduatedSymbolRange;
using Core::Symbology::GisGraduatedSymbolRenderer;
using Core::Symbology::GisRuleBasedSymbolRenderer;
using Core::Symbology::GisSimpleSymbolRenderer;
using Core::Symbology::GisSymbolRenderer;
using Core::Symbology::GisSymbolRule;

// Deeper documents go to the general reader, which has its own limit.
constexpr int maxDepth = 64;

struct Value
{
    enum Kind
    {
        Missing,
        Null,
        Bool,
        Integer,
        Double,
        String,
        Array,
        Object,
    };
    Kind kind = Missing;
    bool boolean = false;
    qint64 integer = 0;
    double number = 0.0;
    // A string's characters between its quotes, escapes undecoded; where an
    // array or object starts.
    QStringView text;
    bool escaped = false;
    const char16_t* start = nullptr;

    bool isNumber() const { return kind == Integer || kind == Double; }
    // As QJsonValue::toDouble gives it.
    double toDouble() const { return kind == Integer ? static_cast<double>(integer) : number; }
};

// The style fields by member name, sorted for a binary search.
enum class StyleField
{
    FillColor,
    FillOpacity,
    LabelAllowOverlap,
    LabelAvoidObstacles,
    LabelBold,
    LabelColor,
    LabelField,
    LabelFontFamily,
    LabelFontSize,
    LabelHaloColor,
    LabelHaloEnabled,
    LabelHaloWidth,
    LabelItalic,
    LabelMaxCandidatesPerFeature,
    LabelMaxVisibleScale,
    LabelMinVisibleScale,
    LabelObstacleWeight,
    LabelOffsetX,
    LabelOffsetY,
    LabelPlacementMode,
    LabelPriority,
    LabelPriorityField,
    LabelRepeatDistance,
    LabelRotationDegrees,
    LineColor,
    LineWidth,
    PointColor,
    PointSize,
    SelectedLineColor,
    SelectedLineWidth,
    ShowLabels,
};

constexpr std::array<const char*, 31> styleFieldNames { "fillColor", "fillOpacity", "labelAllowOverlap",
    "labelAvoidObstacles", "labelBold", "labelColor", "labelField", "labelFontFamily", "labelFontSize",
    "labelHaloColor", "labelHaloEnabled", "labelHaloWidth", "labelItalic", "labelMaxCandidatesPerFeature",
    "labelMaxVisibleScale", "labelMinVisibleScale", "labelObstacleWeight", "labelOffsetX", "labelOffsetY",
    "labelPlacementMode", "labelPriority", "labelPriorityField", "labelRepeatDistance",
    "labelRotationDegrees", "lineColor", "lineWidth", "pointColor", "pointSize", "selectedLineColor",
    "selectedLineWidth", "showLabels" };

// Member names of the document, its entries and styles: an index into the
// names, -1 for another name.
// Below, equal to or above zero as the ASCII name sorts before, with or
// after the key.
int compareName(const char* name, QStringView key)
{
    const char16_t* k = reinterpret_cast<const char16_t*>(key.utf16());
    const qsizetype size = key.size();
    for (qsizetype i = 0;; ++i) {
        if (i == size)
            return name[i] ? 1 : 0;
        const auto c = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
        if (c != k[i])
            return c < k[i] ? -1 : 1;
    }
}

template <std::size_t Count>
int memberIndex(QStringView key, const std::array<const char*, Count>& sortedNames)
{
    const auto found = std::lower_bound(sortedNames.begin(), sortedNames.end(), key,
        [](const char* name, QStringView k) { return compareName(name, k) < 0; });
    return found != sortedNames.end() && compareName(*found, key) == 0
        ? static_cast<int>(found - sortedNames.begin())
        : -1;
}

class RendererTextReader
{
public:
    explicit RendererTextReader(QStringView text)
        : m_begin(reinterpret_cast<const char16_t*>(text.utf16()))
        , m_end(m_begin + text.size())
    {
    }

    std::unique_ptr<GisSymbolRenderer> read(const GisLayerStyle& base);

private:
    enum DocumentMember
    {
        Categories,
        ClassificationMode,
        DefaultStyle,
        Field,
        Ranges,
        Rules,
        Style,
        Type,
    };
    static constexpr std::array<const char*, 8> documentNames { "categories", "classificationMode",
        "defaultStyle", "field", "ranges", "rules", "style", "type" };

    static bool fail() { return false; }
    void skipBlanks()
    {
        while (m_at < m_end && (*m_at == u' ' || *m_at == u'\t' || *m_at == u'\n' || *m_at == u'\r'))
            ++m_at;
    }
    bool take(char16_t c)
    {
        skipBlanks();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool string(Value& value);
    bool number(Value& value);
    bool literal(const char* word, Value& value, Value::Kind kind, bool boolean);
    bool value(Value& value);
    bool skipContainer(char16_t close);
    // Walks an object's members from its '{': each key and value goes to
    // member (which reads the value); false when the text is unreadable.
    template <typename Member>
    bool members(const char16_t* start, Member&& member);
    // The values of the named members of an object (none for null, which
    // stands for an element that is not an object); a name given twice is
    // left to the general reader.
    template <std::size_t Count>
    bool namedMembers(
        const char16_t* object, const std::array<const char*, Count>& names, std::array<Value, Count>& found);

    QString text(const Value& value, const QString& current) const;
    bool style(const Value& value, GisLayerStyle& style);
    bool styleField(StyleField field, const Value& value, GisLayerStyle& s);
    bool variant(const Value& value, QVariant& result);
    template <typename Entry>
    bool entries(const Value& array, Entry&& entry);

    const char16_t* m_begin;
    const char16_t* m_end;
    const char16_t* m_at = nullptr;
    int m_depth = 0;
};

bool RendererTextReader::string(Value& value)
{
    // At the opening quote.
    const char16_t* first = ++m_at;
    bool escaped = false;
    while (m_at < m_end) {
        const char16_t c = *m_at;
        if (c == u'"') {
            value.kind = Value::String;
            value.text = QStringView(first, m_at - first);
            value.escaped = escaped;
            ++m_at;
            return true;
        }
        // Control characters, surrogates and the characters near the end of
        // the plane are left to the general reader.
        if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFDD0)
            return fail();
        if (c == u'\\') {
            if (m_at + 1 >= m_end)
                return fail();
            switch (m_at[1]) {
            case u'"':
            case u'\\':
            case u'/':
            case u'b':
            case u'f':
            case u'n':
            case u'r':
            case u't':
                escaped = true;
                m_at += 2;
                continue;
            default:
                return fail();
            }
        }
        ++m_at;
    }
    return fail();
}

bool RendererTextReader::number(Value& value)
{
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, in ASCII.
    const char16_t* first = m_at;
    const char16_t* p = m_at;
    const auto digit = [&](const char16_t* q) { return q < m_end && *q >= u'0' && *q <= u'9'; };
    if (p < m_end && *p == u'-')
        ++p;
    if (!digit(p))
        return fail();
    if (*p == u'0' && digit(p + 1))
        return fail();
    while (digit(p))
        ++p;
    bool whole = true;
    if (p < m_end && *p == u'.') {
        whole = false;
        ++p;
        if (!digit(p))
            return fail();
        while (digit(p))
            ++p;
    }
    if (p < m_end && (*p == u'e' || *p == u'E')) {
        whole = false;
        ++p;
        if (p < m_end && (*p == u'+' || *p == u'-'))
            ++p;
        if (!digit(p))
            return fail();
        while (digit(p))
            ++p;
    }
    char ascii[64];
    if (p - first >= static_cast<qsizetype>(sizeof ascii))
        return fail();
    std::copy(first, p, ascii);
    char* const asciiEnd = ascii + (p - first);
    m_at = p;
    if (whole) {
        const auto result = std::from_chars(ascii, asciiEnd, value.integer);
        if (result.ec != std::errc() || result.ptr != asciiEnd)
            return fail();
        value.kind = Value::Integer;
        return true;
    }
    const auto result = std::from_chars(ascii, asciiEnd, value.number);
    if (result.ec != std::errc() || result.ptr != asciiEnd || !std::isfinite(value.number))
        return fail();
    value.kind = Value::Double;
    return true;
}

bool RendererTextReader::literal(const char* word, Value& value, Value::Kind kind, bool boolean)
{
    for (const char* w = word; *w; ++w, ++m_at) {
        if (m_at >= m_end || *m_at != static_cast<char16_t>(*w))
            return fail();
    }
    value.kind = kind;
    value.boolean = boolean;
    return true;
}

bool RendererTextReader::value(Value& value)
{
    skipBlanks();
    if (m_at >= m_end)
        return fail();
    switch (*m_at) {
    case u'"':
        return string(value);
    case u'{':
    case u'[': {
        value.kind = *m_at == u'{' ? Value::Object : Value::Array;
        value.start = m_at;
        ++m_at;
        return skipContainer(value.kind == Value::Object ? u'}' : u']');
    }
    case u't':
        return literal("true", value, Value::Bool, true);
    case u'f':
        return literal("false", value, Value::Bool, false);
    case u'n':
        return literal("null", value, Value::Null, false);
    default:
        return number(value);
    }
}

bool RendererTextReader::skipContainer(char16_t close)
{
    if (++m_depth > maxDepth)
        return fail();
    if (take(close)) {
        --m_depth;
        return true;
    }
    do {
        Value item;
        if (close == u'}') {
            skipBlanks();
            if (m_at >= m_end || *m_at != u'"' || !string(item) || !take(u':'))
                return fail();
        }
        if (!value(item))
            return false;
    } while (take(u','));
    if (!take(close))
        return fail();
    --m_depth;
    return true;
}

template <typename Member>
bool RendererTextReader::members(const char16_t* start, Member&& member)
{
    m_at = start + 1;
    if (take(u'}'))
        return true;
    do {
        Value key;
        skipBlanks();
        if (m_at >= m_end || *m_at != u'"' || !string(key) || key.escaped || !take(u':'))
            return fail();
        if (!member(key.text))
            return false;
    } while (take(u','));
    return take(u'}') || fail();
}

template <std::size_t Count>
bool RendererTextReader::namedMembers(
    const char16_t* object, const std::array<const char*, Count>& names, std::array<Value, Count>& found)
{
    if (!object)
        return true;
    return members(object, [&](QStringView key) {
        Value v;
        if (!value(v))
            return false;
        const int index = memberIndex(key, names);
        if (index < 0)
            return true;
        if (found[index].kind != Value::Missing)
            return fail();
        found[index] = v;
        return true;
    });
}

QString RendererTextReader::text(const Value& value, const QString& current) const
{
    // The text already held is shared rather than made again.
    if (!value.escaped)
        return value.text == current && !current.isNull() ? current : value.text.toString();
    QString decoded;
    decoded.reserve(value.text.size());
    for (qsizetype i = 0; i < value.text.size(); ++i) {
        QChar c = value.text[i];
        if (c == u'\\') {
            switch (value.text[++i].unicode()) {
            case u'b':
                c = u'\b';
                break;
            case u'f':
                c = u'\f';
                break;
            case u'n':
                c = u'\n';
                break;
            case u'r':
                c = u'\r';
                break;
            case u't':
                c = u'\t';
                break;
            default: // '"', '\\' and '/' stand for themselves
                c = value.text[i];
            }
        }
        decoded.append(c);
    }
    return decoded == current && !current.isNull() ? current : decoded;
}

// Only whole numbers within the int range, as the style reader takes them.
bool intFrom(const Value& value, int& result)
{
    if (!value.isNumber())
        return false;
    const std::optional<int> whole = InteropStyleJson::wholeInt(value.toDouble());
    if (!whole)
        return false;
    result = *whole;
    return true;
}

float floatFrom(const Value& value)
{
    return InteropStyleJson::narrowToFloat(value.toDouble());
}

bool RendererTextReader::styleField(StyleField field, const Value& v, GisLayerStyle& s)
{
    // A member of another kind leaves the field as it is.
    const bool isString = v.kind == Value::String;
    const bool isBool = v.kind == Value::Bool;
    const bool isNumber = v.isNumber();
    int whole = 0;
    switch (field) {
    case StyleField::FillColor:
        if (isString)
            s.setFillColor(text(v, s.fillColor()));
        break;
    case StyleField::FillOpacity:
        if (intFrom(v, whole))
            s.setFillOpacity(whole);
        break;
    case StyleField::LabelAllowOverlap:
        if (isBool)
            s.setLabelAllowOverlap(v.boolean);
        break;
    case StyleField::LabelAvoidObstacles:
        if (isBool)
            s.setLabelAvoidObstacles(v.boolean);
        break;
    case StyleField::LabelBold:
        if (isBool)
            s.setLabelBold(v.boolean);
        break;
    case StyleField::LabelColor:
        if (isString)
            s.setLabelColor(text(v, s.labelColor()));
        break;
    case StyleField::LabelField:
        if (isString)
            s.setLabelField(text(v, s.labelField()));
        break;
    case StyleField::LabelFontFamily:
        if (isString)
            s.setLabelFontFamily(text(v, s.labelFontFamily()));
        break;
    case StyleField::LabelFontSize:
        if (isNumber)
            s.setLabelFontSize(floatFrom(v));
        break;
    case StyleField::LabelHaloColor:
        if (isString)
            s.setLabelHaloColor(text(v, s.labelHaloColor()));
        break;
    case StyleField::LabelHaloEnabled:
        if (isBool)
            s.setLabelHaloEnabled(v.boolean);
        break;
    case StyleField::LabelHaloWidth:
        if (isNumber)
            s.setLabelHaloWidth(floatFrom(v));
        break;
    case StyleField::LabelItalic:
        if (isBool)
            s.setLabelItalic(v.boolean);
        break;
    case StyleField::LabelMaxCandidatesPerFeature:
        if (intFrom(v, whole))
            s.setLabelMaxCandidatesPerFeature(whole);
        break;
    case StyleField::LabelMaxVisibleScale:
        if (isNumber)
            s.setLabelMaxVisibleScale(v.toDouble());
        break;
    case StyleField::LabelMinVisibleScale:
        if (isNumber)
            s.setLabelMinVisibleScale(v.toDouble());
        break;
    case StyleField::LabelObstacleWeight:
        if (isNumber)
            s.setLabelObstacleWeight(v.toDouble());
        break;
    case StyleField::LabelOffsetX:
        if (isNumber)
            s.setLabelOffsetX(floatFrom(v));
        break;
    case StyleField::LabelOffsetY:
        if (isNumber)
            s.setLabelOffsetY(floatFrom(v));
        break;
    case StyleField::LabelPlacementMode:
        if (intFrom(v, whole))
            s.setLabelPlacementMode(static_cast<LabelPlacementMode>(whole));
        break;
    case StyleField::LabelPriority:
        if (intFrom(v, whole))
            s.setLabelPriority(whole);
        break;
    case StyleField::LabelPriorityField:
        if (isString)
            s.setLabelPriorityField(text(v, s.labelPriorityField()));
        break;
    case StyleField::LabelRepeatDistance:
        if (isNumber)
            s.setLabelRepeatDistance(v.toDouble());
        break;
    case StyleField::LabelRotationDegrees:
        if (isNumber)
            s.setLabelRotationDegrees(floatFrom(v));
        break;
    case StyleField::LineColor:
        if (isString)
            s.setLineColor(text(v, s.lineColor()));
        break;
    case StyleField::LineWidth:
        if (isNumber)
            s.setLineWidth(floatFrom(v));
        break;
    case StyleField::PointColor:
        if (isString)
            s.setPointColor(text(v, s.pointColor()));
        break;
    case StyleField::PointSize:
        if (isNumber)
            s.setPointSize(floatFrom(v));
        break;
    case StyleField::SelectedLineColor:
        if (isString)
            s.setSelectedLineColor(text(v, s.selectedLineColor()));
        break;
    case StyleField::SelectedLineWidth:
        if (isNumber)
            s.setSelectedLineWidth(floatFrom(v));
        break;
    case StyleField::ShowLabels:
        if (isBool)
            s.setShowLabels(v.boolean);
        break;
    }
    return true;
}

// The members of a style object over the style; every field a setter's
// value already, so fields the object leaves out need no second pass.
bool RendererTextReader::style(const Value& value, GisLayerStyle& s)
{
    if (value.kind != Value::Object)
        return true;
    // Read where the object was met; the reader goes on from where it is.
    const char16_t* const resume = m_at;
    quint32 seen = 0;
    const bool read = members(value.start, [&](QStringView key) {
        Value v;
        if (!this->value(v))
            return false;
        const int index = memberIndex(key, styleFieldNames);
        if (index < 0)
            return true;
        // A name given twice is left to the general reader.
        if (seen & (1u << index))
            return fail();
        seen |= 1u << index;
        return styleField(static_cast<StyleField>(index), v, s);
    });
    m_at = resume;
    return read;
}

bool RendererTextReader::variant(const Value& value, QVariant& result)
{
    switch (value.kind) {
    case Value::Missing:
    case Value::Null:
        result = QVariant();
        return true;
    case Value::Bool:
        result = value.boolean;
        return true;
    case Value::String:
        result = text(value, QString());
        return true;
    case Value::Integer:
        result = static_cast<qlonglong>(value.integer);
        return true;
    case Value::Double:
        result = InteropJson::variantFromJsonValue(QJsonValue(value.number));
        return true;
    case Value::Array:
    case Value::Object:
        break;
    }
    // Lists and maps are left to the general reader.
    return fail();
}

template <typename Entry>
bool RendererTextReader::entries(const Value& array, Entry&& entry)
{
    if (array.kind != Value::Array)
        return true;
    m_at = array.start + 1;
    if (take(u']'))
        return true;
    do {
        // An element that is not an object reads as the empty object.
        skipBlanks();
        if (m_at < m_end && *m_at == u'{') {
            if (!entry(m_at))
                return false;
        } else {
            Value element;
            if (!value(element) || !entry(nullptr))
                return false;
        }
    } while (take(u','));
    return take(u']') || fail();
}

std::unique_ptr<GisSymbolRenderer> RendererTextReader::read(const GisLayerStyle& base)
{
    // Reading the members checks the whole text (values of other members
    // too), so a document this reader cannot take goes whole to the general
    // reader before anything is built.
    m_at = m_begin;
    skipBlanks();
    if (m_at >= m_end || *m_at != u'{')
        return nullptr;
    std::array<Value, documentNames.size()> document;
    if (!namedMembers(m_at, documentNames, document))
        return nullptr;
    skipBlanks();
    if (m_at != m_end)
        return nullptr;

    const auto stringOr = [&](const Value& v, const QString& fallback) {
        return v.kind == Value::String ? text(v, QString()) : fallback;
    };
    // Only trimmed and lower-cased, as the general reader takes it.
    const QString kind = stringOr(document[Type], QString()).trimmed().toLower();
    GisLayerStyle defaultStyle = base;
    if (!style(document[DefaultStyle].kind == Value::Object ? document[DefaultStyle] : document[Style],
            defaultStyle))
        return nullptr;

    // An entry's style over the default style, and the entry's members.
    const auto entryStyle = [&](const Value& v, GisLayerStyle& s) {
        s = defaultStyle;
        return style(v, s);
    };

    if (kind == QLatin1StringView("categorized")) {
        auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(stringOr(document[Field], QString()));
        renderer->setDefaultStyle(defaultStyle);
        static constexpr std::array<const char*, 4> names { "enabled", "label", "style", "value" };
        // Counted first, so that a renderer of many categories is built in
        // one list instead of one that grows and moves its entries.
        qsizetype count = 0;
        if (!entries(document[Categories], [&](const char16_t* object) {
                Value skipped;
                ++count;
                return object == nullptr || value(skipped);
            }))
            return nullptr;
        QList<GisCategorizedSymbolClass> categories;
        categories.reserve(count);
        if (!entries(document[Categories], [&](const char16_t* object) {
                std::array<Value, names.size()> m;
                if (!namedMembers(object, names, m))
                    return false;
                GisCategorizedSymbolClass& category = categories.emplace_back();
                category.enabled = m[0].kind == Value::Bool ? m[0].boolean : true;
                category.label = stringOr(m[1], QString());
                return entryStyle(m[2], category.style) && variant(m[3], category.value);
            }))
            return nullptr;
        renderer->setClasses(std::move(categories));
        return renderer;
    }
    if (kind == QLatin1StringView("graduated")) {
        auto renderer = std::make_unique<GisGraduatedSymbolRenderer>(stringOr(document[Field], QString()));
        renderer->setDefaultStyle(defaultStyle);
        renderer->setClassificationMode(InteropRendererJson::classificationModeFromName(
            stringOr(document[ClassificationMode], QStringLiteral("manual"))));
        static constexpr std::array<const char*, 7> names { "enabled", "label", "lower", "lowerInclusive",
            "style", "upper", "upperInclusive" };
        if (!entries(document[Ranges], [&](const char16_t* object) {
                std::array<Value, names.size()> m;
                if (!namedMembers(object, names, m))
                    return false;
                GisGraduatedSymbolRange range;
                range.enabled = m[0].kind == Value::Bool ? m[0].boolean : true;
                range.label = stringOr(m[1], QString());
                range.lower = m[2].isNumber() ? m[2].toDouble() : 0.0;
                range.lowerInclusive = m[3].kind == Value::Bool ? m[3].boolean : true;
                range.upper = m[5].isNumber() ? m[5].toDouble() : 0.0;
                range.upperInclusive = m[6].kind == Value::Bool ? m[6].boolean : false;
                if (!entryStyle(m[4], range.style))
                    return false;
                renderer->addRange(range);
                return true;
            }))
            return nullptr;
        return renderer;
    }
    if (kind == QLatin1StringView("rulebased") || kind == QLatin1StringView("rule-based")) {
        auto renderer = std::make_unique<GisRuleBasedSymbolRenderer>();
        renderer->setDefaultStyle(defaultStyle);
        static constexpr std::array<const char*, 6> names { "enabled", "field", "label", "operator", "style",
            "value" };
        if (!entries(document[Rules], [&](const char16_t* object) {
                std::array<Value, names.size()> m;
                if (!namedMembers(object, names, m))
                    return false;
                GisSymbolRule rule;
                rule.enabled = m[0].kind == Value::Bool ? m[0].boolean : true;
                rule.fieldName = stringOr(m[1], QString());
                rule.label = stringOr(m[2], QString());
                rule.ruleOperator
                    = InteropRendererJson::ruleOperatorFromName(stringOr(m[3], QStringLiteral("equals")));
                if (!entryStyle(m[4], rule.style) || !variant(m[5], rule.value))
                    return false;
                renderer->addRule(rule);
                return true;
            }))
            return nullptr;
        return renderer;
    }
    // A simple renderer reads `style` alone, over the layer's style.
    GisLayerStyle simple = base;
    if (!style(document[Style], simple))
        return nullptr;
    return std::make_unique<GisSimpleSymbolRenderer>(simple);
}

} // namespace

std::unique_ptr<Core::Symbology::GisSymbolRenderer> readRendererText(
    QStringView text, const Core::Layers::GisLayerStyle& base)
{
    return RendererTextReader(text).read(base);
}

} // namespace Quillmere::Viewer::Interop
