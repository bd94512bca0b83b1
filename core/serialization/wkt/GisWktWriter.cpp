#include "core/serialization/wkt/GisWktWriter.h"

#include "core/shapes/GisShapeParts.h"

#include <QLocale>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace Quillmere::Core::Serialization::Wkt {

using Shapes::GisShapePart;
using Shapes::GisShapePoint;
using Shapes::GisShapePolygon;
using Shapes::GisShapePolyline;

namespace {

// Fixed notation of the largest finite double: 309 digits, the point, 16
// decimals and a sign, with room to spare.
constexpr int kNumberBufferSize = 400;

__extension__ typedef unsigned __int128 UInt128;

constexpr std::uint64_t kTenToSixteen = 10'000'000'000'000'000u;
constexpr std::uint64_t kFiveToSixteen = 152'587'890'625u;

// Writes |value| rounded to 16 decimals as an integer part and a 16-digit
// fraction, exactly: with |value| = m * 2^e, the fraction bits r are scaled
// by 10^16 = 5^16 * 2^16 in 128-bit integer arithmetic and rounded half away
// from zero, which is how the C locale's fixed notation rounds. Only for
// finite values below 2^63, whose integer part fits 64 bits.
void splitFixed16(double value, std::uint64_t& integerPart, std::uint64_t& fraction)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t significand
        = (bits & ((std::uint64_t(1) << 52) - 1)) | (biased != 0 ? std::uint64_t(1) << 52 : 0);
    const int exponent = (biased != 0 ? biased : 1) - 1075;
    if (exponent >= 0) {
        integerPart = significand << exponent;
        fraction = 0;
        return;
    }
    const int fractionBits = -exponent;
    std::uint64_t remainder = 0;
    if (fractionBits >= 64) {
        integerPart = 0;
        remainder = significand;
    } else {
        integerPart = significand >> fractionBits;
        remainder = significand & ((std::uint64_t(1) << fractionBits) - 1);
    }
    // remainder * 2^-fractionBits * 10^16 = remainder * 5^16 * 2^(16 - fractionBits),
    // with remainder * 5^16 below 2^91.
    const UInt128 scaled = static_cast<UInt128>(remainder) * kFiveToSixteen;
    const int shift = fractionBits - 16;
    UInt128 rounded = 0;
    if (shift <= 0)
        rounded = scaled << -shift;
    else if (shift < 100)
        rounded = (scaled + (static_cast<UInt128>(1) << (shift - 1))) >> shift;
    fraction = static_cast<std::uint64_t>(rounded);
    if (fraction >= kTenToSixteen) {
        // Rounded up into the next integer.
        ++integerPart;
        fraction -= kTenToSixteen;
    }
}

// The text under construction, written straight into a QString's UTF-16
// storage (every character written is ASCII).
class TextBuffer
{
public:
    explicit TextBuffer(qsizetype expectedLength = 64)
    {
        m_text.resize(expectedLength);
        m_data = reinterpret_cast<char16_t*>(m_text.data());
    }

    void append(const char* begin, const char* end)
    {
        const qsizetype n = end - begin;
        if (m_size + n > m_text.size())
            grow(n);
        char16_t* out = m_data + m_size;
        for (qsizetype i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(begin[i]);
        m_size += n;
    }

    void append(std::string_view text) { append(text.data(), text.data() + text.size()); }

    void append(char c)
    {
        if (m_size == m_text.size())
            grow(1);
        m_data[m_size++] = static_cast<unsigned char>(c);
    }

    // The text, without the room that was not used up when that was much.
    QString take()
    {
        m_text.truncate(m_size);
        if (m_text.capacity() > m_size + m_size / 4 + 64)
            m_text.squeeze();
        return std::move(m_text);
    }

private:
    void grow(qsizetype needed)
    {
        m_text.resize(std::max(m_size + needed, m_text.size() + m_text.size() / 2 + 64));
        m_data = reinterpret_cast<char16_t*>(m_text.data());
    }

    QString m_text;
    char16_t* m_data = nullptr;
    qsizetype m_size = 0;
};

// Appends a coordinate value: fixed notation with 16 decimals, correctly
// rounded from the exact binary value (as QLocale::c().toString(v, 'f', 16)
// gives it), then trailing zeros and a bare point removed, and "-0" as "0".
void appendNumber(TextBuffer& out, double value)
{
    if (!std::isfinite(value)) {
        // "nan", "inf" or "-inf", spelled by the C locale.
        static const QLocale cLocale = QLocale::c();
        out.append(cLocale.toString(value, 'f', 16).toStdString());
        return;
    }
    char buffer[kNumberBufferSize];
    char* end = buffer;
    if (std::fabs(value) < 9223372036854775808.0) { // 2^63
        std::uint64_t integerPart = 0;
        std::uint64_t fraction = 0;
        splitFixed16(value, integerPart, fraction);
        if (integerPart == 0 && fraction == 0) {
            out.append('0'); // also for -0 and negative values that round to zero
            return;
        }
        if (std::signbit(value))
            *end++ = '-';
        end = std::to_chars(end, buffer + kNumberBufferSize, integerPart).ptr;
        if (fraction != 0) {
            *end++ = '.';
            char* digits = end;
            for (int i = 15; i >= 0; --i) {
                digits[i] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            end = digits + 16;
            while (end[-1] == '0')
                --end;
        }
    } else {
        // Integers only (no fraction bits at this size), written in full.
        end = std::to_chars(buffer, buffer + kNumberBufferSize, value, std::chars_format::fixed, 0).ptr;
    }
    out.append(buffer, end);
}

void appendPoint(TextBuffer& out, const GisShapePoint& point)
{
    appendNumber(out, point.x());
    out.append(' ');
    appendNumber(out, point.y());
}

void appendPointList(TextBuffer& out, const GisShapePart& points)
{
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (i > 0)
            out.append(", ");
        appendPoint(out, points[i]);
    }
}

// A ring written closed: its first point is repeated at the end when the
// stored ring does not already end with it.
void appendClosedRing(TextBuffer& out, const GisShapePart& ring)
{
    appendPointList(out, ring);
    if (Shapes::Detail::ringNeedsClosing(ring)) {
        out.append(", ");
        appendPoint(out, ring.first());
    }
}

// A first guess of the text size (48 characters per vertex, enough for two
// full-precision geographic coordinates and a separator), so that a
// large shape's text is not copied many times while it grows.
TextBuffer makeBuffer(const QList<GisShapePart>& parts)
{
    qsizetype vertices = 0;
    for (const GisShapePart& part : parts)
        vertices += part.size() + 1;
    return TextBuffer(32 + vertices * 48);
}

} // namespace

QString GisWktWriter::writePoint(const GisShapePoint& point)
{
    TextBuffer out;
    out.append("POINT (");
    appendPoint(out, point);
    out.append(')');
    return out.take();
}

QString GisWktWriter::writePolyline(const GisShapePolyline& line)
{
    const QList<GisShapePart>& parts = line.parts();
    if (parts.isEmpty())
        return QStringLiteral("LINESTRING EMPTY");
    TextBuffer out = makeBuffer(parts);
    if (parts.size() == 1) {
        out.append("LINESTRING (");
        appendPointList(out, parts.first());
        out.append(')');
        return out.take();
    }
    out.append("MULTILINESTRING (");
    for (qsizetype i = 0; i < parts.size(); ++i) {
        out.append(i > 0 ? ", (" : "(");
        appendPointList(out, parts[i]);
        out.append(')');
    }
    out.append(')');
    return out.take();
}

QString GisWktWriter::writePolygon(const GisShapePolygon& polygon)
{
    const QList<GisShapePart>& rings = polygon.parts();
    if (rings.isEmpty())
        return QStringLiteral("POLYGON EMPTY");
    TextBuffer out = makeBuffer(rings);
    out.append("POLYGON (");
    for (qsizetype i = 0; i < rings.size(); ++i) {
        out.append(i > 0 ? ", (" : "(");
        appendClosedRing(out, rings[i]);
        out.append(')');
    }
    out.append(')');
    return out.take();
}

QString GisWktWriter::formatDouble(double value)
{
    TextBuffer out;
    appendNumber(out, value);
    return out.take();
}

QString GisWktWriter::formatPoint(const GisShapePoint& point)
{
    TextBuffer out;
    appendPoint(out, point);
    return out.take();
}

QString GisWktWriter::formatPointList(const QList<GisShapePoint>& points)
{
    TextBuffer out;
    appendPointList(out, points);
    return out.take();
}

QList<GisShapePoint> GisWktWriter::ensureClosed(const QList<GisShapePoint>& ring)
{
    return Shapes::Detail::closedRing(ring);
}

} // namespace Quillmere::Core::Serialization::Wkt
