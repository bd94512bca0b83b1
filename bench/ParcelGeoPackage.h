#pragma once

// The parcel GeoPackage the map drawing benchmarks share: 1,000,000
// parcel-like polygons (fixed seed; EPSG:3857; fields ID, CATEGORY 0..9,
// NAME; polygons of 4 to 12 vertices going round their centre once, from
// about half a pixel to four pixels across in the whole-layer view at
// 1920 x 1080, so that about half of them are at most 1.5 pixels wide; one
// in ten of the larger ones has a hole), written once through OGR into
// "<QUILLMERE_BENCH_DIR or the temporary folder>/quillmere-feature-source-render"
// and reused by later runs of any benchmark that includes this.
//
// QUILLMERE_FSRENDER_FEATURES sets another polygon count (a smaller set for a
// profiler).

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <string>

namespace Quillmere::Bench::Parcels {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Map units per pixel of the whole-layer view: the data extent fills a
// 1920 x 1080 widget exactly, so the view has no padding.
constexpr double kUnitsPerPixel = 100.0;
constexpr double kMinRadiusPixels = 0.25;
constexpr double kMaxRadiusPixels = 2.0;
constexpr int kCategoryCount = 10;
constexpr const char* kLayerName = "parcels";

[[noreturn]] inline void fail(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::abort();
}

inline int featureCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("QUILLMERE_FSRENDER_FEATURES", &ok);
    return ok && count > 0 ? count : 1000000;
}

// The label of a case drawing the whole set at the benchmark's size.
inline std::string parcelsLabel()
{
    return std::to_string(featureCount()) + " polygons " + std::to_string(kWidth) + "x" + std::to_string(kHeight);
}

// A ring around (cx, cy) at strictly increasing (or, for a hole, decreasing)
// angles, so it never crosses itself and shells and holes turn opposite ways.
inline std::unique_ptr<OGRLinearRing> parcelRing(
    std::mt19937_64& random, double cx, double cy, double radius, int vertices, bool clockwise)
{
    std::uniform_real_distribution<double> angleJitter(0.0, 0.7);
    std::uniform_real_distribution<double> radiusJitter(0.75, 1.0);
    auto ring = std::make_unique<OGRLinearRing>();
    for (int i = 0; i < vertices; ++i) {
        const double turn = 2.0 * std::numbers::pi * (i + angleJitter(random)) / vertices;
        const double angle = clockwise ? -turn : turn;
        const double r = radius * radiusJitter(random);
        ring->addPoint(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    ring->closeRings();
    return ring;
}

inline bool hasFeatures(const QString& path, int count)
{
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
    OGRLayer* layer = dataset ? dataset->GetLayerByName(kLayerName) : nullptr;
    return layer != nullptr && layer->GetFeatureCount(TRUE) == count;
}

inline void writeParcels(const QString& path, int count)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    GDALDatasetUniquePtr dataset(
        driver ? driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
    if (!dataset)
        fail(QStringLiteral("cannot create %1").arg(path));
    OGRSpatialReference mercator;
    mercator.importFromEPSG(3857);
    OGRLayer* layer = dataset->CreateLayer(kLayerName, &mercator, wkbPolygon, nullptr);
    if (layer == nullptr)
        fail(QStringLiteral("cannot create the layer of %1").arg(path));
    OGRFieldDefn id("ID", OFTInteger);
    OGRFieldDefn category("CATEGORY", OFTInteger);
    OGRFieldDefn name("NAME", OFTString);
    name.SetWidth(24);
    for (OGRFieldDefn* field : { &id, &category, &name }) {
        if (layer->CreateField(field) != OGRERR_NONE)
            fail(QStringLiteral("cannot create the fields of %1").arg(path));
    }
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> x(0.0, kWidth * kUnitsPerPixel);
    std::uniform_real_distribution<double> y(0.0, kHeight * kUnitsPerPixel);
    // Sizes spread evenly over their logarithm: many small parcels, fewer
    // large ones.
    std::uniform_real_distribution<double> logRadius(std::log(kMinRadiusPixels), std::log(kMaxRadiusPixels));
    std::uniform_int_distribution<int> vertices(4, 12);
    std::uniform_int_distribution<int> categories(0, kCategoryCount - 1);
    if (layer->StartTransaction() != OGRERR_NONE)
        fail(QStringLiteral("cannot write %1").arg(path));
    for (int i = 0; i < count; ++i) {
        const double cx = x(random);
        const double cy = y(random);
        const double radius = std::exp(logRadius(random)) * kUnitsPerPixel;
        const int shellVertices = vertices(random);
        const int value = categories(random);
        OGRPolygon polygon;
        polygon.addRingDirectly(parcelRing(random, cx, cy, radius, shellVertices, false).release());
        if (radius > 1.2 * kUnitsPerPixel && i % 10 == 0)
            polygon.addRingDirectly(parcelRing(random, cx, cy, radius * 0.35, 5, true).release());
        OGRFeature feature(layer->GetLayerDefn());
        feature.SetField(0, i);
        feature.SetField(1, value);
        feature.SetField(2, ("parcel " + std::to_string(i)).c_str());
        feature.SetGeometry(&polygon);
        if (layer->CreateFeature(&feature) != OGRERR_NONE)
            fail(QStringLiteral("cannot write %1").arg(path));
    }
    if (layer->CommitTransaction() != OGRERR_NONE)
        fail(QStringLiteral("cannot write %1").arg(path));
}

// The GeoPackage's path; written on the first run (under another name, then
// renamed, so an interrupted run never leaves a partial file to be reused).
// GDAL's vector drivers must be registered first.
inline QString parcelsPath()
{
    const QString base = qEnvironmentVariableIsSet("QUILLMERE_BENCH_DIR")
        ? qEnvironmentVariable("QUILLMERE_BENCH_DIR")
        : QDir::tempPath();
    const QDir folder(QDir(base).filePath(QStringLiteral("quillmere-feature-source-render")));
    if (!QDir().mkpath(folder.path()))
        fail(QStringLiteral("cannot create %1").arg(folder.path()));
    const int count = featureCount();
    const QString path = folder.filePath(QStringLiteral("parcels-v1-%1.gpkg").arg(count));
    if (QFile::exists(path) && hasFeatures(path, count))
        return path;
    const QString partial = folder.filePath(QStringLiteral("parcels-v1-%1.partial.gpkg").arg(count));
    QFile::remove(partial);
    QFile::remove(path);
    std::fprintf(stderr, "writing %d parcels to %s\n", count, qPrintable(path));
    writeParcels(partial, count);
    if (!QFile::rename(partial, path))
        fail(QStringLiteral("cannot rename %1").arg(partial));
    return path;
}

} // namespace Quillmere::Bench::Parcels
