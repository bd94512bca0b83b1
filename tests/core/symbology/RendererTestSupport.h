/*
 * Builds the small inputs that symbology tests feed to renderers: styles, categories, ranges,
 * rules, contexts and a table of awkward attribute values. The builders put a name into the
 * style's fill colour, so a test can tell which entry was chosen by reading that colour back. The
 * value table goes from nulls through numbers to text that may or may not read as a number, and
 * callers pair its entries by position or use the names as labels.
 */
#pragma once

#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisCategorizedSymbolClass.h"
#include "core/symbology/GisGraduatedSymbolRange.h"
#include "core/symbology/GisSymbolContext.h"
#include "core/symbology/GisSymbolRule.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <limits>
#include <string>
#include <vector>

namespace Quillmere::Tests {

// A style told apart from others by its fill colour, which the tests use as
// its name.
inline Core::Layers::GisLayerStyle namedStyle(const QString& name)
{
    // Everything but the fill colour stays at its default, so two styles made here differ in
    // nothing else.
    Core::Layers::GisLayerStyle style;
    style.setFillColor(name);
    return style;
}

// A category, range or rule whose style is named `name`.
inline Core::Symbology::GisCategorizedSymbolClass category(const QVariant& value, const QString& name, bool enabled = true)
{
    Core::Symbology::GisCategorizedSymbolClass result;
    result.value = value;
    result.style = namedStyle(name);
    result.enabled = enabled;
    return result;
}

// Both inclusive flags must be spelled out, since who owns a shared bound depends on them: for 0
// to 5 and 5 to 10, they decide which range takes 5. The bounds are stored as given, without
// ordering them.
inline Core::Symbology::GisGraduatedSymbolRange range(double lower, double upper, bool lowerInclusive,
    bool upperInclusive, const QString& name, bool enabled = true)
{
    Core::Symbology::GisGraduatedSymbolRange result;
    result.lower = lower;
    result.upper = upper;
    result.lowerInclusive = lowerInclusive;
    result.upperInclusive = upperInclusive;
    result.style = namedStyle(name);
    result.enabled = enabled;
    return result;
}

inline Core::Symbology::GisSymbolRule rule(const QString& field, Core::Symbology::GisSymbolRuleOperator op,
    const QVariant& value, const QString& name, bool enabled = true)
{
    Core::Symbology::GisSymbolRule result;
    result.fieldName = field;
    result.ruleOperator = op;
    result.value = value;
    result.style = namedStyle(name);
    result.enabled = enabled;
    return result;
}

// The context holds this one attribute only, so a lookup of another field name finds nothing.
inline Core::Symbology::GisSymbolContext contextWith(const QString& field, const QVariant& value)
{
    Core::Symbology::GisSymbolContext context;
    context.attributes.insert(field, value);
    return context;
}

// The kinds of "no value" a feature can carry in Qt 6, and their names.
inline QVariant nullString()
{
    // The variant has a type but no value: isValid() and isNull() are both true.
    // QVariant(QString()) differs, as in Qt 6 a variant holding a null string is not itself null.
    return QVariant(QMetaType::fromType<QString>());
}
inline QVariant nullInt()
{
    // Converting this gives 0, so only isNull() tells it from a real zero.
    return QVariant(QMetaType::fromType<int>());
}
inline QVariant nullPointer()
{
    // Holds a std::nullptr_t, which Qt 6 also reports as null although the variant is valid.
    return QVariant::fromValue(nullptr);
}

// Names should stay distinct, because the concurrency test turns them into the fill colours of its
// categories.
struct NamedValue
{
    std::string name;
    QVariant value;
};

// Values of every kind the renderers meet, for cross-checks of the prepared
// comparisons against the static ones.
inline std::vector<NamedValue> sampleValues()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Several entries are near misses of each other. 0.1 and 0.1000001 differ by 1e-7;
    // 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992; "1e400" is beyond
    // the range of a double; "Straße" becomes "STRASSE" in upper case; and "%1" would be taken for
    // a placeholder if it were used as a QString::arg template. The sharp s needs this file to be
    // read as UTF-8.
    return {
        { "invalid", QVariant() },
        { "nullString", nullString() },
        { "nullInt", nullInt() },
        { "nullPointer", nullPointer() },
        { "emptyString", QVariant(QString()) },
        { "blanks", QVariant(QString("   ")) },
        { "int0", QVariant(0) },
        { "int5", QVariant(5) },
        { "int7", QVariant(7) },
        { "intMinus1", QVariant(-1) },
        { "double5", QVariant(5.0) },
        { "double0.1", QVariant(0.1) },
        { "double0.1000001", QVariant(0.1000001) },
        { "double1e-13", QVariant(1e-13) },
        { "doubleNaN", QVariant(nan) },
        { "doubleInf", QVariant(inf) },
        { "longlong", QVariant(qlonglong(9007199254740993LL)) },
        { "boolTrue", QVariant(true) },
        { "text5.0", QVariant(QString("5.0")) },
        { "text007", QVariant(QString("007")) },
        { "textSpaced5", QVariant(QString(" 5 ")) },
        { "text12.5", QVariant(QString("12.5")) },
        { "textnan", QVariant(QString("nan")) },
        { "textNaN", QVariant(QString("NaN")) },
        { "textinf", QVariant(QString("inf")) },
        { "text-inf", QVariant(QString("-inf")) },
        { "text1e400", QVariant(QString("1e400")) },
        { "textForest", QVariant(QString(" Forest ")) },
        { "textforest", QVariant(QString("forest")) },
        { "textMixedForest", QVariant(QString("Mixed Forest")) },
        { "textStrasse", QVariant(QString("STRASSE")) },
        { "textStrasseSharpS", QVariant(QString("Straße")) },
        { "textTrue", QVariant(QString("true")) },
        { "textPercent", QVariant(QString("%1")) },
        { "dateTime", QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC)) },
        { "byteArray12", QVariant(QByteArray("12")) },
    };
}

} // namespace Quillmere::Tests
