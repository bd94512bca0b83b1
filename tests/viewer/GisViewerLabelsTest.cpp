/*
 * Follows a label from style to pixels: a layer style becomes LabelSettings, a feature plus those
 * settings becomes a LabelCandidate in a LabelEngine, and the engine's candidates become drawn
 * text. The helpers build small in-memory layers and a view in which one world unit is one pixel,
 * so expected positions can be worked out by hand. Some tests call a single collection step and
 * read its counters and candidates. Others render a frame and compare the recorded text calls with
 * the red pixels of the image, which works because labelStyle gives that colour to the text alone.
 */
#include "GisViewerTestAccess.h"
#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/layers/LabelPlacementMode.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/labeling/LabelCandidate.h"
#include "viewer/labeling/LabelCollectStats.h"
#include "viewer/labeling/LabelEngine.h"
#include "viewer/labeling/LabelSettings.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Spatial::SpatialIndexType;
using Quillmere::Formats::Vector::Shapefile::GisLayerSHP;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Tests::Viewer::TemporaryLog;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::LayerEntry;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::FeatureSources::GisFeatureGeometry;
using Quillmere::Viewer::Labeling::LabelCandidate;
using Quillmere::Viewer::Labeling::LabelCollectStats;
using Quillmere::Viewer::Labeling::LabelEngine;
using Quillmere::Viewer::Labeling::LabelPlacementAnchor;
using Quillmere::Viewer::Labeling::LabelSettings;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;
using StyleMode = Quillmere::Core::Layers::LabelPlacementMode;
using SettingsMode = Quillmere::Viewer::Labeling::LabelPlacementMode;

namespace {

// The only fonts installed here; every label test pins one.
const QString labelFont = QStringLiteral("DejaVu Sans");

// Labels in pure red without a halo, points in blue: red pixels are label
// pixels.
GisLayerStyle labelStyle()
{
    GisLayerStyle style;
    style.setShowLabels(true);
    style.setLabelField(QStringLiteral("name"));
    style.setLabelFontFamily(labelFont);
    style.setLabelFontSize(10.0f);
    style.setLabelColor(QStringLiteral("#FF0000"));
    style.setLabelHaloEnabled(false);
    // The width is zeroed as well as the switch, because width alone changes what is collected:
    // the tiny-text cases below keep the halo off and still expect a width of 6 to let a short
    // text through.
    style.setLabelHaloWidth(0.0f);
    // Neither the blue nor the grey fill can pass for a label in isLabelPixel: blue has no red in
    // it, and #C8C8C8 has red 200 but also green 200, above the bound of 110.
    style.setPointColor(QStringLiteral("#0000FF"));
    style.setPointSize(3.0f);
    style.setLineColor(QStringLiteral("#0000FF"));
    style.setFillColor(QStringLiteral("#C8C8C8"));
    return style;
}

// A point in world units with the text for its "name" attribute. In a context from pixelContext
// the coordinates are also pixels, counted from the bottom left.
struct LabelledPoint
{
    double x;
    double y;
    QString name;
    // Left invalid, the "rank" attribute is not written at all, which differs from a rank of zero
    // for tests that read a priority field.
    QVariant rank = QVariant();
};

// Builds an opened layer whose rows follow the order of the list, so row 0 is the first point. The
// caller owns it, while LayerEntry holds the bare pointer from get(), so the layer must outlive
// each context that lists it.
std::unique_ptr<GisLayerVector> pointLayer(const QList<LabelledPoint>& points, const GisLayerStyle& style)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    // The name comes back as the layerKey of a collected candidate, and one test compares it, so
    // the two strings have to change together.
    layer->setName(QStringLiteral("places"));
    layer->open();
    for (const LabelledPoint& point : points) {
        GisShapePoint shape(point.x, point.y);
        shape.attributes().insert(QStringLiteral("name"), point.name);
        if (point.rank.isValid())
            shape.attributes().insert(QStringLiteral("rank"), point.rank);
        layer->addPoint(shape);
    }
    layer->style() = style;
    return layer;
}

// World units equal pixels: the view (0, 0)-(w, h), y up.
RenderContext pixelContext(int width, int height)
{
    RenderContext context;
    context.extent = GisExtent(0, 0, width, height);
    // The queried area equals the visible one by default. A test that needs features from outside
    // the view widens queryExtent itself afterwards.
    context.queryExtent = context.extent;
    context.size = QSize(width, height);
    context.target = QRect(0, 0, width, height);
    context.scale = 1.0;
    context.mapBackgroundColor = QColor(228, 228, 228);
    return context;
}

// Screen position of a world point in a pixel context.
QPointF screenOf(const RenderContext& context, double x, double y)
{
    // World y grows upwards and screen y downwards, so y is mirrored at the height: the world
    // point (60, 150) in a 300 x 200 view lands at (60, 50).
    return QPointF(x, context.size.height() - y);
}

// The label box as the collection makes it: the measured text grown by 4 x 2
// pixels.
QSizeF labelBox(const QString& text, double pointSize = 10.0)
{
    // Family and size must match those of the style under test, since boxes measured here are
    // compared with collected ones to within 1e-9. The default of 10 points is the size set in
    // labelStyle.
    QFont font;
    font.setFamily(labelFont);
    font.setPointSizeF(pointSize);
    const QRectF r = QFontMetricsF(font).boundingRect(text).normalized();
    // The growth is the total for each axis, not for each side: text measuring 30 x 12 pixels
    // gives a box of 34 x 14.
    return QSizeF(r.width() + 4.0, r.height() + 2.0);
}

// The painter backend, noting the texts it is asked to draw.
class TextRecorder : public QtPainterRenderBackend
{
public:
    // One drawn label. A text set along a path has no single box or angle, so those entries keep
    // an empty box and a rotation of 0 and are told apart by onPath.
    struct Text
    {
        QRectF box;
        QString text;
        double rotation = 0.0;
        bool onPath = false;
    };
    QList<Text> texts;
    // Counts calls, whether or not they drew something, so a test can tell that a path was offered
    // and declined.
    int pathAttempts = 0;

    void drawText(const QRectF& box, const QString& text, const QFont& font, const QColor& color, bool halo,
        const QColor& haloColor, double haloWidth, double rotationDegrees) override
    {
        // Noted first and then passed on, so the list and the painted image describe the same
        // frame.
        texts.append({ box, text, rotationDegrees, false });
        QtPainterRenderBackend::drawText(box, text, font, color, halo, haloColor, haloWidth, rotationDegrees);
    }
    bool drawTextOnPath(const QPolygonF& path, const QString& text, const QFont& font, const QColor& color,
        bool halo, const QColor& haloColor, double haloWidth) override
    {
        ++pathAttempts;
        const bool drawn
            = QtPainterRenderBackend::drawTextOnPath(path, text, font, color, halo, haloColor, haloWidth);
        // A refused path is left out of the list, because the viewer then draws the same label as
        // straight text. Noting both would show one label twice.
        if (drawn)
            texts.append({ QRectF(), text, 0.0, true });
        return drawn;
    }
};

// Draws one whole frame and returns it. EXPECT_TRUE is used for begin() because the ASSERT macros
// return without a value and so cannot stand in a function that returns an image.
QImage renderInto(const GisViewer& viewer, const RenderContext& context, TextRecorder& backend)
{
    QImage image(context.size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. White gives the glyph edges a known colour to blend
    // with and can never count as a label pixel.
    image.fill(Qt::white);
    EXPECT_TRUE(backend.begin(image));
    viewer.renderMap(backend, context);
    // Painting has to be finished before the image is handed back and its pixels are read.
    backend.end();
    return image;
}

// Accepts red and mostly red pixels. At half coverage over white, red text gives about (255, 128,
// 128), which fails on green, so the faint edges of the glyphs are not counted.
bool isLabelPixel(const QColor& c)
{
    return c.red() > 150 && c.green() < 110 && c.blue() < 110;
}

// Label pixels inside and outside a set of boxes (each grown by 2 pixels
// for anti-aliasing).
std::pair<int, int> labelPixels(const QImage& image, const QList<QRectF>& boxes)
{
    // With an empty list of boxes nothing is inside, so the second number is the count of all
    // label pixels in the image. Some tests pass {} for that purpose.
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!isLabelPixel(image.pixelColor(x, y)))
                continue;
            // A pixel covers a unit square, so its middle is what gets compared with the box
            // edges.
            const QPointF centre(x + 0.5, y + 0.5);
            bool in = false;
            // The results are joined with "or", so a pixel covered by several overlapping boxes
            // still counts once.
            for (const QRectF& box : boxes)
                in = in || box.adjusted(-2, -2, 2, 2).contains(centre);
            ++(in ? inside : outside);
        }
    }
    return { inside, outside };
}

// QRectF starts at its top left corner, so half the size is taken off the centre: centre (150, 50)
// and size 40 x 14 start at (130, 43).
QRectF boxAt(const QPointF& centre, const QSizeF& size)
{
    return QRectF(
        centre.x() - size.width() / 2.0, centre.y() - size.height() / 2.0, size.width(), size.height());
}

// The counters that are not times, by name, leaving out zeros.
std::map<std::string, int> counts(const LabelCollectStats& s)
{
    // The names are listed by hand, so a new counter in LabelCollectStats has to be added here
    // before the tests can notice it.
    const std::pair<const char*, int> all[] = { { "attempted", s.attempted },
        { "geometryDecoded", s.geometryDecoded }, { "attributesRead", s.attributesRead },
        { "candidates", s.candidates }, { "obstacles", s.obstacles },
        { "obstaclesSkipped", s.obstaclesSkipped }, { "obstacleLimit", s.obstacleLimit },
        { "alternatives", s.alternatives }, { "rejected", s.rejected }, { "textRejected", s.textRejected },
        { "tinyTextRejected", s.tinyTextRejected }, { "limitRejected", s.limitRejected },
        { "limit", s.limit } };
    // Dropping the zeros keeps the expectations short without weakening them: a counter that is
    // missing from an expected map is thereby claimed to be zero, and an unexpected non-zero one
    // makes the maps differ.
    std::map<std::string, int> result;
    for (const auto& [name, value] : all)
        if (value != 0)
            result[name] = value;
    return result;
}

// A point's extent has no width or height, which is why the priority test expects no area bonus
// for it.
GisFeatureGeometry pointGeometry(double x, double y)
{
    GisFeatureGeometry geometry;
    geometry.shapeType = 1;
    geometry.extent = GisExtent(x, y, x, y);
    geometry.points = { GisShapePoint(x, y) };
    return geometry;
}

// One closed ring of five points, the last repeating the first. The single part starts at index 0.
GisFeatureGeometry boxGeometry(double x0, double y0, double x1, double y1)
{
    GisFeatureGeometry geometry;
    geometry.shapeType = 5;
    geometry.extent = GisExtent(x0, y0, x1, y1);
    geometry.partStarts = { 0 };
    geometry.points = { GisShapePoint(x0, y0), GisShapePoint(x1, y0), GisShapePoint(x1, y1),
        GisShapePoint(x0, y1), GisShapePoint(x0, y0) };
    return geometry;
}

// Part starts are indices into the flat list of points: with five points and starts { 0, 2 }, the
// first part is points 0 and 1 and the second is points 2 to 4. The shape type is left to the
// caller, so the same points can be tried as different kinds of line.
GisFeatureGeometry lineGeometry(
    int shapeType, const QList<GisShapePoint>& points, QList<int> partStarts = { 0 })
{
    GisFeatureGeometry geometry;
    geometry.shapeType = shapeType;
    for (const GisShapePoint& point : points)
        geometry.extent = geometry.extent.expand(point.extent());
    geometry.partStarts = std::move(partStarts);
    geometry.points = points;
    return geometry;
}

// One feature of a one-feature layer handed to a fresh engine.
struct Collection
{
    LabelEngine engine;
    // Starts from its defaults for each case. A case may preset counters before the collection
    // runs, to stand for work done on earlier features.
    LabelCollectStats stats;
};

} // namespace

// Gives the style values outside the usual range and checks what reaches the settings: a font size
// of 0.5 is raised to 1, a priority of 2000 cut to 1000, 40 placements cut to 16, and an
// unreadable colour replaced by yellow.
TEST(GisViewerLabels, SettingsComeFromTheLayerStyle)
{
    GisViewer viewer;
    struct Case
    {
        StyleMode styleMode;
        SettingsMode settingsMode;
    };
    // The last two rows hold numbers with no matching mode, as a damaged or newer project could
    // carry. They must end up as Automatic and not be passed through as they are.
    const Case modes[] = { { StyleMode::Automatic, SettingsMode::Automatic },
        { StyleMode::Horizontal, SettingsMode::Horizontal }, { StyleMode::Curved, SettingsMode::Curved },
        { StyleMode { 7 }, SettingsMode::Automatic }, { StyleMode { -1 }, SettingsMode::Automatic } };
    for (const Case& c : modes) {
        GisLayerStyle style;
        style.setLabelPlacementMode(c.styleMode);
        EXPECT_EQ(viewer.labelSettingsFromStyle(style).placementMode(), c.settingsMode)
            << "style mode " << static_cast<int>(c.styleMode);
    }

    GisLayerStyle style;
    style.setShowLabels(true);
    style.setLabelField(QStringLiteral("name"));
    style.setLabelFontFamily(QString());
    style.setLabelFontSize(0.5f);
    style.setLabelBold(true);
    style.setLabelItalic(true);
    style.setLabelColor(QStringLiteral("no colour"));
    // Qt reads eight hex digits as alpha, red, green, blue, while the QColor constructor takes
    // alpha last. The leading 80 is therefore the fourth argument in the check below.
    style.setLabelHaloColor(QStringLiteral("#80102030"));
    style.setLabelHaloEnabled(true);
    style.setLabelHaloWidth(-3.0f);
    style.setLabelPriority(2000);
    style.setLabelPriorityField(QStringLiteral("rank"));
    style.setLabelAllowOverlap(true);
    style.setLabelMaxCandidatesPerFeature(40);
    LabelSettings settings = viewer.labelSettingsFromStyle(style);
    EXPECT_TRUE(settings.enabled());
    EXPECT_EQ(settings.fieldName(), QStringLiteral("name"));
    // QFont::family() returns the family that was asked for, not the one that the system
    // substitutes, so this check does not need the font to be installed.
    EXPECT_EQ(settings.font().family(), QStringLiteral("Arial"));
    EXPECT_DOUBLE_EQ(settings.font().pointSizeF(), 1.0);
    EXPECT_EQ(settings.font().weight(), QFont::Bold);
    EXPECT_TRUE(settings.font().italic());
    EXPECT_EQ(settings.color(), QColor(Qt::yellow));
    EXPECT_EQ(settings.haloColor(), QColor(0x10, 0x20, 0x30, 0x80));
    EXPECT_TRUE(settings.haloEnabled());
    EXPECT_EQ(settings.haloWidth(), 0.0) << "clamped by the settings";
    EXPECT_EQ(settings.priority(), 1000);
    EXPECT_EQ(settings.priorityFieldName(), QStringLiteral("rank"));
    // The one overlap switch of the style sets two settings in opposite directions: show all
    // labels on, avoid overlap off. Both are checked again below with the switch turned back.
    EXPECT_TRUE(settings.showAllLabels());
    EXPECT_FALSE(settings.avoidLabelOverlap());
    EXPECT_EQ(settings.maxCandidatesPerFeature(), 16);
    // Labels that may overlap are collected up to the same limit as others.
    for (const auto& [queryCount, limit] :
        { std::pair { 1, 0 }, std::pair { 1000, 0 }, std::pair { 60000, 4800 } })
        EXPECT_EQ(GisViewer::labelCollectionLimitForQuery(QSize(1200, 900), queryCount, settings), limit);

    // The same style with ordinary values: they must arrive unchanged, and the bold and overlap
    // flags set above must not linger in the new settings.
    style.setLabelAllowOverlap(false);
    style.setLabelFontFamily(labelFont);
    style.setLabelFontSize(12.0f);
    style.setLabelBold(false);
    style.setLabelColor(QStringLiteral("#00FF00"));
    settings = viewer.labelSettingsFromStyle(style);
    EXPECT_FALSE(settings.showAllLabels());
    EXPECT_TRUE(settings.avoidLabelOverlap());
    EXPECT_EQ(settings.font().family(), labelFont);
    EXPECT_DOUBLE_EQ(settings.font().pointSizeF(), 12.0);
    EXPECT_EQ(settings.font().weight(), QFont::Normal);
    EXPECT_EQ(settings.color(), QColor(0, 255, 0));
}

// Reads label texts and priorities from stored attributes. Runs of white space become one blank
// and the ends are trimmed, field names are matched without regard to case or outer blanks, and a
// DXF layer has further fields to fall back on when the chosen one gives nothing.
TEST(GisViewerLabels, TextAndPriorityAreReadFromTheFeature)
{
    GisViewer viewer;
    struct Row
    {
        QString name;
        QString text;
        QString entity;
        QString handle;
        QVariant rank;
    };
    // The cases below refer to these rows by position, counted from 0. Inserting a row anywhere
    // but at the end shifts their meaning.
    const QList<Row> rows {
        { QStringLiteral("  Upper \t  Town \n"), {}, {}, QStringLiteral("1A"), QStringLiteral("12.5") },
        { {}, QStringLiteral("SOLID"), QStringLiteral("hatch"), QStringLiteral("2B"), QStringLiteral("-3") },
        { {}, QStringLiteral("Solid"), QStringLiteral("LINE"), QStringLiteral("3C"), 5000 },
        { {}, QStringLiteral(" Quay "), {}, QStringLiteral("4D"), QStringLiteral("north") },
        { {}, {}, {}, {}, QStringLiteral("nan") },
        { {}, {}, {}, QStringLiteral("6F"), 12.5 },
    };
    // Both layers get the same rows and differ only in their path, so a different text for the
    // same row comes from the path alone. The extension is written in capitals for the DXF layer
    // to show that its case does not matter.
    auto makeLayer = [&](const QString& path) {
        auto layer = std::make_unique<GisLayerVector>(path);
        layer->open();
        for (const Row& row : rows) {
            GisShapePoint point(1, 1);
            // An empty cell must leave the attribute out altogether. A null QString still makes a
            // valid QVariant, so testing isValid() alone would store an empty value, and the
            // string has to be looked at as well.
            const auto set = [&](const char* key, const QVariant& value) {
                if (value.isValid() && !(value.typeId() == QMetaType::QString && value.toString().isNull()))
                    point.attributes().insert(QLatin1String(key), value);
            };
            set("name", row.name);
            set("text", row.text);
            set("entity", row.entity);
            set("handle", row.handle);
            set("rank", row.rank);
            layer->addPoint(point);
        }
        return layer;
    };
    const auto dxf = makeLayer(QStringLiteral("/data/plan.DXF"));
    const auto plain = makeLayer(QStringLiteral("/data/plan.shp"));
    // The second member is the place for a feature source, as used by the shapefile test further
    // down. These layers have none and are read directly.
    const LayerEntry dxfEntry { dxf.get(), nullptr };
    const LayerEntry plainEntry { plain.get(), nullptr };

    LabelSettings byName;
    byName.setFieldName(QStringLiteral(" name "));
    LabelSettings byText;
    byText.setFieldName(QStringLiteral("TEXT"));
    LabelSettings byHandle;
    byHandle.setFieldName(QStringLiteral("handle"));

    struct Case
    {
        const LayerEntry* entry;
        const LabelSettings* settings;
        int row;
        QString expected;
    };
    // The plain layer marks the contrast: row 5 has a handle and nothing else, so it yields "6F"
    // on the DXF layer and an empty text on the plain one. Row 4 has no name, text or handle, so
    // even the DXF layer runs out of fallbacks.
    const Case cases[] = {
        { &plainEntry, &byName, 0, QStringLiteral("Upper Town") },
        { &dxfEntry, &byText, 1, QStringLiteral("2B") }, // a hatch's pattern name gives way to the handle
        { &plainEntry, &byText, 1, QStringLiteral("SOLID") },
        { &dxfEntry, &byText, 2, QStringLiteral("Solid") }, // "SOLID" of another entity is a text
        { &dxfEntry, &byName, 3, QStringLiteral("Quay") }, // missing field: the text field
        { &dxfEntry, &byName, 5, QStringLiteral("6F") }, // no text either: the handle
        { &plainEntry, &byName, 5, QString() },
        { &dxfEntry, &byHandle, 4, QString() },
        { &dxfEntry, &byText, 4, QString() },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(viewer.labelTextForFeature(*c.entry, c.row, *c.settings), c.expected)
            << "row " << c.row << " field " << c.settings->fieldName().toStdString();
    }

    LabelSettings priority;
    priority.setPriority(40);
    EXPECT_EQ(viewer.labelPriorityForFeature(plainEntry, 0, priority), 40) << "no priority field";
    priority.setPriorityFieldName(QStringLiteral(" rank "));
    // Numbers are rounded and then held between 0 and 1000: "12.5" gives 13, "-3" gives 0 and 5000
    // gives 1000. The words "north" and "nan" give no usable number, so the fixed priority of 40
    // stands.
    const std::pair<int, int> priorities[] = { { 0, 13 }, { 1, 0 }, { 2, 1000 }, { 3, 40 }, { 4, 40 } };
    for (const auto& [row, expected] : priorities)
        EXPECT_EQ(viewer.labelPriorityForFeature(plainEntry, row, priority), expected) << "row " << row;
}

TEST(GisViewerLabels, OnlyLettersAndDigitsMakeATextInformative)
{
    // The code points are an ellipsis (2026), a U with diaeresis (00DC) and the Cyrillic letter
    // Zhe (0416): letters outside ASCII must count, punctuation outside ASCII must not.
    const std::pair<QString, bool> cases[]
        = { { QStringLiteral("---"), false }, { QStringLiteral("  "), false },
              { QString(QChar(0x2026)), false }, { QString(), false }, { QStringLiteral("(-)"), false },
              { QStringLiteral("a"), true }, { QStringLiteral("7"), true }, { QString(QChar(0x00DC)), true },
              { QStringLiteral("--x--"), true }, { QString(QChar(0x0416)), true } };
    for (const auto& [text, informative] : cases)
        EXPECT_EQ(GisViewer::hasInformativeLabelText(text), informative) << text.toStdString();
}

// A limit is the number of labels the viewport may show times a factor that falls as the query
// grows. Zero means that no limit applies, which is the result when the query is too small to need
// one.
TEST(GisViewerLabels, CollectionLimitsFollowTheViewportAndTheQuerySize)
{
    const LabelSettings avoiding;
    LabelSettings neither;
    // Overlap avoidance is switched off by itself here. At 60000 records the limit must still be
    // the 4800 of the avoiding settings.
    neither.setAvoidLabelOverlap(false);
    struct Case
    {
        QSize viewport;
        int queryCount;
        const LabelSettings* settings;
        int limit;
    };
    // 1200 x 900 pixels allow 1,080,000 / 1800 = 600 drawn labels. 7000 records give 11 for each
    // (6600), 15000 give 10, 30000 give 9 and 60000 give 8 (4800), while 6000 records already lie
    // below 6600. A 200 x 200 view is raised to 48 labels, so 1000 records give 12 x 48 = 576.
    // 3840 x 2160 would allow 4608 but is held at 700, and 8 x 700 = 5600.
    const Case cases[] = {
        { { 1200, 900 }, 4000, &avoiding, 0 },
        { { 1200, 900 }, 7000, &avoiding, 6600 },
        { { 1200, 900 }, 60000, &avoiding, 4800 },
        { { 1200, 900 }, 30000, &avoiding, 5400 },
        { { 1200, 900 }, 15000, &avoiding, 6000 },
        { { 1200, 900 }, 6000, &avoiding, 0 },
        { { 1200, 900 }, 0, &avoiding, 0 },
        { { 1200, 900 }, 60000, &neither, 4800 },
        { { 200, 200 }, 300, &avoiding, 0 },
        { { 200, 200 }, 1000, &avoiding, 576 },
        { { 200, 200 }, 60000, &avoiding, 384 },
        { { 3840, 2160 }, 100000, &avoiding, 5600 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GisViewer::labelCollectionLimitForQuery(c.viewport, c.queryCount, *c.settings), c.limit)
            << c.viewport.width() << "x" << c.viewport.height() << " " << c.queryCount;
    }
}

// Sends single features through the collection and checks which counters moved. Together they show
// how far the feature got: decoded geometry, then the obstacle, then the attributes, then the text
// and the placements. A feature that is turned away must leave exactly one reason behind.
TEST(GisViewerLabels, EveryExitOfTheCollectionCountsOnce)
{
    GisViewer viewer;
    const auto layer = pointLayer({}, labelStyle());
    RenderContext context = pixelContext(200, 100);
    // Labels of features far outside the view are still queried.
    context.queryExtent = GisExtent(-1000, -1000, 1000, 1000);
    const QString text = QStringLiteral("Harbour");
    const QSizeF box = labelBox(text);

    struct Case
    {
        const char* name;
        GisFeatureGeometry geometry;
        QString text;
        // Runs after the settings are made and before the collection, and may change the settings,
        // preset the counters or alter the entry. Preset counters show up in the expected map too,
        // as nothing resets them.
        std::function<void(LabelSettings&, LabelCollectStats&, LayerEntry&)> setup;
        std::map<std::string, int> expected;
    };
    const auto none = [](LabelSettings&, LabelCollectStats&, LayerEntry&) {};
    // The early exits must not pay for later steps. A feature refused for its layer, the switch,
    // the scale or the limit never has geometryDecoded set, and the 1.5 pixel polygon is dropped
    // before its attributes are read. The 20 pixel line is refused later, after the attributes,
    // because the length it needs depends on the measured text.
    const std::vector<Case> cases {
        { "no layer", pointGeometry(50, 50), text,
            [](LabelSettings&, LabelCollectStats&, LayerEntry& e) { e.layer = nullptr; },
            { { "attempted", 1 }, { "rejected", 1 } } },
        { "labels off", pointGeometry(50, 50), text,
            [](LabelSettings& s, LabelCollectStats&, LayerEntry&) { s.setEnabled(false); },
            { { "attempted", 1 }, { "rejected", 1 } } },
        { "out of the label scale", pointGeometry(50, 50), text,
            [](LabelSettings& s, LabelCollectStats&, LayerEntry&) { s.setMinimumScale(2.0); },
            { { "attempted", 1 }, { "rejected", 1 } } },
        { "no points", GisFeatureGeometry(), text, none, { { "attempted", 1 }, { "rejected", 1 } } },
        { "limit reached", pointGeometry(50, 50), text,
            [](LabelSettings&, LabelCollectStats& st, LayerEntry&) {
                // Stands for two labels already collected out of two allowed. The feature is
                // refused before its geometry is looked at and counts as limitRejected, not as
                // rejected.
                st.limit = 2;
                st.candidates = 2;
            },
            { { "attempted", 1 }, { "limitRejected", 1 }, { "limit", 2 }, { "candidates", 2 } } },
        { "outside the query", pointGeometry(5000, 50), text, none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "rejected", 1 } } },
        { "polygon of 1.5 px", boxGeometry(50, 50, 51.5, 51.5), text, none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "rejected", 1 } } },
        { "point", pointGeometry(50, 50), text, none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstaclesSkipped", 1 },
                { "attributesRead", 1 }, { "candidates", 1 }, { "alternatives", 9 } } },
        { "polygon without text", boxGeometry(20, 20, 60, 60), QStringLiteral("   "), none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstacles", 1 }, { "attributesRead", 1 },
                { "textRejected", 1 } } },
        { "punctuation", pointGeometry(50, 50), QStringLiteral("-- ..."), none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstaclesSkipped", 1 },
                { "attributesRead", 1 }, { "textRejected", 1 } } },
        { "tiny text", pointGeometry(50, 50), QStringLiteral("i"), none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstaclesSkipped", 1 },
                { "attributesRead", 1 }, { "textRejected", 1 }, { "tinyTextRejected", 1 } } },
        { "tiny text with a wide halo", pointGeometry(50, 50), QStringLiteral("i"),
            [](LabelSettings& s, LabelCollectStats&, LayerEntry&) { s.setHaloWidth(6.0); },
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstaclesSkipped", 1 },
                { "attributesRead", 1 }, { "candidates", 1 }, { "alternatives", 9 } } },
        { "line run of 20 px", lineGeometry(3, { GisShapePoint(20, 50), GisShapePoint(40, 50) }), text, none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstaclesSkipped", 1 },
                { "attributesRead", 1 }, { "rejected", 1 } } },
        { "obstacle limit reached", boxGeometry(20, 20, 60, 60), text,
            [](LabelSettings&, LabelCollectStats& st, LayerEntry&) {
                // A full obstacle list costs the polygon its obstacle but not its label:
                // obstaclesSkipped rises by one and the candidate is still collected with nine
                // placements.
                st.obstacleLimit = 3;
                st.obstacles = 3;
            },
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstacleLimit", 3 }, { "obstacles", 3 },
                { "obstaclesSkipped", 1 }, { "attributesRead", 1 }, { "candidates", 1 },
                { "alternatives", 9 } } },
        { "overlap allowed: no obstacle, one placement", boxGeometry(20, 20, 60, 60), text,
            [](LabelSettings& s, LabelCollectStats&, LayerEntry&) { s.setShowAllLabels(true); },
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "attributesRead", 1 }, { "candidates", 1 },
                { "alternatives", 1 } } },
        { "50 px outside the view", pointGeometry(-50 - box.width() / 2.0, 50), text, none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstaclesSkipped", 1 },
                { "attributesRead", 1 }, { "candidates", 1 }, { "alternatives", 9 } } },
        { "70 px outside the view", pointGeometry(-70 - box.width() / 2.0, 50), text, none,
            { { "attempted", 1 }, { "geometryDecoded", 1 }, { "obstaclesSkipped", 1 },
                { "attributesRead", 1 }, { "rejected", 1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This layer supplies the text of row 0 and the style. The shape under test is the
        // geometry handed to the call, so the point stored at (0, 0) has no influence on the
        // position.
        auto source = pointLayer({ { 0, 0, c.text } }, labelStyle());
        LayerEntry entry { source.get(), nullptr };
        LabelSettings settings = viewer.labelSettingsFromStyle(source->style());
        Collection collection;
        c.setup(settings, collection.stats, entry);
        viewer.collectFeatureLabelCandidate(
            collection.engine, entry, c.geometry, 0, context, nullptr, settings, collection.stats);
        EXPECT_EQ(counts(collection.stats), c.expected);
        // The limit case starts with candidates counted for other features.
        const bool stored = c.expected.count("candidates") && !c.expected.count("limit");
        // In the limit case the candidates counter is preset to 2 while the engine is empty, which
        // is why the counter alone cannot tell whether something was stored.
        EXPECT_EQ(collection.engine.candidateCount(), stored ? 1 : 0);
        if (stored) {
            const LabelCandidate candidate = collection.engine.candidates().constFirst();
            // Row 0 comes back as feature 1, so the id is not the row index that was passed in.
            EXPECT_EQ(candidate.featureId, 1);
            EXPECT_EQ(candidate.layerKey, QStringLiteral("places"));
            EXPECT_EQ(candidate.text, c.text);
        }
    }
    (void)layer;
}

// Checks the nine placements around a point, in their order and with exact offsets, and then the
// bonus that a feature's area adds to the priority of the style.
TEST(GisViewerLabels, PlacementsSurroundPointsAndPriorityGrowsWithTheFeature)
{
    GisViewer viewer;
    RenderContext context = pixelContext(300, 200);
    const QString text = QStringLiteral("Mill");
    const QSizeF box = labelBox(text);
    GisLayerStyle style = labelStyle();
    style.setLabelPriority(5);
    // Offsets are in screen pixels, where y grows downwards, so -2 moves the label up.
    style.setLabelOffsetX(3.0f);
    style.setLabelOffsetY(-2.0f);
    const auto layer = pointLayer({ { 0, 0, text } }, style);
    const LayerEntry entry { layer.get(), nullptr };

    // Nine placements at most, in collection order, each beside the anchor.
    for (int asked : { 16, 3 }) {
        SCOPED_TRACE(asked);
        LabelSettings settings = viewer.labelSettingsFromStyle(style);
        // Asking for 16 yields the nine placements that exist. Asking for 3 yields the first three
        // of the same order, so the order also decides which ones survive a smaller limit.
        settings.setMaxCandidatesPerFeature(asked);
        Collection collection;
        viewer.collectFeatureLabelCandidate(collection.engine, entry, pointGeometry(100, 100), 0, context,
            nullptr, settings, collection.stats);
        ASSERT_EQ(collection.engine.candidateCount(), 1);
        const LabelCandidate candidate = collection.engine.candidates().constFirst();
        // The offset moves the anchor itself: the world point (100, 100) is at (100, 100) on this
        // screen and becomes (103, 98). The placements below are measured from there.
        const QPointF anchor = screenOf(context, 100, 100) + QPointF(3, -2);
        EXPECT_EQ(candidate.anchorPoint, anchor);
        EXPECT_NEAR(candidate.bounds.width(), box.width(), 1e-9);
        EXPECT_NEAR(candidate.bounds.height(), box.height(), 1e-9);
        EXPECT_EQ(candidate.bounds.center(), anchor);
        EXPECT_EQ(candidate.priority, 5) << "a point has no area bonus";
        const QList<LabelPlacementAnchor> order { LabelPlacementAnchor::Center,
            LabelPlacementAnchor::TopRight, LabelPlacementAnchor::TopLeft, LabelPlacementAnchor::BottomRight,
            LabelPlacementAnchor::BottomLeft, LabelPlacementAnchor::Right, LabelPlacementAnchor::Left,
            LabelPlacementAnchor::Top, LabelPlacementAnchor::Bottom };
        ASSERT_EQ(candidate.alternatives.size(), std::min(asked, 9));
        // Half the box plus 4 pixels: a box moved sideways by dx keeps its near edge 4 pixels from
        // the anchor, whatever the length of the text.
        const double dx = box.width() / 2.0 + 4.0;
        const double dy = box.height() / 2.0 + 4.0;
        // Listed in the same order as the anchor kinds above and compared by index. A negative y
        // is above the anchor on screen.
        const QPointF offsets[] = { { 0, 0 }, { dx, -dy }, { -dx, -dy }, { dx, dy }, { -dx, dy }, { dx, 0 },
            { -dx, 0 }, { 0, -dy }, { 0, dy } };
        for (int i = 0; i < candidate.alternatives.size(); ++i) {
            const auto& alternative = candidate.alternatives.at(i);
            EXPECT_EQ(alternative.anchorKind, order.at(i)) << i;
            EXPECT_EQ(alternative.index, i);
            EXPECT_NEAR(alternative.anchorPoint.x(), anchor.x() + offsets[i].x(), 1e-9) << i;
            EXPECT_NEAR(alternative.anchorPoint.y(), anchor.y() + offsets[i].y(), 1e-9) << i;
            EXPECT_EQ(alternative.bounds.center(), alternative.anchorPoint);
        }
    }

    // Larger features win over smaller ones: area / 128, at most 100, and
    // never past 1000.
    LayerEntry ranked { layer.get(), nullptr };
    struct Case
    {
        GisFeatureGeometry geometry;
        int stylePriority;
        int expected;
    };
    // The 40 x 40 box has an area of 1600, and 1600 / 128 = 12.5 counts as 12. The full view has
    // 60000 / 128 = 468, held at 100, which gives 105. With a style priority of 950 the sum of
    // 1050 is cut to 1000.
    const Case cases[] = { { boxGeometry(10, 10, 50, 50), 5, 5 + 12 },
        { boxGeometry(0, 0, 300, 200), 5, 105 }, { boxGeometry(0, 0, 300, 200), 950, 1000 } };
    for (const Case& c : cases) {
        GisLayerStyle priorityStyle = style;
        priorityStyle.setLabelPriority(c.stylePriority);
        const LabelSettings settings = viewer.labelSettingsFromStyle(priorityStyle);
        Collection collection;
        viewer.collectFeatureLabelCandidate(
            collection.engine, ranked, c.geometry, 0, context, nullptr, settings, collection.stats);
        ASSERT_EQ(collection.engine.candidateCount(), 1);
        EXPECT_EQ(collection.engine.candidates().constFirst().priority, c.expected);
    }
}

// Compares labels that follow a line with those placed around an anchor. Following the line needs
// shape type 3 and a mode other than Horizontal. In the remaining cases the label gets the nine
// placements of a point, set around the middle of the line.
TEST(GisViewerLabels, OnlyPlainPolylinesAreLabelledAlongTheirLongestRun)
{
    GisViewer viewer;
    RenderContext context = pixelContext(400, 200);
    const QString text = QStringLiteral("River");
    const QSizeF box = labelBox(text);

    struct Case
    {
        const char* name;
        int shapeType;
        StyleMode mode;
        QList<GisShapePoint> points;
        QList<int> partStarts;
        bool alongLine;
        // Degrees on screen, clockwise, brought into the range that reads from left to right. A
        // line and its reverse must therefore give the same angle.
        double angle;
        QPointF anchor; // world units
    };
    const QList<GisShapePoint> eastward { GisShapePoint(100, 100), GisShapePoint(300, 100) };
    // In the last case the first part is 50 long and the second 60 + 120 = 180. Half of 180 is 90:
    // the 60 of the upper edge and then 30 down from (160, 150), which gives (160, 120). The label
    // stands on the vertical stretch, so its angle is 90 degrees.
    const std::vector<Case> cases {
        { "automatic", 3, StyleMode::Automatic, eastward, { 0 }, true, 0.0, { 200, 100 } },
        { "curved", 3, StyleMode::Curved, eastward, { 0 }, true, 0.0, { 200, 100 } },
        { "horizontal", 3, StyleMode::Horizontal, eastward, { 0 }, false, 0.0, { 200, 100 } },
        { "polyline with z", 13, StyleMode::Automatic, eastward, { 0 }, false, 0.0, { 200, 100 } },
        { "drawn right to left", 3, StyleMode::Automatic,
            { GisShapePoint(300, 100), GisShapePoint(100, 100) }, { 0 }, true, 0.0, { 200, 100 } },
        // Screen y grows downwards: up and to the left on the map is 225°
        // on screen, which reads as 45°; down and to the left is 135°, -45°.
        { "up and left", 3, StyleMode::Automatic, { GisShapePoint(200, 50), GisShapePoint(100, 150) }, { 0 },
            true, 45.0, { 150, 100 } },
        { "down and left", 3, StyleMode::Automatic, { GisShapePoint(200, 150), GisShapePoint(100, 50) },
            { 0 }, true, -45.0, { 150, 100 } },
        { "straight up", 3, StyleMode::Automatic, { GisShapePoint(50, 20), GisShapePoint(50, 180) }, { 0 },
            true, 90.0, { 50, 100 } },
        // The longer of two parts carries the label, at its middle by length.
        { "two parts", 3, StyleMode::Automatic,
            { GisShapePoint(10, 20), GisShapePoint(60, 20), GisShapePoint(100, 150), GisShapePoint(160, 150),
                GisShapePoint(160, 30) },
            { 0, 2 }, true, 90.0, { 160, 120 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GisLayerStyle style = labelStyle();
        style.setLabelPlacementMode(c.mode);
        const auto layer = pointLayer({ { 0, 0, text } }, style);
        const LayerEntry entry { layer.get(), nullptr };
        const LabelSettings settings = viewer.labelSettingsFromStyle(style);
        Collection collection;
        viewer.collectFeatureLabelCandidate(collection.engine, entry,
            lineGeometry(c.shapeType, c.points, c.partStarts), 0, context, nullptr, settings,
            collection.stats);
        ASSERT_EQ(collection.engine.candidateCount(), 1);
        const LabelCandidate candidate = collection.engine.candidates().constFirst();
        const QPointF anchor = screenOf(context, c.anchor.x(), c.anchor.y());
        EXPECT_NEAR(candidate.anchorPoint.x(), anchor.x(), 1e-9);
        EXPECT_NEAR(candidate.anchorPoint.y(), anchor.y(), 1e-9);
        if (c.alongLine) {
            EXPECT_EQ(candidate.anchorKind, LabelPlacementAnchor::AlongLine);
            EXPECT_NEAR(candidate.rotation, c.angle, 1e-9);
            // A label along a line has one placement, and that placement must carry the same path
            // as the candidate, since either may be read when the label is drawn.
            ASSERT_EQ(candidate.alternatives.size(), 1);
            EXPECT_EQ(candidate.alternatives.constFirst().anchorKind, LabelPlacementAnchor::AlongLine);
            EXPECT_GE(candidate.path.size(), 2);
            EXPECT_EQ(candidate.alternatives.constFirst().path, candidate.path);
        } else {
            EXPECT_EQ(candidate.anchorKind, LabelPlacementAnchor::Center);
            EXPECT_TRUE(candidate.path.isEmpty());
            EXPECT_EQ(candidate.alternatives.size(), 9);
        }
        // The box holds the turned text.
        const double radians = c.angle * std::acos(-1.0) / 180.0;
        // Width of the upright box around a turned rectangle: a 40 x 14 box gives 40 at 0 degrees,
        // 14 at 90 degrees and about 38.2 at 45 degrees.
        const double width
            = std::abs(std::cos(radians)) * box.width() + std::abs(std::sin(radians)) * box.height();
        EXPECT_NEAR(candidate.bounds.width(), width, 1e-6);
    }

    // The run must be at least max(0.35 x label width, 24) pixels long.
    const QString longText = QStringLiteral("A rather long name for a short stretch of road by the river");
    // Guards the case below: the run is 100 pixels long, so the long text is refused only if 0.35
    // of its width is more than that. With another font the test would otherwise fail for a reason
    // that is hard to see.
    ASSERT_GT(0.35 * labelBox(longText).width(), 100.0) << "the font measures narrower than assumed";
    const auto layer = pointLayer({ { 0, 0, text } }, labelStyle());
    const LayerEntry entry { layer.get(), nullptr };
    // Both texts are offered the same straight run of 100 pixels, so the width of the text alone
    // decides whether a label is collected.
    for (const auto& [label, collected] : { std::pair { text, true }, std::pair { longText, false } }) {
        auto named = pointLayer({ { 0, 0, label } }, labelStyle());
        const LayerEntry namedEntry { named.get(), nullptr };
        Collection collection;
        viewer.collectFeatureLabelCandidate(collection.engine, namedEntry,
            lineGeometry(3, { GisShapePoint(100, 100), GisShapePoint(200, 100) }), 0, context, nullptr,
            viewer.labelSettingsFromStyle(named->style()), collection.stats);
        EXPECT_EQ(collection.engine.candidateCount(), collected ? 1 : 0) << label.toStdString();
    }
    (void)entry;
}

TEST(GisViewerLabels, RenderMapDrawsLabelsBesideTheirPointsAboveEverything)
{
    GisViewer viewer;
    const RenderContext base = pixelContext(300, 200);
    const QList<LabelledPoint> points { { 60, 150, QStringLiteral("North") },
        { 240, 150, QStringLiteral("East") }, { 150, 40, QStringLiteral("South") } };
    const auto labelled = pointLayer(points, labelStyle());
    // A square drawn above the points' layer: labels still come out on top.
    const auto cover = squareLayer(0, 0, 300, 200, QStringLiteral("#FFFFFF"));
    RenderContext context = base;
    // The first entry is the topmost, so the square covers the points. Labels drawn together with
    // their own layer would be hidden under it.
    context.layers = { { cover.get(), nullptr }, { labelled.get(), nullptr } };

    TextRecorder backend;
    const QImage image = renderInto(viewer, context, backend);
    ASSERT_EQ(backend.texts.size(), 3);
    QList<QRectF> boxes;
    for (const LabelledPoint& point : points) {
        const QPointF anchor = screenOf(context, point.x, point.y);
        // Looked up by name because the order in which labels are drawn is no part of this check.
        const auto drawn = std::find_if(backend.texts.cbegin(), backend.texts.cend(),
            [&](const TextRecorder::Text& t) { return t.text == point.name; });
        ASSERT_NE(drawn, backend.texts.cend()) << point.name.toStdString();
        EXPECT_EQ(drawn->box.center(), anchor) << "the free centre placement";
        EXPECT_EQ(drawn->box.size(), labelBox(point.name));
        boxes << drawn->box;
    }
    const auto [inside, outside] = labelPixels(image, boxes);
    EXPECT_GT(inside, 30);
    // A label pixel away from the three boxes would mean a text drawn twice, in the wrong place or
    // larger than its box.
    EXPECT_EQ(outside, 0);
}

// A curved label is first offered to the backend as a path. When the backend declines, the same
// label must still appear, as straight text turned to the direction of the line.
TEST(GisViewerLabels, CurvedLabelsFallBackToStraightTextAlongTheLine)
{
    GisViewer viewer;
    GisLayerStyle style = labelStyle();
    style.setLabelPlacementMode(StyleMode::Curved);
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    Quillmere::Core::Shapes::GisShapePolyline line;
    // Runs up and to the left, with its middle at (150, 100). The text reads at 45 degrees instead
    // of standing on its head at 225.
    line.parts().append({ GisShapePoint(200, 50), GisShapePoint(100, 150) });
    line.attributes().insert(QStringLiteral("name"), QStringLiteral("Canal"));
    layer->addPolyline(line);
    layer->style() = style;
    RenderContext context = pixelContext(300, 200);
    context.layers = { { layer.get(), nullptr } };

    TextRecorder backend;
    const QImage image = renderInto(viewer, context, backend);
    // The attempt is counted although it drew nothing, so this tells a declined path from one that
    // was never offered.
    EXPECT_EQ(backend.pathAttempts, 1) << "the path is offered first";
    ASSERT_EQ(backend.texts.size(), 1);
    const TextRecorder::Text& text = backend.texts.constFirst();
    EXPECT_FALSE(text.onPath);
    EXPECT_NEAR(text.rotation, 45.0, 1e-9);
    EXPECT_EQ(text.box.center(), screenOf(context, 150, 100));
    // Only ink inside the recorded box is counted. What the turned text puts outside the box is
    // not checked here.
    EXPECT_GT(labelPixels(image, { text.box }).first, 20);
}

TEST(GisViewerLabels, CollidingLabelsAreDroppedUnlessOverlapIsAllowed)
{
    GisViewer viewer;
    const RenderContext base = pixelContext(300, 100);
    // Three names 12 px apart: each box covers its neighbours.
    const QList<LabelledPoint> points { { 138, 50, QStringLiteral("Lowtown"), 1 },
        { 150, 50, QStringLiteral("Hightown"), 9 }, { 162, 50, QStringLiteral("Midtown"), 5 } };
    for (const bool allowOverlap : { false, true }) {
        SCOPED_TRACE(allowOverlap);
        GisLayerStyle style = labelStyle();
        style.setLabelPriorityField(QStringLiteral("rank"));
        // With a single placement a losing label cannot move to a free spot beside the winner, so
        // a collision has to end in a dropped label.
        style.setLabelMaxCandidatesPerFeature(1);
        style.setLabelAllowOverlap(allowOverlap);
        const auto layer = pointLayer(points, style);
        RenderContext context = base;
        context.layers = { { layer.get(), nullptr } };

        TextRecorder backend;
        const QImage image = renderInto(viewer, context, backend);
        QStringList drawn;
        for (const auto& text : backend.texts)
            drawn << text.text;
        // "Hightown" has the highest rank but stands second in the list, so it can win only
        // through its priority and not through the order of the points.
        const QRectF winner = boxAt(screenOf(context, 150, 50), labelBox(QStringLiteral("Hightown")));
        if (!allowOverlap) {
            EXPECT_EQ(drawn, QStringList { QStringLiteral("Hightown") }) << "the highest priority wins";
            EXPECT_EQ(labelPixels(image, { winner }).second, 0);
        } else {
            EXPECT_EQ(drawn.size(), 3);
            // The neighbours are centred 12 pixels to each side, so their ink must reach past the
            // box of the middle name.
            EXPECT_GT(labelPixels(image, { winner }).second, 0) << "the others show beside the winner";
        }
    }
}

namespace {

// Moves the render generation on when it is asked for its shapes, as a view
// change on the GUI thread would while this layer is drawn.
class GenerationBumpingLayer : public GisLayerVector
{
public:
    // Has one point, so that the layer holds a shape of its own. The viewer is kept by reference
    // and must outlive the layer.
    explicit GenerationBumpingLayer(GisViewer& viewer)
        : GisLayerVector(QString())
        , m_viewer(viewer)
    {
        open();
        addPoint(GisShapePoint(5, 5));
    }
    // The generation moves on before the shapes are returned, so the render finds itself outdated
    // while it is busy with this layer. The shapes still come back as usual: the change of
    // generation is the only disturbance.
    QList<Quillmere::Core::Shapes::GisShape*> query(const GisExtent& extent) override
    {
        GisViewerTestAccess::advanceRenderGeneration(m_viewer);
        return GisLayerVector::query(extent);
    }

private:
    GisViewer& m_viewer;
};

} // namespace

namespace {

using Rings = std::vector<std::vector<std::pair<double, double>>>;

// Even-odd, as a polygon's rings are read: a point in a hole is outside.
bool insideRings(const Rings& rings, double x, double y)
{
    // Flips for each edge that a ray from the point towards greater x crosses. A point in the hole
    // crosses the outer ring once and the hole once, flips twice and ends outside.
    bool inside = false;
    for (const auto& ring : rings) {
        // j trails i by one and starts at the last point, which closes the ring. Where the ring
        // repeats its first point, that closing edge has no length and the test below skips it.
        for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const auto [xi, yi] = ring[i];
            const auto [xj, yj] = ring[j];
            // The first half holds only for edges with one end above y and one not, so yj - yi
            // cannot be zero in the division. Comparing with ">" on both ends also counts a corner
            // shared by two edges once.
            if ((yi > y) != (yj > y) && x < xi + (xj - xi) * (y - yi) / (yj - yi))
                inside = !inside;
        }
    }
    return inside;
}

} // namespace

// The middle of the bounding box lies in the notch of a U and in the hole of
// a square ring; the label must stand on the polygon itself. Every ink pixel
// of the label is checked against the rings.
TEST(GisViewerLabels, PolygonLabelsStandInsideTheirPolygon)
{
    // In all three shapes the middle of the bounding box is (150, 100) and lies off the polygon.
    // The hole runs against its outer ring, and the last ring runs against the first, so the
    // result must not depend on the drawing direction.
    const struct
    {
        const char* name;
        Rings rings;
    } cases[] = {
        { "U open at the top",
            { { { 40, 20 }, { 260, 20 }, { 260, 180 }, { 200, 180 }, { 200, 70 }, { 100, 70 }, { 100, 180 },
                { 40, 180 }, { 40, 20 } } } },
        { "square with a hole",
            { { { 20, 10 }, { 280, 10 }, { 280, 190 }, { 20, 190 }, { 20, 10 } },
                { { 70, 50 }, { 70, 150 }, { 230, 150 }, { 230, 50 }, { 70, 50 } } } },
        { "U on its side, drawn the other way round",
            { { { 280, 20 }, { 20, 20 }, { 20, 180 }, { 280, 180 }, { 280, 130 }, { 80, 130 }, { 80, 70 },
                { 280, 70 }, { 280, 20 } } } },
    };
    GisViewer viewer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = std::make_unique<GisLayerVector>(QString());
        layer->setName(QStringLiteral("areas"));
        layer->open();
        Quillmere::Core::Shapes::GisShapePolygon polygon;
        // Each ring becomes a part of the same polygon. As separate polygons the inner ring would
        // be an area of its own and not a hole.
        for (const auto& ring : c.rings) {
            Quillmere::Core::Shapes::GisShapePart part;
            for (const auto& [x, y] : ring)
                part.append(GisShapePoint(x, y));
            polygon.parts().append(part);
        }
        // A short text, so that it fits into arms and margins that are 40 to 60 units wide.
        polygon.attributes().insert(QStringLiteral("name"), QStringLiteral("Ab"));
        ASSERT_TRUE(layer->addPolygon(polygon));
        layer->style() = labelStyle();
        RenderContext context = pixelContext(300, 200);
        context.layers = { { layer.get(), nullptr } };

        TextRecorder backend;
        const QImage image = renderInto(viewer, context, backend);
        ASSERT_EQ(backend.texts.size(), 1);
        int inside = 0;
        int outside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Back from pixels to world units: the middle of the top row, y = 0.5, is world y
                // 199.5. The test is strict, with no allowance for glyph edges, so the label must
                // stand clear of the outline.
                if (isLabelPixel(image.pixelColor(x, y)))
                    ++(insideRings(c.rings, x + 0.5, context.size.height() - (y + 0.5)) ? inside : outside);
            }
        }
        EXPECT_GT(inside, 20);
        EXPECT_EQ(outside, 0) << "label box centre " << backend.texts.at(0).box.center().x() << ", "
                              << backend.texts.at(0).box.center().y();
    }
}

// With overlap allowed no label is tested against another, but no more are
// collected or drawn than for labels that may not overlap: one drawn per
// 1800 square pixels (at least 48), a dozen or fewer collected for each.
// Ten times the points draw the same number of labels, spread over the
// view, where every one of them used to be collected and drawn.
TEST(GisViewerLabels, OverlappingLabelsStayWithinTheDrawnLabelLimit)
{
    GisViewer viewer;
    GisLayerStyle style = labelStyle();
    style.setLabelAllowOverlap(true);
    const int limit = 67; // ceil(400 * 300 / 1800)
    for (const int count : { 2000, 20000 }) {
        SCOPED_TRACE(count);
        QList<LabelledPoint> points;
        // A fixed seed and a small generator of its own make the points the same on each run and
        // platform, which the exact counts below rely on.
        quint32 seed = 12345;
        const auto next = [&seed] {
            // Unsigned arithmetic wraps at 2^32 by definition, which this generator needs. The
            // shift drops the weakest bits, and dividing the remaining 24 by 2^24 gives values
            // from 0 up to but never reaching 1, so the points stay within the view.
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) / double(1 << 24);
        };
        for (int i = 0; i < count; ++i)
            points.append({ 400.0 * next(), 300.0 * next(), QStringLiteral("Place %1").arg(i) });
        const auto layer = pointLayer(points, style);
        RenderContext context = pixelContext(400, 300);
        context.layers = { { layer.get(), nullptr } };

        TextRecorder backend;
        renderInto(viewer, context, backend);
        ASSERT_EQ(backend.texts.size(), limit);
        // The count alone would also hold if the first 67 points were taken from one corner. A
        // label in each quarter of the view shows that the selection is spread out.
        bool quadrants[2][2] = {};
        for (const auto& text : backend.texts)
            quadrants[text.box.center().x() < 200 ? 0 : 1][text.box.center().y() < 150 ? 0 : 1] = true;
        EXPECT_TRUE(quadrants[0][0] && quadrants[0][1] && quadrants[1][0] && quadrants[1][1]);

        // Nor are more collected than the collection limit of the query
        // (12 and 10 per drawn label), an even share of the points.
        LabelEngine engine;
        QImage image(context.size, QImage::Format_ARGB32);
        QtPainterRenderBackend plain;
        ASSERT_TRUE(plain.begin(image));
        // renderMap shows only what was drawn. Drawing the layer alone with an engine of our own
        // leaves the collected candidates open to inspection.
        viewer.drawLayer(plain, context.layers.at(0), 0, context, &engine);
        plain.end();
        // 2000 points give 12 x 67 = 804 candidates and 20000 give 10 x 67 = 670: the larger query
        // collects fewer, not more.
        EXPECT_EQ(engine.candidateCount(), count == 2000 ? 12 * limit : 10 * limit);
        bool spread[2][2] = {};
        for (const LabelCandidate& candidate : engine.candidates())
            spread[candidate.anchorPoint.x() < 200 ? 0 : 1][candidate.anchorPoint.y() < 150 ? 0 : 1] = true;
        EXPECT_TRUE(spread[0][0] && spread[0][1] && spread[1][0] && spread[1][1]);
    }
}

// Label settings past what can be drawn are bounded where the frame is drawn
// (the style keeps the value as given): a halo of a million pixels is
// stroked 20 pixels wide, a font of a million points drawn at 200, a rotation
// that is no number turns nothing. Each frame ends and shows its labels.
TEST(GisViewerLabels, LabelSettingsThatCannotDrawAreBounded)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        std::function<void(GisLayerStyle&)> change;
        // Looks at the settings before the frame is drawn. The rotation cases have nothing to
        // check at this stage: their result is read from the rotation passed to the backend.
        std::function<void(const LabelSettings&)> check;
    } cases[] = {
        { "halo of 1e6 pixels",
            [](GisLayerStyle& s) {
                s.setLabelHaloEnabled(true);
                s.setLabelHaloColor(QStringLiteral("#00FF00"));
                s.setLabelHaloWidth(1e6f);
            },
            [](const LabelSettings& s) { EXPECT_EQ(s.haloWidth(), LabelSettings::kMaximumHaloWidth); } },
        { "font of 1e6 points", [](GisLayerStyle& s) { s.setLabelFontSize(1e6f); },
            [](const LabelSettings& s) { EXPECT_DOUBLE_EQ(s.font().pointSizeF(), 200.0); } },
        { "rotation NaN", [nan](GisLayerStyle& s) { s.setLabelRotationDegrees(float(nan)); },
            [](const LabelSettings&) {} },
        { "rotation infinite", [inf](GisLayerStyle& s) { s.setLabelRotationDegrees(float(inf)); },
            [](const LabelSettings&) {} },
    };
    GisViewer viewer;
    // Twenty columns and ten rows, from (15, 10) to (585, 190), so all 200 anchors lie within the
    // 600 x 200 view.
    QList<LabelledPoint> points;
    for (int i = 0; i < 200; ++i)
        points.append({ 15.0 + 30.0 * (i % 20), 10.0 + 20.0 * (i / 20), QStringLiteral("P%1").arg(i) });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GisLayerStyle style = labelStyle();
        // With overlap allowed, labels of 200 points or with very wide halos cannot crowd each
        // other out, so an empty frame would point to the bounded value itself.
        style.setLabelAllowOverlap(true);
        c.change(style);
        const auto layer = pointLayer(points, style);
        c.check(viewer.labelSettingsFromStyle(layer->style()));
        RenderContext context = pixelContext(600, 200);
        context.layers = { { layer.get(), nullptr } };

        TextRecorder backend;
        const QImage image = renderInto(viewer, context, backend);
        ASSERT_FALSE(backend.texts.isEmpty());
        for (const auto& text : backend.texts) {
            // A width or position that is no number would pass unnoticed through many comparisons,
            // so it is asked for directly.
            EXPECT_TRUE(std::isfinite(text.box.x()) && std::isfinite(text.box.width()));
            EXPECT_EQ(text.rotation, 0.0);
        }
        // The halo is green and does not count, so red pixels show that the text still lies above
        // even the widest halo.
        EXPECT_GT(labelPixels(image, {}).second, 0) << "the labels show";
    }
}

// A render whose generation is outdated must leave no text behind, whether it is overtaken before
// or after the labels have been collected.
TEST(GisViewerLabels, ACancelledRenderDrawsNoLabels)
{
    GisViewer viewer;
    const auto labelled = pointLayer(
        { { 50, 50, QStringLiteral("Harbour") }, { 150, 50, QStringLiteral("Quay") } }, labelStyle());
    // Cancelled below the labelled layer it is never drawn; cancelled above
    // it, its candidates are collected but none is drawn.
    for (const bool bumpBelow : { true, false }) {
        SCOPED_TRACE(bumpBelow);
        // Made anew for each pass, together with a fresh reading of the generation below, because
        // the pass before has moved the viewer's generation on.
        GenerationBumpingLayer bumping(viewer);
        RenderContext context = pixelContext(200, 100);
        // Ties the render to the viewer's current generation. As soon as the bumping layer is
        // queried the two numbers differ, and that difference is what cancels the render.
        context.generation = GisViewerTestAccess::renderGeneration(viewer);
        // Layers are drawn from the end of the list to its front, so the last entry is the bottom
        // one and the first to be queried.
        context.layers = bumpBelow ? QList<LayerEntry> { { labelled.get(), nullptr }, { &bumping, nullptr } }
                                   : QList<LayerEntry> { { &bumping, nullptr }, { labelled.get(), nullptr } };
        TextRecorder backend;
        const QImage image = renderInto(viewer, context, backend);
        EXPECT_TRUE(backend.texts.isEmpty());
        EXPECT_EQ(labelPixels(image, {}).second, 0);
    }
}

// Checks the limit of drawn labels against the size of the target. drawLabels does not return the
// limit, so it is read back from the verbose log.
TEST(GisViewerLabels, TheDrawnLabelLimitAndTheRowFollowTheTargetSize)
{
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    GisViewer viewer;
    const auto layer = pointLayer({ { 20, 20, QStringLiteral("Solo") } }, labelStyle());

    struct Case
    {
        QSize size;
        int limit;
    };
    // 100 x 100 pixels would allow 6 labels and are raised to 48, 3840 x 2160 would allow 4608 and
    // are cut to 700, and 600 x 300 give exactly 180000 / 1800 = 100.
    for (const Case& c :
        { Case { { 100, 100 }, 48 }, Case { { 3840, 2160 }, 700 }, Case { { 600, 300 }, 100 } }) {
        RenderContext context = pixelContext(c.size.width(), c.size.height());
        context.generation = GisViewerTestAccess::renderGeneration(viewer);
        LabelEngine engine;
        LabelCollectStats stats;
        viewer.collectFeatureLabelCandidate(engine, { layer.get(), nullptr }, pointGeometry(20, 20), 0,
            context, nullptr, viewer.labelSettingsFromStyle(layer->style()), stats);
        ASSERT_EQ(engine.candidateCount(), 1);
        // The image stays at 64 x 64 whatever the case, so the three different limits must come
        // from the size in the context and not from the surface that is painted on.
        QImage image(64, 64, QImage::Format_ARGB32);
        QtPainterRenderBackend backend;
        ASSERT_TRUE(backend.begin(image));
        viewer.drawLabels(backend, engine, context);
        backend.end();
    }
    // An engine without candidates draws and writes nothing.
    {
        QImage image(64, 64, QImage::Format_ARGB32);
        QtPainterRenderBackend backend;
        ASSERT_TRUE(backend.begin(image));
        viewer.drawLabels(backend, LabelEngine(), pixelContext(64, 64));
        backend.end();
    }
    QStringList details;
    for (const QString& row : log.rows(QStringLiteral("viewer.render.step"))) {
        // The logger keeps the detail's own key=value items after the row's.
        const QString fields = row.section(QLatin1Char('\t'), -1);
        // Starts at the first counter and drops what comes before it. The semicolon in the step
        // name keeps longer names with the same beginning out.
        if (fields.contains(QStringLiteral("step=label.render.end;")))
            details << fields.mid(fields.indexOf(QStringLiteral("candidates=")));
    }
    // One label, accepted at its first placement with nothing in its way. The rows then differ in
    // the limit alone.
    const QString common = QStringLiteral(
        "candidates=1;visible=1;ordered=1;accepted=1;drawn=1;alternativesTested=1;repeatRejected=0;"
        "collisionRejected=0;placementRejected=0;obstaclePenalized=0;overlapAccepted=0;limit=");
    // Three rows for four calls: the engine without candidates must not have written one.
    ASSERT_EQ(details.size(), 3) << details.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(details.at(0), common + QStringLiteral("48"));
    EXPECT_EQ(details.at(1), common + QStringLiteral("700"));
    EXPECT_EQ(details.at(2), common + QStringLiteral("100"));
}

// Collects and renders the same layer from four threads on one viewer and compares the results
// with a run on a single thread, down to order, positions and pixels.
TEST(GisViewerLabels, FourThreadsCollectTheSameLabels)
{
    GisViewer viewer;
    QList<LabelledPoint> points;
    for (int i = 0; i < 400; ++i) {
        // Multiplying and taking the remainder scatters the points without a random source: i = 20
        // gives (155, 285). All of them stay at least 5 units inside the 600 x 400 view. The ranks
        // repeat every seven points, so many labels share a priority.
        points.append({ double((i * 37) % 590 + 5), double((i * 53) % 390 + 5),
            QStringLiteral("Place %1").arg(i), i % 7 });
    }
    GisLayerStyle style = labelStyle();
    style.setLabelPriorityField(QStringLiteral("rank"));
    const auto layer = pointLayer(points, style);
    RenderContext context = pixelContext(600, 400);
    context.layers = { { layer.get(), nullptr } };

    struct Outcome
    {
        QList<LabelCandidate> candidates;
        QImage image;
    };
    // Engine, images and backends are local to each call. The threads share the viewer, the layer
    // and the context, and those are what the test puts under strain.
    const auto collect = [&] {
        Outcome outcome;
        LabelEngine engine;
        QImage scratch(context.size, QImage::Format_ARGB32);
        QtPainterRenderBackend backend;
        // A failed start returns an empty outcome, which the comparison of sizes reports later on
        // the main thread.
        if (!backend.begin(scratch))
            return outcome;
        viewer.renderLayerPass(backend, context.layers.at(0), 0, context, &engine);
        backend.end();
        outcome.candidates = engine.candidates();
        outcome.image = QImage(context.size, QImage::Format_ARGB32);
        QtPainterRenderBackend imageBackend;
        if (imageBackend.begin(outcome.image)) {
            viewer.renderMap(imageBackend, context);
            imageBackend.end();
        }
        return outcome;
    };
    const Outcome reference = collect();
    // The query is small enough to have no collection limit, so each of the 400 points must yield
    // a candidate. With a limit the comparison would cover a selection only.
    ASSERT_EQ(reference.candidates.size(), points.size());

    // Sized before the threads start, since each of them writes through a reference to its own
    // element and a growing vector would move the elements.
    std::vector<Outcome> outcomes(4);
    std::vector<std::thread> threads;
    for (Outcome& outcome : outcomes)
        threads.emplace_back([&] { outcome = collect(); });
    // The outcomes are read only after all threads have ended, so the comparison needs no lock.
    for (std::thread& thread : threads)
        thread.join();
    for (const Outcome& outcome : outcomes) {
        ASSERT_EQ(outcome.candidates.size(), reference.candidates.size());
        for (int i = 0; i < reference.candidates.size(); ++i) {
            const LabelCandidate& a = reference.candidates.at(i);
            const LabelCandidate& b = outcome.candidates.at(i);
            EXPECT_EQ(a.text, b.text);
            EXPECT_EQ(a.bounds, b.bounds) << a.text.toStdString();
            EXPECT_EQ(a.priority, b.priority);
            // The sequence is compared too: the same labels collected in another order could
            // settle ties differently when they are drawn.
            EXPECT_EQ(a.sequence, b.sequence);
            ASSERT_EQ(a.alternatives.size(), b.alternatives.size());
            for (int k = 0; k < a.alternatives.size(); ++k)
                EXPECT_EQ(a.alternatives.at(k).bounds, b.alternatives.at(k).bounds);
        }
        EXPECT_TRUE(outcome.image == reference.image);
    }
}

namespace {

// A point shapefile with a NAME field: a grid of `count` points.
void writePointShapefile(const QString& path, int count, int columns)
{
    // The layer pointer is borrowed from the open file, so this object has to stay in scope until
    // the last feature is written.
    const auto file = Quillmere::Tests::Viewer::createShapefile(path, wkbPoint, { { "NAME", OFTString } });
    OGRLayer* layer = file.layer;
    ASSERT_NE(layer, nullptr);
    for (int i = 0; i < count; ++i) {
        OGRFeature row(layer->GetLayerDefn());
        row.SetField(0, QStringLiteral("P%1").arg(i).toUtf8().constData());
        // Integer division and remainder fill the grid row by row: with 150 columns, feature 151
        // lies at (1, 1).
        OGRPoint point(i % columns, i / columns);
        // SetGeometry stores a copy, so the point may live on the stack and be gone when the next
        // feature is made.
        row.SetGeometry(&point);
        ASSERT_EQ(layer->CreateFeature(&row), OGRERR_NONE);
    }
}

} // namespace

// Reads labels through a feature source instead of a layer in memory. A query this large must both
// cut the placements for each label and thin out the labels evenly.
TEST(GisViewerLabels, LargeFileLayersOfferFewerPlacementsAndAnEvenShareOfLabels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("towns.shp"));
    writePointShapefile(path, 15000, 150);

    GisViewer viewer;
    auto layer = std::make_unique<GisLayerSHP>(path);
    layer->open();
    auto source = std::make_shared<GdalShapefileFeatureSource>(
        path, SpatialIndexType::RTree, false, nullptr, nullptr, nullptr, -1);
    ASSERT_TRUE(source->open());

    // 150 x 100 points over a 200 x 200 view: 15,000 records, a collection
    // limit of 480 and at most four placements of the six asked for.
    RenderContext context = pixelContext(200, 200);
    // A square of 151 x 151 units for a square view, so one scale of 200 / 151, about 1.32 pixels
    // a unit, fits both axes. The points span 0 to 149 and 0 to 99 and lie wholly inside.
    context.extent = GisExtent(-1, -50, 150, 101);
    context.scale = 200.0 / 151.0;
    context.horizontalPadding = 0.0;
    context.verticalPadding = 0.0;
    context.queryExtent = context.extent;
    for (const bool allowOverlap : { false, true }) {
        SCOPED_TRACE(allowOverlap);
        GisLayerStyle style = labelStyle();
        // The file's column is called NAME, so this also relies on the field being found whatever
        // its case.
        style.setLabelField(QStringLiteral("name"));
        // As the tiny-text cases show, the width counts even while the halo is off. Two pixels
        // give short names such as "P1" more room to pass that check.
        style.setLabelHaloWidth(2.0f);
        style.setLabelMaxCandidatesPerFeature(6);
        style.setLabelAllowOverlap(allowOverlap);
        layer->style() = style;
        context.layers = { { layer.get(), source } };

        LabelEngine engine;
        QImage image(context.size, QImage::Format_ARGB32);
        QtPainterRenderBackend backend;
        ASSERT_TRUE(backend.begin(image));
        ASSERT_TRUE(viewer.drawFeatureSourceLayer(backend, context.layers.at(0), 0, context, &engine));
        backend.end();

        // Labels that may overlap are no exception to the limit.
        const QList<LabelCandidate> candidates = engine.candidates();
        // 200 x 200 pixels allow 48 drawn labels, and 15,000 records give 10 candidates for each
        // of them.
        ASSERT_EQ(candidates.size(), 480) << "every selected record has a label";
        QSet<QString> texts;
        for (const LabelCandidate& candidate : candidates) {
            // A label that may overlap never has to move aside, so one placement is enough for it.
            ASSERT_EQ(candidate.alternatives.size(), allowOverlap ? 1 : 4);
            texts.insert(candidate.text);
        }
        // The names are unique in the file, so 480 different texts show that no record was taken
        // twice.
        EXPECT_EQ(texts.size(), 480);
    }
}

// Goes through the whole asynchronous path of the widget and reads the outcome from the log and
// from the committed frame. The order matters: let the first renders finish, invalidate, note the
// generation, request a render and wait again.
TEST(GisViewerLabels, ALabelledViewIsOneTileDrawnByOneWorkerWithTheLabelsOnTop)
{
    TemporaryLog log(LoggingMode::Verbose);
    ASSERT_TRUE(log.isValid());
    GisViewer viewer;
    viewer.resize(1000, 700);
    auto square = squareLayer(100, 100, 900, 600, QStringLiteral("#00A000"));
    // Kept because the viewer takes over the layer on the next line. The pointer stays usable as
    // long as the viewer holds the layer.
    const GisLayerVector* unlabelled = square.get();
    viewer.addLayer(std::move(square));
    viewer.addLayer(pointLayer({ { 500, 350, QStringLiteral("Capital") } }, labelStyle()));
    // The extent matches the widget's 1000 x 700, so one unit is meant to be one pixel here as
    // well.
    viewer.setViewExtent(GisExtent(0, 0, 1000, 700));
    // All three conditions are needed. While the debounce timer runs, no render is in progress
    // yet, and a finished render may still belong to an older generation than the one now wanted.
    const auto settle = [&] {
        return processEventsUntil([&] {
            return !GisViewerTestAccess::renderInProgress(viewer)
                && !GisViewerTestAccess::renderDebounceTimer(viewer).isActive()
                && GisViewerTestAccess::committedSnapshot(viewer).generation
                == GisViewerTestAccess::renderGeneration(viewer);
        });
    };
    ASSERT_TRUE(settle());
    viewer.invalidateRenderCache(true, false);
    // Read after the invalidation and before the request, so that it is the number the new render
    // writes into its log rows.
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    viewer.requestAsyncRender();
    ASSERT_TRUE(settle());

    const auto rowOf = [&](const QString& step) {
        // Tab, separators and closing semicolon pin both values exactly: generation 1 does not
        // match a row of generation 12, nor a step a longer name that begins alike.
        const QString tag = QStringLiteral("\tgeneration=%1;step=%2;").arg(generation).arg(step);
        for (const QString& row : log.rows(QStringLiteral("viewer.render.step")))
            if (row.contains(tag))
                return row;
        return QString();
    };
    EXPECT_TRUE(rowOf(QStringLiteral("tiles.created")).contains(QStringLiteral("count=1;")));
    EXPECT_TRUE(rowOf(QStringLiteral("render.worker.plan")).contains(QStringLiteral("workers=1;")));
    EXPECT_TRUE(rowOf(QStringLiteral("layer.parallel.decision"))
                    .contains(QStringLiteral("reason=overlay-pass-not-supported-yet;")));
    EXPECT_TRUE(rowOf(QStringLiteral("label.render.end")).contains(QStringLiteral("drawn=1;")));

    const QImage frame = GisViewerTestAccess::committedSnapshot(viewer).image;
    ASSERT_FALSE(frame.isNull());
    // The viewer's own mapping is used instead of screenOf, since the widget and not the test sets
    // up this view.
    const QPointF anchor = viewer.worldToScreen(GisShapePoint(500, 350));
    const QRectF box = boxAt(anchor, labelBox(QStringLiteral("Capital")));
    const auto [inside, outside] = labelPixels(frame, { box });
    EXPECT_GT(inside, 20) << "the label is drawn over the square beneath it";
    EXPECT_EQ(outside, 0);

    // Without labels the same view is cut into the 512 px grid.
    RenderContext context = viewer.createRenderContext(generation);
    // The context still lists the labelled layer at this point, and that alone keeps the view in
    // one piece.
    EXPECT_EQ(viewer.createRenderTiles(context).size(), 1);
    context.layers = { { const_cast<GisLayerVector*>(unlabelled), nullptr } };
    // 1000 pixels need two columns of 512 and 700 pixels two rows, which makes four tiles.
    EXPECT_EQ(viewer.createRenderTiles(context).size(), 4);
}
