// An add reads its file about once, as OGR's own open and read of every
// feature do: the layer's open hands its dataset to the feature source (a
// GeoJSON, KML or GML open reads the whole file), and the extent a format
// does not store is the one the source's pass over the features finds, not
// a read of its own; a CSV file is not counted by a read of every line. The
// bytes GDAL reads are counted beneath it (CountingFileSystem).

#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "support/CountingFileSystem.h"
#include "support/OgrSquare.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"
#include "viewer/loading/LayerLoadResult.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Formats::Common::Gdal::gdalVectorDatasetOpens;
using Quillmere::Tests::CountingFileSystem;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Loading::LayerLoadOptions;
using Quillmere::Viewer::Loading::LayerLoadPipeline;
using Quillmere::Viewer::Loading::LayerLoadResult;

constexpr int kFeatures = 3000;

// kFeatures small squares (or their corners as points) in longitude and
// latitude, with fields id and name, written by OGR in a GeoPackage first
// and translated as ogr2ogr translates.
bool writeFile(const QString& path, const char* driver, bool points, const std::vector<const char*>& extra)
{
    GDALAllRegister();
    const QByteArray master = (path + QStringLiteral(".master.gpkg")).toUtf8();
    {
        GDALDriver* gpkg = GetGDALDriverManager()->GetDriverByName("GPKG");
        GDALDatasetUniquePtr dataset(gpkg->Create(master.constData(), 0, 0, 0, GDT_Unknown, nullptr));
        if (!dataset)
            return false;
        OGRSpatialReference wgs84;
        wgs84.importFromEPSG(4326);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        OGRLayer* layer
            = dataset->CreateLayer(points ? "waypoints" : "squares", &wgs84, points ? wkbPoint : wkbPolygon);
        OGRFieldDefn id("id", OFTInteger);
        OGRFieldDefn name("name", OFTString);
        if (layer == nullptr || layer->CreateField(&id) != OGRERR_NONE
            || layer->CreateField(&name) != OGRERR_NONE || layer->StartTransaction() != OGRERR_NONE)
            return false;
        for (int i = 0; i < kFeatures; ++i) {
            const double x = 5.0 + (i % 60) * 0.01;
            const double y = 45.0 + (i / 60) * 0.01;
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, i);
            feature.SetField(1, ("feature " + std::to_string(i)).c_str());
            if (points) {
                OGRPoint point(x, y);
                feature.SetGeometry(&point);
            } else {
                const OGRPolygon square = Quillmere::Tests::ogrSquare(x, y, 0.006);
                feature.SetGeometry(&square);
            }
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                return false;
        }
        if (layer->CommitTransaction() != OGRERR_NONE)
            return false;
    }
    std::vector<const char*> arguments = { "-f", driver };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(nullptr);
    GDALVectorTranslateOptions* options
        = GDALVectorTranslateOptionsNew(const_cast<char**>(arguments.data()), nullptr);
    GDALDatasetH source = GDALOpenEx(master.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    GDALDatasetH written
        = GDALVectorTranslate(path.toUtf8().constData(), nullptr, 1, &source, options, nullptr);
    GDALVectorTranslateOptionsFree(options);
    GDALClose(source);
    if (written == nullptr)
        return false;
    GDALClose(written);
    return QFile::remove(QString::fromUtf8(master));
}

// What OGR reads to open the file as the engine opens it (its open options)
// and read every feature of every layer with its geometry and fields, and
// the extent of them.
qint64 ogrReadBytes(const QString& path, GisExtent& extent)
{
    const qint64 before = CountingFileSystem::bytesRead();
    GDALDatasetUniquePtr dataset = Quillmere::Formats::Common::Gdal::openTranslatedGdalVectorDataset(path);
    if (!dataset)
        return -1;
    for (OGRLayer* layer : dataset->GetLayers()) {
        for (auto& feature : *layer) {
            OGREnvelope envelope;
            if (const OGRGeometry* geometry = feature->GetGeometryRef()) {
                geometry->getEnvelope(&envelope);
                extent = extent.expand(GisExtent(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY));
            }
            for (int i = 0; i < feature->GetFieldCount(); ++i)
                (void)feature->GetFieldAsString(i);
        }
    }
    return CountingFileSystem::bytesRead() - before;
}

struct FormatCase
{
    const char* name;
    const char* driver;
    const char* suffix;
    bool points;
    std::vector<const char*> options;
    // The format keeps no extent GDAL gives without a read (GeoJSON and its
    // sequences): the layer has none of its own, only its source.
    bool layerExtent = true;
};

class LayerLoadReadCost : public ::testing::TestWithParam<FormatCase>
{
};

void PrintTo(const FormatCase& formatCase, std::ostream* out)
{
    *out << formatCase.name;
}

} // namespace

TEST_P(LayerLoadReadCost, AnAddReadsTheFileAboutOnceAndOpensItOnce)
{
    const FormatCase& format = GetParam();
    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("data.%1").arg(QLatin1String(format.suffix)));
    ASSERT_TRUE(writeFile(local, format.driver, format.points, format.options));
    CountingFileSystem::install();
    const QString path = QLatin1String(CountingFileSystem::kPrefix) + local.mid(1);
    GisExtent ogrExtent;
    const qint64 ogrBytes = ogrReadBytes(path, ogrExtent);
    ASSERT_GT(ogrBytes, 0);

    const qint64 bytesBefore = CountingFileSystem::bytesRead();
    const qint64 opensBefore = gdalVectorDatasetOpens();
    LayerLoadOptions options;
    const LayerLoadResult result = LayerLoadPipeline::loadFromPath(path, options);
    ASSERT_TRUE(result.layer) << result.errorMessage.toStdString();
    ASSERT_TRUE(result.featureSource);
    const qint64 bytes = CountingFileSystem::bytesRead() - bytesBefore;
    EXPECT_EQ(gdalVectorDatasetOpens() - opensBefore, 1);
    // OGR's read, with room for the driver's own looks at the file's start.
    EXPECT_LE(bytes, ogrBytes + ogrBytes / 4 + 64 * 1024) << "OGR read " << ogrBytes << " bytes";
    EXPECT_EQ(result.featureSource->featureCount(), kFeatures);

    // The extents are OGR's, found on the way: the source's, which a map
    // zooms to, and the layer's where the format stores none.
    std::vector<GisExtent> extents { result.featureSource->extent() };
    if (format.layerExtent)
        extents.push_back(result.layer->extent());
    for (const GisExtent& extent : extents) {
        ASSERT_FALSE(extent.isEmpty());
        EXPECT_DOUBLE_EQ(extent.xMin(), ogrExtent.xMin());
        EXPECT_DOUBLE_EQ(extent.yMin(), ogrExtent.yMin());
        EXPECT_DOUBLE_EQ(extent.xMax(), ogrExtent.xMax());
        EXPECT_DOUBLE_EQ(extent.yMax(), ogrExtent.yMax());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LayerLoadReadCost,
    ::testing::Values(FormatCase { "CsvWithXY", "CSV", "csv", true, { "-lco", "GEOMETRY=AS_XY" } },
        FormatCase { "CsvWithWkt", "CSV", "csv", false, { "-lco", "GEOMETRY=AS_WKT" } },
        FormatCase { "Gml", "GML", "gml", false, {} }, FormatCase { "Kml", "KML", "kml", false, {} },
        FormatCase { "GeoJson", "GeoJSON", "geojson", false, {}, false },
        FormatCase { "GeoJsonSequence", "GeoJSONSeq", "geojsonl", false, {}, false },
        FormatCase { "GpxWaypoints", "GPX", "gpx", true, { "-dsco", "GPX_USE_EXTENSIONS=YES" } }),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });
