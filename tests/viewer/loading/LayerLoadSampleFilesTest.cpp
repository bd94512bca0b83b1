// The shipped sample data sets loaded as a host loads them: every vector file
// gives the same features with and without a spatial index, as many as OGR
// reads from it, and an OpenStreetMap extract whose nodes are not sorted by id
// loads whole.

#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/vector/osm/GisLayerOSM.h"
#include "support/TestData.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QTemporaryDir>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <set>
#include <string>

namespace Quillmere::Tests {
namespace {

using Viewer::FeatureSources::GdalShapefileFeatureSource;
using Viewer::FeatureSources::GisFeatureGeometry;
using Viewer::Loading::LayerLoadOptions;
using Viewer::Loading::LayerLoadPipeline;
using Viewer::Loading::LayerLoadResult;

// What the features of a source are, whatever their records are numbered:
// how many, and a hash over each one's geometry and attributes as text, in
// sorted order.
struct Features
{
    int count = 0;
    QByteArray digest;
};

QString featureText(const GdalShapefileFeatureSource& source, int record)
{
    QStringList parts;
    GisFeatureGeometry geometry;
    if (source.readGeometry(record, geometry)) {
        parts.append(QString::number(geometry.shapeType));
        for (const int start : geometry.partStarts)
            parts.append(QString::number(start));
        for (const auto& point : geometry.points)
            parts.append(QString::number(point.x(), 'g', 12) + ',' + QString::number(point.y(), 'g', 12));
    }
    const auto attributes = source.attributes(record);
    QStringList keys = attributes.keys();
    keys.sort();
    for (const QString& key : keys)
        parts.append(key + '=' + attributes.value(key).toString());
    return parts.join(';');
}

Features featuresOf(const GdalShapefileFeatureSource& source)
{
    QStringList texts;
    const QList<int> records = source.query(Core::Shapes::GisExtent());
    for (const int record : records)
        texts.append(featureText(source, record));
    texts.sort();
    return { int(records.size()), QCryptographicHash::hash(texts.join('\n').toUtf8(), QCryptographicHash::Sha1) };
}

// OGR's count of the features with a geometry in every layer of the file,
// with GDAL's own node index for OpenStreetMap files, which reads them in any
// order.
int ogrFeatureCount(const QString& path, const char* layerName = nullptr)
{
    // The drivers and the OpenStreetMap configuration as the layers have them.
    Formats::Common::Gdal::registerGdalVectorDrivers();
    CPLStringList options;
    if (path.endsWith(".osm"))
        options.SetNameValue("USE_CUSTOM_INDEXING", "NO");
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, options.List()));
    if (!dataset)
        return -1;
    int count = 0;
    for (OGRLayer* layer : dataset->GetLayers()) {
        if (layerName != nullptr && std::string(layer->GetName()) != layerName)
            continue;
        for (const auto& feature : *layer) {
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry != nullptr && !geometry->IsEmpty())
                ++count;
        }
    }
    return count;
}

// Loads a copy of the sample with and without a spatial index.
void expectTheSameFeaturesWithAndWithoutASpatialIndex(const char* sample)
{
    SCOPED_TRACE(sample);
    QUILLMERE_REQUIRE_SAMPLE(sample);
    QTemporaryDir folder;
    const QString path = copySample(folder, QString::fromLatin1(sample));
    const int expected = ogrFeatureCount(path);
    ASSERT_GT(expected, 0);
    Features loaded[2];
    for (const bool useSpatialIndex : { true, false }) {
        SCOPED_TRACE(useSpatialIndex ? "with a spatial index" : "without a spatial index");
        LayerLoadOptions options;
        options.useSpatialIndex = useSpatialIndex;
        const LayerLoadResult result = LayerLoadPipeline::loadFromPath(path, options);
        ASSERT_TRUE(result.layer) << result.errorMessage.toStdString();
        EXPECT_TRUE(result.errorMessage.isEmpty()) << result.errorMessage.toStdString();
        const auto* source = dynamic_cast<const GdalShapefileFeatureSource*>(result.featureSource.get());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->featureCount(), expected);
        EXPECT_FALSE(source->extent().isEmpty());
        Features& features = loaded[useSpatialIndex ? 0 : 1];
        features = featuresOf(*source);
        EXPECT_EQ(features.count, expected);
    }
    EXPECT_EQ(loaded[0].digest, loaded[1].digest);
}

TEST(LayerLoadSampleFiles, EveryVectorFileGivesTheSameFeaturesWithAndWithoutASpatialIndex)
{
    for (const char* sample : { "vector/cycle_hire.geojson", "vector/fmi_test.gml", "vector/lux.shp",
             "vector/naturalearth_lowres.shp", "vector/nc.shp", "vector/overpass.osm", "vector/world.gpkg" })
        expectTheSameFeaturesWithAndWithoutASpatialIndex(sample);
}

// The sample extract lists ways before the nodes they use, and its node ids
// do not ascend, which GDAL's fast custom node index cannot take: read with
// it, the multipolygons layer gives 3 of its 13 closed ways.
TEST(LayerLoadSampleFiles, UnsortedOpenStreetMapExtractLoadsWholeAndSortedOnesKeepTheFastIndex)
{
    QUILLMERE_REQUIRE_SAMPLE("vector/overpass.osm");
    QTemporaryDir folder;
    const QString unsorted = copySample(folder, QStringLiteral("vector/overpass.osm"));
    ASSERT_EQ(ogrFeatureCount(unsorted, "multipolygons"), 13);
    const int multipolygons = 3;
    {
        Formats::Common::Gdal::registerGdalVectorDrivers();
        GDALDatasetUniquePtr dataset(GDALDataset::Open(unsorted.toUtf8().constData(), GDAL_OF_VECTOR));
        ASSERT_TRUE(dataset);
        ASSERT_EQ(std::string(dataset->GetLayer(multipolygons)->GetName()), "multipolygons");
    }

    Formats::Vector::Osm::GisLayerOSM layer(unsorted);
    layer.setSourceLayerIndex(multipolygons);
    layer.open();
    GdalShapefileFeatureSource source(
        unsorted, Core::Spatial::SpatialIndexType::RTree, true, {}, {}, {}, multipolygons);
    ASSERT_TRUE(source.open());
    EXPECT_TRUE(Formats::Common::Gdal::opensWithGdalOsmNodeIndex(unsorted));
    ASSERT_EQ(source.featureCount(), 13);
    std::set<std::string> ways;
    std::set<std::string> layerWays;
    for (int record = 0; record < 13; ++record) {
        SCOPED_TRACE(record);
        GisFeatureGeometry geometry;
        ASSERT_TRUE(source.readGeometry(record, geometry));
        EXPECT_EQ(geometry.shapeType, 5);
        ASSERT_GE(geometry.points.size(), 4);
        // One ring per way, closed.
        const qsizetype end = geometry.partStarts.size() > 1 ? geometry.partStarts[1] : geometry.points.size();
        EXPECT_EQ(geometry.points.first().x(), geometry.points[end - 1].x());
        EXPECT_EQ(geometry.points.first().y(), geometry.points[end - 1].y());
        ways.insert(source.attributeValue(record, "osm_way_id").toString().toStdString());
        layerWays.insert(layer.attributeValueForRow(record, "osm_way_id").toString().toStdString());
    }
    EXPECT_EQ(ways.size(), 13u);
    EXPECT_EQ(ways.count(""), 0u);
    EXPECT_EQ(layerWays, ways);

    // Nodes in ascending order: the custom index reads the file.
    const QString sorted = folder.filePath("sorted.osm");
    {
        QFile file(sorted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="hand">
  <node id="1" lat="50.70" lon="7.10"/>
  <node id="2" lat="50.70" lon="7.11"/>
  <node id="3" lat="50.71" lon="7.11"/>
  <node id="4" lat="50.71" lon="7.10"/>
  <way id="11"><nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="4"/><nd ref="1"/><tag k="building" v="yes"/></way>
</osm>
)");
    }
    GdalShapefileFeatureSource sortedSource(
        sorted, Core::Spatial::SpatialIndexType::RTree, true, {}, {}, {}, multipolygons);
    ASSERT_TRUE(sortedSource.open());
    EXPECT_EQ(sortedSource.featureCount(), 1);
    EXPECT_FALSE(Formats::Common::Gdal::opensWithGdalOsmNodeIndex(sorted));
}

} // namespace
} // namespace Quillmere::Tests
