/*
 * Checks what a symbol renderer inherits from the base interface and what a clone must keep apart
 * from its source. A minimal subclass returns one stored style whatever feature it is asked about,
 * and adds to a counter owned by the test each time an instance is destroyed. Copies point at the
 * same counter, so a test can clone a renderer, destroy the source and tell from the number how
 * many objects are gone.
 */
#include "core/symbology/GisSymbolRenderer.h"

#include "core/symbology/GisSymbolContext.h"
#include "core/symbology/GisSymbolLegendItem.h"
#include "core/symbology/GisSymbolRendererType.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolLegendItem;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRendererType;

// Overrides only what the interface leaves pure, so the base defaults show.
class FixedStyleRenderer : public GisSymbolRenderer
{
public:
    explicit FixedStyleRenderer(int* destroyed)
        : m_destroyed(destroyed)
    {
    }
    FixedStyleRenderer(const FixedStyleRenderer&) = default;
    ~FixedStyleRenderer() override { ++*m_destroyed; }

    int type() const override { return static_cast<int>(GisSymbolRendererType::Simple); }
    GisLayerStyle styleForFeature(const GisSymbolContext&) const override { return m_style; }
    std::unique_ptr<GisSymbolRenderer> clone() const override
    {
        return std::make_unique<FixedStyleRenderer>(*this);
    }

    GisLayerStyle& style() { return m_style; }

private:
    // Not owned, and shared by every clone, so the counter must be declared before the renderers
    // that point at it and outlive them all.
    int* m_destroyed;
    GisLayerStyle m_style;
};

TEST(GisSymbolRendererTest, RendererTypeCodesAreFixed)
{
    // Literal numbers make the test fail if the enumerators are reordered or one is inserted
    // between them.
    EXPECT_EQ(static_cast<int>(GisSymbolRendererType::Simple), 0);
    EXPECT_EQ(static_cast<int>(GisSymbolRendererType::Categorized), 1);
    EXPECT_EQ(static_cast<int>(GisSymbolRendererType::Graduated), 2);
    EXPECT_EQ(static_cast<int>(GisSymbolRendererType::RuleBased), 3);
}

TEST(GisSymbolRendererTest, BaseListsNoLegendAndUsesAttributes)
{
    int destroyed = 0;
    const FixedStyleRenderer renderer(&destroyed);
    const GisSymbolRenderer& base = renderer;
    EXPECT_TRUE(base.legendItems().isEmpty());
    EXPECT_TRUE(base.usesFeatureAttributes());
}

TEST(GisSymbolRendererTest, DefaultContextAndLegendItemHoldTheirDefaults)
{
    const GisSymbolContext context;
    EXPECT_EQ(context.featureId, -1);
    EXPECT_EQ(context.featureIndex, -1);
    EXPECT_EQ(context.shapeType, GisShapeType::None);
    EXPECT_TRUE(context.attributes.isEmpty());
    EXPECT_EQ(context.scale, 0.0);

    int destroyed = 0;
    FixedStyleRenderer renderer(&destroyed);
    renderer.style().setFillColor("#123456");
    EXPECT_EQ(renderer.styleForFeature(context).fillColor(), "#123456");

    const GisSymbolLegendItem item;
    EXPECT_TRUE(item.label.isEmpty());
    EXPECT_TRUE(item.enabled);
    // Compared with a fresh style rather than a literal colour, so a new default colour does not
    // break the test.
    EXPECT_EQ(item.style.fillColor(), GisLayerStyle().fillColor());
}

TEST(GisSymbolRendererTest, CloneIsIndependentAndOutlivesItsSource)
{
    int destroyed = 0;
    std::unique_ptr<GisSymbolRenderer> clone;
    {
        auto original = std::make_unique<FixedStyleRenderer>(&destroyed);
        original->style().setLineColor("#111111");
        clone = original->clone();
        // Changed after cloning: a clone that shared its style with the source would show #222222
        // below.
        original->style().setLineColor("#222222");
        EXPECT_EQ(clone->type(), original->type());
    }
    // Only the source has gone at this point; the clone adds the second count when it is reset.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(clone->styleForFeature(GisSymbolContext()).lineColor(), "#111111");

    // Deleting through the interface destroys the whole object.
    clone.reset();
    EXPECT_EQ(destroyed, 2);
}

} // namespace
