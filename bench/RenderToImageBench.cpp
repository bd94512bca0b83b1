// Exporting the map to an image: GisViewer::renderToImage of 1,000,000
// parcel-like polygons of a GeoPackage (the layer of bench/ParcelGeoPackage.h,
// loaded as a host loads it, in its plain style) at 1920 x 1080 for the
// extent of the whole layer, side by side in one run with
//
// - Export_Mapnik: Mapnik 3.1 drawing the same layer with the same colours
//   into a PNG on one thread, simplification on at 0.75 pixels
//   (bench/MapnikParcelPeer.h; python3-mapnik, run scripts/setup-bench.sh
//   first). Its median render is this case's time (manual time) and the
//   script's own peak resident size its peak_rss_MiB.
// - Export_BareLoop: plain OGR reading every feature in sequence and
//   QPainter filling and outlining each polygon on one thread
//   (bench/ParcelViewerBench.h), antialiased as the export and Mapnik draw.
// - Export_Quillmere: renderToImage into a new image; every iteration starts
//   with the layer's feature source closed and opened again outside the
//   timing, so the geometry and attribute caches are cold as for a first
//   export.
//
// Before the timed runs, each side's frame is compared with the bare loop's:
// iou is the intersection over union of the coverage (pixels that are not
// the background colour) and colour_match the share of that union whose
// colours agree within 48 per channel. The in-process cases report their
// peak resident size (peak_rss_MiB), where they started (rss_before_MiB) and
// the growth (peak_growth_MiB). The run ends with the ratio table and the
// two ratios with their goals: Quillmere / Mapnik at most 0.5, Quillmere /
// bare loop at most 1.0.
//
// The GeoPackage is written once into
// "<QUILLMERE_BENCH_DIR or the temporary folder>/quillmere-feature-source-render"
// (shared with bench_FeatureSourceRenderBench) and reused; frames are left
// beside it as export-<peer>-<count>.png. QUILLMERE_FSRENDER_FEATURES sets
// another polygon count.

#include "MapnikParcelPeer.h"
#include "ParcelGeoPackage.h"
#include "ParcelViewerBench.h"
#include "PeakMemory.h"
#include "RatioReporter.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisExtent.h"
#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/rendering/RenderContext.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QPolygonF>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace Quillmere::Bench::Parcels;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Rendering::RenderContext;

constexpr int kColourTolerance = 48;
constexpr double kMapnikSimplifyPixels = 0.75;

struct Scene
{
    QString path;
    std::unique_ptr<GisViewer> viewer;
    std::shared_ptr<GdalShapefileFeatureSource> source;
    GisExtent extent;
    QColor background;
    ScreenMapping mapping;
    std::unique_ptr<BareParcels> bare;
    QImage bareFrame;
    std::optional<Comparison> exportComparison;
    std::optional<MapnikRun> mapnik;

    Scene()
        : path(parcelsPath())
    {
        viewer = std::make_unique<GisViewer>();
        source = loadParcelLayer(
            *viewer, path, GisExtent(0.0, 0.0, kWidth * kUnitsPerPixel, kHeight * kUnitsPerPixel));
        viewer->layerAt(0)->style() = GisLayerStyle();
        background = viewer->mapBackgroundColor();
        const RenderContext context
            = viewer->createRenderContext(GisViewerTestAccess::renderGeneration(*viewer));
        if (context.size != QSize(kWidth, kHeight) || !(context.scale > 0.0))
            fail(QStringLiteral("the viewer's context does not show the layer"));
        extent = context.extent;
        mapping = { context.extent, context.scale, context.horizontalPadding, context.verticalPadding };
        bare = std::make_unique<BareParcels>(path);
        bare->ignoreFieldsBut(-1);
        bareFrame = QImage(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        paintBare(bareFrame);
        bareFrame.save(framePath("bareloop"));
    }

    QString framePath(const char* peer) const
    {
        return QFileInfo(path).dir().filePath(
            QStringLiteral("export-%1-%2.png").arg(QLatin1String(peer), QString::number(featureCount())));
    }

    QImage exportImage() const
    {
        QString error;
        QImage image = viewer->renderToImage(QSize(kWidth, kHeight), extent, &error);
        if (image.isNull())
            fail(QStringLiteral("the export failed: %1").arg(error));
        return image;
    }

    const Comparison& quillmereComparison()
    {
        if (!exportComparison) {
            const QImage image = exportImage();
            image.save(framePath("quillmere"));
            exportComparison = compareFrames(image, bareFrame, background, kColourTolerance);
        }
        return *exportComparison;
    }

    // Empties the source's caches; nothing else reads the source here.
    bool reopenSource()
    {
        source->close();
        return source->open();
    }

    // The plain style's brush and pen over every polygon of the file, read
    // in sequence, through the view's world-to-screen step, with smoothed
    // edges like the export's.
    void paintBare(QImage& image)
    {
        const GisLayerStyle style;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillRect(QRect(0, 0, kWidth, kHeight), background);
        painter.setBrush(GisViewer::polygonFillColor(style));
        painter.setPen(GisViewer::makeLinePen(style));
        QPolygonF ring;
        bare->forEachPolygon([&](const OGRFeature&, const OGRPolygon& polygon) {
            mapping.drawPolygon(painter, polygon, ring);
        });
    }

    const MapnikRun& runMapnik()
    {
        if (!mapnik) {
            QJsonArray rules;
            rules.append(mapnikRule(GisLayerStyle(), -1));
            mapnik = runMapnikParcels(
                path, rules, background, extent, kMapnikSimplifyPixels, framePath("mapnik"));
        }
        return *mapnik;
    }
};

// Made on the first case (the application exists by then) and destroyed in
// main while the application still exists, as the viewer is a widget.
std::unique_ptr<Scene> madeScene;

Scene& scene()
{
    if (!madeScene)
        madeScene = std::make_unique<Scene>();
    return *madeScene;
}

void labelCase(benchmark::State& state)
{
    state.SetLabel("plain, " + parcelsLabel());
}

// The peak of a case starts from the scene alone, with the source's caches
// emptied and freed memory given back.
void startMemory(benchmark::State& state, Scene& s)
{
    if (!s.reopenSource())
        state.SkipWithError("the feature source does not reopen");
    Quillmere::Bench::startPeakMemory(state);
}

void Export_Quillmere(benchmark::State& state)
{
    Scene& s = scene();
    const Comparison comparison = s.quillmereComparison();
    startMemory(state, s);
    for (auto _ : state) {
        state.PauseTiming();
        const bool opened = s.reopenSource();
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError("the feature source does not reopen");
            break;
        }
        const QImage image = s.exportImage();
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemoryGrowth(state);
    reportComparison(state, comparison);
    labelCase(state);
}

void Export_BareLoop(benchmark::State& state)
{
    Scene& s = scene();
    startMemory(state, s);
    for (auto _ : state) {
        // A new image each time, as the export makes one.
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        s.paintBare(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemoryGrowth(state);
    reportComparison(state, compareFrames(s.bareFrame, s.bareFrame, s.background, kColourTolerance));
    labelCase(state);
}

void Export_Mapnik(benchmark::State& state)
{
    Scene& s = scene();
    const MapnikRun& run = s.runMapnik();
    if (!run.error.isEmpty()) {
        const std::string message = run.error.toStdString();
        state.SkipWithError(message.c_str());
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(run.medianMs / 1000.0);
    state.counters["peak_rss_MiB"] = run.peakRssMiB;
    state.counters["load_ms"] = run.loadMs;
    reportComparison(state, compareFrames(run.frame, s.bareFrame, s.background, kColourTolerance));
    labelCase(state);
}

BENCHMARK(Export_Quillmere)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Export_BareLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Export_Mapnik)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The ratio table, then the two ratios this benchmark has goals for.
class GoalReporter : public ParcelGoalReporter
{
public:
    GoalReporter()
        : ParcelGoalReporter("Quillmere/Mapnik <= 0.50, Quillmere/BareLoop <= 1.00")
    {
    }
};

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::Parcels::runViewerBenchmarks<GoalReporter>(
        argc, argv, [] { madeScene.reset(); });
}
