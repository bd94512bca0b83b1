#include "viewer/interop/InteropJsonWriter.h"

#include <QChar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Quillmere::Viewer::Interop {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The most a number's text takes: a sign, 17 digits, a point and four
// zeros, or an exponent.
constexpr qsizetype kNumberUnits = 24;

// Qt writes a double in the shorter of its decimal and exponent forms
// (QLocale::FloatingPointShortest with 'g'): the exponent form costs the
// 'e', its sign and at least two exponent digits; the decimal form costs
// the zeros that pad it and its point. The digits are the shortest that
// read back exactly, which std::to_chars gives too. At most 24 units are
// written.
qsizetype formatDouble(double value, char16_t* out)
{
    // d[.ddd]e(+|-)xx[x], after a sign.
    char scientific[32];
    const char* const end
        = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
    const char* p = scientific;
    char16_t* const start = out;
    if (*p == '-')
        *out++ = *p++;
    // The exponent: at most three digits and a sign after the 'e'.
    const char* e = end - 3;
    while (*e != 'e')
        --e;
    int exponent = 0;
    for (const char* q = e + 2; q != end; ++q)
        exponent = exponent * 10 + (*q - '0');
    if (e[1] == '-')
        exponent = -exponent;
    // The digits: the first, then those after the point.
    const char first = p[0];
    const char* const rest = p + 2;
    const int restCount = p[1] == '.' ? static_cast<int>(e - rest) : 0;
    const int digitCount = restCount + 1;
    const int decpt = exponent + 1;

    int bias = 4;
    if (digitCount <= decpt && digitCount > 1)
        ++bias;
    else if (digitCount == 1 && decpt <= 0)
        --bias;
    const bool useDecimal
        = decpt <= 0 ? 1 - decpt <= bias : (decpt <= digitCount ? true : decpt <= digitCount + bias);

    const auto copy = [](const char* from, int count, char16_t* to) {
        for (int i = 0; i < count; ++i)
            to[i] = static_cast<unsigned char>(from[i]);
        return to + count;
    };
    if (useDecimal) {
        if (decpt <= 0) {
            *out++ = u'0';
            *out++ = u'.';
            out = std::fill_n(out, -decpt, u'0');
            *out++ = static_cast<unsigned char>(first);
            out = copy(rest, restCount, out);
        } else if (decpt < digitCount) {
            // The first decpt digits, the point, the others.
            *out++ = static_cast<unsigned char>(first);
            out = copy(rest, decpt - 1, out);
            *out++ = u'.';
            out = copy(rest + decpt - 1, digitCount - decpt, out);
        } else {
            *out++ = static_cast<unsigned char>(first);
            out = copy(rest, restCount, out);
            out = std::fill_n(out, decpt - digitCount, u'0');
        }
        return out - start;
    }
    *out++ = static_cast<unsigned char>(first);
    if (restCount > 0) {
        *out++ = u'.';
        out = copy(rest, restCount, out);
    }
    *out++ = u'e';
    *out++ = exponent < 0 ? u'-' : u'+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10)
        *out++ = u'0';
    char digits[4];
    out = copy(
        digits, static_cast<int>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits), out);
    return out - start;
}

// The text of a number as a QJsonValue holding the double gives it: a
// whole number of at most 2^53 in magnitude as an integer, else the
// shortest form that reads back exactly; NaN and the infinities as null.
// At most kNumberUnits units are written.
qsizetype numberText(double value, char16_t* out)
{
    if (!std::isfinite(value))
        return std::copy_n(u"null", 4, out) - out;
    // QJsonValue keeps such doubles as integers, and writes them so.
    constexpr double twoTo53 = 9007199254740992.0;
    if (std::trunc(value) == value && std::abs(value) <= twoTo53) {
        char text[24];
        const char* const end = std::to_chars(text, text + sizeof text, static_cast<qint64>(value)).ptr;
        for (const char* p = text; p != end; ++p)
            *out++ = static_cast<char16_t>(*p);
        return end - text;
    }
    return formatDouble(value, out);
}

} // namespace

InteropJsonWriter::InteropJsonWriter(qsizetype expectedSize)
{
    m_text.resize(std::max<qsizetype>(expectedSize, 16));
}

char16_t* InteropJsonWriter::reserve(qsizetype count)
{
    if (m_text.size() - m_size < count)
        m_text.resize(std::max(m_size + count, m_text.size() * 2));
    return reinterpret_cast<char16_t*>(m_text.data()) + m_size;
}

void InteropJsonWriter::separate()
{
    if (m_needComma) {
        *reserve(1) = u',';
        ++m_size;
    }
    m_needComma = true;
}

void InteropJsonWriter::ascii(const char* text, qsizetype size)
{
    char16_t* out = reserve(size);
    std::copy_n(reinterpret_cast<const unsigned char*>(text), size, out);
    m_size += size;
}

void InteropJsonWriter::beginObject()
{
    separate();
    ascii("{", 1);
    m_needComma = false;
}

void InteropJsonWriter::endObject()
{
    ascii("}", 1);
    m_needComma = true;
}

void InteropJsonWriter::beginArray()
{
    separate();
    ascii("[", 1);
    m_needComma = false;
}

void InteropJsonWriter::endArray()
{
    ascii("]", 1);
    m_needComma = true;
}

void InteropJsonWriter::key(QLatin1StringView name)
{
    separate();
    char16_t* out = reserve(name.size() + 3);
    *out++ = u'"';
    out = std::copy_n(reinterpret_cast<const unsigned char*>(name.data()), name.size(), out);
    *out++ = u'"';
    *out++ = u':';
    m_size += name.size() + 3;
    m_needComma = false;
}

void InteropJsonWriter::null()
{
    separate();
    ascii("null", 4);
}

void InteropJsonWriter::boolean(bool value)
{
    separate();
    if (value)
        ascii("true", 4);
    else
        ascii("false", 5);
}

void InteropJsonWriter::integer(qint64 value)
{
    separate();
    char text[24];
    const char* end = std::to_chars(text, text + sizeof text, value).ptr;
    ascii(text, end - text);
}

void InteropJsonWriter::number(double value)
{
    separate();
    m_size += numberText(value, reserve(kNumberUnits));
}

void InteropJsonWriter::point(double x, double y)
{
    separate();
    char16_t* const begin = reserve(2 * kNumberUnits + 10);
    char16_t* out = std::copy_n(u"{\"x\":", 5, begin);
    out += numberText(x, out);
    out = std::copy_n(u",\"y\":", 5, out);
    out += numberText(y, out);
    *out++ = u'}';
    m_size += out - begin;
}

void InteropJsonWriter::string(const QString& value)
{
    separate();
    const qsizetype size = value.size();
    char16_t* const begin = reserve(size * 6 + 2);
    char16_t* out = begin;
    *out++ = u'"';
    const auto* source = reinterpret_cast<const char16_t*>(value.constData());
    const char16_t* const end = source + size;
    while (source != end) {
        const char16_t c = *source++;
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c)) {
            *out++ = c;
            continue;
        }
        if (QChar::isHighSurrogate(c) && source != end && QChar::isLowSurrogate(*source)) {
            *out++ = c;
            *out++ = *source++;
            continue;
        }
        *out++ = u'\\';
        switch (c) {
        case u'"':
            *out++ = u'"';
            break;
        case u'\\':
            *out++ = u'\\';
            break;
        case u'\b':
            *out++ = u'b';
            break;
        case u'\f':
            *out++ = u'f';
            break;
        case u'\n':
            *out++ = u'n';
            break;
        case u'\r':
            *out++ = u'r';
            break;
        case u'\t':
            *out++ = u't';
            break;
        default:
            // Other control characters, and a surrogate without its pair,
            // which has no UTF-8 form.
            *out++ = u'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *out++ = static_cast<char16_t>(hexDigits[(c >> shift) & 0xf]);
        }
    }
    *out++ = u'"';
    m_size += out - begin;
}

void InteropJsonWriter::variant(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        null();
        return;
    case QMetaType::Bool:
        boolean(value.toBool());
        return;
    case QMetaType::QString:
        string(value.toString());
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        integer(value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        number(value.toDouble());
        return;
    default:
        break;
    }
    // Lists, maps and the rarer types: Qt's own conversion and text, taken
    // from a one-element array.
    const QByteArray text
        = QJsonDocument(QJsonArray { QJsonValue::fromVariant(value) }).toJson(QJsonDocument::Compact);
    const QString element = QString::fromUtf8(text.constData() + 1, text.size() - 2);
    separate();
    std::copy_n(element.constData(), element.size(), reinterpret_cast<QChar*>(reserve(element.size())));
    m_size += element.size();
}

QString InteropJsonWriter::take()
{
    m_text.resize(m_size);
    m_size = 0;
    m_needComma = false;
    return std::move(m_text);
}

} // namespace Quillmere::Viewer::Interop
