#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisSymbolRenderer.h"

namespace Quillmere::Core::Symbology {

// Draws every feature with one style and reads no attributes.
class QUILLMERE_CORE_EXPORT GisSimpleSymbolRenderer : public GisSymbolRenderer
{
public:
    // The style defaults.
    GisSimpleSymbolRenderer();
    explicit GisSimpleSymbolRenderer(Layers::GisLayerStyle style);
    GisSimpleSymbolRenderer(const GisSimpleSymbolRenderer&) = default;
    GisSimpleSymbolRenderer& operator=(const GisSimpleSymbolRenderer&) = default;
    ~GisSimpleSymbolRenderer() override;

    const Layers::GisLayerStyle& style() const { return m_style; }
    void setStyle(const Layers::GisLayerStyle& style)
    {
        m_style = style;
        touch();
    }

    // GisSymbolRendererType::Simple.
    int type() const override;
    // The style; the context is not read.
    Layers::GisLayerStyle styleForFeature(const GisSymbolContext& context) const override;
    std::unique_ptr<GisSymbolRenderer> clone() const override;
    // One enabled item labelled "Symbol".
    QList<GisSymbolLegendItem> legendItems() const override;
    // False: callers need not gather attributes for this renderer.
    bool usesFeatureAttributes() const override;

private:
    Layers::GisLayerStyle m_style;
};

} // namespace Quillmere::Core::Symbology
