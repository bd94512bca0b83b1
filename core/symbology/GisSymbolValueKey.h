#pragma once

#include "core/QuillmereCoreExport.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace Quillmere::Core::Symbology {

class GisSymbolFeatureValue;

// A configured value (a category's or a rule's) prepared once, when the
// renderer is configured, for the symbology's value comparison: its type, its
// number conversion and its normalised text. styleForFeature then compares
// feature values against these keys without converting the configured side
// again. Immutable after construction, so render threads share it freely.
class QUILLMERE_CORE_EXPORT GisSymbolValueKey
{
public:
    // The key of an invalid value.
    GisSymbolValueKey() = default;
    explicit GisSymbolValueKey(const QVariant& value);

    // The configured value's type.
    QMetaType type() const { return m_type; }
    // QVariant::toDouble succeeded.
    bool hasNumber() const { return m_hasNumber; }
    // A text that is no number: a value equals it exactly when the value's
    // normalised text equals text().
    bool textOnly() const { return m_textOnly; }
    double number() const { return m_number; }
    // GisCategorizedSymbolRenderer::normalizedValue of the value.
    const QString& text() const { return m_text; }

    // The same result as GisCategorizedSymbolRenderer::valuesEqual of the
    // feature's value and this key's value.
    bool matches(GisSymbolFeatureValue& feature) const;

    // Qt's fuzzy comparison applied to 1 + a and 1 + b: an absolute tolerance
    // of about 1e-12 near 0, a relative one for large values; false for NaN
    // and for infinities.
    static bool numbersEqual(double a, double b);
    // QVariant::toDouble, without converting a text that starts with a letter
    // no number can start with (category keys and field values are mostly
    // names and codes, and the conversion is as costly as the rest of a
    // lookup).
    static double numberOf(const QVariant& value, bool* ok);

private:
    QVariant m_value;
    QMetaType m_type;
    bool m_hasNumber = false;
    double m_number = 0.0;
    QString m_text;
    // A text that is not a number: only the normalised texts can decide.
    bool m_textOnly = false;
};

} // namespace Quillmere::Core::Symbology
