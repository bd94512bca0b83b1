#pragma once

// The coverage oracle of the drawing tests: GDAL's rasterizer burns the same
// geometries on the grid of a view, and a drawn image is compared with it.

#include "core/shapes/GisExtent.h"
#include "viewer/rendering/RenderContext.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <vector>

namespace Quillmere::Tests::Viewer {

// Every geometry of the file's first layer, cloned; none when the file does
// not open.
inline std::vector<std::unique_ptr<OGRGeometry>> readLayerGeometries(const QString& path)
{
    GDALAllRegister();
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    std::vector<std::unique_ptr<OGRGeometry>> geometries;
    if (!dataset)
        return geometries;
    for (auto& feature : *dataset->GetLayer(0)) {
        if (const OGRGeometry* geometry = feature->GetGeometryRef())
            geometries.emplace_back(geometry->clone());
    }
    return geometries;
}

// The geometries burnt at 255 on a grid of the size whose top left corner is
// the extent's and whose pixels are 1 / scale wide (a pixel counts when its
// centre is inside, or with `allTouched` when the geometry touches it at all,
// as GDAL's ALL_TOUCHED option has it).
inline std::vector<unsigned char> rasterizeGeometries(const std::vector<OGRGeometry*>& geometries,
    const QSize& size, const Core::Shapes::GisExtent& extent, double scale, bool allTouched = false)
{
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    std::unique_ptr<GDALDataset> dataset(
        memory->Create("", size.width(), size.height(), 1, GDT_Byte, nullptr));
    double geoTransform[6] = { extent.xMin(), 1.0 / scale, 0.0, extent.yMax(), 0.0, -1.0 / scale };
    dataset->SetGeoTransform(geoTransform);
    int band = 1;
    std::vector<OGRGeometryH> handles;
    std::vector<double> burn;
    for (OGRGeometry* geometry : geometries) {
        handles.push_back(OGRGeometry::ToHandle(geometry));
        burn.push_back(255.0);
    }
    const char* const touchedOptions[] = { "ALL_TOUCHED=TRUE", nullptr };
    EXPECT_EQ(GDALRasterizeGeometries(GDALDataset::ToHandle(dataset.get()), 1, &band,
                  static_cast<int>(handles.size()), handles.data(), nullptr, nullptr, burn.data(),
                  allTouched ? touchedOptions : nullptr, nullptr, nullptr),
        CE_None);
    std::vector<unsigned char> pixels(static_cast<size_t>(size.width()) * size.height());
    EXPECT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, size.width(), size.height(), pixels.data(),
                  size.width(), size.height(), GDT_Byte, 0, 0, nullptr),
        CE_None);
    return pixels;
}

// A view of the extent that fills the image's width exactly, so that no
// padding stands between the view and the rasterizer's grid.
inline Quillmere::Viewer::Rendering::RenderContext fittedViewContext(
    const Core::Shapes::GisExtent& extent, const QSize& size)
{
    Quillmere::Viewer::Rendering::RenderContext context;
    context.size = size;
    context.target = QRect(QPoint(0, 0), size);
    context.scale = size.width() / extent.width();
    const double middle = (extent.yMin() + extent.yMax()) / 2.0;
    const double half = size.height() / context.scale / 2.0;
    context.extent = Core::Shapes::GisExtent(extent.xMin(), middle - half, extent.xMax(), middle + half);
    context.queryExtent = context.extent;
    return context;
}

// Intersection over union of the pixels drawn (not the background) and the
// pixels burnt; 0 when neither has any.
inline double coverageIoU(
    const QImage& image, const std::vector<unsigned char>& oracle, const QColor& background)
{
    long both = 0;
    long either = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool drawn = image.pixelColor(x, y) != background;
            const bool burnt = oracle[static_cast<size_t>(y) * image.width() + x] != 0;
            both += drawn && burnt;
            either += drawn || burnt;
        }
    }
    return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

} // namespace Quillmere::Tests::Viewer
