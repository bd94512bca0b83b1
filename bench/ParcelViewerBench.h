#pragma once

// What the benchmarks drawing the parcel GeoPackage in a viewer share: the
// layer loaded as a host loads it, the same file drawn by a bare OGR and
// QPainter loop, the comparison of two frames, and the main that runs them
// in an application.

#include "ParcelGeoPackage.h"
#include "QtBenchmarkMain.h"
#include "ScreenMapping.h"
#include "core/shapes/GisExtent.h"
#include "formats/gdal/GdalEnvironment.h"
#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/loading/LayerLoadOptions.h"
#include "viewer/loading/LayerLoadPipeline.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quillmere::Bench::Parcels {

// Loads the file through the load pipeline (with its feature source) into
// the viewer, sized kWidth x kHeight and showing the extent; the source is
// returned. Anything missing ends the run.
inline std::shared_ptr<Viewer::FeatureSources::GdalShapefileFeatureSource> loadParcelLayer(
    Viewer::GisViewer& viewer, const QString& path, const Core::Shapes::GisExtent& extent)
{
    Viewer::Loading::LayerLoadResult result
        = Viewer::Loading::LayerLoadPipeline::loadFromPath(path, Viewer::Loading::LayerLoadOptions());
    if (!result.layer || !result.featureSource)
        fail(QStringLiteral("the benchmark GeoPackage does not load: %1").arg(result.errorMessage));
    auto source = std::dynamic_pointer_cast<Viewer::FeatureSources::GdalShapefileFeatureSource>(result.featureSource);
    if (!source)
        fail(QStringLiteral("the benchmark GeoPackage has no GDAL feature source"));
    viewer.resize(kWidth, kHeight);
    viewer.addLayer(std::move(result.layer), result.featureSource);
    if (viewer.layerCount() != 1 || viewer.layerAt(0) == nullptr)
        fail(QStringLiteral("the viewer did not take the layer"));
    viewer.setViewExtent(extent);
    return source;
}

// The parcel layer of the file in plain OGR, for a hand-written drawing loop.
struct BareParcels
{
    GDALDatasetUniquePtr dataset;
    OGRLayer* layer = nullptr;

    explicit BareParcels(const QString& path)
    {
        dataset.reset(GDALDataset::FromHandle(
            GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
        layer = dataset ? dataset->GetLayerByName(kLayerName) : nullptr;
        if (layer == nullptr)
            fail(QStringLiteral("OGR does not open %1").arg(path));
    }

    // A hand-written loop asks only for the field it reads (none for a
    // negative index).
    void ignoreFieldsBut(int keptField)
    {
        const OGRFeatureDefn* definition = layer->GetLayerDefn();
        std::vector<std::string> ignoredNames;
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            if (i != keptField)
                ignoredNames.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
        }
        std::vector<const char*> ignored;
        for (const std::string& name : ignoredNames)
            ignored.push_back(name.c_str());
        ignored.push_back(nullptr);
        layer->SetIgnoredFields(ignored.data());
    }

    // Reads every feature in sequence and hands each polygon to the visitor
    // with its feature; other geometries are passed over.
    template <typename Visit>
    void forEachPolygon(Visit visit)
    {
        layer->ResetReading();
        for (;;) {
            OGRFeatureUniquePtr feature(layer->GetNextFeature());
            if (!feature)
                break;
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry == nullptr || wkbFlatten(geometry->getGeometryType()) != wkbPolygon)
                continue;
            visit(*feature, *geometry->toPolygon());
        }
    }
};

using Bench::ScreenMapping;

struct Comparison
{
    double iou = 0.0;
    double colourMatch = 0.0;
    // Share of the image the first frame covers.
    double coverage = 0.0;
};

// Coverage is every pixel that is not the (opaque) background colour; iou is
// the intersection over union of the two coverages and colourMatch the share
// of that union whose colours agree within the tolerance per channel. Frames
// of different sizes do not compare (all zero).
inline Comparison compareFrames(const QImage& a, const QImage& b, const QColor& background, int colourTolerance)
{
    if (a.size() != b.size())
        return {};
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    const QRgb empty = background.rgba();
    qint64 both = 0;
    qint64 either = 0;
    qint64 sameColour = 0;
    qint64 coveredLeft = 0;
    for (int row = 0; row < left.height(); ++row) {
        const auto* lineA = reinterpret_cast<const QRgb*>(left.constScanLine(row));
        const auto* lineB = reinterpret_cast<const QRgb*>(right.constScanLine(row));
        for (int column = 0; column < left.width(); ++column) {
            const QRgb pa = lineA[column];
            const QRgb pb = lineB[column];
            const bool coveredA = pa != empty;
            const bool coveredB = pb != empty;
            if (!coveredA && !coveredB)
                continue;
            ++either;
            both += coveredA && coveredB ? 1 : 0;
            coveredLeft += coveredA ? 1 : 0;
            const int difference = std::max({ std::abs(qRed(pa) - qRed(pb)), std::abs(qGreen(pa) - qGreen(pb)),
                std::abs(qBlue(pa) - qBlue(pb)) });
            sameColour += difference <= colourTolerance ? 1 : 0;
        }
    }
    if (either == 0)
        return { 1.0, 1.0, 0.0 };
    const double pixels = double(left.width()) * left.height();
    return { double(both) / double(either), double(sameColour) / double(either), double(coveredLeft) / pixels };
}

// Runs the event loop until the viewer runs no render job and owes none to
// its debounce; false when that takes longer than the timeout.
inline bool settleRendering(const Viewer::GisViewer& viewer, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Wakes the loop now and then when nothing else does.
    QTimer tick;
    tick.start(100);
    while (Viewer::GisViewerTestAccess::renderInProgress(viewer)
        || Viewer::GisViewerTestAccess::renderDebounceTimer(viewer).isActive()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A comparison of frames as the counters of a case.
inline void reportComparison(benchmark::State& state, const Comparison& comparison)
{
    state.counters["iou"] = comparison.iou;
    state.counters["colour_match"] = comparison.colourMatch;
    state.counters["coverage"] = comparison.coverage;
}

// The main of a viewer benchmark: the GDAL vector drivers registered as the
// viewer's loading does, then the benchmarks in a widget application.
template <typename Reporter>
int runViewerBenchmarks(int argc, char** argv, const std::function<void()>& beforeExit)
{
    Quillmere::Formats::Common::Gdal::registerGdalVectorDrivers();
    return runWidgetBenchmarks<Reporter>(argc, argv, beforeExit);
}

} // namespace Quillmere::Bench::Parcels
