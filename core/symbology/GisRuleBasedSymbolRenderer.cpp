/*
 * Picks a feature's style from an ordered list of rules, the first enabled rule that holds
 * deciding. Changing the rules also prepares them: each rule value is converted once, and each
 * distinct field name gets a slot in a shared name list. The prepared list runs parallel to the
 * rules, so the two must change together. styleForFeature and ruleIndexOf differ only in where
 * they fetch a slot's value, and share one search. evaluateRule tests a single rule without any of
 * the prepared data.
 */
#include "core/symbology/GisRuleBasedSymbolRenderer.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisSymbolFeatureValue.h"

#include <QVarLengthArray>

#include <optional>
#include <utility>

namespace Quillmere::Core::Symbology {

namespace {

// The ordering operators on two converted numbers; false for any other.
bool orderHolds(double lhs, double rhs, GisSymbolRuleOperator op)
{
    // A NaN on either side makes all four comparisons false.
    switch (op) {
    case GisSymbolRuleOperator::GreaterThan:
        return lhs > rhs;
    case GisSymbolRuleOperator::GreaterOrEqual:
        return lhs >= rhs;
    case GisSymbolRuleOperator::LessThan:
        return lhs < rhs;
    case GisSymbolRuleOperator::LessOrEqual:
        return lhs <= rhs;
    default:
        return false;
    }
}

// The text tests on normalised texts, with the rule's text as needle.
bool textHolds(const QString& text, const QString& needle, GisSymbolRuleOperator op)
{
    // Case is compared exactly here, so any folding has to come from the normalisation done before
    // the call. An empty needle holds for every non-empty text.
    switch (op) {
    case GisSymbolRuleOperator::Contains:
        return text.indexOf(needle, 0, Qt::CaseSensitive) != -1;
    case GisSymbolRuleOperator::StartsWith:
        return text.startsWith(needle, Qt::CaseSensitive);
    case GisSymbolRuleOperator::EndsWith:
        return text.endsWith(needle, Qt::CaseSensitive);
    default:
        return false;
    }
}

// evaluateRule on a prepared rule value: the same tests, with the rule's side
// converted once by the setters and the feature's side at most once per call.
bool preparedRuleHolds(GisSymbolRuleOperator op, const GisSymbolValueKey& key, GisSymbolFeatureValue& value)
{
    switch (op) {
    case GisSymbolRuleOperator::Equals:
        return key.matches(value);
    case GisSymbolRuleOperator::NotEquals:
        // The exact negation of Equals, so whatever fails to match the key, for whatever reason,
        // satisfies this rule.
        return !key.matches(value);
    case GisSymbolRuleOperator::GreaterThan:
    case GisSymbolRuleOperator::GreaterOrEqual:
    case GisSymbolRuleOperator::LessThan:
    case GisSymbolRuleOperator::LessOrEqual:
        // Both sides must be numbers before either is compared. The key is asked first, so a rule
        // value that is no number settles the test without touching the feature's value.
        return key.hasNumber() && value.hasNumber() && orderHolds(value.number(), key.number(), op);
    case GisSymbolRuleOperator::Contains:
    case GisSymbolRuleOperator::StartsWith:
    case GisSymbolRuleOperator::EndsWith:
        return textHolds(value.text(), key.text(), op);
    case GisSymbolRuleOperator::IsNull:
        return value.isNullValue();
    case GisSymbolRuleOperator::IsNotNull:
        return !value.isNullValue();
    }
    return false;
}

} // namespace

GisRuleBasedSymbolRenderer::GisRuleBasedSymbolRenderer() = default;

GisRuleBasedSymbolRenderer::~GisRuleBasedSymbolRenderer() = default;

void GisRuleBasedSymbolRenderer::setRules(QList<GisSymbolRule> rules)
{
    // The rules have to be in place first, since prepareRules reads m_rules.
    m_rules = std::move(rules);
    prepareRules();
    touch();
}

void GisRuleBasedSymbolRenderer::clearRules()
{
    // All three lists are emptied together; a leftover prepared entry would shift the pairing by
    // index as soon as addRule appends again.
    m_rules.clear();
    m_prepared.clear();
    m_fieldNames.clear();
    touch();
}

void GisRuleBasedSymbolRenderer::addRule(const GisSymbolRule& rule)
{
    m_rules.append(rule);
    // Appending to both lists keeps the new rule and its prepared entry at the same index. Earlier
    // entries stay valid because prepareRule only ever adds names at the end, which leaves
    // existing slots unchanged.
    m_prepared.append(prepareRule(rule));
    touch();
}

void GisRuleBasedSymbolRenderer::prepareRules()
{
    // Slots are numbered afresh from 0, so names used only by the former rules do not linger and
    // cost a place in every search.
    m_prepared.clear();
    m_fieldNames.clear();
    m_prepared.reserve(m_rules.size());
    for (const GisSymbolRule& rule : std::as_const(m_rules))
        m_prepared.append(prepareRule(rule));
}

// Converts one rule value and assigns its field slot, adding to m_fieldNames when the name is new.
// Rules on the fields A, B and A get slots 0, 1 and 0, and the name list holds two entries.
GisRuleBasedSymbolRenderer::PreparedRule GisRuleBasedSymbolRenderer::prepareRule(const GisSymbolRule& rule)
{
    PreparedRule prepared;
    prepared.key = GisSymbolValueKey(rule.value);
    // Field names are exact keys, so rules share a slot only when their names
    // are identical.
    prepared.fieldSlot = m_fieldNames.indexOf(rule.fieldName);
    if (prepared.fieldSlot < 0) {
        prepared.fieldSlot = m_fieldNames.size();
        m_fieldNames.append(rule.fieldName);
    }
    return prepared;
}

int GisRuleBasedSymbolRenderer::type() const
{
    return static_cast<int>(GisSymbolRendererType::RuleBased);
}

// The search behind both public lookups. valueOf takes a slot and returns a pointer to the
// feature's value, or null when the feature lacks the field. It is called at most once per slot,
// and not at all for a field that only disabled or unreached rules use.
template <typename ValueOf>
int GisRuleBasedSymbolRenderer::firstRuleHolding(ValueOf valueOf) const
{
    // The feature's value of each field, looked up and converted on first use.
    // Local to this call, so concurrent callers share nothing they write.
    QVarLengthArray<std::optional<GisSymbolFeatureValue>, 8> values(m_fieldNames.size());
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        const GisSymbolRule& rule = m_rules.at(i);
        // Skipped before the lookup, so a disabled rule costs no conversion.
        if (!rule.enabled)
            continue;
        const PreparedRule& prepared = m_prepared.at(i);
        std::optional<GisSymbolFeatureValue>& value = values[prepared.fieldSlot];
        // An empty optional means not yet fetched. A missing field still fills it, so that field
        // is not looked up again for the next rule.
        if (!value)
            value.emplace(valueOf(prepared.fieldSlot));
        // Order matters where rules overlap: with "> 10" before "> 100", the value 500 stops at
        // index 0 and the second rule is never tried.
        if (preparedRuleHolds(rule.ruleOperator, prepared.key, *value))
            return static_cast<int>(i);
    }
    return -1;
}

Layers::GisLayerStyle GisRuleBasedSymbolRenderer::styleForFeature(const GisSymbolContext& context) const
{
    // The pointer refers to the value inside the context's attributes, which outlive the search,
    // so no QVariant is copied.
    const int index = firstRuleHolding([&](qsizetype slot) -> const QVariant* {
        const auto found = context.attributes.constFind(m_fieldNames.at(slot));
        return found == context.attributes.cend() ? nullptr : &found.value();
    });
    return index < 0 ? m_defaultStyle : m_rules.at(index).style;
}

// The array is indexed by slot and needs an entry for every slot the search may reach, in the
// order of m_fieldNames. A null entry stands for a feature without that field. Replacing the rules
// can renumber the slots, so an array laid out for the former rules no longer fits.
int GisRuleBasedSymbolRenderer::ruleIndexOf(const QVariant* const* values) const
{
    return firstRuleHolding([values](qsizetype slot) { return values[slot]; });
}

std::unique_ptr<GisSymbolRenderer> GisRuleBasedSymbolRenderer::clone() const
{
    // Slots are indexes and not pointers, so they keep their meaning in the copy.
    return std::make_unique<GisRuleBasedSymbolRenderer>(*this);
}

QList<GisSymbolLegendItem> GisRuleBasedSymbolRenderer::legendItems() const
{
    QList<GisSymbolLegendItem> items;
    items.reserve(m_rules.size());
    for (const GisSymbolRule& rule : m_rules) {
        const QString label = rule.label.trimmed().isEmpty() ? ruleLabel(rule) : rule.label;
        items.append(GisSymbolLegendItem { label, rule.style, rule.enabled });
    }
    return items;
}

bool GisRuleBasedSymbolRenderer::compareNumbers(
    const QVariant& lhs, const QVariant& rhs, GisSymbolRuleOperator op)
{
    bool lhsIsNumber = false;
    bool rhsIsNumber = false;
    const double lhsNumber = lhs.toDouble(&lhsIsNumber);
    const double rhsNumber = rhs.toDouble(&rhsIsNumber);
    // A side that does not convert fails every ordering operator, so "<" and ">=" can both be
    // false for one value. Text that reads as a number compares by value: "10" is greater than 9,
    // although it sorts before "9" as text.
    if (!lhsIsNumber || !rhsIsNumber)
        return false;
    return orderHolds(lhsNumber, rhsNumber, op);
}

QString GisRuleBasedSymbolRenderer::operatorText(GisSymbolRuleOperator op)
{
    switch (op) {
    case GisSymbolRuleOperator::Equals:
        return QStringLiteral("=");
    case GisSymbolRuleOperator::NotEquals:
        return QStringLiteral("!=");
    case GisSymbolRuleOperator::GreaterThan:
        return QStringLiteral(">");
    case GisSymbolRuleOperator::GreaterOrEqual:
        return QStringLiteral(">=");
    case GisSymbolRuleOperator::LessThan:
        return QStringLiteral("<");
    case GisSymbolRuleOperator::LessOrEqual:
        return QStringLiteral("<=");
    case GisSymbolRuleOperator::Contains:
        return QStringLiteral("contains");
    case GisSymbolRuleOperator::StartsWith:
        return QStringLiteral("starts with");
    case GisSymbolRuleOperator::EndsWith:
        return QStringLiteral("ends with");
    case GisSymbolRuleOperator::IsNull:
        return QStringLiteral("is null");
    case GisSymbolRuleOperator::IsNotNull:
        return QStringLiteral("is not null");
    }
    return QStringLiteral("=");
}

QString GisRuleBasedSymbolRenderer::normalizedString(const QVariant& value)
{
    // Shares the categorized renderer's normalisation, so a change there also changes the text
    // tests of evaluateRule.
    return GisCategorizedSymbolRenderer::normalizedValue(value);
}

bool GisRuleBasedSymbolRenderer::valuesEqual(const QVariant& a, const QVariant& b)
{
    return GisCategorizedSymbolRenderer::valuesEqual(a, b);
}

// Builds the legend text for a rule with a blank label: field pop, GreaterThan and 1000 give "pop
// > 1000". The two null tests ignore the rule's value, so it is left out, as in "pop is null".
QString GisRuleBasedSymbolRenderer::ruleLabel(const GisSymbolRule& rule)
{
    const QString op = operatorText(rule.ruleOperator);
    // One pass over all placeholders, so a per cent sign inside the field name
    // or the value is not substituted again.
    if (rule.ruleOperator == GisSymbolRuleOperator::IsNull
        || rule.ruleOperator == GisSymbolRuleOperator::IsNotNull)
        return QStringLiteral("%1 %2").arg(rule.fieldName, op);
    return QStringLiteral("%1 %2 %3").arg(rule.fieldName, op, rule.value.toString());
}

// Converts both sides on every call and does not look at rule.enabled, which is left to the
// caller. The operators are handled here and in preparedRuleHolds separately, so a change to one
// must be made in the other to keep their answers equal.
bool GisRuleBasedSymbolRenderer::evaluateRule(const GisSymbolRule& rule, const GisSymbolContext& context)
{
    const auto found = context.attributes.constFind(rule.fieldName);
    // A missing field becomes an invalid QVariant, so IsNull holds for it and the ordering
    // operators fail.
    const QVariant value = found == context.attributes.cend() ? QVariant() : found.value();
    const GisSymbolRuleOperator op = rule.ruleOperator;
    switch (op) {
    case GisSymbolRuleOperator::Equals:
        return valuesEqual(value, rule.value);
    case GisSymbolRuleOperator::NotEquals:
        return !valuesEqual(value, rule.value);
    case GisSymbolRuleOperator::GreaterThan:
    case GisSymbolRuleOperator::GreaterOrEqual:
    case GisSymbolRuleOperator::LessThan:
    case GisSymbolRuleOperator::LessOrEqual:
        return compareNumbers(value, rule.value, op);
    case GisSymbolRuleOperator::Contains:
    case GisSymbolRuleOperator::StartsWith:
    case GisSymbolRuleOperator::EndsWith:
        // Both sides go through the same normalisation, because textHolds itself compares
        // character by character.
        return textHolds(normalizedString(value), normalizedString(rule.value), op);
    case GisSymbolRuleOperator::IsNull:
        return !value.isValid() || value.isNull();
    case GisSymbolRuleOperator::IsNotNull:
        return value.isValid() && !value.isNull();
    }
    return false;
}

} // namespace Quillmere::Core::Symbology
