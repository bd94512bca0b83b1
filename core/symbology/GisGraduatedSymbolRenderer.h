#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisGraduatedClassificationMode.h"
#include "core/symbology/GisGraduatedSymbolRange.h"
#include "core/symbology/GisSymbolRenderer.h"

#include <QList>
#include <QString>

namespace Quillmere::Core::Symbology {

// Reads one attribute as a number and draws the feature with the style of the
// first enabled range that contains it, else with the default style. Values
// that do not convert to a finite number get the default style.
// styleForFeature writes nothing and may run on many threads at once while
// the renderer is not changed.
class QUILLMERE_CORE_EXPORT GisGraduatedSymbolRenderer : public GisSymbolRenderer
{
public:
    // No field, mode Manual, no ranges, the style defaults as default style.
    GisGraduatedSymbolRenderer();
    // The field name is kept exactly as given.
    explicit GisGraduatedSymbolRenderer(QString fieldName);
    GisGraduatedSymbolRenderer(const GisGraduatedSymbolRenderer&) = default;
    GisGraduatedSymbolRenderer& operator=(const GisGraduatedSymbolRenderer&) = default;
    ~GisGraduatedSymbolRenderer() override;

    // Exact, case-sensitive attribute key; empty means no feature is
    // classified.
    const QString& fieldName() const { return m_fieldName; }
    void setFieldName(const QString& fieldName)
    {
        m_fieldName = fieldName;
        touch();
    }
    // Recorded only; changes no feature's style.
    GisGraduatedClassificationMode classificationMode() const { return m_classificationMode; }
    void setClassificationMode(GisGraduatedClassificationMode mode)
    {
        m_classificationMode = mode;
        touch();
    }
    // In order: of overlapping ranges the first wins.
    const QList<GisGraduatedSymbolRange>& ranges() const { return m_ranges; }
    void setRanges(QList<GisGraduatedSymbolRange> ranges);
    void clearRanges()
    {
        m_ranges.clear();
        touch();
    }
    void addRange(const GisGraduatedSymbolRange& range)
    {
        m_ranges.append(range);
        touch();
    }
    const Layers::GisLayerStyle& defaultStyle() const { return m_defaultStyle; }
    void setDefaultStyle(const Layers::GisLayerStyle& style)
    {
        m_defaultStyle = style;
        touch();
    }

    // GisSymbolRendererType::Graduated.
    int type() const override;
    Layers::GisLayerStyle styleForFeature(const GisSymbolContext& context) const override;
    std::unique_ptr<GisSymbolRenderer> clone() const override;
    // One item per range, disabled ones included: the label as stored when it
    // is not blank, else "lower - upper" with six significant digits.
    QList<GisSymbolLegendItem> legendItems() const override;

    // The range whose style styleForFeature gives a feature with that value
    // of the field (null: the feature lacks the field): its index in
    // ranges(), or -1 for the default style. Answers for the field's value
    // only; a renderer without a field gives every feature the default style.
    int rangeIndexOf(const QVariant* value) const;

    // Both bound tests hold, each inclusive or not as the range says.
    static bool rangeContains(const GisGraduatedSymbolRange& range, double value);

private:
    QString m_fieldName;
    GisGraduatedClassificationMode m_classificationMode = GisGraduatedClassificationMode::Manual;
    QList<GisGraduatedSymbolRange> m_ranges;
    Layers::GisLayerStyle m_defaultStyle;
};

} // namespace Quillmere::Core::Symbology
