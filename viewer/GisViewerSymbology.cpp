#include "viewer/GisViewer.h"

#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/shapes/GisShape.h"
#include "core/symbology/GisSymbolContext.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QStringList>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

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
    const FeatureSources::GisFeatureGeometry& geometry, int featureIndex, const RenderContext& context,
    const FeatureValueOverlay& overlay) const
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
        // Only the layer's own fields are read, every one of them (which
        // covers the layer's default attributes), in definition order.
        const auto& definitions = layer->attributeDefinitions();
        const auto* source = entry.featureSource && entry.featureSource->isOpen()
            ? dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(entry.featureSource.get())
            : nullptr;
        if (source != nullptr) {
            // All of a record's values in one look at the source's cache.
            // The names, and a hash of the fields in which each record only
            // puts its values, are made once per thread and list of names.
            struct Prepared
            {
                const GisLayerVector* layer = nullptr;
                std::optional<FeatureSources::GdalShapefileFeatureSource::FieldNames> fields;
                Core::Shapes::GisAttributes attributes;
                // The definition whose value each entry of `attributes`
                // takes, in the hash's own order: the last of a name.
                std::vector<qsizetype> columns;
            };
            thread_local Prepared prepared;
            bool same = prepared.fields && prepared.layer == layer
                && prepared.fields->names.size() == definitions.size();
            for (qsizetype i = 0; same && i < definitions.size(); ++i)
                same = prepared.fields->names.at(i) == definitions.at(i).name;
            if (!same) {
                QStringList names;
                names.reserve(definitions.size());
                Core::Shapes::GisAttributes attributes;
                for (const auto& definition : definitions) {
                    names.append(definition.name);
                    attributes.insert(definition.name, QVariant());
                }
                std::vector<qsizetype> columns;
                for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
                    columns.push_back(names.lastIndexOf(it.key()));
                prepared.fields.emplace(names);
                prepared.attributes = std::move(attributes);
                prepared.columns = std::move(columns);
                prepared.layer = layer;
            }
            const QList<QVariant> values = source->attributeValues(featureIndex, *prepared.fields);
            // Filled in place: once the previous feature's context is gone
            // the hash is this thread's alone again, so no copy is made.
            std::size_t position = 0;
            for (auto it = prepared.attributes.begin(); it != prepared.attributes.end(); ++it, ++position)
                it.value() = values.at(prepared.columns[position]);
            symbolContext.attributes = prepared.attributes;
            // A feature with values of its own (a pending edit) has them
            // written into its own copy of the hash.
            if (overlay.values != nullptr) {
                for (auto it = symbolContext.attributes.begin(); it != symbolContext.attributes.end(); ++it) {
                    if (std::optional<QVariant> own = overlay.value(it.key()))
                        it.value() = std::move(*own);
                }
            }
        } else {
            symbolContext.attributes.reserve(definitions.size());
            for (const auto& definition : definitions)
                symbolContext.attributes.insert(
                    definition.name, attributeValueForFeature(entry, featureIndex, definition.name, overlay));
        }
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

QVariant GisViewer::attributeValueForFeature(const LayerEntry& entry, int featureIndex,
    const QString& fieldName, const FeatureValueOverlay& overlay) const
{
    if (fieldName.isEmpty())
        return {};
    const auto* layer = dynamic_cast<const GisLayerVector*>(entry.layer);
    if (layer == nullptr)
        return {};
    if (std::optional<QVariant> own = overlay.value(fieldName))
        return std::move(*own);
    if (entry.featureSource && entry.featureSource->isOpen()) {
        if (const auto* source = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(
                entry.featureSource.get()))
            return source->attributeValue(featureIndex, fieldName);
    }
    return layer->attributeValueForRow(featureIndex, fieldName);
}

QColor GisViewer::parseColor(const QString& text, const QColor& fallback)
{
    // The usual form, "#RRGGBB", is read on the spot: a renderer of many
    // classes meets a new colour at every class, and comparing it with the
    // remembered texts costs more than reading it.
    if (text.size() == 7 && text.at(0) == u'#') {
        QRgb rgb = 0;
        qsizetype i = 1;
        for (; i < 7; ++i) {
            const char16_t c = text.at(i).unicode();
            const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                : c >= u'a' && c <= u'f'             ? c - u'a' + 10
                : c >= u'A' && c <= u'F'             ? c - u'A' + 10
                                                     : -1;
            if (digit < 0)
                break;
            rgb = rgb * 16 + QRgb(digit);
        }
        if (i == 7)
            return QColor::fromRgb(rgb);
    }
    // Styles given per feature repeat a handful of colour texts many times
    // over; each drawing thread keeps the last few it parsed.
    struct Parsed
    {
        QString text;
        QColor color;
    };
    constexpr int remembered = 16;
    thread_local std::array<Parsed, remembered> recent;
    thread_local int next = 0;
    for (const Parsed& entry : recent) {
        if (!entry.text.isNull() && entry.text == text)
            return entry.color.isValid() ? entry.color : fallback;
    }
    QColor color;
    color.setNamedColor(text);
    recent[std::size_t(next)] = { text.isNull() ? QString(QLatin1String("")) : text, color };
    next = (next + 1) % remembered;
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
