/*
 * Turns GeoJSON text into shapes with attributes in a single forward pass, without building a
 * document tree. WfsGeoJsonParser::parse() runs a Reader over the bytes; its readObject() and
 * readArray() walk the syntax and hand values to a callback, which must consume them. Coordinates
 * are first flattened into tokens, and buildShape() makes a shape of them once the geometry's type
 * is known. Syntax errors travel as a SyntaxError exception up to parse(), which turns them into
 * an error text. swapAxes() and attributeTypes() work afterwards on the parsed features.
 */
#include "formats/web/WfsGeoJsonParser.h"

#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace Quillmere::Formats::Raster::Wfs {

using Core::Layers::Defs::GisAttributeType;
using Core::Shapes::GisAttributes;
using Core::Shapes::GisShape;
using Core::Shapes::GisShapePart;
using Core::Shapes::GisShapePoint;
using Core::Shapes::GisShapePolygon;
using Core::Shapes::GisShapePolyline;

namespace {

// Deeper documents are refused, as JSON libraries do, so that recursion stays
// within the stack.
constexpr int kMaxDepth = 1024;
// Distinct property names remembered, so that the names repeated in every
// feature share one string.
constexpr size_t kMaxInternedKeys = 64;

// Thrown by fail() and caught in parse(). It stores only the pointer, so the description must
// outlive the throw; the callers pass string literals.
struct SyntaxError
{
    const char* description;
};

[[noreturn]] void fail(const char* description)
{
    throw SyntaxError { description };
}

// Missing means that no usable "type" was read, Unsupported a type name outside the table in
// geometryKind(); buildShape() returns null for both.
enum class GeometryKind
{
    Missing,
    Unsupported,
    Point,
    LineString,
    MultiLineString,
    Polygon,
    MultiPolygon
};

GeometryKind geometryKind(const QString& type)
{
    static const std::pair<QLatin1StringView, GeometryKind> kinds[] = {
        { QLatin1StringView("Point"), GeometryKind::Point },
        { QLatin1StringView("LineString"), GeometryKind::LineString },
        { QLatin1StringView("MultiLineString"), GeometryKind::MultiLineString },
        { QLatin1StringView("Polygon"), GeometryKind::Polygon },
        { QLatin1StringView("MultiPolygon"), GeometryKind::MultiPolygon },
    };
    for (const auto& [name, kind] : kinds) {
        if (type.compare(name, Qt::CaseInsensitive) == 0)
            return kind;
    }
    return GeometryKind::Unsupported;
}

// A coordinates value flattened: arrays as open and close marks, numbers with
// their value, anything else as one mark. The geometry's type may follow its
// coordinates, so they are kept until the object ends.
enum class TokenKind : quint8
{
    Open,
    Close,
    Number,
    Other
};

// The value has a meaning only for Number; the other kinds store 0.0. The text [[1,2],null]
// becomes Open, Open, Number 1, Number 2, Close, Other, Close.
struct Token
{
    TokenKind kind;
    double value;
};

using Tokens = std::vector<Token>;

// --- Reading coordinates the way GisGeoJsonReader does -----------------------

// After the element that starts at i (an array is skipped whole).
size_t skipElement(const Tokens& tokens, size_t i)
{
    // The loop takes at least one token, so a Number or Other moves i by one. For [1,[2]],
    // starting at the outer Open, depth runs 1, 1, 2, 2, 1, 0 and i ends six tokens on.
    int depth = 0;
    do {
        if (tokens[i].kind == TokenKind::Open)
            ++depth;
        else if (tokens[i].kind == TokenKind::Close)
            --depth;
        ++i;
    } while (depth > 0 && i < tokens.size());
    return i;
}

// The elements of the array that opens at i.
qsizetype countElements(const Tokens& tokens, size_t i)
{
    qsizetype count = 0;
    // Jumps over nested arrays, so [[1,2],[3,4]] counts 2, not 4.
    for (++i; i < tokens.size() && tokens[i].kind != TokenKind::Close; i = skipElement(tokens, i))
        ++count;
    return count;
}

// A position: an array whose first two elements are numbers; further
// elements (heights, measures, anything) are passed over.
bool readPosition(const Tokens& tokens, size_t& i, double& x, double& y)
{
    // The bounds test comes first because it guards the reads at i + 1 and i + 2. The array [5] is
    // Open, Number, Close, and fails because the Close is no Number.
    if (i + 2 >= tokens.size() || tokens[i].kind != TokenKind::Open || tokens[i + 1].kind != TokenKind::Number
        || tokens[i + 2].kind != TokenKind::Number)
        return false;
    x = tokens[i + 1].value;
    y = tokens[i + 2].value;
    // Puts i behind the array's Close, so [7,50,120] reads as x 7 and y 50, and the third number
    // is dropped.
    i = skipElement(tokens, i);
    return true;
}

// An array of positions.
bool readPointArray(const Tokens& tokens, size_t& i, GisShapePart& points)
{
    // On failure i and points may be left half advanced; the callers give up the whole shape then.
    // An empty array succeeds with no points.
    if (i >= tokens.size() || tokens[i].kind != TokenKind::Open)
        return false;
    points.reserve(countElements(tokens, i));
    ++i;
    while (i < tokens.size() && tokens[i].kind != TokenKind::Close) {
        double x = 0;
        double y = 0;
        if (!readPosition(tokens, i, x, y))
            return false;
        points.emplaceBack(x, y);
    }
    ++i;
    return true;
}

// An array of arrays of positions, appended to parts.
bool readPartArray(const Tokens& tokens, size_t& i, QList<GisShapePart>& parts)
{
    if (i >= tokens.size() || tokens[i].kind != TokenKind::Open)
        return false;
    // For a MultiPolygon, parts may already hold the rings of earlier members, hence the sum.
    parts.reserve(parts.size() + countElements(tokens, i));
    ++i;
    while (i < tokens.size() && tokens[i].kind != TokenKind::Close) {
        GisShapePart part;
        if (!readPointArray(tokens, i, part))
            return false;
        parts.append(std::move(part));
    }
    ++i;
    return true;
}

// The shape for a geometry type and its coordinates; null when they do not
// make one.
std::unique_ptr<GisShape> buildShape(GeometryKind kind, const Tokens& tokens)
{
    // The nesting expected is one array level for Point, two for LineString, three for
    // MultiLineString and Polygon, four for MultiPolygon. A mismatch drops the whole shape, not
    // just the part where it occurs.
    size_t i = 0;
    switch (kind) {
    case GeometryKind::Point: {
        double x = 0;
        double y = 0;
        if (!readPosition(tokens, i, x, y))
            return nullptr;
        return std::make_unique<GisShapePoint>(x, y);
    }
    case GeometryKind::LineString: {
        auto line = std::make_unique<GisShapePolyline>();
        GisShapePart part;
        if (!readPointArray(tokens, i, part))
            return nullptr;
        line->parts().append(std::move(part));
        return line;
    }
    case GeometryKind::MultiLineString: {
        auto line = std::make_unique<GisShapePolyline>();
        if (!readPartArray(tokens, i, line->parts()))
            return nullptr;
        return line;
    }
    case GeometryKind::Polygon: {
        auto polygon = std::make_unique<GisShapePolygon>();
        if (!readPartArray(tokens, i, polygon->parts()))
            return nullptr;
        return polygon;
    }
    case GeometryKind::MultiPolygon: {
        // All rings of all members in one polygon.
        auto polygon = std::make_unique<GisShapePolygon>();
        if (tokens.empty() || tokens[0].kind != TokenKind::Open)
            return nullptr;
        // Opens the outermost array by hand. Each readPartArray() call then consumes one member
        // and appends its rings to the same list, so two members with 1 and 2 rings give a polygon
        // of 3 parts.
        ++i;
        while (i < tokens.size() && tokens[i].kind != TokenKind::Close) {
            if (!readPartArray(tokens, i, polygon->parts()))
                return nullptr;
        }
        return polygon;
    }
    case GeometryKind::Missing:
    case GeometryKind::Unsupported:
        break;
    }
    return nullptr;
}

// --- UTF-8 -------------------------------------------------------------------

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points beyond U+10FFFF.
bool isValidUtf8(const unsigned char* p, const unsigned char* end)
{
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        // These bounds apply only to the second byte; later ones have the full 80 to BF range.
        // Lead bytes C0 and C1 could only start overlong forms, and those from F5 on would exceed
        // U+10FFFF, so they end in the refusal below.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            // After E0 a second byte below A0 would encode something that fits two bytes; ED A0
            // would begin the surrogates at U+D800.
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length test must come first, or p[1] could lie outside the text. A sequence needs
        // extra + 1 bytes: E2 82 at the end has extra 2 and end - p 2, so it is refused.
        if (end - p <= extra || p[1] < low || p[1] > high)
            return false;
        for (int k = 2; k <= extra; ++k) {
            if (p[k] < 0x80 || p[k] > 0xBF)
                return false;
        }
        p += extra + 1;
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// --- The reader ----------------------------------------------------------------

// The text between a string's quotes, undecoded.
struct StringSpan
{
    // Points into the text being parsed, so a span is valid only as long as that text. The two
    // flags let decode() and checkString() pick the cheapest path: plain ASCII needs neither UTF-8
    // checks nor escape handling.
    const char* begin;
    const char* end;
    bool escaped;
    bool ascii;

    QByteArrayView bytes() const { return QByteArrayView(begin, end - begin); }
};

// A recursive descent reader with one cursor, m_p, that moves only forward. The read methods leave
// it just behind their value, and peek() skips the whitespace before the next decision. An
// instance serves one document, since cursor, depth and interned names are not reset. The text is
// not copied and must outlive the reader.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {
    }

    std::vector<WfsParsedFeature> readDocument(QString& crsName);

private:
    bool atEnd() const { return m_p >= m_end; }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // The next significant character, or '\0' at the end.
    char peek()
    {
        // Consumes the whitespace but not the character. A NUL byte in the text also gives '\0',
        // so callers ask atEnd() to tell the two apart.
        skipSpace();
        return m_p < m_end ? *m_p : '\0';
    }

    void enter()
    {
        // Objects and arrays share the count: 1024 nested ones pass, the 1025th is refused. After
        // a throw the count stays raised, but parse() drops the reader then.
        if (++m_depth > kMaxDepth)
            fail("too deeply nested document");
    }

    void leave() { --m_depth; }

    // Calls onMember(key) with the reader at each member's value, which the
    // callback must consume.
    template <typename OnMember>
    void readObject(OnMember&& onMember)
    {
        enter();
        ++m_p; // '{'
        if (peek() == '}') {
            ++m_p;
            leave();
            return;
        }
        while (true) {
            if (peek() != '"')
                fail(atEnd() ? "unterminated object" : "illegal value");
            const StringSpan key = readStringSpan();
            // Checked here so that a malformed name is refused even when the callback ignores the
            // member.
            checkString(key);
            if (peek() != ':')
                fail(atEnd() ? "unterminated object" : "missing name separator");
            ++m_p;
            skipSpace();
            onMember(key);
            const char next = peek();
            if (next == ',') {
                ++m_p;
                // The test at the loop's top would refuse {"a":1,} as well; testing here gives the
                // message that mentions the comma.
                if (peek() != '"')
                    fail(atEnd() ? "unterminated object" : "object is missing after a comma");
                continue;
            }
            if (next == '}') {
                ++m_p;
                break;
            }
            fail(atEnd() ? "unterminated object" : "missing value separator");
        }
        leave();
    }

    // Calls onElement() with the reader at each element.
    template <typename OnElement>
    void readArray(OnElement&& onElement)
    {
        enter();
        ++m_p; // '['
        if (peek() == ']') {
            ++m_p;
            leave();
            return;
        }
        while (true) {
            // A closing bracket after a comma needs no test of its own: in [1,] the callback finds
            // the bracket where a value should start and fails.
            onElement();
            const char next = peek();
            if (next == ',') {
                ++m_p;
                continue;
            }
            if (next == ']') {
                ++m_p;
                break;
            }
            fail(atEnd() ? "unterminated array" : "missing value separator");
        }
        leave();
    }

    // At an opening quote; after the closing one.
    StringSpan readStringSpan()
    {
        StringSpan span { ++m_p, nullptr, false, true };
        while (true) {
            if (m_p >= m_end)
                fail("unterminated string");
            const char c = *m_p;
            if (c == '"')
                break;
            if (c == '\\') {
                // Steps over the escaped character too, so an escaped quote does not end the
                // string. This also assures decode() that a character follows each backslash.
                span.escaped = true;
                if (++m_p >= m_end)
                    fail("unterminated string");
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                span.ascii = false;
            }
            ++m_p;
        }
        span.end = m_p++;
        return span;
    }

    static void requireValidUtf8(const char* begin, const char* end)
    {
        // QString::fromUtf8 replaces bad bytes with U+FFFD instead of failing, so validity has to
        // be tested before it.
        if (!isValidUtf8(
                reinterpret_cast<const unsigned char*>(begin), reinterpret_cast<const unsigned char*>(end)))
            fail("invalid UTF8 string");
    }

    // A run of text between escape sequences. Qt's JSON reading keeps every
    // U+FEFF of a string that holds escapes, while QString::fromUtf8 would
    // swallow one at the start of each run.
    static void appendUtf8Run(QString& text, const char* begin, const char* end)
    {
        requireValidUtf8(begin, end);
        // Moves each leading U+FEFF over by hand; marks further inside the run are kept by
        // fromUtf8 itself.
        while (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
            text += QChar(0xFEFF);
            begin += 3;
        }
        text += QString::fromUtf8(begin, end - begin);
    }

    static QString decode(const StringSpan& span)
    {
        if (!span.escaped) {
            if (span.ascii)
                return QString::fromLatin1(span.begin, span.end - span.begin);
            // As Qt's JSON reading does, a string without escapes is decoded
            // whole, dropping a byte order mark at its start.
            requireValidUtf8(span.begin, span.end);
            return QString::fromUtf8(span.begin, span.end - span.begin);
        }
        QString text;
        // An upper bound: neither a UTF-8 sequence nor an escape gives more UTF-16 units than it
        // has bytes.
        text.reserve(span.end - span.begin);
        const char* p = span.begin;
        while (p < span.end) {
            const char* run = p;
            // A backslash byte cannot be part of a multi-byte UTF-8 sequence, so cutting the runs
            // at it does not split a character.
            while (p < span.end && *p != '\\')
                ++p;
            if (p > run)
                appendUtf8Run(text, run, p);
            if (p == span.end)
                break;
            ++p; // '\\'
            // Stays within the span, because readStringSpan() accepts none that ends in a lone
            // backslash.
            const char e = *p++;
            switch (e) {
            case '"':
                text += u'"';
                break;
            case '\\':
                text += u'\\';
                break;
            case '/':
                text += u'/';
                break;
            case 'b':
                text += u'\b';
                break;
            case 'f':
                text += u'\f';
                break;
            case 'n':
                text += u'\n';
                break;
            case 'r':
                text += u'\r';
                break;
            case 't':
                text += u'\t';
                break;
            case 'u': {
                if (span.end - p < 4)
                    fail("invalid escape sequence");
                int unit = 0;
                for (int k = 0; k < 4; ++k) {
                    const int digit = hexValue(p[k]);
                    if (digit < 0)
                        fail("invalid escape sequence");
                    // Each digit shifts the earlier ones up by a factor of 16: 00E9 gives 0, 0,
                    // 14, then 14 * 16 + 9 = 233.
                    unit = unit * 16 + digit;
                }
                p += 4;
                // Lone surrogates are kept, as JSON libraries keep them.
                text += QChar(char16_t(unit));
                break;
            }
            default:
                fail("invalid escape sequence");
            }
        }
        return text;
    }

    // Refuses what decoding would refuse, without keeping the text.
    static void checkString(const StringSpan& span)
    {
        // Escapes are judged by decoding, so the text is built and thrown away. ASCII without
        // escapes passes with no further scan.
        if (span.escaped)
            decode(span);
        else if (!span.ascii
            && !isValidUtf8(reinterpret_cast<const unsigned char*>(span.begin),
                reinterpret_cast<const unsigned char*>(span.end)))
            fail("invalid UTF8 string");
    }

    static bool spanIs(const StringSpan& span, const char* name)
    {
        if (!span.escaped)
            return span.bytes() == QByteArrayView(name, qsizetype(std::strlen(name)));
        return decode(span) == QLatin1StringView(name);
    }

    // Property names repeat in every feature: they are decoded once.
    // A member's name in two forms: the one the JSON document reading sorts
    // and merges equal names by (every U+FEFF kept), and the one it gives
    // back (a name without escapes decoded whole, dropping a byte order mark
    // at its start). Two names may thus come back the same yet count as two.
    struct MemberName
    {
        QString key;
        QString name;
    };

    // Looks names up by their raw bytes, so a name written with an escape gets its own entry
    // beside the plain spelling, yet yields an equal key. The search is linear, which the cap of
    // 64 entries keeps short; once the table is full, names not in it are decoded on every use.
    MemberName internedName(const StringSpan& span)
    {
        const QByteArrayView bytes = span.bytes();
        for (const auto& [raw, interned] : m_keys) {
            if (QByteArrayView(raw) == bytes)
                return interned;
        }
        MemberName interned;
        interned.name = decode(span);
        // Only an unescaped non-ASCII name can lose a leading byte order mark in decode();
        // otherwise key and name are the same.
        if (!span.escaped && !span.ascii)
            appendUtf8Run(interned.key, span.begin, span.end);
        else
            interned.key = interned.name;
        if (m_keys.size() < kMaxInternedKeys)
            m_keys.emplace_back(bytes.toByteArray(), interned);
        return interned;
    }

    QString readString() { return decode(readStringSpan()); }

    // The integer counts only when isInteger is set. The value is filled in either way, and may be
    // rounded for integers of more than 53 bits.
    struct Number
    {
        double value;
        qint64 integer;
        bool isInteger;
    };

    // A number by the JSON grammar. Integers that fit 64 bits are kept
    // exactly; values a double cannot hold (beyond its range, or below its
    // smallest) are refused, as JSON libraries refuse them.
    Number readNumber()
    {
        const char* start = m_p;
        bool integral = true;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        // Tells whether at least one digit was there, so "-", "1." and "1e" are refused.
        const auto digits = [this] {
            const char* from = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p > from;
        };
        // A leading zero stands alone: for 012 the number ends after the 0, and the caller then
        // fails at the 1.
        if (m_p < m_end && *m_p == '0')
            ++m_p;
        else if (!digits())
            fail("illegal number");
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            integral = false;
            if (!digits())
                fail("illegal number");
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            integral = false;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                fail("illegal number");
        }
        Number number { 0.0, 0, false };
        if (integral) {
            // An integer too large for 64 bits fails here and is read again below:
            // 9223372036854775808, one past the largest qint64, ends as a double.
            const auto [end, error] = std::from_chars(start, m_p, number.integer);
            if (error == std::errc() && end == m_p) {
                number.isInteger = true;
                number.value = double(number.integer);
                return number;
            }
        }
        // from_chars ignores the locale, so a decimal comma setting cannot change the result.
        // 1e400 comes back as out of range and is refused.
        const auto [end, error] = std::from_chars(start, m_p, number.value);
        if (error != std::errc() || end != m_p)
            fail("illegal number");
        return number;
    }

    void readLiteral(const char* word)
    {
        const size_t length = std::strlen(word);
        // The length is tested first so that memcmp does not read past the end of the text.
        if (size_t(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            fail("illegal value");
        m_p += length;
    }

    // A value as QJsonValue::toVariant gives it.
    QVariant readVariant()
    {
        switch (peek()) {
        case '{': {
            QVariantMap map;
            // Inserting replaces an equal key, so in nested objects the last duplicate wins.
            readObject([this, &map](const StringSpan& key) { map.insert(decode(key), readVariant()); });
            return map;
        }
        case '[': {
            QVariantList list;
            readArray([this, &list] { list.append(readVariant()); });
            return list;
        }
        case '"':
            return readString();
        case 't':
            readLiteral("true");
            return true;
        case 'f':
            readLiteral("false");
            return false;
        case 'n':
            readLiteral("null");
            return QVariant::fromValue(nullptr);
        default:
            break;
        }
        if (atEnd() || (*m_p != '-' && (*m_p < '0' || *m_p > '9')))
            fail("illegal value");
        const Number number = readNumber();
        if (number.isInteger)
            return qlonglong(number.integer);
        // Whole numbers within 64 bits come back as integers (-0.0 as 0).
        const double value = number.value;
        // Catches numbers written with a point or exponent: 1e3 gives 1000, 2.0 gives 2. The upper
        // bound is exclusive because 2^63 does not fit a qlonglong, and converting it would be
        // undefined.
        if (value == std::floor(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0)
            return qlonglong(value);
        return value;
    }

    // Checks a value and passes over it.
    void skipValue()
    {
        // Recurses through the same readers, so an ignored member must still be valid JSON and
        // counts toward the depth limit.
        switch (peek()) {
        case '{':
            readObject([this](const StringSpan&) { skipValue(); });
            return;
        case '[':
            readArray([this] { skipValue(); });
            return;
        case '"':
            checkString(readStringSpan());
            return;
        case 't':
            readLiteral("true");
            return;
        case 'f':
            readLiteral("false");
            return;
        case 'n':
            readLiteral("null");
            return;
        default:
            break;
        }
        if (atEnd() || (*m_p != '-' && (*m_p < '0' || *m_p > '9')))
            fail("illegal value");
        readNumber();
    }

    // A coordinates value into tokens.
    void readCoordinates(Tokens& tokens)
    {
        // The marks are pushed in pairs around readArray(), so a finished array is balanced, which
        // skipElement() and the loops in readPartArray() rely on. Strings, objects, true, false
        // and null become one Other, which makes readPosition() fail if it stands among the first
        // two elements.
        const char c = peek();
        if (c == '[') {
            tokens.push_back({ TokenKind::Open, 0.0 });
            readArray([this, &tokens] { readCoordinates(tokens); });
            tokens.push_back({ TokenKind::Close, 0.0 });
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            tokens.push_back({ TokenKind::Number, readNumber().value });
        } else {
            skipValue();
            tokens.push_back({ TokenKind::Other, 0.0 });
        }
    }

    // A geometry object; null for anything that is no readable geometry.
    std::unique_ptr<GisShape> readGeometry()
    {
        if (peek() != '{') {
            skipValue();
            return nullptr;
        }
        GeometryKind kind = GeometryKind::Missing;
        bool hasCoordinates = false;
        readObject([this, &kind, &hasCoordinates](const StringSpan& key) {
            if (spanIs(key, "type")) {
                if (peek() == '"') {
                    kind = geometryKind(readString());
                } else {
                    skipValue();
                    // A later "type" overrides an earlier one, so a value that is no string must
                    // also undo the kind already read.
                    kind = GeometryKind::Missing;
                }
            } else if (spanIs(key, "coordinates")) {
                // Repeated "coordinates" replace the earlier ones, so the tokens start afresh.
                // Clearing keeps the vector's memory for the next feature.
                m_tokens.clear();
                hasCoordinates = peek() == '[';
                if (hasCoordinates)
                    readCoordinates(m_tokens);
                else
                    skipValue();
            } else {
                skipValue();
            }
        });
        return hasCoordinates ? buildShape(kind, m_tokens) : nullptr;
    }

    struct Member
    {
        MemberName name;
        QVariant value;
    };
    using Members = std::vector<Member>;

    // The name of a named "crs" member ({"type":"name","properties":{"name":
    // ...}}); empty for any other form of the member.
    QString readCrsName()
    {
        if (peek() != '{') {
            skipValue();
            return QString();
        }
        QString type;
        QString name;
        // Both values are collected first and judged after the object ends, as "properties" may
        // precede "type". A value of the wrong kind fails the tests and is skipped, since peek()
        // leaves it unread.
        readObject([this, &type, &name](const StringSpan& key) {
            if (spanIs(key, "type") && peek() == '"') {
                type = readString();
            } else if (spanIs(key, "properties") && peek() == '{') {
                readObject([this, &name](const StringSpan& property) {
                    if (spanIs(property, "name") && peek() == '"')
                        name = readString();
                    else
                        skipValue();
                });
            } else {
                skipValue();
            }
        });
        return type.compare(QLatin1StringView("name"), Qt::CaseInsensitive) == 0 ? name.trimmed() : QString();
    }

    // A "properties" value; anything but an object gives no members.
    void readProperties(Members& members)
    {
        members.clear();
        if (peek() != '{') {
            skipValue();
            return;
        }
        readObject([this, &members](const StringSpan& key) {
            // Duplicates are kept in document order; attributesOf() settles them.
            members.push_back({ internedName(key), readVariant() });
        });
    }

    // In sorted key order, the last of equal keys winning; then trimmed
    // names, empty ones dropped, a later name replacing an earlier one.
    static GisAttributes attributesOf(Members& members)
    {
        const auto byKey = [](const Member& a, const Member& b) { return a.name.key < b.name.key; };
        // The sort must be stable: equal keys keep document order, so the last one written stands
        // last in its group.
        if (members.size() > 1 && !std::is_sorted(members.begin(), members.end(), byKey))
            std::stable_sort(members.begin(), members.end(), byKey);
        GisAttributes attributes;
        for (size_t i = 0; i < members.size(); ++i) {
            // Passes over an entry when the next has the same key: a=1, b=2, a=3 sorts to a=1,
            // a=3, b=2, and only a=3 and b=2 remain.
            if (i + 1 < members.size() && members[i + 1].name.key == members[i].name.key)
                continue;
            // Trimming can make distinct keys meet: " a" sorts before "a", as the space is the
            // lower character, so the value of "a" replaces the other.
            QString name = members[i].name.name.trimmed();
            if (!name.isEmpty())
                attributes.insert(std::move(name), std::move(members[i].value));
        }
        return attributes;
    }

    // One element of "features"; skipped without a readable geometry.
    void readFeature(std::vector<WfsParsedFeature>& features)
    {
        if (peek() != '{') {
            skipValue();
            return;
        }
        std::unique_ptr<GisShape> shape;
        // Without this a feature that has no "properties" would inherit the attributes of the one
        // before, as m_members is shared between features.
        m_members.clear();
        readObject([this, &shape](const StringSpan& key) {
            if (spanIs(key, "geometry"))
                shape = readGeometry();
            else if (spanIs(key, "properties"))
                readProperties(m_members);
            else
                skipValue();
        });
        if (shape)
            features.push_back({ std::move(shape), attributesOf(m_members) });
    }

    const char* m_p;
    const char* m_end;
    int m_depth = 0;
    Tokens m_tokens;
    Members m_members;
    std::vector<std::pair<QByteArray, MemberName>> m_keys;
};

std::vector<WfsParsedFeature> Reader::readDocument(QString& crsName)
{
    // A byte-order mark is tolerated.
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0)
        m_p += 3;
    if (peek() != '{') {
        if (atEnd())
            fail("illegal value");
        // A root that is no object is still read to its end, so that broken JSON reports its own
        // syntax error and only well-formed text gets the message about the root.
        skipValue();
        skipSpace();
        if (!atEnd())
            fail("garbage at the end of the document");
        fail("the document is not a JSON object");
    }

    // The members may come in any order, so the root's type decides only at
    // the end which of them count.
    QString rootType;
    std::vector<WfsParsedFeature> collection;
    std::unique_ptr<GisShape> rootGeometry;
    // Kept apart from m_members and m_tokens, because "features" or "geometry" may follow these
    // members and would overwrite that scratch space.
    Members rootProperties;
    Tokens rootCoordinates;
    bool hasRootCoordinates = false;
    readObject([&](const StringSpan& key) {
        if (spanIs(key, "type")) {
            if (peek() == '"') {
                rootType = readString();
            } else {
                skipValue();
                rootType.clear();
            }
        } else if (spanIs(key, "features")) {
            // The last "features" member wins, and one that is no array leaves the collection
            // empty.
            collection.clear();
            if (peek() == '[')
                readArray([this, &collection] { readFeature(collection); });
            else
                skipValue();
        } else if (spanIs(key, "crs")) {
            crsName = readCrsName();
        } else if (spanIs(key, "geometry")) {
            rootGeometry = readGeometry();
        } else if (spanIs(key, "properties")) {
            readProperties(rootProperties);
        } else if (spanIs(key, "coordinates")) {
            rootCoordinates.clear();
            hasRootCoordinates = peek() == '[';
            if (hasRootCoordinates)
                readCoordinates(rootCoordinates);
            else
                skipValue();
        } else {
            skipValue();
        }
    });
    skipSpace();
    if (!atEnd())
        fail("garbage at the end of the document");

    if (rootType.compare(QLatin1StringView("FeatureCollection"), Qt::CaseInsensitive) == 0)
        return collection;
    std::vector<WfsParsedFeature> single;
    if (rootType.compare(QLatin1StringView("Feature"), Qt::CaseInsensitive) == 0) {
        if (rootGeometry)
            single.push_back({ std::move(rootGeometry), attributesOf(rootProperties) });
        return single;
    }
    // Any other root is one geometry without attributes.
    if (hasRootCoordinates) {
        // An unknown or absent type gives Unsupported, so buildShape() returns null and the list
        // stays empty, without an error.
        if (std::unique_ptr<GisShape> shape = buildShape(geometryKind(rootType), rootCoordinates))
            single.push_back({ std::move(shape), {} });
    }
    return single;
}

} // namespace

// On failure the features and the CRS name are emptied, so a caller does not see half a document;
// the name may already have been set when a later member fails. Well-formed JSON without usable
// features is no error. Other exceptions, such as std::bad_alloc, are not caught here.
WfsGeoJsonParser::Result WfsGeoJsonParser::parse(QByteArrayView json)
{
    Result result;
    try {
        Reader reader(json);
        result.features = reader.readDocument(result.crsName);
    } catch (const SyntaxError& error) {
        result.features.clear();
        result.crsName.clear();
        result.error = QString::fromLatin1(error.description);
    }
    return result;
}

// Works in place, so a second call restores the old order. A feature whose shape is null or of
// another class stays as it is, because each dynamic_cast gives null.
void WfsGeoJsonParser::swapAxes(std::vector<WfsParsedFeature>& features)
{
    const auto swapParts = [](QList<GisShapePart>& parts) {
        for (GisShapePart& part : parts) {
            for (auto& point : part) {
                // The old x is saved because setX() overwrites it: (50, 7) becomes (7, 50).
                const double x = point.x();
                point.setX(point.y());
                point.setY(x);
            }
        }
    };
    for (WfsParsedFeature& feature : features) {
        GisShape* shape = feature.shape.get();
        if (auto* point = dynamic_cast<GisShapePoint*>(shape)) {
            const double x = point->x();
            point->setX(point->y());
            point->setY(x);
        } else if (auto* line = dynamic_cast<GisShapePolyline*>(shape)) {
            swapParts(line->parts());
        } else if (auto* polygon = dynamic_cast<GisShapePolygon*>(shape)) {
            swapParts(polygon->parts());
        }
    }
}

// Relies on the variant types that readVariant() gives: integers as LongLong, fractions as Double.
// Strings, nulls, lists and objects count as String.
GisAttributeType WfsGeoJsonParser::attributeType(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return GisAttributeType::Boolean;
    case QMetaType::LongLong:
        return GisAttributeType::Integer;
    case QMetaType::Double: {
        const double number = value.toDouble();
        // readVariant() has already turned whole numbers within 64 bits into integers. Integer
        // comes out here for larger ones such as 1e20, and for values within 1e-9 of a whole
        // number, such as 2.0000000001.
        return std::fabs(number - std::round(number)) < 1e-9 ? GisAttributeType::Integer
                                                             : GisAttributeType::Real;
    }
    default:
        return GisAttributeType::String;
    }
}

GisAttributeType WfsGeoJsonParser::combinedType(GisAttributeType a, GisAttributeType b)
{
    if (a == b)
        return a;
    const auto isNumber
        = [](GisAttributeType t) { return t == GisAttributeType::Integer || t == GisAttributeType::Real; };
    // Integer with Real gives Real; Boolean with a number gives String.
    return isNumber(a) && isNumber(b) ? GisAttributeType::Real : GisAttributeType::String;
}

QHash<QString, GisAttributeType> WfsGeoJsonParser::attributeTypes(
    const std::vector<WfsParsedFeature>& features)
{
    // The combination is a join (Integer below Real, both and Boolean below
    // String), so the order in which values are met does not matter.
    QHash<QString, GisAttributeType> types;
    for (const WfsParsedFeature& feature : features) {
        for (auto it = feature.attributes.cbegin(); it != feature.attributes.cend(); ++it) {
            const GisAttributeType type = attributeType(it.value());
            const auto known = types.find(it.key());
            // The first value sets an attribute's type and later ones can only widen it: 1, 2.5
            // and then "x" take it from Integer to Real to String.
            if (known == types.end())
                types.insert(it.key(), type);
            else
                *known = combinedType(*known, type);
        }
    }
    return types;
}

} // namespace Quillmere::Formats::Raster::Wfs
