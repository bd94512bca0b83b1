#include "GisViewerTestSupport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/layers/GisLayerVector.h"
#include "support/OgrTestFiles.h"
#include "support/Watchdog.h"
#include "viewer/GisViewer.h"

#include <QImage>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Tests::Watchdog;
using Quillmere::Tests::Viewer::expectExtent;
using Quillmere::Viewer::GisViewer;

constexpr double inf = std::numeric_limits<double>::infinity();
const QColor fill(0x20, 0x40, 0xE0);

struct Vertex
{
    double x;
    double y;
};
using Feature = std::vector<Vertex>;

// A GeoPackage in Web Mercator of one table whose features are polygons of
// one ring, or lines, of the given vertices, written as OGR keeps them (a
// vertex at infinity included).
QString writeGeoPackage(const QTemporaryDir& folder, const QString& name, OGRwkbGeometryType type,
    const std::vector<Feature>& features)
{
    const QString path = folder.filePath(name);
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
    if (!dataset)
        return {};
    OGRSpatialReference mercator;
    mercator.importFromEPSG(3857);
    OGRLayer* layer = dataset->CreateLayer("features", &mercator, type, nullptr);
    EXPECT_NE(layer, nullptr);
    if (layer == nullptr)
        return {};
    for (const Feature& vertices : features) {
        OGRLineString line;
        OGRLinearRing ring;
        for (const Vertex& v : vertices) {
            line.addPoint(v.x, v.y);
            ring.addPoint(v.x, v.y);
        }
        OGRPolygon polygon;
        polygon.addRing(&ring);
        OGRFeature row(layer->GetLayerDefn());
        if (type == wkbPolygon)
            row.SetGeometry(&polygon);
        else
            row.SetGeometry(&line);
        EXPECT_EQ(layer->CreateFeature(&row), OGRERR_NONE);
    }
    return path;
}

Feature square(double x0, double y0, double size)
{
    return { { x0, y0 }, { x0, y0 + size }, { x0 + size, y0 + size }, { x0 + size, y0 }, { x0, y0 } };
}

GisLayerStyle fillAndLine()
{
    GisLayerStyle style;
    style.setFillColor(fill.name());
    style.setFillOpacity(255);
    style.setLineColor(fill.name());
    style.setLineWidth(3.0);
    return style;
}

// Pixel of a world point in an image of renderToImage, whose extent fills
// the image at one scale for both axes, centred.
QPoint pixelOf(const GisExtent& extent, const QSize& size, double x, double y)
{
    const double scale = std::min(size.width() / extent.width(), size.height() / extent.height());
    const double left = extent.xMin() - (size.width() - scale * extent.width()) / 2.0 / scale;
    const double top = extent.yMax() + (size.height() - scale * extent.height()) / 2.0 / scale;
    return QPoint(int(std::floor((x - left) * scale)), int(std::floor((top - y) * scale)));
}

// A layer with vertices at infinity: its extent and its features' are those
// of their finite vertices, the map is drawn in good time with the features
// that have a place on it, and a click is answered only where something is
// drawn. Before, the extent ran to infinity, so that the full view could not
// be drawn, and the ring took the painter a minute.
TEST(GisViewerNonFiniteCoordinates, VerticesAtInfinityAreLeftOutOfExtentsDrawingAndHits)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case
    {
        const char* name;
        OGRwkbGeometryType type;
        std::vector<Feature> features;
        GisExtent expected;
        // World points drawn and points left as the background.
        std::vector<Vertex> drawn;
        std::vector<Vertex> empty;
    };
    const Case cases[] = {
        { "five squares and a ring at infinity", wkbPolygon,
            { square(0, 0, 10), square(20, 0, 10), square(40, 0, 10), square(0, 20, 10), square(20, 20, 10),
                { { 12, 12 }, { inf, 12 }, { inf, -inf }, { -inf, inf }, { 12, 14 }, { 12, 12 } } },
            GisExtent(0, 0, 50, 30), { { 5, 5 }, { 25, 5 }, { 45, 5 }, { 5, 25 }, { 25, 25 } },
            { { 15, 5 }, { 35, 5 }, { 35, 25 }, { 45, 25 }, { 15, 25 } } },
        { "a line with one end at infinity", wkbLineString, { { { 0, 0 }, { 20, 30 }, { inf, 10 } } },
            GisExtent(0, 0, 20, 30), { { 10, 15 } }, { { 18, 5 }, { 2, 25 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeGeoPackage(
            folder, QString::fromUtf8(c.name).replace(' ', '_') + ".gpkg", c.type, c.features);
        ASSERT_FALSE(path.isEmpty());

        GisViewer viewer;
        QString error;
        ASSERT_TRUE(viewer.addLayerFromPath(path, &error)) << error.toStdString();
        ASSERT_EQ(viewer.layerCount(), 1);
        // The layer's extent, in the view and as the file layer reads it.
        expectExtent(viewer.layerProjectedExtent(0), c.expected.xMin(), c.expected.yMin(), c.expected.xMax(),
            c.expected.yMax());
        expectExtent(viewer.layerAt(0)->extent(), c.expected.xMin(), c.expected.yMin(), c.expected.xMax(),
            c.expected.yMax());

        viewer.layerAt(0)->style() = fillAndLine();
        const QSize size(500, 300);
        QImage image;
        {
            // Far longer than the frame needs: before, the ring alone took
            // the painter most of a minute.
            const Watchdog watchdog(
                std::chrono::seconds(600), "the frame of a layer with vertices at infinity");
            image = viewer.renderToImage(size, GisExtent(), &error);
        }
        ASSERT_EQ(image.size(), size) << error.toStdString();
        for (const Vertex& v : c.drawn) {
            const QPoint p = pixelOf(c.expected, size, v.x, v.y);
            EXPECT_EQ(image.pixelColor(p), fill) << v.x << ", " << v.y;
        }
        const QColor background
            = image.pixelColor(pixelOf(c.expected, size, c.empty.front().x, c.empty.front().y));
        EXPECT_NE(background, fill);
        for (const Vertex& v : c.empty) {
            const QPoint p = pixelOf(c.expected, size, v.x, v.y);
            EXPECT_EQ(image.pixelColor(p), background) << v.x << ", " << v.y;
        }

        // A click on a drawn feature finds it; one where nothing is drawn
        // finds nothing.
        viewer.setViewExtent(c.expected);
        for (const Vertex& v : c.drawn)
            EXPECT_EQ(viewer.hitTestFeatures(GisShapePoint(v.x, v.y), 0.5).size(), 1) << v.x << ", " << v.y;
        for (const Vertex& v : c.empty)
            EXPECT_TRUE(viewer.hitTestFeatures(GisShapePoint(v.x, v.y), 0.5).isEmpty()) << v.x << ", " << v.y;
    }
}

} // namespace
