// One GeoPackage of two tables in two coordinate systems, as GeoPackage
// allows (each table has its own srs_id): the North Carolina counties in NC
// State Plane feet (EPSG:2264) and a point inside each county in UTM 17N
// (EPSG:32617). The file is one layer in the first table's system; every
// table's features are drawn, framed, hit and selected where GDAL puts them,
// over a web tile layer in the WGS 84 and the Mollweide view, and an edit of
// a point is written back in its own table's system.

#include "InteropTestSupport.h"
#include "formats/gdal/GdalTableSystems.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "support/ProjectedSamples.h"
#include "support/TestData.h"
#include "viewer/GdalRasterizeOracle.h"
#include "viewer/GisViewer.h"
#include "viewer/LocalTileServer.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Formats::Common::Gdal::GdalTableSystems;
using Quillmere::Tests::epsgReference;
using Quillmere::Tests::gdalReportedSystem;
using Quillmere::Tests::OgrPointTransform;
using Quillmere::Tests::testDataPath;
using Quillmere::Tests::Viewer::LocalTileServer;
using Quillmere::Tests::Viewer::rasterizeGeometries;
using Quillmere::Tests::Viewer::readLayerGeometries;
using Quillmere::Tests::Viewer::Interop::exportedText;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::wide;

const QSize imageSize(800, 600);
// The number of features in nc.shp, checked in makeTables. Feature ids and expected selection
// counts are built on it.
constexpr int kCounties = 100;

// The line colour has zero alpha, so no outline widens the counties beyond the area that GDAL
// burns. Points are red as well and lie inside the counties, where they merge with the fill.
constexpr const wchar_t* allRed
    = L"{\"fillColor\":\"#ff0000\",\"fillOpacity\":255,\"lineColor\":\"#00000000\","
      L"\"pointColor\":\"#ff0000\",\"pointSize\":7}";
// Opacity 0 hides the county fill and leaves the points as the only blue in the picture. Both
// styles name the same members, because setting a style is relative to the one the layer already
// has.
constexpr const wchar_t* bluePoints
    = L"{\"fillColor\":\"#ff0000\",\"fillOpacity\":0,\"lineColor\":\"#00000000\","
      L"\"pointColor\":\"#0000ff\",\"pointSize\":7}";

// The margins admit slight blending but not an edge pixel half mixed with white: (255, 128, 128)
// fails on green.
bool isRed(const QColor& colour)
{
    return colour.red() > 200 && colour.green() < 60 && colour.blue() < 60;
}

bool isBlue(const QColor& colour)
{
    return colour.blue() > 200 && colour.red() < 60 && colour.green() < 60;
}

// Built once and shared by reference. Traditional axis order keeps x as easting and y as northing,
// the order in which the tests hand coordinates to the viewer.
const OGRSpatialReference& mollweide()
{
    static const OGRSpatialReference system = [] {
        OGRSpatialReference made;
        made.importFromProj4("+proj=moll +lon_0=0 +datum=WGS84 +units=m +no_defs");
        made.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        return made;
    }();
    return system;
}

// The counties and their inner points, each in the system of its table.
struct Tables
{
    int countiesEpsg = 2264;
    int innerEpsg = 32617;
    // Entry i of both lists belongs together: inner[i] lies on counties[i]. Both lists own their
    // geometries.
    std::vector<std::unique_ptr<OGRGeometry>> counties;
    std::vector<std::unique_ptr<OGRGeometry>> inner;
};

// Carries each county from the system GDAL reports for the shapefile into the counties' system,
// picks a point on it there, and carries that point on into the inner system. With equal codes
// both lists end up in one system.
Tables makeTables(int countiesEpsg, int innerEpsg)
{
    Tables tables;
    tables.countiesEpsg = countiesEpsg;
    tables.innerEpsg = innerEpsg;
    const QString nc = testDataPath(QStringLiteral("vector/nc.shp"));
    const std::optional<OGRSpatialReference> nad27 = gdalReportedSystem(nc);
    EXPECT_TRUE(nad27);
    const OgrPointTransform toCounties(*nad27, epsgReference(countiesEpsg));
    const OgrPointTransform toInner(epsgReference(countiesEpsg), epsgReference(innerEpsg));
    for (auto& county : readLayerGeometries(nc)) {
        EXPECT_EQ(county->transform(toCounties.get()), OGRERR_NONE);
        // A point on the surface lies on the polygon, which a centroid need not do for a bent or
        // divided county. The C function hands over a new geometry, so the unique_ptr takes it.
        std::unique_ptr<OGRGeometry> point(
            OGRGeometry::FromHandle(OGR_G_PointOnSurface(OGRGeometry::ToHandle(county.get()))));
        EXPECT_TRUE(point);
        EXPECT_EQ(point->transform(toInner.get()), OGRERR_NONE);
        // forceToMultiPolygon consumes its argument and may return another object, hence the
        // release. The county is gone afterwards, so the point has to be taken before this. Single
        // polygons become multipolygons to suit the table's declared type.
        tables.counties.push_back(
            std::unique_ptr<OGRGeometry>(OGRGeometryFactory::forceToMultiPolygon(county.release())));
        tables.inner.push_back(std::move(point));
    }
    EXPECT_EQ(int(tables.counties.size()), kCounties);
    return tables;
}

// Writes the tables as one GeoPackage, `counties` first or `inner` first.
QString writeGeoPackage(const QString& path, const Tables& tables, bool countiesFirst)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDatasetUniquePtr dataset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    EXPECT_TRUE(dataset);
    if (!dataset)
        return {};
    // The ASSERT macros need a function returning void, so they work in this lambda but could not
    // stand in the enclosing function, which returns a QString.
    const auto write = [&](const char* name, int epsg, OGRwkbGeometryType type,
                           const std::vector<std::unique_ptr<OGRGeometry>>& geometries) {
        OGRSpatialReference system = epsgReference(epsg);
        OGRLayer* layer = dataset->CreateLayer(name, &system, type, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn field("idx", OFTInteger);
        ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            // No id is set, so the rows are numbered from 1 in the order they are written:
            // geometry i becomes row i + 1 of its table. The tests derive their feature ids from
            // this.
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField("idx", int(i));
            // SetGeometry stores a copy; the geometry in `tables` stays with its owner for later
            // comparison.
            feature.SetGeometry(geometries[i].get());
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    };
    // The order of creation decides which table is first in the file and with it the system of the
    // whole layer.
    if (countiesFirst) {
        write("counties", tables.countiesEpsg, wkbMultiPolygon, tables.counties);
        write("inner", tables.innerEpsg, wkbPoint, tables.inner);
    } else {
        write("inner", tables.innerEpsg, wkbPoint, tables.inner);
        write("counties", tables.countiesEpsg, wkbMultiPolygon, tables.counties);
    }
    // Closing the dataset writes everything out, which must happen before the path is opened
    // again.
    dataset.reset();
    return path;
}

// Copies of the geometries carried into another system by GDAL.
std::vector<std::unique_ptr<OGRGeometry>> carried(
    const std::vector<std::unique_ptr<OGRGeometry>>& geometries, int fromEpsg, const OGRSpatialReference& to)
{
    // Works on clones, since transform() changes a geometry in place and the originals are needed
    // again for the next view.
    const OgrPointTransform transform(epsgReference(fromEpsg), to);
    std::vector<std::unique_ptr<OGRGeometry>> copies;
    for (const auto& geometry : geometries) {
        copies.emplace_back(geometry->clone());
        EXPECT_EQ(copies.back()->transform(transform.get()), OGRERR_NONE);
    }
    return copies;
}

// A fresh OGREnvelope is empty, so the first Merge takes over the first geometry's box. An empty
// list gives an empty envelope.
OGREnvelope envelopeOf(const std::vector<std::unique_ptr<OGRGeometry>>& geometries)
{
    OGREnvelope all;
    for (const auto& geometry : geometries) {
        OGREnvelope one;
        geometry->getEnvelope(&one);
        all.Merge(one);
    }
    return all;
}

// One scale for both axes, the extent centred in the image.
struct ExportGrid
{
    // The smaller of the two scales fits both axes, and half of the spare pixels, turned into
    // units, goes to each side. For an envelope of 8 by 3 units from (0, 0), the scales are 100
    // and 200, so 100 is used; left is 0 and top is 3 + 300 / 2 / 100 = 4.5.
    explicit ExportGrid(const OGREnvelope& e)
        : scale(std::min(imageSize.width() / (e.MaxX - e.MinX), imageSize.height() / (e.MaxY - e.MinY)))
        , left(e.MinX - (imageSize.width() - scale * (e.MaxX - e.MinX)) / 2.0 / scale)
        , top(e.MaxY + (imageSize.height() - scale * (e.MaxY - e.MinY)) / 2.0 / scale)
    {
    }
    // The extent has the same proportions as the image, so a render of it needs no further fitting
    // and pixel() applies directly. In the example above it runs from y = -1.5 to 4.5.
    GisExtent extent() const
    {
        return GisExtent(left, top - imageSize.height() / scale, left + imageSize.width() / scale, top);
    }
    // Rows count downwards from top while y grows upwards. The fraction is cut off: in the
    // example, (0, 3) falls on pixel (0, 150).
    QPoint pixel(double x, double y) const { return QPoint(int((x - left) * scale), int((top - y) * scale)); }
    // Members are initialised in the order of declaration, and left and top are computed from
    // scale, so scale has to stay first.
    double scale;
    double left;
    double top;
};

// Hit tests at a position given in the coordinates of the current view, with the tolerance in the
// same units, and returns the hits as an array. Text that is not an array gives an empty one.
QJsonArray hitsAt(QuillmereViewerHandle handle, double x, double y, double tolerance)
{
    return QJsonDocument::fromJson(exportedText([&](wchar_t* b, int c) {
        return QuillmereViewer_HitTestFeaturesJson(handle, b, c, x, y, tolerance);
    }).toUtf8())
        .array();
}

// The parameter of the suite: the name becomes part of the test's name, the flag chooses which
// table is written first.
struct Order
{
    const char* name;
    bool countiesFirst;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct, so it must stay in the same namespace as Order.
void PrintTo(const Order& order, std::ostream* out)
{
    *out << order.name;
}

// Writes a new file for every test, in the table order the parameter asks for, and keeps the
// source geometries as the reference for what the viewer shows.
class InteropTablesInSeveralSystems : public ::testing::TestWithParam<Order>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        tables = makeTables(2264, 32617);
        path = writeGeoPackage(folder.filePath("two.gpkg"), tables, GetParam().countiesFirst);
        ASSERT_FALSE(path.isEmpty());
    }

    int layerEpsg() const { return GetParam().countiesFirst ? tables.countiesEpsg : tables.innerEpsg; }
    // Feature id of county i and of its point: rows run over the tables in
    // file order.
    int countyId(int i) const { return GetParam().countiesFirst ? i + 1 : kCounties + i + 1; }
    // With the counties first, county 0 is feature 1 and its point feature 101; with the points
    // first it is the other way round.
    int pointId(int i) const { return GetParam().countiesFirst ? kCounties + i + 1 : i + 1; }

    // Compares what the viewer draws, hits, frames and selects with the geometries GDAL carries
    // into `view`. The caller must already have set the viewer to that same system, and the
    // two-table layer must be at index 0. The ASSERT macros leave only this method, not the
    // calling test.
    void expectInPlace(InteropViewer& viewer, const OGRSpatialReference& view, const char* label)
    {
        SCOPED_TRACE(label);
        const QuillmereViewerHandle handle = viewer.handle;
        const auto counties = carried(tables.counties, tables.countiesEpsg, view);
        const auto inner = carried(tables.inner, tables.innerEpsg, view);
        const OGREnvelope envelope = envelopeOf(counties);
        // Framed on the counties alone; the points lie on them and need no room of their own.
        const ExportGrid grid(envelope);

        // Drawn: the counties where GDAL burns them ...
        ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(handle, 0, allRed));
        QString error;
        QImage image = viewer.widget().renderToImage(imageSize, grid.extent(), &error);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        // Borrowed pointers; `counties` keeps the geometries alive while they are burnt.
        std::vector<OGRGeometry*> burnt;
        for (const auto& county : counties)
            burnt.push_back(county.get());
        const std::vector<unsigned char> oracle
            = rasterizeGeometries(burnt, imageSize, grid.extent(), grid.scale);
        // Counts the pixels in both pictures and those in at least one. Their ratio falls for
        // missing and for surplus area alike: 970 shared out of 1000 just reaches 0.97. Should
        // neither picture have a pixel, the ratio is taken as 0, so two blank images fail.
        long both = 0;
        long either = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const bool drawn = isRed(image.pixelColor(x, y));
                const bool expected = oracle[std::size_t(y) * image.width() + x] != 0;
                both += drawn && expected;
                either += drawn || expected;
            }
        }
        EXPECT_GE(either == 0 ? 0.0 : double(both) / double(either), 0.97);

        // ... and the points where GDAL puts them, nowhere else.
        ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(handle, 0, bluePoints));
        image = viewer.widget().renderToImage(imageSize, grid.extent(), &error);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        // A mask of where blue is allowed: 13 by 13 pixels around each expected point, enough for
        // a symbol of size 7. It has to be complete before stray pixels are counted, since one
        // point's symbol may reach into a neighbour's square.
        QImage near(image.size(), QImage::Format_Grayscale8);
        near.fill(0);
        int pointsDrawn = 0;
        for (const auto& point : inner) {
            const QPoint at = grid.pixel(point->toPoint()->getX(), point->toPoint()->getY());
            bool blue = false;
            for (int dy = -6; dy <= 6; ++dy) {
                for (int dx = -6; dx <= 6; ++dx) {
                    const QPoint p = at + QPoint(dx, dy);
                    // Squares near the border reach outside the image, where neither the mask nor
                    // the picture has a pixel.
                    if (!image.rect().contains(p))
                        continue;
                    near.setPixel(p, 255);
                    // A point counts as drawn if there is blue within one pixel of its computed
                    // place, which absorbs the rounding of grid.pixel().
                    blue = blue || (std::abs(dx) <= 1 && std::abs(dy) <= 1 && isBlue(image.pixelColor(p)));
                }
            }
            pointsDrawn += blue;
        }
        // Up to two of the hundred points may fail the colour test at their centre.
        EXPECT_GE(pointsDrawn, kCounties - 2);
        long strayBlue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                strayBlue += isBlue(image.pixelColor(x, y)) && qGray(near.pixel(x, y)) == 0;
        }
        EXPECT_EQ(strayBlue, 0);

        // Hit at a county's inner point: the county and its point.
        const double tolerance = view.IsGeographic() ? 0.002 : 200.0;
        // The tolerance is in units of the view: degrees in a geographic system, metres in
        // Mollweide. The samples are spread over the rows, so a mix-up of ids between the tables
        // would show.
        for (const int i : { 0, 21, 42, 63, 84 }) {
            SCOPED_TRACE(i);
            const OGRPoint* point = inner[std::size_t(i)]->toPoint();
            bool county = false;
            bool own = false;
            for (const QJsonValue& hit : hitsAt(handle, point->getX(), point->getY(), tolerance)) {
                const QJsonObject object = hit.toObject();
                // The id and the shape type must agree in the same hit. Both flags gather over all
                // hits, so the order of the hits does not matter.
                county = county
                    || (object.value("featureId").toInt() == countyId(i)
                        && object.value("shapeType").toInt() == 5);
                own = own || (object.value("featureId").toInt() == pointId(i));
            }
            EXPECT_TRUE(county);
            EXPECT_TRUE(own);
        }

        // Framed: zoom to layer shows the counties, not a map of mostly
        // nothing.
        ASSERT_TRUE(QuillmereViewer_ZoomToLayer(handle, 0));
        // Filled as xMin, yMin, xMax, yMax, as the comparisons below read it.
        double shown[4] = {};
        ASSERT_TRUE(QuillmereViewer_GetViewExtent(handle, shown));
        const double width = envelope.MaxX - envelope.MinX;
        const double height = envelope.MaxY - envelope.MinY;
        EXPECT_LE(shown[0], envelope.MinX + 1e-6 * width);
        EXPECT_GE(shown[2], envelope.MaxX - 1e-6 * width);
        EXPECT_LE(shown[1], envelope.MinY + 1e-6 * height);
        EXPECT_GE(shown[3], envelope.MaxY - 1e-6 * height);
        // Bounds the view from above, as the four checks before it would also pass for the whole
        // world. Four times the area allows, for example, twice the width and twice the height.
        EXPECT_LE((shown[2] - shown[0]) * (shown[3] - shown[1]), 4.0 * width * height);

        // A rectangle over the view selects both tables' features.
        EXPECT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(handle, 0, 0, 300, 200, 0), 2 * kCounties);
        // The method runs again for the next view, which should begin with nothing selected.
        QuillmereViewer_ClearSelectedFeatures(handle);
    }

    // Removes the directory and the GeoPackage in it when the fixture is destroyed.
    QTemporaryDir folder;
    Tables tables;
    QString path;
};

TEST_P(InteropTablesInSeveralSystems, EveryTableWhereGdalPutsIt)
{
    // Declared before the viewer and so destroyed after it; the tiles can be served for as long as
    // the viewer lives.
    LocalTileServer tiles;
    ASSERT_TRUE(tiles.isListening());
    InteropViewer viewer;
    ASSERT_EQ(QuillmereViewer_AddXyzLayer(
                  viewer.handle, L"tiles", wide(tiles.urlTemplate()).c_str(), 0, 19, 256, L"", false, L""),
        0);
    // The file's layer is found at index 0 although the tile layer was added first. Two tables
    // still make one layer, so the count is 2 and the features of both tables add up to 200.
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str()));
    ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 2);
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 0), 2 * kCounties);

    // One layer, in the first table's system; its extent the union of the
    // tables' extents in that system.
    const auto* layer = viewer.widget().mapLayerAt(0);
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->coordinateSystem(), nullptr);
    EXPECT_EQ(layer->coordinateSystem()->epsgCode(), layerEpsg());
    const OGRSpatialReference own = epsgReference(layerEpsg());
    // The reference is built from geometries carried one by one, not from carried boxes, because a
    // box usually grows when its turned outline is boxed again.
    OGREnvelope expected = envelopeOf(carried(tables.counties, tables.countiesEpsg, own));
    expected.Merge(envelopeOf(carried(tables.inner, tables.innerEpsg, own)));
    const GisExtent extent = layer->extent();
    // Two percent of the width, used for both axes.
    const double slack = 0.02 * (expected.MaxX - expected.MinX);
    EXPECT_NEAR(extent.xMin(), expected.MinX, slack);
    EXPECT_NEAR(extent.yMin(), expected.MinY, slack);
    EXPECT_NEAR(extent.xMax(), expected.MaxX, slack);
    EXPECT_NEAR(extent.yMax(), expected.MaxY, slack);

    // The same viewer goes through both systems in turn, so the second pass also covers a change
    // of system with the layer already loaded and drawn.
    ASSERT_TRUE(QuillmereViewer_SetCoordinateSystemPreset(viewer.handle, L"epsg:4326"));
    expectInPlace(viewer, epsgReference(4326), "epsg4326");
    ASSERT_TRUE(QuillmereViewer_SetCoordinateSystemPreset(viewer.handle, L"mollweide"));
    expectInPlace(viewer, mollweide(), "mollweide");
}

// The last argument supplies the test name suffix, which GoogleTest restricts to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(TableOrders, InteropTablesInSeveralSystems,
    ::testing::Values(Order { "CountiesFirst", true }, Order { "InnerFirst", false }),
    [](const ::testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

// A point of the second table moved and committed is written in its own
// table's system; the table keeps that system and the other table is as it
// was.
TEST(InteropTablesInSeveralSystem, EditedPointIsWrittenInItsTablesSystem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const Tables tables = makeTables(2264, 32617);
    const QString path = writeGeoPackage(folder.filePath("two.gpkg"), tables, true);
    ASSERT_FALSE(path.isEmpty());

    // Points into `tables`, which keeps the position before the move; the shift of 100 and 200 is
    // in metres of UTM 17N.
    const OGRPoint* original = tables.inner[7]->toPoint();
    const double movedX = original->getX() + 100.0;
    const double movedY = original->getY() + 200.0;
    // The edit is handed over in the layer's system, that of the counties as the first table, so
    // the target is carried there from UTM. The layer has to carry it back when it writes.
    const OgrPointTransform toLayer(epsgReference(32617), epsgReference(2264));
    const auto inLayer = toLayer(movedX, movedY);
    ASSERT_TRUE(inLayer);
    {
        // The block destroys the layer before GDAL opens the file again, so the checks below read
        // what was written to disk and not the layer's own state.
        Quillmere::Formats::Vector::GeoPackage::GisLayerGPKG layer(path);
        layer.open();
        ASSERT_TRUE(layer.isOpen());
        ASSERT_TRUE(layer.beginEdit());
        // Row 7 of the second table: 100 counties come before it and ids start at 1, which gives
        // 108.
        ASSERT_TRUE(layer.setProviderFeatureGeometryEdit(kCounties + 8,
            std::make_unique<Quillmere::Core::Shapes::GisShapePoint>((*inLayer)[0], (*inLayer)[1])));
        ASSERT_TRUE(layer.commitEdit());
    }

    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* inner = dataset->GetLayerByName("inner");
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner->GetSpatialRef(), nullptr);
    const OGRSpatialReference utm = epsgReference(32617);
    EXPECT_TRUE(inner->GetSpatialRef()->IsSame(&utm));
    int row = 0;
    inner->ResetReading();
    // Rows come back in the order they were written, so the counter serves as the index into
    // tables.inner. Row 7 is expected at the moved place, the others where they were.
    for (OGRFeatureUniquePtr feature(inner->GetNextFeature()); feature;
         feature.reset(inner->GetNextFeature())) {
        const OGRPoint* point = feature->GetGeometryRef()->toPoint();
        const OGRPoint* before = tables.inner[std::size_t(row)]->toPoint();
        const double x = row == 7 ? movedX : before->getX();
        const double y = row == 7 ? movedY : before->getY();
        // One centimetre, enough for the way through feet and back, yet far below the shift. Had
        // the point been stored in the layer's system, it would miss by much more.
        EXPECT_NEAR(point->getX(), x, 0.01) << row;
        EXPECT_NEAR(point->getY(), y, 0.01) << row;
        ++row;
    }
    // Without this, a table that lost rows would pass, as the loop compares only what it reads.
    EXPECT_EQ(row, kCounties);
    OGRLayer* counties = dataset->GetLayerByName("counties");
    ASSERT_NE(counties, nullptr);
    OGREnvelope read;
    // TRUE lets GDAL compute the extent by reading the features if it has none at hand.
    ASSERT_EQ(counties->GetExtent(&read, TRUE), OGRERR_NONE);
    const OGREnvelope written = envelopeOf(tables.counties);
    EXPECT_NEAR(read.MinX, written.MinX, 0.01);
    EXPECT_NEAR(read.MaxY, written.MaxY, 0.01);
}

// Two tables in one system read as they always did: no transformation is
// made, and the counties and points are drawn in place.
TEST(InteropTablesInSeveralSystem, TablesOfOneSystemMakeNoTransformation)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const Tables tables = makeTables(2264, 2264);
    const QString path = writeGeoPackage(folder.filePath("one.gpkg"), tables, true);
    ASSERT_FALSE(path.isEmpty());

    // The counter is shared by the whole process and other tests may have raised it, so only the
    // difference counts.
    const long before = GdalTableSystems::transformationsMade();
    InteropViewer viewer;
    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, wide(path).c_str()));
    EXPECT_EQ(viewer.widget().mapLayerAt(0)->coordinateSystem()->epsgCode(), 2264);
    const OGRSpatialReference own = epsgReference(2264);
    // The tables already share the layer's system and no view system is set, so the geometries
    // serve as the reference without being carried.
    const OGREnvelope envelope = envelopeOf(tables.counties);
    const ExportGrid grid(envelope);
    ASSERT_TRUE(QuillmereViewer_SetLayerStyleJson(viewer.handle, 0, bluePoints));
    QString error;
    const QImage image = viewer.widget().renderToImage(imageSize, grid.extent(), &error);
    ASSERT_FALSE(image.isNull()) << error.toStdString();
    // Looks at the exact pixel of each point, without the neighbours that expectInPlace allows.
    int pointsDrawn = 0;
    for (const auto& point : tables.inner)
        pointsDrawn
            += isBlue(image.pixelColor(grid.pixel(point->toPoint()->getX(), point->toPoint()->getY())));
    EXPECT_GE(pointsDrawn, kCounties - 2);
    EXPECT_EQ(
        QuillmereViewer_SelectFeaturesInScreenRect(viewer.handle, 0, 0, 300, 200, 0), 0 + 2 * kCounties);
    // Read after drawing and selecting, so a transformation made only when first needed would be
    // counted too.
    EXPECT_EQ(GdalTableSystems::transformationsMade(), before);

    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    // For a file whose tables share one system there is no table-systems object at all, only a
    // null result.
    EXPECT_EQ(GdalTableSystems::of(*dataset, -1), nullptr);
}

} // namespace
