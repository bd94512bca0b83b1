// A vector layer is in the coordinate system its data declares, whatever the
// format, and writes that system when it is saved: the North Carolina
// counties written by GDAL in each format and in geographic, Web Mercator and
// UTM coordinates, with GDAL's own report of each file as the oracle.

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/shapes/GisShapePolygon.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "formats/gdal/VectorTestSupport.h"
#include "formats/vector/csv/GisLayerCSV.h"
#include "formats/vector/flatgeobuf/GisLayerFlatGeobuf.h"
#include "formats/vector/geojson/GisLayerGeoJSON.h"
#include "formats/vector/geopackage/GisLayerGPKG.h"
#include "formats/vector/mif/GisLayerMIF.h"
#include "formats/vector/shapefile/GisLayerSHP.h"
#include "formats/vector/sqlite/GisLayerSQLite.h"
#include "support/ProjectedSamples.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
using Quillmere::Tests::expectSystemAsGdalReports;
using Quillmere::Tests::gdalReportedSystem;
using Quillmere::Tests::sampleEpsgCodes;
using Quillmere::Tests::translateVector;
using Quillmere::Tests::VectorSampleFormat;
using Quillmere::Tests::vectorSampleFormats;
using Quillmere::Tests::writeNcSample;
namespace Vector = Quillmere::Formats::Vector;

using LayerFactory = std::function<std::unique_ptr<GisLayerGdalVector>(const QString&)>;

template <typename Layer>
LayerFactory factory()
{
    return [](const QString& path) { return std::make_unique<Layer>(path); };
}

// The format class the loading pipeline gives each sample format.
LayerFactory layerClassFor(const VectorSampleFormat& format)
{
    const std::string driver = format.driver;
    if (driver == "GPKG")
        return factory<Vector::GeoPackage::GisLayerGPKG>();
    if (driver == "SQLite")
        return factory<Vector::Sqlite::GisLayerSQLite>();
    if (driver == "FlatGeobuf")
        return factory<Vector::FlatGeobuf::GisLayerFlatGeobuf>();
    if (driver == "GeoJSON")
        return factory<Vector::GeoJson::GisLayerGeoJSON>();
    return factory<Vector::Shapefile::GisLayerSHP>();
}

std::shared_ptr<const CoordinateSystem> epsg(int code)
{
    auto system = CoordinateSystemFactory::fromEpsg(code);
    EXPECT_TRUE(system) << code;
    return system;
}

// A triangle in the corner of the extent, a tenth of its size.
GisShapePolygon cornerTriangle(double x, double y, double width, double height)
{
    GisShapePolygon triangle;
    triangle.parts().append({ GisShapePoint(x, y), GisShapePoint(x + width / 10, y),
        GisShapePoint(x, y + height / 10), GisShapePoint(x, y) });
    return triangle;
}

// The dataset written at the path reopens, through the layer class, in the
// system GDAL reports for it, which is the one of the EPSG code.
void expectReopensIn(const LayerFactory& layerClass, const QString& path, int epsgCode)
{
    SCOPED_TRACE(path.toStdString());
    const std::optional<OGRSpatialReference> gdal = gdalReportedSystem(path);
    ASSERT_TRUE(gdal);
    const std::unique_ptr<GisLayerGdalVector> reopened = layerClass(path);
    reopened->open();
    expectSystemAsGdalReports(reopened->coordinateSystem(), *gdal);
    EXPECT_EQ(reopened->coordinateSystem()->epsgCode(), epsgCode);
}

struct SampleCase
{
    VectorSampleFormat format;
    int epsg;
};

void PrintTo(const SampleCase& row, std::ostream* out)
{
    *out << row.format.name << " in EPSG:" << row.epsg;
}

std::vector<SampleCase> sampleCases()
{
    std::vector<SampleCase> cases;
    for (const VectorSampleFormat& format : vectorSampleFormats())
        for (const int code : sampleEpsgCodes())
            cases.push_back({ format, code });
    return cases;
}

class VectorFormatCoordinateSystems : public ::testing::TestWithParam<SampleCase>
{
protected:
    QTemporaryDir folder;
};

TEST_P(VectorFormatCoordinateSystems, LayerIsInTheSystemItsDataDeclares)
{
    const SampleCase& row = GetParam();
    ASSERT_TRUE(folder.isValid());
    const QString path = writeNcSample(folder.path(), row.format, row.epsg);
    ASSERT_FALSE(path.isEmpty());
    const std::optional<OGRSpatialReference> gdal = gdalReportedSystem(path);
    ASSERT_TRUE(gdal) << "GDAL reports no system for " << path.toStdString();

    const std::unique_ptr<GisLayerGdalVector> layer = layerClassFor(row.format)(path);
    layer->open();
    ASSERT_TRUE(layer->isOpen());
    expectSystemAsGdalReports(layer->coordinateSystem(), *gdal);
    // GeoJSON as RFC 7946 has it is WGS 84 whatever it was made from; every
    // other file keeps the system it was written in.
    const bool rfc7946 = QByteArray(row.format.name) == "GeoJSONWithoutCrs";
    EXPECT_EQ(layer->coordinateSystem()->epsgCode(), rfc7946 ? 4326 : row.epsg);
    if (rfc7946) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("\"crs\""));
    }
    // A second open (a commit reopens) keeps the very object, which drawing
    // threads may hold.
    const CoordinateSystem* first = layer->coordinateSystem();
    layer->open();
    EXPECT_EQ(layer->coordinateSystem(), first);
}

INSTANTIATE_TEST_SUITE_P(FormatsAndSystems, VectorFormatCoordinateSystems, ::testing::ValuesIn(sampleCases()),
    [](const ::testing::TestParamInfo<SampleCase>& info) {
        return std::string(info.param.format.name) + "_" + std::to_string(info.param.epsg);
    });

TEST(VectorFormatCoordinateSystem, EachSourceLayerHasTheSystemOfItsOwn)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("two.gpkg");
    const VectorSampleFormat gpkg = vectorSampleFormats().at(0);
    const QString nc = Quillmere::Tests::testDataPath("vector/nc.shp");
    ASSERT_TRUE(translateVector(nc, path, gpkg, 3857, { "-nln", "mercator" }));
    ASSERT_TRUE(translateVector(nc, path, gpkg, 32617, { "-update", "-nln", "utm" }));

    struct Case
    {
        int sourceLayerIndex;
        int expected;
    };
    // Every layer together takes the first one's system, and the other
    // table's features are carried into it: the extent of both is the
    // extent of the counties in Web Mercator, not a union with UTM metres.
    Quillmere::Core::Shapes::GisExtent mercatorExtent;
    for (const Case row : { Case { 0, 3857 }, Case { 1, 32617 }, Case { -1, 3857 } }) {
        SCOPED_TRACE(row.sourceLayerIndex);
        Vector::GeoPackage::GisLayerGPKG layer(path);
        layer.setSourceLayerIndex(row.sourceLayerIndex);
        layer.open();
        ASSERT_NE(layer.coordinateSystem(), nullptr);
        EXPECT_EQ(layer.coordinateSystem()->epsgCode(), row.expected);
        expectSystemAsGdalReports(
            layer.coordinateSystem(), *gdalReportedSystem(path, std::max(row.sourceLayerIndex, 0)));
        if (row.sourceLayerIndex == 0)
            mercatorExtent = layer.extent();
        if (row.sourceLayerIndex >= 0)
            continue;
        const Quillmere::Core::Shapes::GisExtent both = layer.extent();
        const double slack = 0.02 * mercatorExtent.width();
        EXPECT_NEAR(both.xMin(), mercatorExtent.xMin(), slack);
        EXPECT_NEAR(both.yMin(), mercatorExtent.yMin(), slack);
        EXPECT_NEAR(both.xMax(), mercatorExtent.xMax(), slack);
        EXPECT_NEAR(both.yMax(), mercatorExtent.yMax(), slack);
    }
}

TEST(VectorFormatCoordinateSystem, DataWithoutSystemIsInWgs84)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("places.csv");
    Quillmere::Tests::writeTextFile(path, "name,WKT\nRaleigh,POINT (-78.64 35.78)\n");
    ASSERT_FALSE(gdalReportedSystem(path));
    Vector::Csv::GisLayerCSV layer(path);
    layer.open();
    ASSERT_TRUE(layer.isOpen());
    ASSERT_NE(layer.coordinateSystem(), nullptr);
    EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 4326);
    // It was never the data's: a dataset written from the layer declares none.
    EXPECT_EQ(layer.coordinateSystemToWrite(), nullptr);
}

// A MapInfo table states its system in its CoordSys clause, which its layer
// now takes as any other format's.
TEST(VectorFormatCoordinateSystem, MapInfoTakesItsCoordSys)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("nc.mif");
    const VectorSampleFormat mif { "MapInfo", "MapInfo File", "mif", { "-dsco", "FORMAT=MIF" } };
    ASSERT_TRUE(translateVector(Quillmere::Tests::testDataPath("vector/nc.shp"), path, mif, 32617));
    Vector::Mif::GisLayerMIF layer(path);
    EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 4326);
    layer.open();
    expectSystemAsGdalReports(layer.coordinateSystem(), *gdalReportedSystem(path));
    EXPECT_TRUE(layer.coordinateSystem()->isProjected());
}

TEST(VectorFormatCoordinateSystem, SystemGivenFromOutsideOutlivesReopening)
{
    QTemporaryDir folder;
    const QString path = writeNcSample(folder.path(), vectorSampleFormats().at(0), 3857);
    Vector::GeoPackage::GisLayerGPKG layer(path);
    layer.open();
    EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 3857);
    // A host says what the data really is (as the C interface's layer preset
    // does); a reopen, such as a commit's, keeps that.
    const auto given = epsg(3395);
    layer.setCoordinateSystem(given);
    layer.open();
    EXPECT_EQ(layer.coordinateSystem(), given.get());
    EXPECT_EQ(layer.coordinateSystemToWrite(), given.get());
}

// The systems a layer writes: copies keep the source's spatial reference,
// datasets written from the layer's shapes get the layer's own system.
struct SaveCase
{
    const char* name;
    int sourceFormat; // index into vectorSampleFormats()
    int epsg;
    const char* driver;
    const char* suffix;
    QList<QString> sidecars;
    LayerFactory reopen;
};

TEST(VectorFormatCoordinateSystem, SavedLayerReopensInItsOwnSystem)
{
    const QList<QString> shapefile { ".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix" };
    const SaveCase cases[] = {
        { "GeoPackage in Web Mercator as a shapefile", 0, 3857, "ESRI Shapefile", "shp", shapefile,
            factory<Vector::Shapefile::GisLayerSHP>() },
        { "FlatGeobuf in UTM as a GeoPackage", 2, 32617, "GPKG", "gpkg", { ".gpkg" },
            factory<Vector::GeoPackage::GisLayerGPKG>() },
        { "Shapefile in UTM as GeoJSON", 5, 32617, "GeoJSON", "geojson", { ".geojson", ".json" },
            factory<Vector::GeoJson::GisLayerGeoJSON>() },
        { "SQLite in Web Mercator as FlatGeobuf", 1, 3857, "FlatGeobuf", "fgb", { ".fgb" },
            factory<Vector::FlatGeobuf::GisLayerFlatGeobuf>() },
    };
    for (const SaveCase& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const VectorSampleFormat& format = vectorSampleFormats().at(row.sourceFormat);
        const QString source = writeNcSample(folder.path(), format, row.epsg);
        ASSERT_FALSE(source.isEmpty());
        const std::unique_ptr<GisLayerGdalVector> layer = layerClassFor(format)(source);
        layer->open();

        // As it is, and with a shape added (copied, then appended to).
        const QString copy = folder.filePath(QStringLiteral("copy.%1").arg(row.suffix));
        layer->saveGdalVectorAs(copy, row.driver, row.sidecars, {});
        ASSERT_TRUE(layer->beginEdit());
        const auto e = layer->extent();
        ASSERT_TRUE(layer->addShape(cornerTriangle(e.xMin(), e.yMin(), e.width(), e.height())));
        const QString added = folder.filePath(QStringLiteral("added.%1").arg(row.suffix));
        layer->saveGdalVectorAs(added, row.driver, row.sidecars, {});

        for (const QString& saved : { copy, added })
            expectReopensIn(row.reopen, saved, row.epsg);
    }
}

// A layer without a file of its own (or whose file is gone) is written from
// its shapes, in its own system; only a layer that has no system but the
// default writes the WGS 84 .prj.
TEST(VectorFormatCoordinateSystem, LayerWrittenFromItsShapesDeclaresItsSystem)
{
    struct Case
    {
        const char* name;
        int given; // 0: the layer keeps its default
        const char* suffix;
        LayerFactory make;
        int expected;
    };
    const Case cases[] = {
        { "GeoPackage in UTM", 32617, "gpkg", factory<Vector::GeoPackage::GisLayerGPKG>(), 32617 },
        { "Shapefile in Web Mercator", 3857, "shp", factory<Vector::Shapefile::GisLayerSHP>(), 3857 },
        { "GeoJSON in UTM", 32617, "geojson", factory<Vector::GeoJson::GisLayerGeoJSON>(), 32617 },
        { "Shapefile with the default", 0, "shp", factory<Vector::Shapefile::GisLayerSHP>(), 4326 },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("drawn.%1").arg(row.suffix));
        const std::unique_ptr<GisLayerGdalVector> layer = row.make(QString());
        if (row.given != 0)
            layer->setCoordinateSystem(epsg(row.given));
        ASSERT_TRUE(layer->addShape(cornerTriangle(500000, 3900000, 100000, 100000)));
        layer->saveGdalVectorAs(target, layer->writebackDriverName(), layer->writebackSidecars(), {});
        expectReopensIn(row.make, target, row.expected);
    }
}

} // namespace
