#include "core/symbology/GisSymbolFeatureValue.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisSymbolValueKey.h"

namespace Quillmere::Core::Symbology {

namespace {

// Stands for a field the feature lacks. Only ever read.
const QVariant& invalidValue()
{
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
    if (!m_textReady) {
        // No copy of a text that is its own normal form: taking a reference
        // to a string is an atomic count, paid for every record styled.
        m_textIsValue = &GisCategorizedSymbolRenderer::normalizedText(*m_value, m_text) != &m_text;
        m_textReady = true;
    }
    return m_textIsValue ? *static_cast<const QString*>(m_value->constData()) : m_text;
}

} // namespace Quillmere::Core::Symbology
