#pragma once

// The features of a file as OGR reads them, for tests that hold what the map
// draws, hits and counts against the file itself.

#include <QString>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <vector>

namespace Quillmere::Tests::Viewer::Interop {

// A feature as OGR reads it from the file: its NAME, envelope and a point
// inside it.
struct OgrFeature
{
    QString name;
    OGREnvelope envelope;
    double insideX = 0;
    double insideY = 0;
};

// Every feature of the file's first layer, and the union of their envelopes.
inline std::vector<OgrFeature> readFeatures(const QString& path, OGREnvelope* extent = nullptr)
{
    std::vector<OgrFeature> features;
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(dataset) << path.toStdString();
    if (!dataset)
        return features;
    for (auto& feature : *dataset->GetLayer(0)) {
        OgrFeature read;
        read.name = QString::fromUtf8(feature->GetFieldAsString("NAME"));
        const OGRGeometry* geometry = feature->GetGeometryRef();
        geometry->getEnvelope(&read.envelope);
        const std::unique_ptr<OGRGeometry> point(OGRGeometry::FromHandle(
            OGR_G_PointOnSurface(OGRGeometry::ToHandle(const_cast<OGRGeometry*>(geometry)))));
        read.insideX = point->toPoint()->getX();
        read.insideY = point->toPoint()->getY();
        if (extent)
            extent->Merge(read.envelope);
        features.push_back(read);
    }
    return features;
}

} // namespace Quillmere::Tests::Viewer::Interop
