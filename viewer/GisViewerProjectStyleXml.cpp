/*
 * Converts layer styles and symbol renderers to XML and back. A style is one Style element with
 * five children, and a Symbology element wraps such styles either directly or inside a default and
 * a list of classes, ranges or rules. Reading works over existing values: each entry starts as a
 * copy of the caller's base style, and an attribute that is absent leaves the current value in
 * place. All readers share one forward-only QXmlStreamReader, are entered with it on a start
 * element and leave it on the matching end, so attributes must be taken before any child is read.
 * The element and attribute names are literals repeated on both sides, so a rename has to be made
 * in the writer and the reader together.
 */
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "core/symbology/GisSymbolRendererType.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropRendererJson.h"
#include "viewer/interop/InteropStyleJson.h"

#include <QVariant>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Quillmere::Viewer {

namespace {

using Core::Layers::GisLayerStyle;
using Core::Layers::LabelPlacementMode;
using Core::Symbology::GisCategorizedSymbolClass;
using Core::Symbology::GisCategorizedSymbolRenderer;
using Core::Symbology::GisGraduatedSymbolRange;
using Core::Symbology::GisGraduatedSymbolRenderer;
using Core::Symbology::GisRuleBasedSymbolRenderer;
using Core::Symbology::GisSimpleSymbolRenderer;
using Core::Symbology::GisSymbolRenderer;
using Core::Symbology::GisSymbolRendererType;
using Core::Symbology::GisSymbolRule;
using Interop::InteropRendererJson;

// The digits are significant digits, not decimal places. The float 0.1 comes out as 0.1 with 6
// digits and as 0.1000000015 with 10. Ten are enough to restore any float exactly, and 17 any
// double, while 6 give shorter, rounded text.
QString real(double value, int digits)
{
    return QString::number(value, 'g', digits);
}

// Readers of one attribute over the field's current value.
struct StyleAttributes
{
    // This is a reference, not a copy, so the attribute list has to outlive the StyleAttributes
    // object.
    const QXmlStreamAttributes& attributes;

    QString text(const char* name, const QString& current) const
    {
        return GisViewer::parseStringAttribute(attributes, QLatin1String(name), current);
    }
    float narrow(const char* name, float current) const
    {
        // The value is parsed as a double, with the current float widened as its fallback, and is
        // narrowed only at the end. Float fields go through here and double fields through
        // number().
        return Interop::InteropStyleJson::narrowToFloat(
            GisViewer::parseDoubleAttribute(attributes, QLatin1String(name), current));
    }
    double number(const char* name, double current) const
    {
        return GisViewer::parseDoubleAttribute(attributes, QLatin1String(name), current);
    }
    int integer(const char* name, int current) const
    {
        return GisViewer::parseIntAttribute(attributes, QLatin1String(name), current);
    }
    bool boolean(const char* name, bool current) const
    {
        return GisViewer::parseBoolAttribute(attributes, QLatin1String(name), current);
    }
};

// Applies one Labels element to the style. Each line passes the field's present value as the
// fallback, so an element that holds only enabled changes that flag and nothing else.
void readLabels(const StyleAttributes& read, GisLayerStyle& style)
{
    style.setShowLabels(read.boolean("enabled", style.showLabels()));
    style.setLabelField(read.text("field", style.labelField()));
    style.setLabelColor(read.text("color", style.labelColor()));
    style.setLabelFontFamily(read.text("fontFamily", style.labelFontFamily()));
    style.setLabelFontSize(read.narrow("fontSize", style.labelFontSize()));
    style.setLabelBold(read.boolean("bold", style.labelBold()));
    style.setLabelItalic(read.boolean("italic", style.labelItalic()));
    style.setLabelHaloEnabled(read.boolean("haloEnabled", style.labelHaloEnabled()));
    style.setLabelHaloColor(read.text("haloColor", style.labelHaloColor()));
    style.setLabelHaloWidth(read.narrow("haloWidth", style.labelHaloWidth()));
    style.setLabelMinVisibleScale(read.number("minVisibleScale", style.labelMinVisibleScale()));
    style.setLabelMaxVisibleScale(read.number("maxVisibleScale", style.labelMaxVisibleScale()));
    style.setLabelAllowOverlap(read.boolean("allowOverlap", style.labelAllowOverlap()));
    style.setLabelPriority(read.integer("priority", style.labelPriority()));
    style.setLabelPriorityField(read.text("priorityField", style.labelPriorityField()));
    style.setLabelAvoidObstacles(read.boolean("avoidObstacles", style.labelAvoidObstacles()));
    style.setLabelObstacleWeight(read.number("obstacleWeight", style.labelObstacleWeight()));
    style.setLabelMaxCandidatesPerFeature(
        read.integer("maxCandidatesPerFeature", style.labelMaxCandidatesPerFeature()));
    // The mode travels as the integer value of the enum. Renumbering LabelPlacementMode would
    // therefore change the meaning of projects already saved.
    style.setLabelPlacementMode(static_cast<LabelPlacementMode>(
        read.integer("placementMode", static_cast<int>(style.labelPlacementMode()))));
    style.setLabelOffsetX(read.narrow("offsetX", style.labelOffsetX()));
    style.setLabelOffsetY(read.narrow("offsetY", style.labelOffsetY()));
    style.setLabelRotationDegrees(read.narrow("rotationDegrees", style.labelRotationDegrees()));
    style.setLabelRepeatDistance(read.number("repeatDistance", style.labelRepeatDistance()));
}

// Passes over the current start element with everything inside it.
void skipElement(QXmlStreamReader& reader)
{
    reader.skipCurrentElement();
}

// The style of a Default, Category, Range or Rule element, or of a simple
// Symbology element: every Style inside it, in turn, over the base; other
// children are passed over whole.
GisLayerStyle readEntryStyle(QXmlStreamReader& reader, const QString& elementName, const GisLayerStyle& base)
{
    // Working on a copy keeps entries independent: what one Category sets never carries over into
    // the next.
    GisLayerStyle style = base;
    // QXmlStreamReader also reports atEnd after a parse error, so a malformed or cut-off document
    // ends the loop and the style read so far is returned.
    while (!reader.atEnd()) {
        reader.readNext();
        // After a Style child the reader stands on that child's end tag, which does not match
        // elementName, so the loop goes on to the next sibling. Only the end of the enclosing
        // element stops it.
        if (reader.isEndElement() && reader.name() == elementName)
            break;
        if (!reader.isStartElement())
            continue;
        // Skipping an unknown child whole also keeps any Style nested inside it from being applied
        // here.
        if (reader.name() == QLatin1String("Style"))
            GisViewer::readStyleElement(reader, style);
        else
            skipElement(reader);
    }
    return style;
}

// Categories and rules come back as text, whatever their type when written.
QVariant textValue(const QXmlStreamAttributes& attributes)
{
    // A number 5 written as "5" comes back as the string "5". A missing attribute gives an empty
    // string.
    return QVariant(GisViewer::parseStringAttribute(attributes, QStringLiteral("value"), QString()));
}

// Reads the children of a non-simple Symbology element: Default sets the
// default style, the entry element named `entryName` is handed to `addEntry`,
// anything else is passed over whole.
template <typename Renderer, typename AddEntry>
void readEntries(QXmlStreamReader& reader, Renderer& renderer, const GisLayerStyle& base,
    QLatin1String entryName, AddEntry&& addEntry)
{
    // The renderer type only has to offer setDefaultStyle. Adding an entry is left to the callback
    // because each renderer has its own entry type and add method. Entries are handed over in
    // document order.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("Symbology"))
            break;
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("Default")) {
            // Entries are read over the base and not over this default, so it makes no difference
            // whether Default stands before or after them. If there are several, the last one
            // wins.
            renderer.setDefaultStyle(readEntryStyle(reader, QStringLiteral("Default"), base));
        } else if (reader.name() == entryName) {
            // The attributes are copied before readEntryStyle moves the reader on. Asked for
            // afterwards, they would no longer be those of the entry's start tag.
            const QXmlStreamAttributes attributes = reader.attributes();
            addEntry(attributes, readEntryStyle(reader, entryName, base));
        } else {
            skipElement(reader);
        }
    }
}

// The label, enabled flag and style that end every Category, Range and Rule
// element, and the element's end.
void writeEntryEnd(QXmlStreamWriter& writer, const QString& label, bool enabled, const GisLayerStyle& style)
{
    // The caller must have opened the element and written its own attributes, with no child yet,
    // because these two attributes still go on the same start tag. The style then closes that tag.
    writer.writeAttribute(QStringLiteral("label"), label);
    writer.writeAttribute(QStringLiteral("enabled"), GisViewer::boolText(enabled));
    GisViewer::writeStyleXml(writer, style);
    writer.writeEndElement();
}

// This opens a child element, so the attributes of the enclosing Symbology element have to be
// written before the call.
void writeDefault(QXmlStreamWriter& writer, const GisLayerStyle& style)
{
    writer.writeStartElement(QStringLiteral("Default"));
    GisViewer::writeStyleXml(writer, style);
    writer.writeEndElement();
}

} // namespace

// Writes the whole style each time, not just what differs from a base. Read back, it therefore
// replaces every field it names, whatever base style it is laid over. The caller needs to be done
// with the attributes of the enclosing element.
void GisViewer::writeStyleXml(QXmlStreamWriter& writer, const GisLayerStyle& style)
{
    writer.writeStartElement(QStringLiteral("Style"));

    writer.writeStartElement(QStringLiteral("Point"));
    writer.writeAttribute(QStringLiteral("color"), style.pointColor());
    writer.writeAttribute(QStringLiteral("size"), real(style.pointSize(), 6));
    writer.writeEndElement();

    // The style has one line colour and width for lines and outlines alike;
    // both elements carry them.
    writer.writeStartElement(QStringLiteral("Polyline"));
    writer.writeAttribute(QStringLiteral("color"), style.lineColor());
    writer.writeAttribute(QStringLiteral("width"), real(style.lineWidth(), 6));
    writer.writeEndElement();

    writer.writeStartElement(QStringLiteral("Polygon"));
    writer.writeAttribute(QStringLiteral("borderColor"), style.lineColor());
    writer.writeAttribute(QStringLiteral("fillColor"), style.fillColor());
    writer.writeAttribute(QStringLiteral("fillOpacity"), QString::number(style.fillOpacity()));
    writer.writeAttribute(QStringLiteral("width"), real(style.lineWidth(), 6));
    writer.writeEndElement();

    writer.writeStartElement(QStringLiteral("Selection"));
    // The names here are lineColor and lineWidth, not color and width as in Polyline, and
    // readStyleElement looks for exactly these.
    writer.writeAttribute(QStringLiteral("lineColor"), style.selectedLineColor());
    writer.writeAttribute(QStringLiteral("lineWidth"), real(style.selectedLineWidth(), 10));
    writer.writeEndElement();

    writer.writeStartElement(QStringLiteral("Labels"));
    writer.writeAttribute(QStringLiteral("enabled"), boolText(style.showLabels()));
    writer.writeAttribute(QStringLiteral("field"), style.labelField());
    writer.writeAttribute(QStringLiteral("color"), style.labelColor());
    writer.writeAttribute(QStringLiteral("fontFamily"), style.labelFontFamily());
    // Within Labels the digits follow the type used on reading: 10 for the fields read back
    // through narrow() as floats, 17 for those read through number() as doubles. A new field
    // should keep to the same pairing so that its value survives a save and a load.
    writer.writeAttribute(QStringLiteral("fontSize"), real(style.labelFontSize(), 10));
    writer.writeAttribute(QStringLiteral("bold"), boolText(style.labelBold()));
    writer.writeAttribute(QStringLiteral("italic"), boolText(style.labelItalic()));
    writer.writeAttribute(QStringLiteral("haloEnabled"), boolText(style.labelHaloEnabled()));
    writer.writeAttribute(QStringLiteral("haloColor"), style.labelHaloColor());
    writer.writeAttribute(QStringLiteral("haloWidth"), real(style.labelHaloWidth(), 10));
    writer.writeAttribute(QStringLiteral("minVisibleScale"), real(style.labelMinVisibleScale(), 17));
    writer.writeAttribute(QStringLiteral("maxVisibleScale"), real(style.labelMaxVisibleScale(), 17));
    writer.writeAttribute(QStringLiteral("allowOverlap"), boolText(style.labelAllowOverlap()));
    writer.writeAttribute(QStringLiteral("priority"), QString::number(style.labelPriority()));
    writer.writeAttribute(QStringLiteral("priorityField"), style.labelPriorityField());
    writer.writeAttribute(QStringLiteral("avoidObstacles"), boolText(style.labelAvoidObstacles()));
    writer.writeAttribute(QStringLiteral("obstacleWeight"), real(style.labelObstacleWeight(), 17));
    writer.writeAttribute(
        QStringLiteral("maxCandidatesPerFeature"), QString::number(style.labelMaxCandidatesPerFeature()));
    writer.writeAttribute(
        QStringLiteral("placementMode"), QString::number(static_cast<int>(style.labelPlacementMode())));
    writer.writeAttribute(QStringLiteral("offsetX"), real(style.labelOffsetX(), 10));
    writer.writeAttribute(QStringLiteral("offsetY"), real(style.labelOffsetY(), 10));
    writer.writeAttribute(QStringLiteral("rotationDegrees"), real(style.labelRotationDegrees(), 10));
    writer.writeAttribute(QStringLiteral("repeatDistance"), real(style.labelRepeatDistance(), 17));
    writer.writeEndElement();

    writer.writeEndElement();
}

// Expects the reader on the start tag of a Style element and changes the given style in place.
// Fields that the element does not mention keep the values they came with, which is how a base
// style shows through.
void GisViewer::readStyleElement(QXmlStreamReader& reader, GisLayerStyle& style)
{
    // Any end of a Style element ends the reading, however deep; the five
    // familiar elements are applied wherever they stand, in document order,
    // so of two line widths the later one wins.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("Style"))
            return;
        if (!reader.isStartElement())
            continue;
        // The list is a named local declared before `read`, which refers to it. Both last for a
        // single start element.
        const QXmlStreamAttributes attributes = reader.attributes();
        const StyleAttributes read { attributes };
        const QStringView name = reader.name();
        if (name == QLatin1String("Point")) {
            style.setPointColor(read.text("color", style.pointColor()));
            style.setPointSize(read.narrow("size", style.pointSize()));
        } else if (name == QLatin1String("Polyline")) {
            style.setLineColor(read.text("color", style.lineColor()));
            style.setLineWidth(read.narrow("width", style.lineWidth()));
        } else if (name == QLatin1String("Polygon")) {
            // Polygon sets the same line colour and width as Polyline. With a Polyline width of 2
            // followed by a Polygon width of 3 the result is 3, but if the Polygon has no width
            // attribute, its fallback is the current value and the 2 stays.
            style.setLineColor(read.text("borderColor", style.lineColor()));
            style.setFillColor(read.text("fillColor", style.fillColor()));
            style.setFillOpacity(read.integer("fillOpacity", style.fillOpacity()));
            style.setLineWidth(read.narrow("width", style.lineWidth()));
        } else if (name == QLatin1String("Selection")) {
            style.setSelectedLineColor(read.text("lineColor", style.selectedLineColor()));
            style.setSelectedLineWidth(read.narrow("lineWidth", style.selectedLineWidth()));
        } else if (name == QLatin1String("Labels")) {
            readLabels(read, style);
        }
    }
}

// Chooses the layout by the renderer's type number and then casts to the matching class to reach
// its data. If the number and the class disagree, the element carries only its type attribute.
void GisViewer::writeSymbologyXml(
    QXmlStreamWriter& writer, const Core::Symbology::GisSymbolRenderer& renderer)
{
    writer.writeStartElement(QStringLiteral("Symbology"));
    switch (renderer.type()) {
    case static_cast<int>(GisSymbolRendererType::Simple):
        // A simple renderer has its Style directly under Symbology, without a Default element,
        // which is why it is read back with readEntryStyle instead of readEntries.
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("simple"));
        if (const auto* simple = dynamic_cast<const GisSimpleSymbolRenderer*>(&renderer))
            writeStyleXml(writer, simple->style());
        break;
    case static_cast<int>(GisSymbolRendererType::Categorized):
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("categorized"));
        if (const auto* categorized = dynamic_cast<const GisCategorizedSymbolRenderer*>(&renderer)) {
            // The field has to be written before writeDefault, which opens the first child and
            // ends the attributes.
            writer.writeAttribute(QStringLiteral("field"), categorized->fieldName());
            writeDefault(writer, categorized->defaultStyle());
            for (const GisCategorizedSymbolClass& category : categorized->classes()) {
                writer.writeStartElement(QStringLiteral("Category"));
                // Only the text of the value is stored, not its type. A QVariant that has no
                // string form becomes an empty string.
                writer.writeAttribute(QStringLiteral("value"), category.value.toString());
                writeEntryEnd(writer, category.label, category.enabled, category.style);
            }
        }
        break;
    case static_cast<int>(GisSymbolRendererType::Graduated):
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("graduated"));
        if (const auto* graduated = dynamic_cast<const GisGraduatedSymbolRenderer*>(&renderer)) {
            writer.writeAttribute(QStringLiteral("field"), graduated->fieldName());
            // The mode is stored by name, and readSymbologyElement turns it back with
            // classificationModeFromName, so the two functions have to agree on the names.
            writer.writeAttribute(QStringLiteral("classificationMode"),
                InteropRendererJson::classificationModeName(graduated->classificationMode()));
            writeDefault(writer, graduated->defaultStyle());
            for (const GisGraduatedSymbolRange& range : graduated->ranges()) {
                writer.writeStartElement(QStringLiteral("Range"));
                // With 17 digits both bounds read back as the same doubles. Two neighbouring
                // ranges that share a bound therefore still meet exactly after a load, without a
                // gap or an overlap.
                writer.writeAttribute(QStringLiteral("lower"), real(range.lower, 17));
                writer.writeAttribute(QStringLiteral("upper"), real(range.upper, 17));
                writer.writeAttribute(QStringLiteral("lowerInclusive"), boolText(range.lowerInclusive));
                writer.writeAttribute(QStringLiteral("upperInclusive"), boolText(range.upperInclusive));
                writeEntryEnd(writer, range.label, range.enabled, range.style);
            }
        }
        break;
    case static_cast<int>(GisSymbolRendererType::RuleBased):
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("ruleBased"));
        // There is no field attribute on the Symbology element here, because each rule names its
        // own field.
        if (const auto* ruleBased = dynamic_cast<const GisRuleBasedSymbolRenderer*>(&renderer)) {
            writeDefault(writer, ruleBased->defaultStyle());
            for (const GisSymbolRule& rule : ruleBased->rules()) {
                writer.writeStartElement(QStringLiteral("Rule"));
                writer.writeAttribute(QStringLiteral("field"), rule.fieldName);
                writer.writeAttribute(
                    QStringLiteral("operator"), InteropRendererJson::ruleOperatorName(rule.ruleOperator));
                writer.writeAttribute(QStringLiteral("value"), rule.value.toString());
                writeEntryEnd(writer, rule.label, rule.enabled, rule.style);
            }
        }
        break;
    // An unknown type leaves an empty element without a type attribute. Read back, that counts as
    // simple and yields a simple renderer with just the base style.
    default:
        break;
    }
    writer.writeEndElement();
}

// Builds the renderer described by the Symbology element the reader stands on. The result is never
// null and belongs to the caller. The base is the style from which the default and each entry
// start.
std::unique_ptr<Core::Symbology::GisSymbolRenderer> GisViewer::readSymbologyElement(
    QXmlStreamReader& reader, const GisLayerStyle& base)
{
    // These have to be taken first, since reading the children moves the reader away from the
    // start tag.
    const QXmlStreamAttributes attributes = reader.attributes();
    // Trimming and lowering make the comparison tolerant: " Graduated " is read as graduated. The
    // names compared below must therefore be all lower case. A missing type counts as simple.
    const QString kind = parseStringAttribute(attributes, QStringLiteral("type"), QStringLiteral("simple"))
                             .trimmed()
                             .toLower();
    const QString field = parseStringAttribute(attributes, QStringLiteral("field"), QString());

    if (kind == QLatin1String("categorized")) {
        auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(field);
        // The base is set as the default style beforehand, so a document without a Default element
        // still gets one. A Default element met later replaces it.
        renderer->setDefaultStyle(base);
        // The callback captures the local renderer by reference. That holds because readEntries
        // calls it only while it runs, before the renderer is returned.
        readEntries(reader, *renderer, base, QLatin1String("Category"),
            [&renderer](const QXmlStreamAttributes& entry, const GisLayerStyle& style) {
                GisCategorizedSymbolClass category;
                category.value = textValue(entry);
                category.label = parseStringAttribute(entry, QStringLiteral("label"), QString());
                // A missing enabled attribute means the entry is on, here and for ranges and rules
                // as well.
                category.enabled = parseBoolAttribute(entry, QStringLiteral("enabled"), true);
                category.style = style;
                renderer->addClass(category);
            });
        return renderer;
    }
    if (kind == QLatin1String("graduated")) {
        auto renderer = std::make_unique<GisGraduatedSymbolRenderer>(field);
        renderer->setDefaultStyle(base);
        // Without a classificationMode attribute the name manual is looked up.
        renderer->setClassificationMode(InteropRendererJson::classificationModeFromName(parseStringAttribute(
            attributes, QStringLiteral("classificationMode"), QStringLiteral("manual"))));
        readEntries(reader, *renderer, base, QLatin1String("Range"),
            [&renderer](const QXmlStreamAttributes& entry, const GisLayerStyle& style) {
                GisGraduatedSymbolRange range;
                // A missing bound is read as 0, so a Range with neither bound runs from 0 to 0.
                range.lower = parseDoubleAttribute(entry, QStringLiteral("lower"), 0.0);
                range.upper = parseDoubleAttribute(entry, QStringLiteral("upper"), 0.0);
                // By default a range includes its lower bound and excludes its upper one. Of the
                // ranges 0 to 10 and 10 to 20, only the second then takes the value 10.
                range.lowerInclusive = parseBoolAttribute(entry, QStringLiteral("lowerInclusive"), true);
                range.upperInclusive = parseBoolAttribute(entry, QStringLiteral("upperInclusive"), false);
                range.label = parseStringAttribute(entry, QStringLiteral("label"), QString());
                range.enabled = parseBoolAttribute(entry, QStringLiteral("enabled"), true);
                range.style = style;
                renderer->addRange(range);
            });
        return renderer;
    }
    // The writer's ruleBased arrives here as rulebased after the lowering. The hyphenated spelling
    // is accepted too, though writeSymbologyXml does not produce it.
    if (kind == QLatin1String("rulebased") || kind == QLatin1String("rule-based")) {
        auto renderer = std::make_unique<GisRuleBasedSymbolRenderer>();
        renderer->setDefaultStyle(base);
        readEntries(reader, *renderer, base, QLatin1String("Rule"),
            [&renderer](const QXmlStreamAttributes& entry, const GisLayerStyle& style) {
                GisSymbolRule rule;
                rule.fieldName = parseStringAttribute(entry, QStringLiteral("field"), QString());
                // A rule without an operator attribute compares for equality, by the name equals.
                rule.ruleOperator = InteropRendererJson::ruleOperatorFromName(
                    parseStringAttribute(entry, QStringLiteral("operator"), QStringLiteral("equals")));
                rule.value = textValue(entry);
                rule.label = parseStringAttribute(entry, QStringLiteral("label"), QString());
                rule.enabled = parseBoolAttribute(entry, QStringLiteral("enabled"), true);
                rule.style = style;
                // Rules are added in document order, which is the order in which the writer took
                // them from rules().
                renderer->addRule(rule);
            });
        return renderer;
    }

    // Every other kind reads as simple: its Style elements over the base.
    return std::make_unique<GisSimpleSymbolRenderer>(
        readEntryStyle(reader, QStringLiteral("Symbology"), base));
}

} // namespace Quillmere::Viewer
