/*
 * Drives a real GisViewer through the C functions that build categorized and graduated renderers,
 * look up colour ramps and set map themes. The fixture puts a raster and a polygon layer into the
 * viewer and takes a handle from it; the tests pass that handle to the C functions and check the
 * outcome both as the renderer JSON read back through the interface and on the C++ objects the
 * viewer owns. Refusals are tested against a known state, so that a rejected call can be shown to
 * change nothing. A pixel check needs settle() first, because frames are rendered asynchronously.
 */
#include "core/layers/GisLayerRaster.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisDefaultSymbolStyles.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropStyleJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Renderers built from a layer's own values through the C interface, the
// colour ramps they are coloured from, and the map themes.

namespace {

using Quillmere::Core::Layers::GisLayerRaster;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisDefaultSymbolStyles;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolTheme;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropStyleJson;

// A small white raster layer: the builders refuse it.
class BlankRaster : public GisLayerRaster
{
public:
    BlankRaster()
        : m_image(4, 4, QImage::Format_ARGB32)
    {
        // A QImage made from a size alone has undefined pixels, so the fill is what makes the
        // content predictable.
        m_image.fill(Qt::white);
        setRasterSize(4, 4);
    }
    const QImage& image() const override { return m_image; }
    // Nothing to load: the image is complete once the constructor has run.
    void open() override { }
    void close() override { }

private:
    QImage m_image;
};

// A hidden 200 x 200 map: a raster layer at index 1, and on top (index 0)
// a polygon layer of six squares with a text and a number each.
class BuilderMap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        viewer.resize(200, 200);
        viewer.addLayer(std::make_unique<BlankRaster>());
        auto layer = std::make_unique<GisLayerVector>(QString());
        layer->open();
        const char* kinds[] = { "park", "road", " PARK ", "water", "road", "" };
        const double pops[] = { 10, 40, 20, 35, 5, 30 };
        for (int i = 0; i < 6; ++i) {
            const double x = 10 + i * 30;
            GisShapePolygon square;
            // The ring is closed by repeating its first point. With i = 0 the square runs from x =
            // 10 to 30, with i = 5 from 160 to 180, so the columns left of x = 10 stay free of
            // polygons.
            square.parts().append({ GisShapePoint(x, 80), GisShapePoint(x + 20, 80),
                GisShapePoint(x + 20, 100), GisShapePoint(x, 100), GisShapePoint(x, 80) });
            layer->addPolygon(square);
            // The count just after the add serves as the id of the new shape, so the first square
            // is addressed as 1. The attributes must therefore be set before the next polygon is
            // added.
            layer->setShapeAttributesById(layer->count(),
                { { QStringLiteral("kind"), QString::fromLatin1(kinds[i]) },
                    { QStringLiteral("pop"), pops[i] } });
        }
        // The plain pointer is taken before the move empties the unique_ptr. The viewer owns the
        // layer from then on, and the pointer is good only while the layer stays in the viewer.
        vector = layer.get();
        viewer.addLayer(std::move(layer));
        ASSERT_EQ(viewer.layerCount(), 2);
        viewer.setViewExtent(GisExtent(0, 0, 200, 200));
        handle = InteropBridge::handleOf(&viewer);
    }

    // The first call, with no buffer, only asks for the length, which does not count the
    // terminator; hence the extra element for the second call. A layer without a renderer gives
    // length 0 and so an empty object.
    QJsonObject renderer() const
    {
        const int length = QuillmereViewer_GetLayerSymbolRendererJson(handle, 0, nullptr, 0);
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
        QuillmereViewer_GetLayerSymbolRendererJson(handle, 0, buffer.data(), length + 1);
        return QJsonDocument::fromJson(QString::fromWCharArray(buffer.data()).toUtf8()).object();
    }

    bool categorized(const wchar_t* ramp, int maxCategories = 10, int target = 0)
    {
        return QuillmereViewer_ApplyLayerCategorizedRenderer(
            handle, 0, L"kind", ramp, maxCategories, false, 1000, target, 2.0, 8.0);
    }

    // The field and the ramp are fixed, so results of two calls differ only through the method,
    // the breaks, the ramp mode or the target. The breaks may be null for methods that work them
    // out from the values.
    bool graduated(int method, const double* breaks, int breakCount, int rampMode = 0, int target = 0)
    {
        return QuillmereViewer_ApplyLayerGraduatedRenderer(handle, 0, L"pop", method, 3, L"plasma", breaks,
            breakCount, rampMode, false, 1000, target, 10.0, 2.0, 8.0);
    }

    // Waits for the frame that belongs to the latest request: no render running, none held back by
    // the debounce timer, and the committed generation equal to the current one. Without the last
    // condition an older frame could be taken for the new one. Returns false if that state is not
    // reached.
    bool settle()
    {
        viewer.requestAsyncRender();
        return processEventsUntil([this] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    }

    GisViewer viewer;
    GisLayerVector* vector = nullptr;
    QuillmereViewerHandle handle = nullptr;
};

TEST_F(BuilderMap, CategoriesAreTheDistinctValuesInFirstSeenOrder)
{
    ASSERT_TRUE(categorized(L"GreenBlue"));
    const auto* built = dynamic_cast<const GisCategorizedSymbolRenderer*>(vector->symbolRenderer());
    ASSERT_TRUE(built);
    EXPECT_EQ(built->fieldName(), QStringLiteral("kind"));
    QStringList values;
    for (const auto& category : built->classes())
        values.append(category.value.toString());
    // " PARK " is "park" again; the blank value is no category.
    EXPECT_EQ(values, (QStringList { "park", "road", "water" }));
    // The layer's style is the base of every class.
    EXPECT_EQ(built->defaultStyle().fillColor(), vector->style().fillColor());

    // Three distinct values against a limit of 2: the call still succeeds and the surplus is cut
    // off, rather than the whole request being refused.
    ASSERT_TRUE(categorized(L"GreenBlue", 2));
    EXPECT_EQ(renderer().value(QStringLiteral("categories")).toArray().size(), 2);
}

// Null, empty and blank names are Viridis; ramp names match without blanks
// and case; an unknown name leaves the layer's renderer as it was.
TEST_F(BuilderMap, RampNamesAndTheDefaultRamp)
{
    ASSERT_TRUE(categorized(L"Viridis"));
    const QJsonObject viridis = renderer();
    for (const wchar_t* name :
        { static_cast<const wchar_t*>(nullptr), L"", L"   ", L"viridis", L"  VIRIDIS " }) {
        SCOPED_TRACE(name ? QString::fromWCharArray(name).toStdString() : std::string("null"));
        // Another ramp is put in place before each name. Otherwise a call that did nothing would
        // leave the Viridis renderer of the previous round and pass the comparison.
        ASSERT_TRUE(categorized(L"GreenBlue"));
        ASSERT_TRUE(categorized(name));
        EXPECT_EQ(renderer(), viridis);
    }
    ASSERT_TRUE(categorized(L"Yellow Green Blue"));
    const QJsonObject yellow = renderer();
    EXPECT_NE(yellow, viridis);
    const GisCategorizedSymbolRenderer* before
        = dynamic_cast<GisCategorizedSymbolRenderer*>(vector->symbolRenderer());
    EXPECT_FALSE(categorized(L"Rainbow"));
    // Method 4 builds without a break list, as the method table in the next test shows, so the
    // unknown ramp name is what makes this call fail.
    EXPECT_FALSE(QuillmereViewer_ApplyLayerGraduatedRenderer(
        handle, 0, L"pop", 4, 3, L"Rainbow", nullptr, 0, 0, false, 1000, 0, 1.0, 1.0, 2.0));
    // The same pointer shows that the renderer was not replaced, the same document that it was not
    // altered in place.
    EXPECT_EQ(vector->symbolRenderer(), before);
    EXPECT_EQ(renderer(), yellow);

    // The lookup needs no viewer. A blank name is not a ramp here, although the builders read it
    // as Viridis.
    EXPECT_FALSE(QuillmereViewer_ContainsColorRamp(nullptr, nullptr));
    EXPECT_FALSE(QuillmereViewer_ContainsColorRamp(nullptr, L""));
    EXPECT_FALSE(QuillmereViewer_ContainsColorRamp(nullptr, L"  "));
    EXPECT_TRUE(QuillmereViewer_ContainsColorRamp(nullptr, L"pLaSmA"));
    EXPECT_TRUE(QuillmereViewer_ContainsColorRamp(handle, L"Brown Green"));

    const QString names
        = QStringLiteral("[\"GreenBlue\",\"YellowGreenBlue\",\"Viridis\",\"Plasma\",\"BrownGreen\","
                         "\"Unique\"]");
    // The length excludes the terminator: the six names have 53 characters, their quotes 12, the
    // commas 5 and the brackets 2, which makes 72. A new or renamed ramp changes this number and
    // may outgrow the buffer of 80 below.
    EXPECT_EQ(QuillmereViewer_GetColorRampNamesJson(nullptr, nullptr, 0), 72);
    wchar_t buffer[80];
    EXPECT_EQ(QuillmereViewer_GetColorRampNamesJson(nullptr, buffer, 80), 72);
    EXPECT_EQ(QString::fromWCharArray(buffer), names);
}

// Numbers outside their ranges take the first value: a target other than
// 1 to 3 styles by colour, a method other than 1 to 10 is manual, a ramp
// mode other than 1 samples from end to end.
TEST_F(BuilderMap, OutOfRangeNumbersTakeTheFirstValue)
{
    ASSERT_TRUE(categorized(nullptr, 10, 0));
    const QJsonObject byColour = renderer();
    for (const int target : { 4, -1 }) {
        ASSERT_TRUE(categorized(nullptr, 10, target));
        EXPECT_EQ(renderer(), byColour) << target;
    }
    ASSERT_TRUE(categorized(nullptr, 10, 1));
    // Target 1 has to give another document; if the target had no effect at all, the equalities
    // above would prove nothing.
    EXPECT_NE(renderer(), byColour);

    // Three breaks bound two classes, 0 to 15 and 15 to 50, and every "pop" value of the fixture,
    // from 5 to 40, falls within them.
    const double breaks[] = { 0, 15, 50 };
    ASSERT_TRUE(graduated(0, breaks, 3));
    const QJsonObject manual = renderer();
    EXPECT_EQ(manual.value(QStringLiteral("classificationMode")), QStringLiteral("manual"));
    EXPECT_EQ(manual.value(QStringLiteral("ranges")).toArray().size(), 2);
    for (const int method : { 11, -3 }) {
        ASSERT_TRUE(graduated(method, breaks, 3));
        EXPECT_EQ(renderer(), manual) << method;
    }
    ASSERT_TRUE(graduated(0, breaks, 3, 2));
    EXPECT_EQ(renderer(), manual);
    ASSERT_TRUE(graduated(0, breaks, 3, 1));
    EXPECT_NE(renderer(), manual);

    // Method numbers and the modes the renderer records differ.
    const struct
    {
        int method;
        const char* mode;
    } methods[] = { { 1, "definedInterval" }, { 2, "equalInterval" }, { 3, "quantile" },
        { 4, "naturalBreaks" }, { 5, "quartile" }, { 6, "standardDeviation" }, { 9, "kMeans" } };
    // These methods get no breaks and take them from the field's values. As an example of the
    // differing numbers, method 4 is naturalBreaks, while the classification mode of that name has
    // the value 3.
    for (const auto& m : methods) {
        ASSERT_TRUE(graduated(m.method, nullptr, 0)) << m.method;
        EXPECT_EQ(renderer().value(QStringLiteral("classificationMode")), QLatin1String(m.mode));
        EXPECT_EQ(dynamic_cast<const GisGraduatedSymbolRenderer*>(vector->symbolRenderer())->fieldName(),
            QStringLiteral("pop"));
    }

    // No break list: breaks without a count, or a count without breaks, gives
    // the manual method nothing to build, and the renderer stays.
    const QJsonObject kept = renderer();
    // The renderer in place is the kMeans one from the end of the loop, so a manual renderer built
    // by mistake would show in the comparison.
    EXPECT_FALSE(graduated(0, breaks, 0));
    EXPECT_FALSE(graduated(0, nullptr, 5));
    EXPECT_EQ(renderer(), kept);
}

TEST_F(BuilderMap, RefusedLayersAndArguments)
{
    // Breaks that would suit the manual method, so that the refusals below come from the layer
    // index or the field name and not from the break list.
    const double breaks[] = { 0, 50 };
    // Index 1 is the raster layer; 2 is no layer.
    for (const int index : { 1, 2, -1 }) {
        EXPECT_FALSE(QuillmereViewer_ApplyLayerCategorizedRenderer(
            handle, index, L"kind", nullptr, 10, false, 100, 0, 1, 2));
        EXPECT_FALSE(QuillmereViewer_ApplyLayerGraduatedRenderer(
            handle, index, L"pop", 0, 3, nullptr, breaks, 2, 0, false, 100, 0, 1, 1, 2));
    }
    EXPECT_FALSE(
        QuillmereViewer_ApplyLayerCategorizedRenderer(nullptr, 0, L"kind", nullptr, 10, false, 100, 0, 1, 2));
    EXPECT_FALSE(
        QuillmereViewer_ApplyLayerCategorizedRenderer(handle, 0, nullptr, nullptr, 10, false, 100, 0, 1, 2));
    EXPECT_FALSE(
        QuillmereViewer_ApplyLayerCategorizedRenderer(handle, 0, L"  ", nullptr, 10, false, 100, 0, 1, 2));
    // Field and layer are good here; the limit of 0 categories is refused instead of being
    // replaced by a default, unlike the out-of-range target and method numbers.
    EXPECT_FALSE(
        QuillmereViewer_ApplyLayerCategorizedRenderer(handle, 0, L"kind", nullptr, 0, false, 100, 0, 1, 2));
    EXPECT_FALSE(QuillmereViewer_ApplyLayerGraduatedRenderer(
        handle, 0, nullptr, 0, 3, nullptr, breaks, 2, 0, false, 100, 0, 1, 1, 2));
    // No builder has succeeded in this test, so both layers must still be without a renderer: a
    // refusal does not leave a half-made or default one behind.
    EXPECT_EQ(vector->symbolRenderer(), nullptr);
    EXPECT_EQ(viewer.mapLayerAt(1)->symbolRenderer(), nullptr);

    // A document, unlike the builders, suits every layer kind.
    ASSERT_TRUE(QuillmereViewer_SetLayerSymbolRendererJson(handle, 1, L"{\"type\":\"graduated\"}"));
    ASSERT_NE(viewer.mapLayerAt(1)->symbolRenderer(), nullptr);
    EXPECT_EQ(viewer.mapLayerAt(1)->symbolRenderer()->type(), 2);
}

TEST_F(BuilderMap, MapThemesByNameSetTheBackgroundAndOptionallyTheLayerStyles)
{
    const QString original
        = InteropStyleJson::styleToJson(vector->style()).value(QStringLiteral("fillColor")).toString();
    const QColor midnight
        = QColor::fromString(GisDefaultSymbolStyles::canvasColor(GisSymbolTheme::MidnightBlue));
    // Case, blanks, underscores, hyphens and slashes do not count in a theme name. A dot does,
    // which is why "Midnight.Blue" is among the refused names further down.
    for (const wchar_t* name :
        { L"MidnightBlue", L"  midnight blue ", L"MIDNIGHT_BLUE", L"midnight-blue", L"Midnight/Blue" }) {
        SCOPED_TRACE(QString::fromWCharArray(name).toStdString());
        ASSERT_TRUE(QuillmereViewer_SetMapStyleName(handle, name, false));
        ASSERT_TRUE(settle());
        // Pixel (5, 5) lies left of the first square, which starts at x = 10, and so shows the
        // canvas colour. With the flag false the layer keeps its own fill.
        EXPECT_EQ(GisViewerTestAccess::committedSnapshot(viewer).image.pixelColor(5, 5), midnight);
        EXPECT_EQ(vector->style().fillColor(), original);
    }

    for (const wchar_t* name :
        { static_cast<const wchar_t*>(nullptr), L"", L"Midnight.Blue", L"NoSuchTheme" })
        EXPECT_FALSE(QuillmereViewer_SetMapStyleName(handle, name, true));
    EXPECT_FALSE(QuillmereViewer_SetMapStyleName(nullptr, L"Dark", true));
    // These refused calls passed true for the layer styles, so both the background of a fresh
    // frame and the layer's fill are checked. An empty name is refused here, while an empty ramp
    // name means the default.
    ASSERT_TRUE(settle());
    EXPECT_EQ(GisViewerTestAccess::committedSnapshot(viewer).image.pixelColor(5, 5), midnight);
    EXPECT_EQ(vector->style().fillColor(), original);

    ASSERT_TRUE(QuillmereViewer_SetMapStyleName(handle, L"vintage map", true));
    // The whole style is compared as JSON, not just the fill, because the theme replaces the
    // layer's style with its own one for that shape type.
    EXPECT_EQ(InteropStyleJson::styleToJson(vector->style()),
        InteropStyleJson::styleToJson(
            GisDefaultSymbolStyles::styleForShapeType(GisSymbolTheme::VintageMap, vector->shapeType())));
    ASSERT_TRUE(settle());
    EXPECT_EQ(GisViewerTestAccess::committedSnapshot(viewer).image.pixelColor(5, 5),
        QColor::fromString(GisDefaultSymbolStyles::canvasColor(GisSymbolTheme::VintageMap)));
}

} // namespace
