#include "core/serialization/wkt/GisWktReader.h"

#include <QLocale>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quillmere::Core::Serialization::Wkt {

using Shapes::GisShape;
using Shapes::GisShapePart;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

// The texts of the exceptions carry the offending text unchanged, as UTF-8.
[[noreturn]] void throwWithText(const char* lead, QStringView text)
{
    throw std::runtime_error(lead + text.toUtf8().toStdString());
}

[[noreturn]] void throwInvalidWkt(QStringView text)
{
    throwWithText("Invalid WKT: ", text);
}

[[noreturn]] void throwInvalidCoordinate(QStringView text)
{
    throwWithText("Invalid WKT coordinate: ", text);
}

// The characters that separate the numbers of one coordinate: what \s matches
// in a QRegularExpression (ASCII white space only; U+00A0 and the other Unicode
// spaces are not separators, although trimming removes them at the ends).
inline bool isSeparatorSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

inline bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Longest number the quick path handles; longer pieces go through QLocale.
constexpr qsizetype kMaxQuickNumberLength = 64;

// Powers of ten that are exact doubles.
constexpr double kExactPowersOfTen[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
    1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };

// Reads the plain decimal forms ([+-] digits [. digits] [e [+-] digits]) that
// make up nearly every coordinate, with the same correctly rounded result as
// QLocale::c().toDouble. Returns false for anything else, and for results at
// the edges of the double range (overflow, underflow, subnormals), so that
// QLocale decides those with its own rules.
bool readPlainNumber(QStringView piece, double& value)
{
    const qsizetype n = piece.size();
    if (n == 0 || n > kMaxQuickNumberLength)
        return false;
    const char16_t* p = piece.utf16();
    qsizetype i = 0;
    const bool negative = p[0] == u'-';
    if (negative || p[0] == u'+')
        ++i;
    const qsizetype digitsStart = i;

    // The digits as one integer while it stays exact, and the power of ten
    // that scales it. A digit arriving when the integer has reached 10^18
    // could overflow it: such numbers take the general path below.
    constexpr std::uint64_t kMantissaLimit = 1'000'000'000'000'000'000u;
    std::uint64_t mantissa = 0;
    bool exact = true;
    int mantissaDigits = 0;
    int scale = 0;
    while (i < n && isDigit(p[i])) {
        if (mantissa >= kMantissaLimit) {
            exact = false;
            break;
        }
        mantissa = mantissa * 10 + static_cast<unsigned>(p[i++] - u'0');
        ++mantissaDigits;
    }
    if (exact && i < n && p[i] == u'.') {
        ++i;
        while (i < n && isDigit(p[i])) {
            if (mantissa >= kMantissaLimit) {
                exact = false;
                break;
            }
            mantissa = mantissa * 10 + static_cast<unsigned>(p[i++] - u'0');
            ++mantissaDigits;
            --scale;
        }
    }
    if (exact) {
        if (mantissaDigits == 0)
            return false;
        if (i < n && (p[i] == u'e' || p[i] == u'E')) {
            ++i;
            const bool negativeExponent = i < n && p[i] == u'-';
            if (i < n && (p[i] == u'+' || p[i] == u'-'))
                ++i;
            const qsizetype exponentStart = i;
            int exponent = 0;
            while (i < n && isDigit(p[i])) {
                exponent = std::min(exponent * 10 + static_cast<int>(p[i++] - u'0'), 100000);
            }
            if (i == exponentStart)
                return false;
            scale += negativeExponent ? -exponent : exponent;
        }
        if (i != n)
            return false;
        if (mantissa == 0) {
            value = negative ? -0.0 : 0.0;
            return true;
        }
        // Both the integer and the power of ten are exact doubles, so one
        // correctly rounded multiplication or division gives the correctly
        // rounded value.
        if (mantissa <= (std::uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
            const double integer = static_cast<double>(mantissa);
            const double result
                = scale < 0 ? integer / kExactPowersOfTen[-scale] : integer * kExactPowersOfTen[scale];
            value = negative ? -result : result;
            return true;
        }
    }

    // Long mantissas and large scales: check the syntax and let std::from_chars
    // round the digits.
    char buffer[kMaxQuickNumberLength];
    int length = 0;
    if (negative)
        buffer[length++] = '-';
    i = digitsStart;
    int digits = 0;
    while (i < n && isDigit(p[i])) {
        buffer[length++] = static_cast<char>(p[i++]);
        ++digits;
    }
    if (i < n && p[i] == u'.') {
        buffer[length++] = '.';
        ++i;
        while (i < n && isDigit(p[i])) {
            buffer[length++] = static_cast<char>(p[i++]);
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (p[i] == u'e' || p[i] == u'E')) {
        buffer[length++] = 'e';
        ++i;
        if (i < n && (p[i] == u'+' || p[i] == u'-'))
            buffer[length++] = static_cast<char>(p[i++]);
        int exponentDigits = 0;
        while (i < n && isDigit(p[i])) {
            buffer[length++] = static_cast<char>(p[i++]);
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    double result = 0.0;
    const auto [end, error] = std::from_chars(buffer, buffer + length, result);
    if (error != std::errc() || end != buffer + length || !std::isfinite(result))
        return false;
    // A zero here came from non-zero digits (an exact zero took the path
    // above): underflow, left to QLocale like the subnormals.
    if (std::fabs(result) < std::numeric_limits<double>::min())
        return false;
    value = result;
    return true;
}

// One number of a coordinate, in the C locale's number syntax.
bool readNumber(QStringView piece, double& value)
{
    if (readPlainNumber(piece, value))
        return true;
    // Everything the quick path does not take (signs and spaces of other
    // scripts, group separators, inf and nan, out-of-range values) is decided
    // by the C locale itself. Built once: the locale is immutable and shared.
    static const QLocale cLocale = QLocale::c();
    bool ok = false;
    value = cLocale.toDouble(piece, &ok);
    return ok;
}

// A coordinate: the first two white-space separated numbers of the trimmed
// text; further fields (z, m or anything else) are not read.
GisShapePoint readCoordinate(QStringView text)
{
    const QStringView t = text.trimmed();
    const char16_t* p = t.utf16();
    const qsizetype n = t.size();
    // The trimmed text starts with a non-separator, so the first field starts at 0.
    qsizetype i = 0;
    while (i < n && !isSeparatorSpace(p[i]))
        ++i;
    const QStringView first = t.first(i);
    while (i < n && isSeparatorSpace(p[i]))
        ++i;
    const qsizetype secondStart = i;
    while (i < n && !isSeparatorSpace(p[i]))
        ++i;
    const QStringView second = t.sliced(secondStart, i - secondStart);
    double x = 0.0;
    double y = 0.0;
    if (first.isEmpty() || second.isEmpty() || !readNumber(first, x) || !readNumber(second, y))
        throwInvalidCoordinate(text);
    return GisShapePoint(x, y);
}

// Characters looked at in one step of the scans below; a block without a
// character of interest is passed over at once (the compiler vectorises it).
constexpr qsizetype kScanBlock = 32;

[[maybe_unused]] inline bool isParenthesis(char16_t c)
{
    return (c | 1) == u')'; // "(" is 0x28, ")" is 0x29
}

// Whether the kScanBlock characters at p hold a parenthesis; when they do
// not, commas is set to the number of commas among them.
inline bool blockHasParenthesis(const char16_t* p, unsigned& commas)
{
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi16(1);
    const __m128i close = _mm_set1_epi16(u')');
    const __m128i comma = _mm_set1_epi16(u',');
    __m128i parentheses = _mm_setzero_si128();
    unsigned count = 0;
    for (qsizetype k = 0; k < kScanBlock; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 8));
        parentheses = _mm_or_si128(parentheses, _mm_cmpeq_epi16(_mm_or_si128(a, one), close));
        parentheses = _mm_or_si128(parentheses, _mm_cmpeq_epi16(_mm_or_si128(b, one), close));
        const __m128i commaBytes = _mm_packs_epi16(_mm_cmpeq_epi16(a, comma), _mm_cmpeq_epi16(b, comma));
        count += static_cast<unsigned>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(commaBytes))));
    }
    if (_mm_movemask_epi8(parentheses) != 0)
        return true;
    commas = count;
    return false;
#else
    unsigned parentheses = 0;
    unsigned count = 0;
    for (qsizetype k = 0; k < kScanBlock; ++k) {
        parentheses |= isParenthesis(p[k]) ? 1u : 0u;
        count += p[k] == u',' ? 1u : 0u;
    }
    commas = count;
    return parentheses != 0;
#endif
}

qsizetype countCommas(QStringView text)
{
    return std::count(text.utf16(), text.utf16() + text.size(), u',');
}

// expectedCommas, when known, is the number of commas in the text.
void readCoordinateList(QStringView text, GisShapePart& points, qsizetype expectedCommas = -1)
{
    const qsizetype n = text.size();
    // Room for one point per comma at most, so the list is not copied while it
    // grows; bounded by the length of the text itself.
    points.reserve(points.size() + (expectedCommas >= 0 ? expectedCommas : countCommas(text)) + 1);
    qsizetype start = 0;
    while (start <= n) {
        qsizetype comma = text.indexOf(u',', start);
        if (comma < 0)
            comma = n;
        if (comma > start)
            points.append(readCoordinate(text.sliced(start, comma - start).trimmed()));
        start = comma + 1;
    }
    points.squeeze();
}

QStringView trimOuterParenthesesView(QStringView text)
{
    const QStringView t = text.trimmed();
    if (t.startsWith(u'(') && t.endsWith(u')'))
        return t.sliced(1, t.size() - 2).trimmed();
    return t;
}

QStringView extractContentView(QStringView text)
{
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.lastIndexOf(u')');
    if (open < 0 || close < 0 || open >= close)
        throwInvalidWkt(text);
    return text.sliced(open + 1, close - open - 1).trimmed();
}

// Calls visit with each top-level parenthesised group of the text, its own
// parentheses included, and the number of commas in it. A stray ")" takes the
// depth below zero; no group is emitted until a "(" has brought it back to
// zero and another opens a group.
template <typename Visit>
void forEachTopLevelGroup(QStringView text, Visit&& visit)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype depth = 0;
    qsizetype start = -1;
    qsizetype commas = 0;
    qsizetype i = 0;
    while (i < n) {
        // Runs of coordinates hold no parentheses: count their commas a block
        // at a time.
        if (i + kScanBlock <= n) {
            unsigned blockCommas = 0;
            if (!blockHasParenthesis(p + i, blockCommas)) {
                commas += blockCommas;
                i += kScanBlock;
                continue;
            }
        }
        const qsizetype blockEnd = std::min(n, i + kScanBlock);
        for (; i < blockEnd; ++i) {
            const char16_t c = p[i];
            if (c == u',') {
                ++commas;
            } else if (c == u'(') {
                if (depth == 0) {
                    start = i;
                    commas = 0;
                }
                ++depth;
            } else if (c == u')') {
                if (depth == 1 && start >= 0) {
                    visit(text.sliced(start, i - start + 1).trimmed(), commas);
                    start = -1;
                    depth = 0;
                } else {
                    --depth;
                }
            }
        }
    }
}

bool isEmptyText(QStringView text)
{
    return text.trimmed().endsWith(u"EMPTY", Qt::CaseInsensitive);
}

// The parts of a MULTILINESTRING or the rings of a POLYGON: one point list per
// top-level group of the content.
QList<GisShapePart> readGroupedLists(QStringView text)
{
    QList<GisShapePart> parts;
    if (isEmptyText(text))
        return parts;
    forEachTopLevelGroup(extractContentView(text), [&parts](QStringView group, qsizetype commas) {
        GisShapePart part;
        readCoordinateList(trimOuterParenthesesView(group), part, commas);
        parts.append(std::move(part));
    });
    return parts;
}

} // namespace

std::unique_ptr<GisShape> GisWktReader::read(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw std::invalid_argument("WKT text cannot be null or empty.");
    // Prefix tests in this order: POINTZ and the like read as points.
    if (startsWith(trimmed, QStringLiteral("POINT")))
        return std::make_unique<GisShapePoint>(readPoint(trimmed));
    if (startsWith(trimmed, QStringLiteral("LINESTRING")))
        return std::make_unique<GisShapePolyline>(readLineString(trimmed));
    if (startsWith(trimmed, QStringLiteral("MULTILINESTRING")))
        return std::make_unique<GisShapePolyline>(readMultiLineString(trimmed));
    if (startsWith(trimmed, QStringLiteral("POLYGON")))
        return std::make_unique<GisShapePolygon>(readPolygon(trimmed));
    if (startsWith(trimmed, QStringLiteral("MULTIPOLYGON")))
        return std::make_unique<GisShapePolygon>(readMultiPolygon(trimmed));
    throwWithText("Unsupported WKT geometry type: ", trimmed);
}

GisShapePoint GisWktReader::readPoint(const QString& text)
{
    if (isEmptyText(text))
        throw std::runtime_error("POINT EMPTY is not supported because GisShapePoint requires a point.");
    return readCoordinate(extractContentView(text));
}

GisShapePolyline GisWktReader::readLineString(const QString& text)
{
    GisShapePolyline line;
    if (isEmptyText(text))
        return line;
    GisShapePart part;
    readCoordinateList(extractContentView(text), part);
    line.parts().append(std::move(part));
    return line;
}

GisShapePolyline GisWktReader::readMultiLineString(const QString& text)
{
    GisShapePolyline line;
    line.parts() = readGroupedLists(text);
    return line;
}

GisShapePolygon GisWktReader::readPolygon(const QString& text)
{
    GisShapePolygon polygon;
    polygon.parts() = readGroupedLists(text);
    return polygon;
}

GisShapePolygon GisWktReader::readMultiPolygon(const QString& text)
{
    GisShapePolygon polygon;
    if (isEmptyText(text))
        return polygon;
    QList<GisShapePart>& rings = polygon.parts();
    forEachTopLevelGroup(extractContentView(text), [&rings](QStringView member, qsizetype) {
        forEachTopLevelGroup(
            trimOuterParenthesesView(member), [&rings](QStringView ringGroup, qsizetype commas) {
                GisShapePart ring;
                readCoordinateList(trimOuterParenthesesView(ringGroup), ring, commas);
                rings.append(std::move(ring));
            });
    });
    return polygon;
}

bool GisWktReader::startsWith(const QString& text, const QString& prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

bool GisWktReader::isEmpty(const QString& text)
{
    return isEmptyText(text);
}

QString GisWktReader::trimOuterParentheses(const QString& text)
{
    return trimOuterParenthesesView(text).toString();
}

QString GisWktReader::extractContent(const QString& text)
{
    return extractContentView(text).toString();
}

QStringList GisWktReader::splitTopLevelGroups(const QString& text)
{
    QStringList groups;
    forEachTopLevelGroup(text, [&groups](QStringView group, qsizetype) { groups.append(group.toString()); });
    return groups;
}

GisShapePoint GisWktReader::parsePoint(const QString& text)
{
    return readCoordinate(text);
}

QList<GisShapePoint> GisWktReader::parsePointList(const QString& text)
{
    QList<GisShapePoint> points;
    readCoordinateList(text, points);
    return points;
}

} // namespace Quillmere::Core::Serialization::Wkt
