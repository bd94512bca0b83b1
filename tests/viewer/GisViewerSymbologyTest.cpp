/*
 * Checks how GisViewer turns style settings and symbol renderers into colours, pens and
 * per-feature styles, and where it finds a feature's attribute values. The colour and pen tests
 * run tables of inputs through static functions. In the renderer tests the viewer builds a
 * GisSymbolContext, and a recording renderer logs it and answers with a marked fill colour, so a
 * test sees both what was asked and whether the answer was used. The last two tests pair a
 * recording layer with a shapefile source and show which of the feature's own values, the source
 * and the layer gives the answer.
 */
#include "core/layers/GisLayerStyle.h"
#include "core/layers/GisLayerVector.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
#include "core/symbology/GisSymbolRenderer.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include "viewer/feature_sources/FeatureSourceTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Layers::Defs::GisAttributeDefinition;
using Quillmere::Core::Shapes::GisAttributes;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapeType;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;
using Quillmere::Viewer::Rendering::RenderContext;

// Everything but the fill colour stays at its default, so that colour works as a marker for which
// style came back.
GisLayerStyle styleWithFill(const QString& fill)
{
    GisLayerStyle style;
    style.setFillColor(fill);
    return style;
}

// Answers every feature with one marked style and keeps what it was asked.
class RecordingRenderer : public GisSymbolRenderer
{
public:
    // The log is shared because the renderer is moved into the layer: the test keeps its own
    // pointer and can still read the entries.
    RecordingRenderer(bool usesAttributes, std::shared_ptr<QList<GisSymbolContext>> seen)
        : m_usesAttributes(usesAttributes)
        , m_seen(std::move(seen))
    {
    }
    int type() const override { return 0; }
    GisLayerStyle styleForFeature(const GisSymbolContext& context) const override
    {
        // Allowed in a const method, since constness covers the shared pointer and not the list it
        // points to.
        m_seen->append(context);
        return styleWithFill(QStringLiteral("#010203"));
    }
    // A clone writes to the same log, so calls are recorded even if they reach a copy of the
    // renderer.
    std::unique_ptr<GisSymbolRenderer> clone() const override
    {
        return std::make_unique<RecordingRenderer>(m_usesAttributes, m_seen);
    }
    bool usesFeatureAttributes() const override { return m_usesAttributes; }

private:
    bool m_usesAttributes;
    std::shared_ptr<QList<GisSymbolContext>> m_seen;
};

// A layer whose row reads are recorded, so the order of reads shows.
class RecordingLayer : public GisLayerVector
{
public:
    RecordingLayer()
        : GisLayerVector(QStringLiteral("memory"))
    {
    }
    // Logs the name and leaves the answer to the base class, so recording does not change the
    // values.
    QVariant attributeValueForRow(int row, const QString& fieldName) const override
    {
        reads.append(fieldName);
        return GisLayerVector::attributeValueForRow(row, fieldName);
    }
    // Mutable because the override that fills it is const.
    mutable QStringList reads;
};

// Fields b then a, one shape carrying a, b and an undefined field.
void fillLayer(GisLayerVector& layer)
{
    layer.setShapeType(GisShapeType::Point);
    layer.style() = styleWithFill(QStringLiteral("#AABBCC"));
    // Defined in reverse alphabetical order, so that reading in definition order can be told from
    // reading in sorted order.
    layer.addAttributeDefinition(GisAttributeDefinition { QStringLiteral("b") });
    layer.addAttributeDefinition(GisAttributeDefinition { QStringLiteral("a") });
    auto shape = std::make_unique<GisShapePoint>(1.0, 2.0);
    // The field b is defined but has no value here, and extra has a value but no definition. The
    // tests use this gap to tell the shape's own values from the layer's defined fields.
    shape->attributes().insert(QStringLiteral("a"), 1);
    shape->attributes().insert(QStringLiteral("extra"), QStringLiteral("x"));
    // The layer takes ownership and numbers the shape 1, the id the tests fetch it by.
    layer.addShape(std::move(shape));
}

RenderContext contextAtScale(double scale)
{
    RenderContext context;
    context.scale = scale;
    return context;
}

// Text that cannot be read as a colour gives the fallback. Eight digits put alpha first: #80FF0000
// is red 255 with alpha 128, while six digits are opaque, so #6F8380 is 111, 131, 128.
TEST(GisViewerSymbology, ParseColor)
{
    const QColor fallback(1, 2, 3);
    struct Case
    {
        QString text;
        QColor expected;
    };
    const Case cases[] = {
        { QStringLiteral("red"), QColor(255, 0, 0) },
        { QStringLiteral("#6F8380"), QColor(111, 131, 128) },
        { QStringLiteral("#80FF0000"), QColor(255, 0, 0, 128) },
        // Fully transparent is a colour of its own, not a parse failure.
        { QStringLiteral("#00FF0000"), QColor(255, 0, 0, 0) },
        { QStringLiteral("notacolour"), fallback },
        { QStringLiteral("#12345"), fallback },
        { QStringLiteral("#12345g"), fallback },
        { QStringLiteral("#GG0000"), fallback },
        { QStringLiteral("#a1B2c3"), QColor(0xa1, 0xb2, 0xc3) },
        { QString(), fallback },
    };
    for (const Case& c : cases) {
        const QColor color = GisViewer::parseColor(c.text, fallback);
        // rgba() packs the alpha as well, so a fully transparent red does not pass for an opaque
        // one.
        EXPECT_EQ(color.rgba(), c.expected.rgba()) << c.text.toStdString();
        EXPECT_TRUE(color.isValid());
    }
    // The six-digit form, read on the spot, is the colour Qt reads of it.
    for (const char* text : { "#000000", "#ffffff", "#FFFFFF", "#A0b1C2", "#0f0F0f", "#09aF90" })
        EXPECT_EQ(GisViewer::parseColor(QString(text), fallback), QColor(QString(text))) << text;
}

// A cosmetic pen keeps its width in device pixels whatever the painter's scale, so the minimum of
// 1 holds at every zoom. NaN has a row of its own because a clamp can let it through depending on
// the order of its operands: std::max(NaN, 1.0) yields NaN, std::max(1.0, NaN) yields 1.0.
TEST(GisViewerSymbology, LinePenIsCosmeticRoundAndAtLeastOnePixel)
{
    struct Case
    {
        float width;
        double expected;
    };
    const Case cases[] = { { 0.3f, 1.0 }, { 2.5f, 2.5 }, { 0.0f, 1.0 }, { -4.0f, 1.0 },
        { std::numeric_limits<float>::quiet_NaN(), 1.0 } };
    for (const Case& c : cases) {
        GisLayerStyle style;
        style.setLineWidth(c.width);
        style.setLineColor(QStringLiteral("#102030"));
        const QPen pen = GisViewer::makeLinePen(style);
        // 2.5f converts to double without loss, so the strict compare holds; 0.3f would not, but
        // it is raised to 1 anyway.
        EXPECT_DOUBLE_EQ(pen.widthF(), c.expected) << c.width;
        EXPECT_TRUE(pen.isCosmetic());
        EXPECT_EQ(pen.style(), Qt::SolidLine);
        EXPECT_EQ(pen.joinStyle(), Qt::RoundJoin);
        EXPECT_EQ(pen.capStyle(), Qt::RoundCap);
        EXPECT_EQ(pen.color(), QColor(16, 32, 48));
    }
    // An unreadable line colour falls back to a fixed colour of the viewer and not to an invalid
    // QColor.
    GisLayerStyle unreadable;
    unreadable.setLineColor(QStringLiteral("nothing"));
    EXPECT_EQ(GisViewer::makeLinePen(unreadable).color(), QColor(111, 131, 128));
}

TEST(GisViewerSymbology, LayerWithoutRendererDrawsItsOwnStyle)
{
    GisViewer viewer;
    RecordingLayer layer;
    fillLayer(layer);
    const LayerEntry entry { &layer, nullptr };
    const RenderContext context = contextAtScale(2.0);

    // Without a renderer every feature of the layer looks the same, so both forms return the
    // layer's style and no attribute is read, as the empty log confirms.
    EXPECT_FALSE(viewer.layerUsesFeatureDependentSymbology(layer));
    EXPECT_EQ(viewer.symbolStyleForFeature(layer, *layer.getShape(1), context).fillColor(), "#AABBCC");
    EXPECT_EQ(viewer.symbolStyleForFeature(entry, GisFeatureGeometry {}, 0, context).fillColor(), "#AABBCC");
    EXPECT_EQ(viewer.layerStyleForPass(layer, context).fillColor(), "#AABBCC");
    EXPECT_TRUE(layer.reads.isEmpty());

    // An entry without a layer draws with the style defaults.
    EXPECT_EQ(viewer.symbolStyleForFeature(LayerEntry {}, GisFeatureGeometry {}, 0, context).fillColor(),
        GisLayerStyle().fillColor());
}

// There are two ways to ask for a feature's style: by a shape of the layer, or by a layer entry
// with source geometry and a row index. Both have to reach the renderer, each with its own inputs.
TEST(GisViewerSymbology, RendererInputsPerForm)
{
    GisViewer viewer;
    const RenderContext context = contextAtScale(2.5);
    GisFeatureGeometry geometry;
    // Arrives at the renderer as Polygon although the layer holds points: the source form takes
    // the type from the geometry and not from the layer.
    geometry.shapeType = 5;

    for (const bool usesAttributes : { false, true }) {
        SCOPED_TRACE(usesAttributes ? "renderer reads attributes" : "renderer reads no attributes");
        RecordingLayer layer;
        fillLayer(layer);
        // A new log for each pass, so the indexes 0 and 1 below always mean the shape form and the
        // source form of this pass.
        auto seen = std::make_shared<QList<GisSymbolContext>>();
        layer.setSymbolRenderer(std::make_unique<RecordingRenderer>(usesAttributes, seen));
        const LayerEntry entry { &layer, nullptr };
        EXPECT_EQ(viewer.layerUsesFeatureDependentSymbology(layer), usesAttributes);

        EXPECT_EQ(viewer.symbolStyleForFeature(layer, *layer.getShape(1), context).fillColor(), "#010203");
        EXPECT_EQ(viewer.symbolStyleForFeature(entry, geometry, 0, context).fillColor(), "#010203");
        ASSERT_EQ(seen->size(), 2);

        // Each form fills in just one way of naming the feature and leaves the other at -1: the
        // shape form gives id 1, the source form gives index 0.
        const GisSymbolContext& shapeForm = seen->at(0);
        EXPECT_EQ(shapeForm.featureId, 1);
        EXPECT_EQ(shapeForm.featureIndex, -1);
        EXPECT_EQ(shapeForm.shapeType, GisShapeType::Point);
        EXPECT_EQ(shapeForm.scale, 2.5);
        const GisSymbolContext& sourceForm = seen->at(1);
        EXPECT_EQ(sourceForm.featureId, -1);
        EXPECT_EQ(sourceForm.featureIndex, 0);
        EXPECT_EQ(sourceForm.shapeType, GisShapeType::Polygon);
        EXPECT_EQ(sourceForm.scale, 2.5);

        // A renderer that declares no use of attributes spares the viewer from collecting them, so
        // the contexts stay empty and no row is read.
        if (!usesAttributes) {
            EXPECT_TRUE(shapeForm.attributes.isEmpty());
            EXPECT_TRUE(sourceForm.attributes.isEmpty());
            EXPECT_TRUE(layer.reads.isEmpty());
            continue;
        }
        // The shape form passes the shape's own fields too, over the
        // defined ones as nulls.
        GisAttributes expectedShape;
        expectedShape.insert(QStringLiteral("a"), 1);
        expectedShape.insert(QStringLiteral("b"), QVariant());
        expectedShape.insert(QStringLiteral("extra"), QStringLiteral("x"));
        EXPECT_EQ(shapeForm.attributes, expectedShape);
        // The source form reads only the defined fields, in their order.
        ASSERT_EQ(sourceForm.attributes.size(), 2);
        // The size of 2 shows that b is present as a key with an invalid value, while the
        // undefined extra is left out.
        EXPECT_EQ(sourceForm.attributes.value(QStringLiteral("a")), QVariant(1));
        EXPECT_FALSE(sourceForm.attributes.value(QStringLiteral("b")).isValid());
        // The log covers both calls, yet it holds just the two reads of the source form: the shape
        // form took its values from the shape without going through the row reads.
        EXPECT_EQ(layer.reads, QStringList({ QStringLiteral("b"), QStringLiteral("a") }));
    }
}

TEST(GisViewerSymbology, PassStyleComesFromTheRenderer)
{
    GisViewer viewer;
    GisLayerVector layer(QStringLiteral("memory"));
    layer.setShapeType(GisShapeType::Polyline);
    layer.style() = styleWithFill(QStringLiteral("#AABBCC"));
    // The layer's own style is given a different fill, so the result shows that the renderer's
    // style wins.
    layer.setSymbolRenderer(std::make_unique<GisSimpleSymbolRenderer>(styleWithFill(QStringLiteral("#123456"))));
    EXPECT_EQ(viewer.layerStyleForPass(layer, contextAtScale(1.0)).fillColor(), "#123456");

    auto seen = std::make_shared<QList<GisSymbolContext>>();
    layer.setSymbolRenderer(std::make_unique<RecordingRenderer>(false, seen));
    EXPECT_EQ(viewer.layerStyleForPass(layer, contextAtScale(4.0)).fillColor(), "#010203");
    ASSERT_EQ(seen->size(), 1);
    // The style of a whole pass belongs to no single feature, so both the id and the index are -1,
    // the attributes are empty and the shape type is the layer's.
    EXPECT_EQ(seen->at(0).featureId, -1);
    EXPECT_EQ(seen->at(0).featureIndex, -1);
    EXPECT_EQ(seen->at(0).shapeType, GisShapeType::Polyline);
    EXPECT_EQ(seen->at(0).scale, 4.0);
    EXPECT_TRUE(seen->at(0).attributes.isEmpty());
}

TEST(GisViewerSymbology, AttributeValuesComeFromAnOpenSourceElseFromTheLayer)
{
    // Declared before the source, so it is destroyed last, after the source that reads a file in
    // it has been let go.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = Quillmere::Tests::copySample(folder, QStringLiteral("vector/lux.shp"));
    std::shared_ptr<Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource> source
        = Quillmere::Tests::makeSource(path);
    GisViewer viewer;
    RecordingLayer layer;
    fillLayer(layer);
    const QString field = QStringLiteral("NAME_2");

    // Closed: the layer answers (it has no such field).
    LayerEntry entry { &layer, source };
    EXPECT_FALSE(viewer.attributeValueForFeature(entry, 0, field).isValid());
    EXPECT_EQ(layer.reads, QStringList({ field }));

    // The entry shares this source, so opening it here is enough to switch the entry from the
    // layer to the file.
    ASSERT_TRUE(source->open());
    const QVariant expected = source->attributeValue(0, field);
    // An empty value in the file would make the comparison below say little about where the answer
    // came from.
    ASSERT_FALSE(expected.toString().isEmpty());
    EXPECT_EQ(viewer.attributeValueForFeature(entry, 0, field), expected);
    // Still the one read from the closed case: an open source answers without the layer being
    // asked.
    EXPECT_EQ(layer.reads.size(), 1);

    // No field name gives an invalid value, and so does an entry without a layer, even though its
    // source is open.
    EXPECT_FALSE(viewer.attributeValueForFeature(entry, 0, QString()).isValid());
    EXPECT_FALSE(viewer.attributeValueForFeature(LayerEntry { nullptr, source }, 0, field).isValid());
}

// The overlay is asked before the source, and its two kinds differ in what a missing field means.
// A pending edit covers only the fields it names and leaves the rest to the file, whereas a
// shape's own values are complete, so a field it lacks is invalid and the file is not consulted.
TEST(GisViewerSymbology, AFeaturesOwnValuesStandInForTheSourcesAsTheCommitMatchesThem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = Quillmere::Tests::copySample(folder, QStringLiteral("vector/lux.shp"));
    std::shared_ptr<Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource> source
        = Quillmere::Tests::makeSource(path);
    ASSERT_TRUE(source->open());
    GisViewer viewer;
    RecordingLayer layer;
    fillLayer(layer);
    const LayerEntry entry { &layer, source };
    const QString field = QStringLiteral("NAME_2");
    const QVariant fileValue = source->attributeValue(0, field);
    ASSERT_FALSE(fileValue.toString().isEmpty());

    using Overlay = Quillmere::Viewer::FeatureValueOverlay;
    const GisAttributes edit { { field, QStringLiteral("Edited") } };
    const GisAttributes otherEdit { { QStringLiteral("NAME_1"), QStringLiteral("Elsewhere") } };
    GisShapePoint shape(0.0, 0.0);
    // Stored in lower case and still found when NAME_2 is asked for: a shape's own values are
    // matched without regard to case, unlike edits.
    shape.attributes().insert(QStringLiteral("name_2"), QStringLiteral("Own"));
    GisShapePoint bare(0.0, 0.0);
    bare.attributes().insert(QStringLiteral("other"), 1);
    struct Case
    {
        const char* what;
        Overlay overlay;
        QString asked;
        QVariant expected;
    };
    // For edits, blanks around the name asked are dropped but its case counts: " NAME_2 " finds
    // the edit, while "name_2" misses it and goes on to the source, which ignores case and returns
    // the file's value.
    const Case cases[] = {
        { "no values of its own", {}, field, fileValue },
        { "an edit of the field", Overlay::pendingEdit(&edit), field, QStringLiteral("Edited") },
        { "the name asked with blanks", Overlay::pendingEdit(&edit), QStringLiteral(" NAME_2 "),
            QStringLiteral("Edited") },
        // The commit writes an edit to the field of exactly its name; the
        // file's value is found whatever the case.
        { "the name asked in other case", Overlay::pendingEdit(&edit), QStringLiteral("name_2"), fileValue },
        { "an edit of another field", Overlay::pendingEdit(&otherEdit), field, fileValue },
        { "a null edit", Overlay::pendingEdit(nullptr), field, fileValue },
        // A shape's own values are all it has, as its layer reads them.
        { "a shape's own value", Overlay::ownValuesOf(shape), field, QStringLiteral("Own") },
        { "a shape without the field", Overlay::ownValuesOf(bare), field, QVariant() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(viewer.attributeValueForFeature(entry, 0, c.asked, c.overlay), c.expected);
    }
    EXPECT_TRUE(layer.reads.isEmpty()) << "the open source answers what the values do not";
}

} // namespace
