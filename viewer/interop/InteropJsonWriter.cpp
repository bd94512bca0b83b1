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

// Qt writes a double in the shorter of its decimal and exponent forms
// (QLocale::FloatingPointShortest with 'g'): the exponent form costs the
// 'e', its sign and at least two exponent digits; the decimal form costs
// the zeros that pad it and its point. The digits are the shortest that
// read back exactly, which std::to_chars gives too.
qsizetype formatDouble(double value, char* out)
{
    char scientific[32];
    const auto written
        = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const char* p = scientific;
    char* start = out;
    if (*p == '-')
        *out++ = *p++;
    char digits[24];
    int digitCount = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            digits[digitCount++] = *p;
    }
    ++p; // 'e'
    const bool negativeExponent = *p == '-';
    ++p;
    int exponent = 0;
    for (; p != written.ptr; ++p)
        exponent = exponent * 10 + (*p - '0');
    if (negativeExponent)
        exponent = -exponent;
    const int decpt = exponent + 1;

    int bias = 4;
    if (digitCount <= decpt && digitCount > 1)
        ++bias;
    else if (digitCount == 1 && decpt <= 0)
        --bias;
    const bool useDecimal
        = decpt <= 0 ? 1 - decpt <= bias : (decpt <= digitCount ? true : decpt <= digitCount + bias);

    if (useDecimal) {
        if (decpt <= 0) {
            *out++ = '0';
            *out++ = '.';
            out = std::fill_n(out, -decpt, '0');
            out = std::copy_n(digits, digitCount, out);
        } else if (decpt < digitCount) {
            out = std::copy_n(digits, decpt, out);
            *out++ = '.';
            out = std::copy_n(digits + decpt, digitCount - decpt, out);
        } else {
            out = std::copy_n(digits, digitCount, out);
            out = std::fill_n(out, decpt - digitCount, '0');
        }
        return out - start;
    }
    *out++ = digits[0];
    if (digitCount > 1) {
        *out++ = '.';
        out = std::copy_n(digits + 1, digitCount - 1, out);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10)
        *out++ = '0';
    out = std::to_chars(out, out + 4, magnitude).ptr;
    return out - start;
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
    if (!std::isfinite(value)) {
        null();
        return;
    }
    // QJsonValue keeps such doubles as integers, and writes them so.
    constexpr double twoTo53 = 9007199254740992.0;
    if (std::trunc(value) == value && std::abs(value) <= twoTo53) {
        integer(static_cast<qint64>(value));
        return;
    }
    separate();
    char text[48];
    ascii(text, formatDouble(value, text));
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
