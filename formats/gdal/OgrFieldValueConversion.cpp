/*
 * Turns loosely typed attribute values into the integer or real an OGR field can take, or into
 * nothing when the value is unusable. Both conversions first turn away invalid and null values.
 * The integer one then chooses a path by the variant's type, and floating-point values and
 * non-integer text meet in one helper that checks the range before casting. No state is kept
 * between calls.
 */
#include "formats/gdal/OgrFieldValueConversion.h"

#include <QString>

#include <cmath>
#include <limits>

namespace Quillmere::Formats::Common::Gdal {

namespace {

std::optional<qlonglong> roundedInteger(double real)
{
    // 2^63: the first double the 64-bit range no longer holds.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(real))
        return std::nullopt;
    const double rounded = std::round(real);
    // The bounds are asymmetric because -2^63 fits in 64 bits and 2^63 does not; casting a double
    // from outside them would be undefined behaviour.
    if (rounded < -limit || rounded >= limit)
        return std::nullopt;
    return static_cast<qlonglong>(rounded);
}

} // namespace

std::optional<qlonglong> integerFieldValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong integer = value.toULongLong();
        if (integer > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max()))
            return std::nullopt;
        return static_cast<qlonglong>(integer);
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return roundedInteger(value.toDouble());
    default: {
        // Text and whatever Qt gives as text (bytes): an integer first, so
        // that no digit of a large one is lost to a double on the way.
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qlonglong integer = text.toLongLong(&ok);
        if (ok)
            return integer;
        // Text such as "2.5" fails the integer parse and arrives here, giving 3; "abc" fails both
        // parses and gives nothing.
        const double real = text.toDouble(&ok);
        return ok ? roundedInteger(real) : std::nullopt;
    }
    }
}

std::optional<double> realFieldValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    // A NaN or infinite double passes through, unlike in integerFieldValue, since only a failed
    // conversion gives nothing.
    const double real = value.toDouble(&ok);
    return ok ? std::optional<double>(real) : std::nullopt;
}

} // namespace Quillmere::Formats::Common::Gdal
