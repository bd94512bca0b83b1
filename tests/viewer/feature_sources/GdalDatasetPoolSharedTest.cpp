// The pools of feature sources over tables of one GeoPackage lease the
// file's shared datasets, and a lease gives its dataset back as an open
// leaves it, whatever its lessee set on its table.

#include "support/OgrTestFiles.h"
#include "viewer/feature_sources/GdalDatasetPool.h"
#include "viewer/feature_sources/GdalFeatureReader.h"

#include <QDir>
#include <QTemporaryDir>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <memory>

namespace {

using Quillmere::Viewer::FeatureSources::GdalDatasetPool;

// Tables t0, t1, t2, each of one point (i, i) with the field v = i + 1.
void writeTables(const QString& path)
{
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("GPKG", path);
    ASSERT_TRUE(dataset);
    for (int i = 0; i < 3; ++i) {
        OGRLayer* layer = dataset->CreateLayer(
            QByteArray("t" + QByteArray::number(i)).constData(), nullptr, wkbPoint, nullptr);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefn field("v", OFTInteger);
        ASSERT_EQ(layer->CreateField(&field), OGRERR_NONE);
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i + 1);
        feature.SetGeometry(std::make_unique<OGRPoint>(i, i).get());
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

TEST(GdalDatasetPoolShared, SourcesOverTablesOfOneFileLeaseOneDatasetLeftAsOpened)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = QDir(folder.path()).filePath(QStringLiteral("tables.gpkg"));
    writeTables(path);

    // A lessee of table t1 leaves out its fields, filters it away from its
    // point and stops in the middle of a read.
    GdalDatasetPool first;
    first.reset(path, 1);
    GDALDataset* dataset = nullptr;
    {
        GdalDatasetPool::Lease lease = first.acquire();
        ASSERT_TRUE(lease);
        dataset = lease.dataset();
        OGRLayer* table = dataset->GetLayer(1);
        lease.reader()->readFields(*table, false);
        table->SetSpatialFilterRect(100, 100, 101, 101);
        table->SetAttributeFilter("v > 100");
        table->ResetReading();
        EXPECT_EQ(OGRFeatureUniquePtr(table->GetNextFeature()), nullptr);
    }

    // The pool of another source, over any table of the file, leases that
    // same dataset and finds the table as an open leaves it.
    for (const int index : { 1, 2 }) {
        SCOPED_TRACE(index);
        GdalDatasetPool other;
        other.reset(path, index);
        GdalDatasetPool::Lease lease = other.acquire();
        ASSERT_TRUE(lease);
        EXPECT_EQ(lease.dataset(), dataset) << "the file was opened again for another source";
        OGRLayer* table = lease.dataset()->GetLayer(1);
        EXPECT_EQ(table->GetSpatialFilter(), nullptr);
        EXPECT_EQ(table->GetAttrQueryString(), nullptr);
        table->ResetReading();
        OGRFeatureUniquePtr feature(table->GetNextFeature());
        ASSERT_NE(feature, nullptr);
        EXPECT_EQ(feature->GetFieldAsInteger(0), 2) << "a field left out by the last lessee";
        table->ResetReading();
    }

    // Two leases at once are two datasets.
    GdalDatasetPool::Lease held = first.acquire();
    GdalDatasetPool second;
    second.reset(path, 2);
    GdalDatasetPool::Lease meanwhile = second.acquire();
    ASSERT_TRUE(held);
    ASSERT_TRUE(meanwhile);
    EXPECT_NE(held.dataset(), meanwhile.dataset());
}

} // namespace
