/*
 * Checks that layer styles and symbol renderers survive the trip through the XML a project keeps
 * them in. Objects built in memory are written with styleXml or symbologyXml, read back through
 * GisViewer's static readers and compared mainly by writing the result again, so equal text stands
 * for equal objects. Other tests feed hand-written XML to the same readers and pin what they do
 * with missing, malformed, nested and cut-off input. Reading goes over a base style: what the XML
 * leaves out keeps the base's value, which is why the tests choose their bases with care.
 */
#include "ProjectTestSupport.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "viewer/GisViewer.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <limits>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedClassificationMode;
using Quillmere::Core::Symbology::GisGraduatedSymbolRange;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRule;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
using Quillmere::Tests::Viewer::Project::styleXml;
using Quillmere::Tests::Viewer::Project::symbologyXml;
using Quillmere::Viewer::GisViewer;

// Positions a reader on the first start element named `name`.
void moveTo(QXmlStreamReader& reader, const QString& name)
{
    // Advances before it looks, so an element the reader already stands on is passed over. A parse
    // error also makes atEnd() true, so broken XML ends the loop too.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == name)
            return;
    }
    // Records the failure without stopping: the caller goes on and hands GisViewer a reader that
    // has reached its end.
    ADD_FAILURE() << "no element " << name.toStdString();
}

// Takes the base by value, since readStyleElement changes the style it is given; a test can
// therefore read over the same base many times.
GisLayerStyle readStyle(const QString& xml, GisLayerStyle style = GisLayerStyle())
{
    QXmlStreamReader reader(xml);
    moveTo(reader, QStringLiteral("Style"));
    GisViewer::readStyleElement(reader, style);
    return style;
}

// Gives the caller a renderer of its own, whose entries are filled from the base wherever the XML
// is silent.
std::unique_ptr<GisSymbolRenderer> readSymbology(
    const QString& xml, const GisLayerStyle& base = GisLayerStyle())
{
    QXmlStreamReader reader(xml);
    moveTo(reader, QStringLiteral("Symbology"));
    return GisViewer::readSymbologyElement(reader, base);
}

// A style with every one of its 31 fields away from the default.
GisLayerStyle unusualStyle()
{
    // A field left at its default would pass the round trip even if the writer or the reader
    // dropped it, so a new style field needs an unusual value here as well.
    GisLayerStyle style;
    style.setPointColor(QStringLiteral("#010203"));
    style.setPointSize(0.1234567f);
    // The ampersand and the angle brackets have to be escaped in an attribute, and since the text
    // is no colour it comes back only if the reader takes the string unchecked.
    style.setLineColor(QStringLiteral("not a colour & <so what>"));
    style.setLineWidth(2.25f);
    style.setFillColor(QStringLiteral("#A0B0C0"));
    // Above 255 on purpose: a clamp to a byte would show, and so would a narrowing, which turns
    // 300 into 44.
    style.setFillOpacity(300);
    style.setSelectedLineColor(QStringLiteral("#FF00FF"));
    style.setSelectedLineWidth(4.5f);
    style.setShowLabels(true);
    style.setLabelField(QStringLiteral("NAME"));
    style.setLabelColor(QStringLiteral("#112233"));
    style.setLabelFontFamily(QStringLiteral("DejaVu Sans"));
    style.setLabelFontSize(11.5f);
    style.setLabelBold(true);
    style.setLabelItalic(true);
    style.setLabelHaloEnabled(false);
    style.setLabelHaloColor(QStringLiteral("#000000"));
    style.setLabelHaloWidth(0.3f);
    style.setLabelMinVisibleScale(0.1);
    // Nine significant digits: ten written digits keep them all, while six would round the scale
    // to 123457.
    style.setLabelMaxVisibleScale(123456.789);
    style.setLabelAllowOverlap(true);
    style.setLabelPriority(-7);
    style.setLabelPriorityField(QStringLiteral("POP"));
    style.setLabelAvoidObstacles(false);
    style.setLabelObstacleWeight(2.5);
    style.setLabelMaxCandidatesPerFeature(3);
    style.setLabelPlacementMode(Quillmere::Core::Layers::LabelPlacementMode::Curved);
    style.setLabelOffsetX(1.5f);
    style.setLabelOffsetY(-2.5f);
    style.setLabelRotationDegrees(33.3f);
    style.setLabelRepeatDistance(250.0);
    return style;
}

TEST(ProjectStyleXml, EveryFieldComesBackAndTheDefaultStyleRestoresEveryDefault)
{
    const GisLayerStyle style = unusualStyle();
    const QString written = styleXml(style);
    const GisLayerStyle read = readStyle(written);
    // Reals are written with 6 or 10 digits; the float fields given above
    // survive that exactly except the point size, which keeps six digits.
    EXPECT_EQ(read.pointSize(), 0.123457f);
    // Only the point size loses digits, so correcting that one field makes the expected text match
    // in full.
    GisLayerStyle expected = style;
    expected.setPointSize(0.123457f);
    EXPECT_EQ(styleXml(read), styleXml(expected));
    // Equal text says nothing about a field the writer leaves out or alters the same way both
    // times, so a few fields are compared by value too.
    EXPECT_EQ(read.lineColor(), style.lineColor());
    EXPECT_EQ(read.fillOpacity(), 300);
    EXPECT_EQ(read.labelMinVisibleScale(), 0.1);
    EXPECT_EQ(read.labelPlacementMode(), Quillmere::Core::Layers::LabelPlacementMode::Curved);

    const QString defaults = styleXml(GisLayerStyle());
    // Literals pin both the defaults and the number format: 0.9 as a float is about 0.89999998,
    // and it appears as 0.9 only because few digits are written.
    for (const char* piece : { "width=\"0.9\"", "size=\"8\"", "lineWidth=\"3\"", "fontSize=\"8\"",
             "minVisibleScale=\"0\"", "obstacleWeight=\"1\"", "maxCandidatesPerFeature=\"9\"" })
        EXPECT_TRUE(defaults.contains(QLatin1String(piece))) << piece;
    // Reads the default text over the unusual style. If the writer skipped fields that hold their
    // default, the unusual values would stay and the texts would differ.
    EXPECT_EQ(styleXml(readStyle(defaults, style)), defaults);
}

TEST(ProjectStyleXml, ReadingRulesForHandWrittenElements)
{
    // With this base a field that is not read shows its unusual value, such as the line width
    // 2.25, which cannot be mistaken for a fallback to the default 0.9.
    const GisLayerStyle base = unusualStyle();
    // An empty element changes nothing.
    EXPECT_EQ(styleXml(readStyle(QStringLiteral("<Style/>"), base)), styleXml(base));

    // Polyline and Polygon both set the one line width, so the later element wins: 2 then 5 gives
    // 5, and 5 then 2 gives 2. A width that is no number, such as abc, leaves the base's 2.25.
    // Elements inside an unknown parent are read as well.
    const struct
    {
        const char* xml;
        float lineWidth;
    } widths[] = {
        { "<Style><Polyline width=\"2\"/><Polygon width=\"5\"/></Style>", 5.0f },
        { "<Style><Polygon width=\"5\"/><Polyline width=\"2\"/></Style>", 2.0f },
        { "<Style><point size=\"1\"/><Polyline width=\"abc\"/></Style>", 2.25f },
        { "<Style><Other><Polyline width=\"6\"/></Other></Style>", 6.0f },
        // Any end of a Style ends the reading, also a nested one.
        { "<Style><Other><Style></Style></Other><Polyline width=\"6\"/></Style>", 2.25f },
        // Beyond the float range: an infinity of its sign, never an undefined conversion.
        { "<Style><Polyline width=\"1e300\"/></Style>", std::numeric_limits<float>::infinity() },
        { "<Style><Polyline width=\"-1e300\"/></Style>", -std::numeric_limits<float>::infinity() },
    };
    for (const auto& row : widths)
        EXPECT_EQ(readStyle(QString::fromUtf8(row.xml), base).lineWidth(), row.lineWidth) << row.xml;
    // Element names are matched with their case, so the lower-case name is not read and the size
    // stays as it was instead of becoming 1.
    EXPECT_EQ(
        readStyle(QStringLiteral("<Style><point size=\"1\"/></Style>"), base).pointSize(), base.pointSize());

    // The base shows labels, so each false row proves that the value really switched them off.
    // Case and surrounding blanks do not matter. An empty attribute counts as false, while an
    // absent one, as in the last row, keeps the base's true.
    const struct
    {
        const char* labels;
        bool shown;
    } enabled[] = { { "enabled=\"YES\"", true }, { "enabled=\" 1 \"", true }, { "enabled=\"no\"", false },
        { "enabled=\"\"", false }, { "enabled=\"0\"", false }, { "field=\"X\"", true } };
    for (const auto& row : enabled) {
        const QString xml = QStringLiteral("<Style><Labels %1/></Style>").arg(QLatin1String(row.labels));
        EXPECT_EQ(readStyle(xml, base).showLabels(), row.shown) << row.labels;
    }

    const GisLayerStyle adjusted
        = readStyle(QStringLiteral("<Style><Polygon fillOpacity=\"200.5\"/>"
                                   "<Labels maxCandidatesPerFeature=\"40\" "
                                   "minVisibleScale=\"-1\" priority=\"99999999999\"/></Style>"),
            base);
    // Two rules meet here. Text that does not parse as an int keeps the base's value: 200.5 leaves
    // 300, and 99999999999, beyond the 32-bit limit of 2147483647, leaves -7. Numbers that parse
    // but lie out of range are moved to the nearest limit: 40 becomes 16, and -1 becomes 0.
    EXPECT_EQ(adjusted.fillOpacity(), 300);
    EXPECT_EQ(adjusted.labelMaxCandidatesPerFeature(), 16);
    EXPECT_EQ(adjusted.labelMinVisibleScale(), 0.0);
    EXPECT_EQ(adjusted.labelPriority(), -7);
}

TEST(ProjectSymbologyXml, EveryRendererKindComesBackAndWritesTheSameElement)
{
    // Reading over an unusual base exposes omissions: a style attribute the writer left out would
    // be taken from here and change the second text.
    const GisLayerStyle base = unusualStyle();
    GisLayerStyle red;
    red.setFillColor(QStringLiteral("#FF0000"));
    GisLayerStyle blue;
    blue.setFillColor(QStringLiteral("#0000FF"));

    GisSimpleSymbolRenderer simple(red);

    GisCategorizedSymbolRenderer categorized(QStringLiteral("KIND"));
    categorized.setDefaultStyle(blue);
    // A number goes in as the class value here; the checks further down show that it comes back as
    // text.
    categorized.addClass(
        GisCategorizedSymbolClass { QVariant(3.5), red, QStringLiteral("three and a half"), true });
    categorized.addClass(GisCategorizedSymbolClass { QVariant(QStringLiteral("b")), blue, QString(), false });

    GisGraduatedSymbolRenderer graduated(QStringLiteral("AREA"));
    graduated.setClassificationMode(GisGraduatedClassificationMode::NaturalBreaks);
    graduated.setDefaultStyle(red);
    graduated.addRange(GisGraduatedSymbolRange { 0.1, 2.0, false, true, red, QStringLiteral("low"), true });

    GisRuleBasedSymbolRenderer ruleBased;
    ruleBased.setDefaultStyle(red);
    GisSymbolRule rule;
    rule.fieldName = QStringLiteral("POP");
    rule.ruleOperator = GisSymbolRuleOperator::GreaterOrEqual;
    rule.value = QVariant(1000);
    rule.style = blue;
    rule.enabled = false;
    ruleBased.addRule(rule);

    // The list names its element type because the four addresses have different pointer types,
    // from which none could be deduced.
    for (const GisSymbolRenderer* renderer :
        std::initializer_list<const GisSymbolRenderer*> { &simple, &categorized, &graduated, &ruleBased }) {
        const QString written = symbologyXml(*renderer);
        const auto read = readSymbology(written, base);
        ASSERT_TRUE(read);
        // Tells a renderer of the right kind from a fallback to another one before the texts are
        // compared.
        EXPECT_EQ(read->type(), renderer->type());
        EXPECT_EQ(symbologyXml(*read), written);
    }

    const QString categories = symbologyXml(categorized);
    EXPECT_TRUE(categories.contains(QLatin1String("value=\"3.5\""))) << categories.toStdString();
    const auto readCategories = readSymbology(categories);
    // A cast to a reference throws std::bad_cast for a wrong kind, which fails the test. The named
    // pointer above keeps the renderer alive while its classes are looked at.
    const auto& classes = dynamic_cast<const GisCategorizedSymbolRenderer&>(*readCategories).classes();
    ASSERT_EQ(classes.size(), 2);
    // The XML does not keep the type of a category value, so the double 3.5 returns as the string
    // "3.5". Code using a loaded class has to expect text.
    EXPECT_EQ(classes[0].value.typeId(), QMetaType::QString);
    EXPECT_EQ(classes[0].value.toString(), QStringLiteral("3.5"));
    EXPECT_FALSE(classes[1].enabled);

    const QString ranges = symbologyXml(graduated);
    // Bounds are written with 17 significant digits, enough to bring any double back exactly. With
    // fewer, a bound could move slightly and put a feature into the neighbouring range.
    EXPECT_TRUE(ranges.contains(QLatin1String("lower=\"0.10000000000000001\""))) << ranges.toStdString();
    const auto readRanges = readSymbology(ranges);
    const auto& readGraduated = dynamic_cast<const GisGraduatedSymbolRenderer&>(*readRanges);
    EXPECT_EQ(readGraduated.ranges().at(0).lower, 0.1);
    EXPECT_EQ(readGraduated.classificationMode(), GisGraduatedClassificationMode::NaturalBreaks);
    EXPECT_TRUE(symbologyXml(ruleBased).contains(QLatin1String("operator=\"greaterOrEqual\"")));
}

TEST(ProjectSymbologyXml, HandWrittenElementsReadOverTheBaseStyle)
{
    GisLayerStyle base;
    // This colour marks the base: wherever it turns up below, the value came from the base and not
    // from a default style.
    base.setFillColor(QStringLiteral("#123456"));

    const auto bare = readSymbology(QStringLiteral("<Symbology/>"), base);
    // Without a type attribute the result is a simple renderer that carries the base style, not a
    // null pointer.
    ASSERT_TRUE(dynamic_cast<const GisSimpleSymbolRenderer*>(bare.get()));
    EXPECT_EQ(
        dynamic_cast<const GisSimpleSymbolRenderer&>(*bare).style().fillColor(), QStringLiteral("#123456"));

    // Case and outer blanks are ignored, and a hyphen is accepted in rule-based but an underscore
    // is not: rule_based ends as kind 0, just like the unknown pie.
    const struct
    {
        const char* type;
        int kind;
    } kinds[] = { { " Categorized ", 1 }, { "rule-based", 3 }, { "ruleBased", 3 }, { "rule_based", 0 },
        { "graduated", 2 }, { "pie", 0 } };
    for (const auto& row : kinds) {
        const auto renderer
            = readSymbology(QStringLiteral("<Symbology type=\"%1\"/>").arg(QLatin1String(row.type)), base);
        EXPECT_EQ(renderer->type(), row.kind) << row.type;
    }

    // An entry without a Style gets the base, not the default style; the
    // later Default wins, read over the base too; a Range is no category.
    const auto categorized = readSymbology(
        QStringLiteral(
            "<Symbology type=\"categorized\" field=\"K\">"
            "<Default><Style><Point color=\"#111111\"/></Style></Default>"
            "<Default><Style><Polygon fillOpacity=\"5\"/></Style></Default>"
            "<Category value=\"a\"/><Range lower=\"1\"/><Category enabled=\"0\"><Other/></Category>"
            "</Symbology>"),
        base);
    const auto& classes = dynamic_cast<const GisCategorizedSymbolRenderer&>(*categorized);
    ASSERT_EQ(classes.classes().size(), 2);
    EXPECT_EQ(classes.classes()[0].style.fillColor(), QStringLiteral("#123456"));
    EXPECT_EQ(classes.defaultStyle().fillOpacity(), 5);
    // The first Default's #111111 is gone: the second Default starts again from the base and does
    // not add to the first.
    EXPECT_EQ(classes.defaultStyle().pointColor(), base.pointColor());
    EXPECT_FALSE(classes.classes()[1].enabled);
    // A Category without a value still becomes a class. Qt treats null and empty strings as equal,
    // so this holds for either.
    EXPECT_EQ(classes.classes()[1].value.toString(), QString());

    const auto graduated = readSymbology(QStringLiteral(
        "<Symbology type=\"graduated\" classificationMode=\"St-Dev\"><Range lowerInclusive=\"no\"/>"
        "<Category value=\"x\"/></Symbology>"));
    const auto& ranges = dynamic_cast<const GisGraduatedSymbolRenderer&>(*graduated);
    ASSERT_EQ(ranges.ranges().size(), 1);
    // A Range without bounds is kept with both at 0, and without an enabled attribute it counts as
    // enabled. The Category beside it is ignored, as a graduated renderer takes only ranges.
    EXPECT_EQ(ranges.ranges()[0].lower, 0.0);
    EXPECT_EQ(ranges.ranges()[0].upper, 0.0);
    EXPECT_FALSE(ranges.ranges()[0].lowerInclusive);
    EXPECT_TRUE(ranges.ranges()[0].enabled);
    EXPECT_EQ(ranges.classificationMode(), GisGraduatedClassificationMode::StandardDeviation);

    // Modes are compared as plain numbers, so changing the order of the enumerators fails here
    // even if the names still match.
    const struct
    {
        const char* mode;
        int value;
    } modes[] = { { "jenks", 3 }, { "spatial_k_means", 10 }, { "std dev", 0 } };
    for (const auto& row : modes) {
        const auto renderer
            = readSymbology(QStringLiteral("<Symbology type=\"graduated\" classificationMode=\"%1\"/>")
                                .arg(QLatin1String(row.mode)));
        EXPECT_EQ(
            static_cast<int>(dynamic_cast<const GisGraduatedSymbolRenderer&>(*renderer).classificationMode()),
            row.value)
            << row.mode;
    }

    const auto rules
        = readSymbology(QStringLiteral("<Symbology type=\"ruleBased\"><Rule operator=\"Greater Or Equal\"/>"
                                       "<Rule operator=\"&gt;=\"/><Rule/></Symbology>"));
    const auto& ruleList = dynamic_cast<const GisRuleBasedSymbolRenderer&>(*rules).rules();
    // A Rule with no attributes still counts. Operator words are read without regard to case or
    // blanks, the sign is accepted too (the XML reader turns the entity into >=), and a missing
    // operator means Equals.
    ASSERT_EQ(ruleList.size(), 3);
    EXPECT_EQ(ruleList[0].ruleOperator, GisSymbolRuleOperator::GreaterOrEqual);
    EXPECT_EQ(ruleList[1].ruleOperator, GisSymbolRuleOperator::GreaterOrEqual);
    EXPECT_EQ(ruleList[2].ruleOperator, GisSymbolRuleOperator::Equals);

    // Input that ends early keeps what was read.
    const auto truncated
        = readSymbology(QStringLiteral("<Symbology type=\"categorized\"><Category value=\"a\"/>"
                                       "<Category value=\"b\">"));
    // Category b is never closed, yet it counts beside a, so an entry is kept even when the
    // document ends inside it.
    EXPECT_EQ(dynamic_cast<const GisCategorizedSymbolRenderer&>(*truncated).classes().size(), 2);
}

} // namespace
