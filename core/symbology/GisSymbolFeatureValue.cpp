/*
 * Wraps one attribute value for the comparisons of a style lookup. hasNumber() and number() share
 * one cached conversion, and text() keeps a pointer to the normalised string, so the calls may
 * come in any order.
 */
#include "core/symbology/GisSymbolFeatureValue.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisSymbolValueKey.h"

namespace Quillmere::Core::Symbology {

namespace {

// Stands for a field the feature lacks. Only ever read.
const QVariant& invalidValue()
{
    // Initialised once even when several threads arrive together; its static life keeps the
    // constructor's pointer good.
    static const QVariant invalid;
    return invalid;
}

} // namespace

GisSymbolFeatureValue::GisSymbolFeatureValue(const QVariant* value)
    : m_value(value ? value : &invalidValue())
{
}

const QVariant& GisSymbolFeatureValue::value() const
{
    return *m_value;
}

bool GisSymbolFeatureValue::isNullValue() const
{
    return !m_value->isValid() || m_value->isNull();
}

void GisSymbolFeatureValue::convertNumber()
{
    if (m_numberReady)
        return;
    m_number = GisSymbolValueKey::numberOf(*m_value, &m_hasNumber);
    // Set whether or not the conversion succeeded, so a failure is not retried.
    m_numberReady = true;
}

bool GisSymbolFeatureValue::hasNumber()
{
    convertNumber();
    return m_hasNumber;
}

double GisSymbolFeatureValue::number()
{
    convertNumber();
    return m_number;
}

const QString& GisSymbolFeatureValue::text()
{
    // Null means not made yet; an empty normal form still leaves a non-null pointer.
    if (m_normalText == nullptr)
        m_normalText = &GisCategorizedSymbolRenderer::normalizedText(*m_value, m_text);
    return *m_normalText;
}

} // namespace Quillmere::Core::Symbology
