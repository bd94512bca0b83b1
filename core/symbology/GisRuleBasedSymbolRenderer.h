#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "core/symbology/GisSymbolRule.h"
#include "core/symbology/GisSymbolRuleOperator.h"
#include "core/symbology/GisSymbolValueKey.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace Quillmere::Core::Symbology {

// An ordered list of independent rules; the first enabled rule that holds
// gives the style, else the default style.
//
// The setters prepare each rule's value (number, normalised text) and group
// the rules' field names, so styleForFeature looks each field up and converts
// each feature value at most once per call. It writes nothing shared and may
// run on many threads at once while the renderer is not changed.
class QUILLMERE_CORE_EXPORT GisRuleBasedSymbolRenderer : public GisSymbolRenderer
{
public:
    // No rules, the style defaults as default style.
    GisRuleBasedSymbolRenderer();
    GisRuleBasedSymbolRenderer(const GisRuleBasedSymbolRenderer&) = default;
    GisRuleBasedSymbolRenderer& operator=(const GisRuleBasedSymbolRenderer&) = default;
    ~GisRuleBasedSymbolRenderer() override;

    const QList<GisSymbolRule>& rules() const { return m_rules; }
    void setRules(QList<GisSymbolRule> rules);
    void clearRules();
    void addRule(const GisSymbolRule& rule);
    const Layers::GisLayerStyle& defaultStyle() const { return m_defaultStyle; }
    void setDefaultStyle(const Layers::GisLayerStyle& style)
    {
        m_defaultStyle = style;
        touch();
    }

    // GisSymbolRendererType::RuleBased.
    int type() const override;
    Layers::GisLayerStyle styleForFeature(const GisSymbolContext& context) const override;
    std::unique_ptr<GisSymbolRenderer> clone() const override;
    // One item per rule, disabled ones included: the label as stored when it
    // is not blank, else ruleLabel.
    QList<GisSymbolLegendItem> legendItems() const override;

    // The distinct field names of the rules, in order of first use.
    const QList<QString>& ruleFieldNames() const { return m_fieldNames; }
    // The rule whose style styleForFeature gives a feature with these values
    // (values[i] the value of ruleFieldNames()[i], null where the feature
    // lacks the field): its index in rules(), or -1 for the default style.
    int ruleIndexOf(const QVariant* const* values) const;

    // The ordering operators on two numbers (both must convert with
    // QVariant::toDouble), exact and without tolerance; false for any other
    // operator and for NaN.
    static bool compareNumbers(const QVariant& lhs, const QVariant& rhs, GisSymbolRuleOperator op);
    // "=", "!=", ">", ">=", "<", "<=", "contains", "starts with", "ends with",
    // "is null", "is not null"; "=" for values outside the enumeration.
    static QString operatorText(GisSymbolRuleOperator op);
    // GisCategorizedSymbolRenderer::normalizedValue.
    static QString normalizedString(const QVariant& value);
    // GisCategorizedSymbolRenderer::valuesEqual.
    static bool valuesEqual(const QVariant& a, const QVariant& b);
    // "field operator value", or "field operator" for the null tests.
    static QString ruleLabel(const GisSymbolRule& rule);
    // Whether the rule's test holds for the feature (the rule's enabled flag
    // is not consulted).
    static bool evaluateRule(const GisSymbolRule& rule, const GisSymbolContext& context);

private:
    // What styleForFeature needs of one rule, prepared by the setters.
    struct PreparedRule
    {
        GisSymbolValueKey key;
        // Index into m_fieldNames.
        qsizetype fieldSlot = 0;
    };

    void prepareRules();
    PreparedRule prepareRule(const GisSymbolRule& rule);
    // The first enabled rule that holds, with the value of a field slot
    // looked up by valueOf(slot) when a rule first needs it; -1 for none.
    template <typename ValueOf>
    int firstRuleHolding(ValueOf valueOf) const;

    QList<GisSymbolRule> m_rules;
    Layers::GisLayerStyle m_defaultStyle;
    // One per rule, in the same order.
    QList<PreparedRule> m_prepared;
    // The distinct field names of the rules, in order of first use.
    QList<QString> m_fieldNames;
};

} // namespace Quillmere::Core::Symbology
