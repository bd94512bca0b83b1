#pragma once

#include <QString>
#include <QVariant>

namespace Quillmere::Core::Symbology {

// One feature's attribute value during one styleForFeature call. The number
// conversion and the normalised text are computed at most once, and only when
// a comparison reaches them. A stack object of a single call: it refers to the
// caller's value, which must outlive it, and is never shared between threads.
class GisSymbolFeatureValue
{
public:
    // Null stands for a field the feature lacks (an invalid value).
    explicit GisSymbolFeatureValue(const QVariant* value);

    const QVariant& value() const;
    // Invalid, or QVariant::isNull.
    bool isNullValue() const;
    // QVariant::toDouble succeeded.
    bool hasNumber();
    double number();
    // GisCategorizedSymbolRenderer::normalizedValue of the value; valid
    // while this object and the value are.
    const QString& text();

private:
    void convertNumber();

    const QVariant* m_value;
    bool m_numberReady = false;
    bool m_hasNumber = false;
    double m_number = 0.0;
    bool m_textReady = false;
    // The normalised text is the value's own QString (not m_text).
    bool m_textIsValue = false;
    QString m_text;
};

} // namespace Quillmere::Core::Symbology
