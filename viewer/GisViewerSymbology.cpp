#include "viewer/GisViewer.h"

#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/shapes/GisShape.h"
#include "core/symbology/GisSymbolContext.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <cmath>

namespace Quillmere::Viewer {

namespace {

using Core::Shapes::GisShapeType;
using Core::Symbology::GisSymbolContext;

// The style default of the line colour, so that a style with an unreadable
// colour text draws as an unstyled layer would.
QColor defaultLineColor()
{
    return QColor(111, 131, 128);
}

} // namespace

bool GisViewer::layerUsesFeatureDependentSymbology(const GisLayerVector& layer) const
{
    const auto* renderer = layer.symbolRenderer();
    return renderer != nullptr && renderer->usesFeatureAttributes();
}

GisViewer::GisLayerStyle GisViewer::symbolStyleForFeature(
    const GisLayerVector& layer, const GisShape& shape, const RenderContext& context) const
{
    const auto* renderer = layer.symbolRenderer();
    if (renderer == nullptr)
        return layer.style();

    GisSymbolContext symbolContext;
    symbolContext.featureId = shape.id();
    symbolContext.featureIndex = -1;
    symbolContext.shapeType = shape.shapeType();
    symbolContext.scale = context.scale;
    if (renderer->usesFeatureAttributes()) {
        // Every defined field is present, null where the shape has no value;
        // fields only the shape carries are passed as well.
        symbolContext.attributes = layer.defaultAttributes();
        const auto& attributes = shape.attributes();
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            symbolContext.attributes.insert(it.key(), it.value());
    }
    return renderer->styleForFeature(symbolContext);
}

GisViewer::GisLayerStyle GisViewer::symbolStyleForFeature(const LayerEntry& entry,
    const FeatureSources::GisFeatureGeometry& geometry, int featureIndex, const RenderContext& context) const
{
    const auto* layer = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (layer == nullptr)
        return {};
    const auto* renderer = layer->symbolRenderer();
    if (renderer == nullptr)
        return layer->style();

    GisSymbolContext symbolContext;
    symbolContext.featureId = -1;
    symbolContext.featureIndex = featureIndex;
    symbolContext.shapeType = static_cast<GisShapeType>(geometry.shapeType);
    symbolContext.scale = context.scale;
    if (renderer->usesFeatureAttributes()) {
        // Only the layer's own fields are read: each one is a read of the
        // source (or of its attribute cache) per feature.
        symbolContext.attributes = layer->defaultAttributes();
        for (const auto& definition : layer->attributeDefinitions())
            symbolContext.attributes.insert(
                definition.name, attributeValueForFeature(entry, featureIndex, definition.name));
    }
    return renderer->styleForFeature(symbolContext);
}

GisViewer::GisLayerStyle GisViewer::layerStyleForPass(const GisLayerVector& layer, const RenderContext& context) const
{
    const auto* renderer = layer.symbolRenderer();
    if (renderer == nullptr)
        return layer.style();

    // No feature in particular: a renderer that does not read attributes
    // answers the same for every feature of the pass.
    GisSymbolContext symbolContext;
    symbolContext.featureId = -1;
    symbolContext.featureIndex = -1;
    symbolContext.shapeType = layer.shapeType();
    symbolContext.scale = context.scale;
    return renderer->styleForFeature(symbolContext);
}

QVariant GisViewer::attributeValueForFeature(
    const LayerEntry& entry, int featureIndex, const QString& fieldName) const
{
    if (fieldName.isEmpty())
        return {};
    const auto* layer = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (layer == nullptr)
        return {};
    if (entry.featureSource && entry.featureSource->isOpen()) {
        if (const auto* source = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(
                entry.featureSource.get()))
            return source->attributeValue(featureIndex, fieldName);
    }
    return layer->attributeValueForRow(featureIndex, fieldName);
}

QColor GisViewer::parseColor(const QString& text, const QColor& fallback)
{
    QColor color;
    color.setNamedColor(text);
    return color.isValid() ? color : fallback;
}

QPen GisViewer::makeLinePen(const GisLayerStyle& style)
{
    // Thinner lines would be drawn faint or not at all; a width that is no
    // number at all gets the thinnest visible line too.
    double width = style.lineWidth();
    if (!(width >= 1.0) || !std::isfinite(width))
        width = 1.0;
    QPen pen(parseColor(style.lineColor(), defaultLineColor()));
    pen.setStyle(Qt::SolidLine);
    pen.setWidthF(width);
    // Widths are in device pixels whatever the painter's transform.
    pen.setCosmetic(true);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

} // namespace Quillmere::Viewer
