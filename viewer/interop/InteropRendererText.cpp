/*
 * Parses the text of a renderer document in place and builds the matching symbol renderer, without
 * a JSON tree in between. A first walk from the opening brace checks the whole text and notes
 * where the known members lie; only then are styles, categories, ranges or rules read, by moving
 * the cursor back to the noted places. Values are views and pointers into the caller's text, so
 * that text must stay put until the read ends. Whatever the reader does not take, even deep inside
 * an entry, makes the result null and drops what was built, which leaves the document to the
 * general reader.
 */
#include "viewer/interop/InteropRendererText.h"

#include "core/common/LargeTableMemory.h"
#include "core/common/ParallelChunks.h"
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
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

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

// One value as it was met in the text; `kind` tells which of the other fields hold something.
// Strings and containers are only located, not copied or decoded, so a TextValue is cheap to pass
// about but is valid no longer than the text it points into.
template <typename Char>
struct TextValue
{
    enum Kind
    {
        // The state before anything is read. namedMembers() tells by it that a name has not come
        // up yet, and readers of entries fall back to their defaults on it.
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
    // Whole numbers keep all 64 bits here; going through a double would round those beyond 2^53,
    // such as 9007199254740993.
    qint64 integer = 0;
    double number = 0.0;
    // A string's characters between its quotes, escapes undecoded; where an
    // array or object starts.
    std::basic_string_view<Char> text;
    // Set when the text holds at least one backslash escape. text() then has to decode it, and
    // members() refuses such a string as a key.
    bool escaped = false;
    // Points at the '[' or '{' itself, so those who read the container later begin one unit
    // further on.
    const Char* start = nullptr;

    bool isNumber() const { return kind == Integer || kind == Double; }
    // As QJsonValue::toDouble gives it.
    double toDouble() const { return kind == Integer ? static_cast<double>(integer) : number; }
};

// The style fields by member name, sorted for a binary search.
enum class StyleField
{
    // The order must stay that of styleFieldNames, since style() casts the index found there
    // straight to this enumeration: "lineColor" is found at 24, and LineColor is 24. A new field
    // needs its place in both lists and a case in styleField().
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

// Must stay in ASCII order or the binary search misses names. A name that begins another sorts
// first, as "labelPriority" does before "labelPriorityField".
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
template <typename Char>
int compareName(const char* name, std::basic_string_view<Char> key)
{
    // Keys come from string(), which refuses units below 0x20, so no key holds a zero. The name's
    // closing zero therefore differs from any key unit it meets, and the loop ends there instead
    // of running past the name.
    const std::size_t size = key.size();
    for (std::size_t i = 0;; ++i) {
        // The key is used up: a name that goes on sorts after it ("labelPriorityField" against the
        // key "labelPriority" gives 1), and one that ends here too is equal.
        if (i == size)
            return name[i] ? 1 : 0;
        // Widened by way of unsigned char, so the comparison does not depend on whether plain char
        // is signed.
        const auto c = static_cast<Char>(static_cast<unsigned char>(name[i]));
        if (c != key[i])
            return c < key[i] ? -1 : 1;
    }
}

template <std::size_t Count, typename Char>
int memberIndex(std::basic_string_view<Char> key, const std::array<const char*, Count>& sortedNames)
{
    // lower_bound gives the first name not before the key, which may be a different name or the
    // end; hence the second comparison. In documentNames "ranges" gives 4, while "range" also
    // stops at "ranges" but compares unequal and gives -1.
    const auto found = std::lower_bound(sortedNames.begin(), sortedNames.end(), key,
        [](const char* name, std::basic_string_view<Char> k) { return compareName(name, k) < 0; });
    return found != sortedNames.end() && compareName(*found, key) == 0
        ? static_cast<int>(found - sortedNames.begin())
        : -1;
}

// The text's units: UTF-16 as Qt holds it, or UCS-4 as a host hands it over.
// The strings it reads hold no surrogates and nothing past U+FDCF, so each
// of their units is one UTF-16 unit either way.
template <typename Char>
class RendererTextReader
{
public:
    using Value = TextValue<Char>;
    using View = std::basic_string_view<Char>;

    // Keeps pointers into the text and no copy of it. The cursor stays null until read() sets it,
    // or until namedMembers() is given a place to start from.
    explicit RendererTextReader(View text)
        : m_begin(text.data())
        , m_end(m_begin + text.size())
    {
    }

    std::unique_ptr<GisSymbolRenderer> read(const GisLayerStyle& base);

private:
    // Indexes into the array that read() fills through documentNames, so both must list the same
    // members in the same sorted order.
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

    // Marks the places where the text is refused. A refusal is final: the cursor and the depth are
    // left as they stand, because callers pass the false up to read() and nothing resumes.
    static bool fail() { return false; }
    void skipBlanks()
    {
        while (m_at < m_end && (*m_at == u' ' || *m_at == u'\t' || *m_at == u'\n' || *m_at == u'\r'))
            ++m_at;
    }
    // Consumes the unit only on a match, though blanks before it are skipped either way. Callers
    // use it to try a comma first and the closing bracket next.
    bool take(Char c)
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
    bool literal(const char* word, Value& value, typename Value::Kind kind, bool boolean);
    bool value(Value& value);
    bool skipContainer(Char close);
    // An array at its '[', as value() reads it, with where each element
    // starts (null for one that is not an object).
    bool elements(Value& value, std::vector<const Char*>& starts);
    // Walks an object's members from its '{': each key and value goes to
    // member (which reads the value); false when the text is unreadable.
    template <typename Member>
    bool members(const Char* start, Member&& member);
    // The values of the named members of an object (none for null, which
    // stands for an element that is not an object); a name given twice is
    // left to the general reader. Where the member named names[noted] is an
    // array, where each of its elements starts goes to starts.
    template <std::size_t Count>
    bool namedMembers(const Char* object, const std::array<const char*, Count>& names,
        std::array<Value, Count>& found, int noted = -1, std::vector<const Char*>* starts = nullptr);

    QString text(const Value& value, const QString& current) const;
    bool style(const Value& value, GisLayerStyle& style);
    bool styleField(StyleField field, const Value& value, GisLayerStyle& s);
    bool variant(const Value& value, QVariant& result);
    template <typename Entry>
    bool entries(const Value& array, Entry&& entry);

    const Char* m_begin;
    const Char* m_end;
    // The one cursor all the parsing methods share. Each method that reads a value leaves it just
    // behind that value, which is what lets the loops go on to look for a comma or a closing
    // bracket.
    const Char* m_at = nullptr;
    // Containers open in skipContainer() and elements(); members() does not count its own object,
    // so the outermost one is not included. It is back at zero after each complete value read from
    // the top.
    int m_depth = 0;
};

// Finds the closing quote and records the span between the quotes, decoding nothing. It also
// vouches for the escapes: every backslash in a recorded span is followed by one of the eight
// accepted characters, and text() relies on that.
template <typename Char>
bool RendererTextReader<Char>::string(Value& value)
{
    // At the opening quote.
    const Char* first = ++m_at;
    bool escaped = false;
    while (m_at < m_end) {
        const Char c = *m_at;
        if (c == u'"') {
            value.kind = Value::String;
            value.text = View(first, std::size_t(m_at - first));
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
                // Both units are stepped over together so that an escaped quote does not end the
                // string: a\"b is read as one string of four units.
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

// Checks the JSON grammar by hand first, because from_chars is looser (it would take "007" or
// "1."), then converts an ASCII copy. A number with neither fraction nor exponent becomes an
// Integer, any other a Double, so 3 and 3.0 differ in kind.
template <typename Char>
bool RendererTextReader<Char>::number(Value& value)
{
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, in ASCII.
    const Char* first = m_at;
    const Char* p = m_at;
    const auto digit = [&](const Char* q) { return q < m_end && *q >= u'0' && *q <= u'9'; };
    if (p < m_end && *p == u'-')
        ++p;
    if (!digit(p))
        return fail();
    // A leading zero must stand alone: 0, -0 and 0.5 pass, 007 is refused. Reading *p is in bounds
    // because digit(p) has just held.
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
    // from_chars works on char, while the text has wider units; by now each unit is known to be a
    // digit, sign, point or exponent letter, so narrowing loses nothing. Up to 63 units are
    // converted, and longer numbers are refused rather than cut.
    char ascii[64];
    if (p - first >= static_cast<qsizetype>(sizeof ascii))
        return fail();
    std::copy(first, p, ascii);
    char* const asciiEnd = ascii + (p - first);
    m_at = p;
    if (whole) {
        const auto result = std::from_chars(ascii, asciiEnd, value.integer);
        // Fails for whole numbers beyond 64 bits, such as 9223372036854775808. They are refused,
        // not turned into doubles.
        if (result.ec != std::errc() || result.ptr != asciiEnd)
            return fail();
        value.kind = Value::Integer;
        return true;
    }
    const auto result = std::from_chars(ascii, asciiEnd, value.number);
    // An exponent too large for a double, as in 1e999, ends here.
    if (result.ec != std::errc() || result.ptr != asciiEnd || !std::isfinite(value.number))
        return fail();
    value.kind = Value::Double;
    return true;
}

// Moves the cursor along as it compares. What follows the word is not looked at: in "truex" the
// literal is taken and the caller then fails on the x, finding neither a comma nor a closing
// bracket.
template <typename Char>
bool RendererTextReader<Char>::literal(
    const char* word, Value& value, typename Value::Kind kind, bool boolean)
{
    for (const char* w = word; *w; ++w, ++m_at) {
        if (m_at >= m_end || *m_at != static_cast<Char>(static_cast<unsigned char>(*w)))
            return fail();
    }
    value.kind = kind;
    value.boolean = boolean;
    return true;
}

// Reads one value of whatever kind at the cursor. Scalars are converted at once; an array or
// object is walked to its end for checking, and only its kind and start are kept, so its contents
// are parsed again if someone wants them.
template <typename Char>
bool RendererTextReader<Char>::value(Value& value)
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
    // Any other first character goes to number(), which refuses it unless it is a minus or a
    // digit. This is also how the trailing comma of [1,] is caught, as the ']' is then read as a
    // value.
    default:
        return number(value);
    }
}

// Checks and passes over a container whose opening bracket has been consumed; `close` also tells
// whether the items have keys. It and value() call each other, and the depth limit keeps that
// recursion from using up the stack.
template <typename Char>
bool RendererTextReader<Char>::skipContainer(Char close)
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
            // The key lands in `item` only to be checked and is overwritten by the member's value;
            // nothing read in this method is kept.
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

template <typename Char>
bool RendererTextReader<Char>::elements(Value& value, std::vector<const Char*>& starts)
{
    value.kind = Value::Array;
    value.start = m_at;
    ++m_at;
    // The list is emptied first, so the starts belong to this array alone.
    starts.clear();
    if (++m_depth > maxDepth)
        return fail();
    if (take(u']')) {
        --m_depth;
        return true;
    }
    do {
        skipBlanks();
        // One entry for each element, objects or not, so positions in the list match positions in
        // the array: [{}, 5, {}] gives a pointer, null and a pointer.
        starts.push_back(m_at < m_end && *m_at == u'{' ? m_at : nullptr);
        Value item;
        if (!this->value(item))
            return false;
    } while (take(u','));
    if (!take(u']'))
        return fail();
    --m_depth;
    return true;
}

template <typename Char>
template <typename Member>
bool RendererTextReader<Char>::members(const Char* start, Member&& member)
{
    // Takes an explicit start rather than the cursor, so the same object can be walked again
    // later. The cursor ends behind the closing brace.
    m_at = start + 1;
    if (take(u'}'))
        return true;
    do {
        Value key;
        skipBlanks();
        // Keys are compared in their raw form, so one spelled with an escape could miss its name;
        // such a key is refused instead.
        if (m_at >= m_end || *m_at != u'"' || !string(key) || key.escaped || !take(u':'))
            return fail();
        // The callback must leave the cursor behind the member's value, even when it has no use
        // for the member, or the search for the next comma goes wrong.
        if (!member(key.text))
            return false;
    } while (take(u','));
    return take(u'}') || fail();
}

template <typename Char>
template <std::size_t Count>
bool RendererTextReader<Char>::namedMembers(const Char* object, const std::array<const char*, Count>& names,
    std::array<Value, Count>& found, int noted, std::vector<const Char*>* starts)
{
    // Leaves `found` as it came, all Missing, so such an element gets the same defaults as an
    // empty object.
    if (!object)
        return true;
    return members(object, [&](View key) {
        const int index = memberIndex(key, names);
        Value v;
        skipBlanks();
        // Only the noted member takes this way, and only if it is an array. It saves a second walk
        // over a long list merely to learn where its elements begin.
        if (noted >= 0 && index == noted && m_at < m_end && *m_at == u'[') {
            if (!elements(v, *starts))
                return false;
        } else if (!value(v)) {
            return false;
        }
        // A member with another name has been checked by value() and is then dropped. Repeats of
        // such names go unnoticed, since only known names have a place in `found`.
        if (index < 0)
            return true;
        if (found[index].kind != Value::Missing)
            return fail();
        found[index] = v;
        return true;
    });
}

// Turns a string value into a QString. `current` is what the caller already holds; when the
// characters agree it is returned, which costs a reference and no allocation. With many entries
// that repeat the default style's colours this is the common case.
template <typename Char>
QString RendererTextReader<Char>::text(const Value& value, const QString& current) const
{
    // The text already held is shared rather than made again.
    if (!value.escaped) {
        const auto units = value.text;
        // A null `current` is passed over even though its size matches an empty text, so "" in the
        // document is not answered with the null string.
        if (!current.isNull() && std::size_t(current.size()) == units.size()
            && std::equal(
                units.begin(), units.end(), current.utf16(), [](Char a, char16_t b) { return a == Char(b); }))
            return current;
        QString made(qsizetype(units.size()), Qt::Uninitialized);
        std::transform(units.begin(), units.end(), reinterpret_cast<char16_t*>(made.data()),
            [](Char c) { return char16_t(c); });
        return made;
    }
    QString decoded;
    // Decoding never lengthens the text, as each two-unit escape becomes one character, so one
    // allocation is enough.
    decoded.reserve(qsizetype(value.text.size()));
    for (std::size_t i = 0; i < value.text.size(); ++i) {
        QChar c(char16_t(value.text[i]));
        if (c == u'\\') {
            // The unit after a backslash is certain to exist, because string() refused a text
            // where it did not.
            switch (value.text[++i]) {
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
                c = QChar(char16_t(value.text[i]));
            }
        }
        decoded.append(c);
    }
    return decoded == current && !current.isNull() ? current : decoded;
}

// A copy of the style that shares none of its texts with it.
GisLayerStyle ownedCopy(const GisLayerStyle& style)
{
    // Building from pointer and length copies the characters, where assigning the QString would
    // only share them. Null is kept apart so that it stays null.
    const auto own = [](const QString& text) {
        return text.isNull() ? QString() : QString(text.constData(), text.size());
    };
    GisLayerStyle copy = style;
    copy.setFillColor(own(style.fillColor()));
    copy.setLineColor(own(style.lineColor()));
    copy.setPointColor(own(style.pointColor()));
    copy.setSelectedLineColor(own(style.selectedLineColor()));
    // Setting a label text gives the copy label settings of its own.
    copy.setLabelField(own(style.labelField()));
    copy.setLabelColor(own(style.labelColor()));
    copy.setLabelHaloColor(own(style.labelHaloColor()));
    copy.setLabelFontFamily(own(style.labelFontFamily()));
    copy.setLabelPriorityField(own(style.labelPriorityField()));
    return copy;
}

// Only whole numbers within the int range, as the style reader takes them.
template <typename Char>
bool intFrom(const TextValue<Char>& value, int& result)
{
    if (!value.isNumber())
        return false;
    const std::optional<int> whole = InteropStyleJson::wholeInt(value.toDouble());
    if (!whole)
        return false;
    result = *whole;
    return true;
}

template <typename Char>
float floatFrom(const TextValue<Char>& value)
{
    return InteropStyleJson::narrowToFloat(value.toDouble());
}

// Sets one field if the value has the right kind. A wrong kind is no refusal, so the result is
// true in every case: "lineWidth": "2" leaves the width that came from the base.
template <typename Char>
bool RendererTextReader<Char>::styleField(StyleField field, const Value& v, GisLayerStyle& s)
{
    // A member of another kind leaves the field as it is.
    const bool isString = v.kind == Value::String;
    const bool isBool = v.kind == Value::Bool;
    const bool isNumber = v.isNumber();
    int whole = 0;
    switch (field) {
    case StyleField::FillColor:
        // The present colour is handed over so that an equal one stays shared with the style this
        // one was copied from. The other text fields do the same.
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
template <typename Char>
bool RendererTextReader<Char>::style(const Value& value, GisLayerStyle& s)
{
    // A missing or differently typed style leaves the base as it is and counts as read.
    if (value.kind != Value::Object)
        return true;
    // Read where the object was met; the reader goes on from where it is.
    const Char* const resume = m_at;
    // One bit for each StyleField. The 31 fields fit into the 32 bits; with more than 32 the shift
    // would need a wider type.
    quint32 seen = 0;
    const bool read = members(value.start, [&](View key) {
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
    // Put back after a failure as well. An entry's callback depends on this: its object has
    // already been passed, and entries() must find the cursor there to look for the next comma.
    m_at = resume;
    return read;
}

// Gives a category's or rule's value as a QVariant. Null and a missing member both become the
// invalid QVariant, so they cannot be told apart afterwards.
template <typename Char>
bool RendererTextReader<Char>::variant(const Value& value, QVariant& result)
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
        // Kept as a 64-bit integer, so large whole keys match exactly.
        result = static_cast<qlonglong>(value.integer);
        return true;
    case Value::Double:
        // Sent through the shared JSON conversion, so a number written as 5.0 gets the type that
        // conversion chooses rather than one fixed here.
        result = InteropJson::variantFromJsonValue(QJsonValue(value.number));
        return true;
    case Value::Array:
    case Value::Object:
        break;
    }
    // Lists and maps are left to the general reader.
    return fail();
}

// Visits the elements of an array one after another and gives the callback each object's start, or
// null. The callback has to leave the cursor behind the object; it does so by reading the members
// with namedMembers(). Anything but an array counts as having no entries.
template <typename Char>
template <typename Entry>
bool RendererTextReader<Char>::entries(const Value& array, Entry&& entry)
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
            // The element is passed over before the callback runs, since with null the callback
            // reads nothing and does not move the cursor.
            if (!value(element) || !entry(nullptr))
                return false;
        }
    } while (take(u','));
    return take(u']') || fail();
}

template <typename Char>
std::unique_ptr<GisSymbolRenderer> RendererTextReader<Char>::read(const GisLayerStyle& base)
{
    // Reading the members checks the whole text (values of other members
    // too), so a document this reader cannot take goes whole to the general
    // reader before anything is built.
    m_at = m_begin;
    skipBlanks();
    if (m_at >= m_end || *m_at != u'{')
        return nullptr;
    std::array<Value, documentNames.size()> document;
    // Where each element of `categories` starts (null for one that is not an
    // object), noted while the text is checked.
    std::vector<const Char*> categoryStarts;
    if (!namedMembers(m_at, documentNames, document, Categories, &categoryStarts))
        return nullptr;
    // Only blanks may follow the closing brace; a second value or stray characters refuse the
    // document.
    skipBlanks();
    if (m_at != m_end)
        return nullptr;

    // A member of the wrong kind is treated like a missing one: "field": 7 gives the fallback.
    const auto stringOr = [&](const Value& v, const QString& fallback) {
        return v.kind == Value::String ? text(v, QString()) : fallback;
    };
    // Only trimmed and lower-cased, as the general reader takes it.
    const QString kind = stringOr(document[Type], QString()).trimmed().toLower();
    GisLayerStyle defaultStyle = base;
    // `style` is used when `defaultStyle` is missing and also when it is present but not an
    // object. With neither, the default style is the base unchanged.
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
        // Sorted for memberIndex(), and the positions are those of m below: m[0] is enabled, m[1]
        // label, m[2] style and m[3] value. Changing a name's place means changing those indexes
        // too.
        static constexpr std::array<const char*, 4> names { "enabled", "label", "style", "value" };
        // The entries are read by several threads at once, each from its own
        // place in the text, into one list made to size.
        const std::vector<const Char*>& starts = categoryStarts;
        // Zero when `categories` is missing, empty or not an array; the renderer then has only its
        // default style.
        const auto count = qsizetype(starts.size());
        QList<GisCategorizedSymbolClass> categories;
        // The block is reserved before it is handed to prefaultLargeTable, and the resize within
        // that capacity constructs the elements in the same block, so the address passed stays the
        // right one.
        categories.reserve(count);
        Core::Common::prefaultLargeTable(
            categories.constData(), std::size_t(count) * sizeof(GisCategorizedSymbolClass));
        categories.resize(count);
        // Taken once, before the threads start: data() on a QList may detach, whereas through the
        // plain pointer each thread writes only the elements of its own range.
        GisCategorizedSymbolClass* const built = categories.data();
        // Set by the thread that meets an unreadable entry, to let the others stop early. Relaxed
        // loads are enough for that, as nothing else is read on the strength of the flag; the
        // verdict is taken after forEachChunk.
        std::atomic<bool> refused = false;
        Core::Common::forEachChunk(count, 4096, [&](qsizetype first, qsizetype last) {
            // A copy has its own cursor and depth, so the threads do not move each other's. The
            // text they share is only read.
            RendererTextReader reader = *this;
            // Each thread's categories start from a default style whose texts
            // are the thread's own: copying and replacing them then counts
            // references no other thread counts at the same time.
            const GisLayerStyle threadDefault = ownedCopy(defaultStyle);
            for (qsizetype i = first; i < last && !refused.load(std::memory_order_relaxed); ++i) {
                std::array<Value, names.size()> m;
                GisCategorizedSymbolClass& category = built[i];
                // A null start gives an enabled category with an empty label, the default style
                // and an invalid value, so the element still takes up its place in the list.
                if (!reader.namedMembers(starts[std::size_t(i)], names, m)) {
                    refused = true;
                    return;
                }
                category.enabled = m[0].kind == Value::Bool ? m[0].boolean : true;
                category.label = m[1].kind == Value::String ? reader.text(m[1], QString()) : QString();
                // The style must be in place before style() runs, which changes only the fields
                // the entry names.
                category.style = threadDefault;
                if (!reader.style(m[2], category.style) || !reader.variant(m[3], category.value)) {
                    refused = true;
                    return;
                }
            }
        });
        if (refused)
            return nullptr;
        renderer->setClasses(std::move(categories));
        return renderer;
    }
    if (kind == QLatin1StringView("graduated")) {
        auto renderer = std::make_unique<GisGraduatedSymbolRenderer>(stringOr(document[Field], QString()));
        renderer->setDefaultStyle(defaultStyle);
        renderer->setClassificationMode(InteropRendererJson::classificationModeFromName(
            stringOr(document[ClassificationMode], QStringLiteral("manual"))));
        // "style" sorts between "lowerInclusive" and "upper", so it is m[4] and the upper bound is
        // m[5].
        static constexpr std::array<const char*, 7> names { "enabled", "label", "lower", "lowerInclusive",
            "style", "upper", "upperInclusive" };
        if (!entries(document[Ranges], [&](const Char* object) {
                std::array<Value, names.size()> m;
                if (!namedMembers(object, names, m))
                    return false;
                GisGraduatedSymbolRange range;
                range.enabled = m[0].kind == Value::Bool ? m[0].boolean : true;
                range.label = stringOr(m[1], QString());
                range.lower = m[2].isNumber() ? m[2].toDouble() : 0.0;
                range.lowerInclusive = m[3].kind == Value::Bool ? m[3].boolean : true;
                range.upper = m[5].isNumber() ? m[5].toDouble() : 0.0;
                // Left out, the flags include the lower bound and exclude the upper, so ranges 0
                // to 10 and 10 to 20 do not both claim 10.
                range.upperInclusive = m[6].kind == Value::Bool ? m[6].boolean : false;
                if (!entryStyle(m[4], range.style))
                    return false;
                renderer->addRange(range);
                return true;
            }))
            return nullptr;
        return renderer;
    }
    // Both spellings are listed because `type` is only trimmed and lower-cased: "RuleBased" and
    // "rule-based" match, but "rule_based" falls through to the simple renderer.
    if (kind == QLatin1StringView("rulebased") || kind == QLatin1StringView("rule-based")) {
        auto renderer = std::make_unique<GisRuleBasedSymbolRenderer>();
        renderer->setDefaultStyle(defaultStyle);
        static constexpr std::array<const char*, 6> names { "enabled", "field", "label", "operator", "style",
            "value" };
        if (!entries(document[Rules], [&](const Char* object) {
                std::array<Value, names.size()> m;
                if (!namedMembers(object, names, m))
                    return false;
                GisSymbolRule rule;
                rule.enabled = m[0].kind == Value::Bool ? m[0].boolean : true;
                rule.fieldName = stringOr(m[1], QString());
                rule.label = stringOr(m[2], QString());
                // A missing operator goes in as "equals"; a name that is present but unknown is
                // settled by ruleOperatorFromName().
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

// Reads the view in place. The renderer owes nothing to the buffer afterwards, as the texts it
// holds are QStrings made by text() or shared with the base style.
std::unique_ptr<Core::Symbology::GisSymbolRenderer> readRendererText(
    QStringView text, const Core::Layers::GisLayerStyle& base)
{
    return RendererTextReader<char16_t>(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())))
        .read(base);
}

// The same reading for 32-bit units. The results agree with the UTF-16 form because string()
// refuses the characters for which the two would differ in length.
std::unique_ptr<Core::Symbology::GisSymbolRenderer> readRendererText(
    std::u32string_view text, const Core::Layers::GisLayerStyle& base)
{
    return RendererTextReader<char32_t>(text).read(base);
}

} // namespace Quillmere::Viewer::Interop
