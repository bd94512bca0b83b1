#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisCategorizedSymbolClass.h"
#include "core/symbology/GisSymbolRenderer.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace Quillmere::Core::Symbology {

// Reads one attribute and draws the feature with the style of the first
// enabled category whose value equals it (valuesEqual), else with the default
// style.
//
// It also owns the one value comparison of the whole symbology: the
// rule-based renderer compares with valuesEqual and the renderer factory
// identifies categories by normalizedValue.
//
// The categories' comparison keys are prepared by the setters, so
// styleForFeature converts only the feature's value; it writes nothing and
// may run on many threads at once while the renderer is not changed. The
// setters also file the enabled categories by normalised text and by number,
// so that a feature's category is found among the few that could equal its
// value, however many categories there are.
class QUILLMERE_CORE_EXPORT GisCategorizedSymbolRenderer : public GisSymbolRenderer
{
public:
    // No field, no categories, the style defaults as default style.
    GisCategorizedSymbolRenderer();
    // The field name is kept exactly as given.
    explicit GisCategorizedSymbolRenderer(QString fieldName);
    GisCategorizedSymbolRenderer(const GisCategorizedSymbolRenderer&) = default;
    GisCategorizedSymbolRenderer& operator=(const GisCategorizedSymbolRenderer&) = default;
    ~GisCategorizedSymbolRenderer() override;

    // Exact, case-sensitive attribute key; empty means no feature is
    // categorised.
    const QString& fieldName() const { return m_fieldName; }
    void setFieldName(const QString& fieldName)
    {
        m_fieldName = fieldName;
        touch();
    }
    // In order: of categories matching the same value the first wins.
    const QList<GisCategorizedSymbolClass>& classes() const { return m_classes; }
    void setClasses(QList<GisCategorizedSymbolClass> classes);
    void clearClasses();
    // Appends a copy; equal values are allowed.
    void addClass(const GisCategorizedSymbolClass& symbolClass);
    const Layers::GisLayerStyle& defaultStyle() const { return m_defaultStyle; }
    void setDefaultStyle(const Layers::GisLayerStyle& style)
    {
        m_defaultStyle = style;
        touch();
    }

    // GisSymbolRendererType::Categorized.
    int type() const override;
    Layers::GisLayerStyle styleForFeature(const GisSymbolContext& context) const override;
    std::unique_ptr<GisSymbolRenderer> clone() const override;
    // One item per category, disabled ones included: the label as stored when
    // it is not blank, else the value's text.
    QList<GisSymbolLegendItem> legendItems() const override;

    // The category whose style styleForFeature gives a feature with that
    // value of the field (null: the feature lacks the field): its index in
    // classes(), or -1 for the default style. Answers for the field's value
    // only; a renderer without a field gives every feature the default style.
    int categoryIndexOf(const QVariant* value) const;
    // Starts to load the part of the lookup categoryIndexOf of that value
    // reads first; a hint that changes nothing.
    void prefetchCategoryOf(const QVariant* value) const;

    // Null and empty for an invalid or null value; otherwise its text,
    // trimmed and case-folded.
    static QString normalizedValue(const QVariant& value);
    // The same text without a copy where the value holds a text that is
    // already its own normal form: then the value's text, else `storage`
    // filled with the normal form.
    static const QString& normalizedText(const QVariant& value, QString& storage);
    // Both invalid: equal. Same type and QVariant equality: equal. Both
    // convertible to numbers: decided by a fuzzy comparison of 1 + a and
    // 1 + b (no text fallback; NaN never equal). Otherwise the normalised
    // texts decide.
    static bool valuesEqual(const QVariant& a, const QVariant& b);

private:
    // The categories' comparison keys and the tables that file the enabled
    // ones (defined with the renderer's code): made again whenever the
    // categories change, and shared by copies of the renderer (a render
    // copies it for every read of a layer), each changing it only once it
    // holds it alone.
    struct Lookup;
    void rebuildLookup();
    Lookup& lookupToChange();

    QString m_fieldName;
    QList<GisCategorizedSymbolClass> m_classes;
    Layers::GisLayerStyle m_defaultStyle;
    std::shared_ptr<Lookup> m_lookup;
};

} // namespace Quillmere::Core::Symbology
