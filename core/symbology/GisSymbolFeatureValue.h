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
    // A copy would refer to the original's text.
    GisSymbolFeatureValue(const GisSymbolFeatureValue&) = delete;
    GisSymbolFeatureValue& operator=(const GisSymbolFeatureValue&) = delete;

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
    // The normalised text once made: the value's own QString where that is
    // its normal form (no copy: taking a reference to a string is an atomic
    // count, paid for every record styled), else m_text.
    const QString* m_normalText = nullptr;
    QString m_text;
};

} // namespace Quillmere::Core::Symbology
