// The shipped sample data sets loaded as a host loads them: an OpenStreetMap
// extract whose nodes are not sorted by id loads whole.

#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GdalVectorDatasetOpening.h"
#include "formats/vector/osm/GisLayerOSM.h"
#include "support/TestData.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"

#include <QTemporaryDir>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <set>
#include <string>

namespace Quillmere::Tests {
namespace {

using Viewer::FeatureSources::GdalShapefileFeatureSource;
using Viewer::FeatureSources::GisFeatureGeometry;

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
