#include "core/symbology/GisSymbolValueKey.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisSymbolFeatureValue.h"

#include <algorithm>
#include <cmath>

namespace Quillmere::Core::Symbology {

GisSymbolValueKey::GisSymbolValueKey(const QVariant& value)
    : m_value(value)
    , m_type(value.metaType())
    , m_text(GisCategorizedSymbolRenderer::normalizedValue(value))
{
    bool ok = false;
    const double number = numberOf(value, &ok);
    m_hasNumber = ok;
    m_number = ok ? number : 0.0;
    m_textOnly = m_type == QMetaType::fromType<QString>() && !m_hasNumber;
}

double GisSymbolValueKey::numberOf(const QVariant& value, bool* ok)
{
    if (value.metaType() == QMetaType::fromType<QString>()) {
        // A text number starts with a blank, a sign, a digit or a point, or
        // is an infinity or NaN ("inf", "nan" in any case): any other ASCII
        // letter first makes no number.
        const QString& text = *static_cast<const QString*>(value.constData());
        const char16_t lower = text.isEmpty() ? u'0' : char16_t(text.front().unicode() | 0x20);
        if (lower >= u'a' && lower <= u'z' && lower != u'i' && lower != u'n') {
            *ok = false;
            return 0.0;
        }
    }
    return value.toDouble(ok);
}

bool GisSymbolValueKey::numbersEqual(double a, double b)
{
    // Adding 1 first turns qFuzzyCompare's purely relative test into an
    // absolute one around 0, where it would otherwise never match.
    const double p = 1.0 + a;
    const double q = 1.0 + b;
    return std::abs(p - q) * 1000000000000.0 <= std::min(std::abs(p), std::abs(q));
}

// Mirrors GisCategorizedSymbolRenderer::valuesEqual step by step; the feature
// side converts its value only when a step needs it, at most once per call.
bool GisSymbolValueKey::matches(GisSymbolFeatureValue& feature) const
{
    // For a text key that is no number only the texts can decide: the key is
    // valid (so the both-invalid test fails), equal texts normalise equally
    // (so the same-type test adds no match the texts miss) and the key has no
    // number (so the numeric test never applies).
    if (m_textOnly)
        return feature.text() == m_text;

    const QVariant& value = feature.value();
    if (!value.isValid() && !m_value.isValid())
        return true;
    if (value.metaType() == m_type && value == m_value)
        return true;
    if (m_hasNumber && feature.hasNumber())
        return numbersEqual(feature.number(), m_number);
    return feature.text() == m_text;
}

} // namespace Quillmere::Core::Symbology
