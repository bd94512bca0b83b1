/*
 * Checks what GisViewer::drawOverview paints by letting it draw into a transparent image and
 * reading single pixels back. The layers come either from polygons and points built in memory or
 * from shapefiles written with GDAL into a temporary folder and opened through the viewer. World y
 * grows upwards and image y downwards, so expected pixels are worked out with y flipped. The tests
 * cover stretching, clipping and paint order, the limit on features drawn per layer, and polygons
 * too small to survive as outlines.
 */
#include "GisViewerTestAccess.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <cstdlib>
#include <memory>
#include <vector>

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Viewer::GisViewer;

namespace {

// The first corner is repeated at the end because the ring has to be closed. With y up the corners
// run counterclockwise, for an outer ring and a hole alike.
GisShapePart box(double x0, double y0, double x1, double y1)
{
    return { GisShapePoint(x0, y0), GisShapePoint(x1, y0), GisShapePoint(x1, y1), GisShapePoint(x0, y1),
        GisShapePoint(x0, y0) };
}

GisLayerStyle polygonStyle(const QString& fill, int opacity)
{
    GisLayerStyle style;
    style.setFillColor(fill);
    style.setFillOpacity(opacity);
    // Zero alpha makes the outline invisible, so a probed pixel shows the fill and nothing of the
    // border.
    style.setLineColor(QStringLiteral("#00000000"));
    return style;
}

std::unique_ptr<GisLayerVector> polygonLayer(const QList<GisShapePart>& rings, const GisLayerStyle& style)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    layer->open();
    GisShapePolygon polygon;
    // The rings become parts of one polygon, not polygons of their own, so a second ring inside
    // the first cuts a hole. The caller receives the layer and hands it on to the viewer with
    // std::move.
    polygon.parts() = rings;
    layer->addPolygon(polygon);
    layer->style() = style;
    return layer;
}

// Alpha is compared along with the colour, so an unpainted pixel cannot pass for opaque black. A
// difference equal to the tolerance still passes.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QImage transparentImage(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it has to be cleared before unpainted spots can be
    // told from painted ones.
    image.fill(Qt::transparent);
    return image;
}

// 100 x 100 points 10 units apart, each on the centre of a pixel of a
// 1000 x 1000 image showing (0, 0)-(1000, 1000), written row by row from
// the bottom.
QList<GisShapePoint> pointGrid()
{
    // The index of a point is row * 100 + column. Point 0 at (5.5, 4.5) falls in pixel (5, 995),
    // since 1000 - 4.5 = 995.5; point 2500 is the first of row 25, at (5.5, 254.5).
    QList<GisShapePoint> points;
    for (int row = 0; row < 100; ++row) {
        for (int column = 0; column < 100; ++column)
            points.append(GisShapePoint(column * 10.0 + 5.5, row * 10.0 + 4.5));
    }
    return points;
}

// A shapefile of the grid's points, or with a side, of squares of that side
// centred on them.
QString writeGridShapefile(const QTemporaryDir& folder, const QList<GisShapePoint>& points, double side = 0.0)
{
    // Drivers have to be registered before one can be looked up by name; registering them again
    // does no harm.
    GDALAllRegister();
    const QString path
        = folder.filePath(side > 0.0 ? QStringLiteral("squares.shp") : QStringLiteral("grid.shp"));
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    // The dataset is closed when this pointer goes out of scope, which writes the file out before
    // the caller opens the returned path. Early returns close it too and give an empty path, which
    // the tests assert against.
    std::unique_ptr<GDALDataset> dataset(
        driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        return {};
    // The dataset owns the layer, so the pointer is not freed here and is valid only as long as
    // the dataset.
    OGRLayer* layer = dataset->CreateLayer("grid", nullptr, side > 0.0 ? wkbPolygon : wkbPoint, nullptr);
    if (layer == nullptr)
        return {};
    for (const GisShapePoint& point : points) {
        OGRFeature feature(layer->GetLayerDefn());
        if (side > 0.0) {
            // The ring runs clockwise, as shapefiles store outer rings. With side 1 the half side
            // is 0.5, so the square around (5.5, 4.5) spans 5 to 6 and 4 to 5, exactly one pixel
            // of the 1000 x 1000 image.
            const double h = side / 2.0;
            OGRLinearRing ring;
            ring.addPoint(point.x() - h, point.y() - h);
            ring.addPoint(point.x() - h, point.y() + h);
            ring.addPoint(point.x() + h, point.y() + h);
            ring.addPoint(point.x() + h, point.y() - h);
            ring.addPoint(point.x() - h, point.y() - h);
            OGRPolygon polygon;
            polygon.addRing(&ring);
            // SetGeometry stores a copy, as addRing did with the ring, so the local geometry may
            // end with this block.
            feature.SetGeometry(&polygon);
        } else {
            OGRPoint geometry(point.x(), point.y());
            feature.SetGeometry(&geometry);
        }
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            return {};
    }
    return path;
}

} // namespace

// The extent is stretched over the target rectangle axis by axis and clipped
// to it; layers are painted from the top of the list down, so a lower layer
// covers an upper one, and a hole shows what was painted before; fills keep
// their opacity; hidden layers and layers outside their scale range are left
// out; the painter comes back as it was given.
TEST(GisViewerOverview, LayersAreStretchedOverTheTargetInListOrder)
{
    GisViewer viewer;
    viewer.resize(400, 400);
    // Green is used for the two layers that must stay out. Their box covers the whole extent, so
    // painting either of them would tint probes that expect no colour.
    auto hidden = polygonLayer({ box(-500, -500, 500, 500) }, polygonStyle(QStringLiteral("#00FF00"), 255));
    hidden->setVisible(false);
    viewer.addLayer(std::move(hidden));
    auto outOfRange
        = polygonLayer({ box(-500, -500, 500, 500) }, polygonStyle(QStringLiteral("#00FF00"), 255));
    outOfRange->setMinVisibleScale(1e6);
    viewer.addLayer(std::move(outOfRange));
    GisLayerStyle points;
    points.setPointColor(QStringLiteral("#FF8000"));
    points.setLineColor(QStringLiteral("#FF8000"));
    // The point lands on (50 + 10.5, 120 - 69.5) = (60.5, 50.5), the centre of pixel (60, 50),
    // which no visible polygon reaches.
    viewer.addPointLayer(QStringLiteral("points"), { GisShapePoint(5.25, 69.5) }, points, nullptr);
    // This strip lands on rows 20 to 28, above the other visible shapes, so its half-transparent
    // fill meets an empty image and keeps its alpha of 128.
    viewer.addLayer(polygonLayer({ box(0, 92, 100, 100) }, polygonStyle(QStringLiteral("#0A141E"), 128)));
    viewer.addLayer(polygonLayer(
        { box(10, 10, 90, 90), box(40, 40, 60, 60) }, polygonStyle(QStringLiteral("#C02020"), 255)));
    // Added last, this box is nevertheless expected beneath the red ring added before it. It
    // starts at x = -50 so that, without clipping, it would spill over the left edge of the
    // target.
    viewer.addLayer(polygonLayer({ box(-50, 0, 100, 60) }, polygonStyle(QStringLiteral("#2040C0"), 255)));
    viewer.setViewExtent(GisExtent(0, 0, 100, 100));
    // The out-of-range layer is left out only while the scale stays below its minimum of 1e6, so
    // that premise is checked first.
    ASSERT_GT(viewer.scale(), 0.0);
    ASSERT_LT(viewer.scale(), 1e6);

    // (x, y) lands on (50 + 2x, 120 - y).
    const QRectF target(50, 20, 200, 100);
    // A square extent on a target twice as wide as high gives 2 pixels per unit across and 1 down;
    // a uniform scale would miss the probes.
    const GisExtent extent(0, 0, 100, 100);
    QImage image = transparentImage(QSize(300, 200));
    QPainter painter(&image);
    // Pen, brush, clip and render hint get unusual or explicit values, so that any of them changed
    // and not put back shows up in the checks after the call.
    const QPen pen(Qt::magenta, 7.0);
    painter.setPen(pen);
    painter.setBrush(Qt::cyan);
    painter.setClipRect(QRect(0, 0, 290, 190));
    painter.setRenderHint(QPainter::Antialiasing, false);
    viewer.drawOverview(painter, target, extent);
    EXPECT_EQ(painter.pen(), pen);
    EXPECT_EQ(painter.brush(), QBrush(Qt::cyan));
    // The clip is reported in logical coordinates, so a transform left on the painter would also
    // change this rectangle.
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 290, 190));
    EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
    painter.end();

    const QColor blue(0x20, 0x40, 0xC0);
    const QColor red(0xC0, 0x20, 0x20);
    const QColor none(0, 0, 0, 0);
    struct Probe
    {
        const char* label;
        QPoint pixel;
        QColor colour;
    };
    // Probes sit near the edges they test. Pixel (249, 100) has its centre at x = 99.75, just
    // inside the extent, while 251 lies past the target's right edge at 250. Pixel (30, 100)
    // corresponds to x = -9.75, which the blue box covers but the target does not.
    const std::vector<Probe> probes {
        { "hole shows the upper layer", { 150, 75 }, blue },
        { "lower layer over the upper", { 100, 75 }, red },
        { "ring", { 100, 45 }, red },
        { "right edge of the extent", { 249, 100 }, blue },
        { "past the right edge", { 251, 100 }, none },
        { "clipped left of the target", { 30, 100 }, none },
        { "nothing from hidden layers", { 240, 40 }, none },
        { "translucent fill", { 150, 24 }, QColor(10, 20, 30, 128) },
        { "point", { 60, 50 }, QColor(0xFF, 0x80, 0x00) },
        { "beside the point", { 66, 50 }, none },
    };
    for (const Probe& probe : probes) {
        const QColor actual = image.pixelColor(probe.pixel);
        EXPECT_TRUE(near(actual, probe.colour, 2))
            << probe.label << ": " << actual.name(QColor::HexArgb).toStdString();
    }

    // An empty target or extent paints nothing and leaves the painter as it
    // was.
    const QImage before = image;
    // begin() resets the painter to its defaults, so the pen has to be set again before it can be
    // checked.
    painter.begin(&image);
    painter.setPen(pen);
    for (const auto& [rect, area] : std::vector<std::pair<QRectF, GisExtent>> {
             { QRectF(0, 0, 0, 100), extent }, { QRectF(0, 0, 100, -1), extent }, { target, GisExtent() },
             { target, GisExtent(0, 0, 0, 100) } }) {
        viewer.drawOverview(painter, rect, area);
        EXPECT_EQ(painter.pen(), pen);
    }
    painter.end();
    EXPECT_EQ(image, before);
}

// A layer gives the overview at most 2,500 of its own shapes and at most
// 2,500 records of its feature source (the first ones the source's query
// returns), counted on a 100 x 100 grid of points.
TEST(GisViewerOverview, AtMost2500FeaturesOfALayerArePainted)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QList<GisShapePoint> grid = pointGrid();
    const QString path = writeGridShapefile(folder, grid);
    ASSERT_FALSE(path.isEmpty());

    GisLayerStyle style;
    style.setPointColor(QStringLiteral("#FF8000"));
    style.setLineColor(QStringLiteral("#FF8000"));
    struct Case
    {
        const char* label;
        bool fileBacked;
    };
    for (const Case& row : { Case { "feature source", true }, Case { "in memory", false } }) {
        SCOPED_TRACE(row.label);
        GisViewer viewer;
        if (row.fileBacked) {
            QString error;
            ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
            // Without a feature source the layer would be drawn from its own shapes, and this case
            // would repeat the in-memory one.
            ASSERT_NE(
                Quillmere::Viewer::GisViewerTestAccess::layerEntries(viewer).at(0).featureSource, nullptr);
            viewer.layerAt(0)->style() = style;
        } else {
            viewer.addPointLayer(QStringLiteral("grid"), grid, style, nullptr);
        }
        QImage image = transparentImage(QSize(1000, 1000));
        QPainter painter(&image);
        viewer.drawOverview(painter, QRectF(0, 0, 1000, 1000), GisExtent(0, 0, 1000, 1000));
        painter.end();

        int painted = 0;
        int paintedPastTheFirst2500 = 0;
        for (int index = 0; index < grid.size(); ++index) {
            const GisShapePoint& point = grid.at(index);
            // One unit is one pixel here, so truncating the coordinates gives the pixel whose
            // centre the point sits on.
            const QPoint pixel(int(point.x()), int(1000.0 - point.y()));
            if (near(image.pixelColor(pixel), QColor(0xFF, 0x80, 0x00), 2)) {
                ++painted;
                paintedPastTheFirst2500 += index >= 2500 ? 1 : 0;
            }
        }
        EXPECT_EQ(painted, 2500);
        // Which shapes of an in-memory layer are chosen is left open; just their number is
        // checked. For the file the painted ones must be records 0 to 2499.
        if (row.fileBacked)
            EXPECT_EQ(paintedPastTheFirst2500, 0);
    }
}

// Polygons of a pixel that the source hands back as their centre point show
// as dots of their fill rather than vanishing from the overview.
TEST(GisViewerOverview, TinyPolygonsOfASourceShowAsDots)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The first 500 points are the five lowest rows, well under the limit of 2,500, so no square
    // may be missing because of it.
    const QList<GisShapePoint> grid = pointGrid().mid(0, 500);
    const QString path = writeGridShapefile(folder, grid, 1.0);
    ASSERT_FALSE(path.isEmpty());
    GisViewer viewer;
    QString error;
    ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
    GisLayerStyle style = polygonStyle(QStringLiteral("#2040C0"), 255);
    viewer.layerAt(0)->style() = style;

    QImage image = transparentImage(QSize(1000, 1000));
    QPainter painter(&image);
    viewer.drawOverview(painter, QRectF(0, 0, 1000, 1000), GisExtent(0, 0, 1000, 1000));
    painter.end();
    int dots = 0;
    for (const GisShapePoint& point : grid)
        dots += near(image.pixelColor(int(point.x()), int(1000.0 - point.y())), QColor(0x20, 0x40, 0xC0), 2)
            ? 1
            : 0;
    EXPECT_EQ(dots, int(grid.size()));
}
