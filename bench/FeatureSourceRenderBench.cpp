// The first complete frame of a file layer: 1,000,000 parcel-like polygons of
// a GeoPackage drawn into a 1920 x 1080 image on one thread, in the view of
// the whole layer, with a plain style (argument 0) and with a 10-class
// categorized style on the CATEGORY field (argument 1).
//
// The GeoPackage (fixed seed; EPSG:3857; fields ID, CATEGORY 0..9, NAME;
// polygons of 4 to 12 vertices going round their centre once, from about
// half a pixel to four pixels across at this view, so that about half of
// them are at most 1.5 pixels wide; one in ten of the larger ones has a hole)
// is written once through OGR into
// "<QUILLMERE_BENCH_DIR or the temporary folder>/quillmere-feature-source-render"
// and reused by later runs.
//
// - FirstFrame_Quillmere: the layer as a host loads it (the load pipeline,
//   with its feature source) in a hidden 1920 x 1080 viewer; every iteration
//   starts with the source closed and opened again outside the timing (the
//   GeoPackage's own index is ready, the geometry and attribute caches are
//   empty), then createRenderContext, QtPainterRenderBackend::begin on the
//   image, renderMap and end.
// - FirstFrame_BareLoop: plain OGR reads every feature of the same file in
//   sequence (attribute fields other than CATEGORY ignored) and QPainter
//   draws each polygon with the brush and pen the layer's style gives (the
//   class's for the categorized style), through the viewer context's
//   world-to-screen step; a polygon with holes is one path filled with the
//   non-zero rule.
// - FirstFrame_Mapnik: bench/mapnik_render.py (python3-mapnik, run
//   scripts/setup-bench.sh first) spawned once per style; it loads the same
//   map (same colours and opacity, a PolygonSymbolizer and a LineSymbolizer
//   per rule, one rule per class with a filter on CATEGORY, Douglas-Peucker
//   simplification at 0.75 pixels as the viewer's) and times only its
//   renders, QUILLMERE_MAPNIK_RUNS of them (default 5). Its median is this
//   case's time (manual time) and the script's own peak resident size
//   (VmHWM, which unlike the rusage of a child does not count the pages of
//   this process it was forked from) its peak_rss_MiB.
//
// Before the timed runs of a style one frame of each side is drawn and
// compared with the bare loop's: iou is the intersection over union of the
// coverage (pixels that are not the background colour; goal at least 0.95 for
// Quillmere) and colour_match the share of that union whose colours agree
// within 48 per channel; coverage is the share of the image a side covers.
// The frames are written beside the data as frame-<peer>-<style>-<count>.png
// (the count of polygons, as smaller sets share the folder). Each
// in-process case reports the peak resident size it reached (peak_rss_MiB),
// where it started once the source's caches were emptied and freed memory
// went back to the system (rss_before_MiB), and the difference
// (peak_growth_MiB).
//
// The run ends with the usual table, each case as a ratio to the fastest
// peer, and the two ratios with their goals: Quillmere / Mapnik at most 0.5,
// Quillmere / bare loop at most 1.0.
//
// QUILLMERE_FSRENDER_FEATURES sets another polygon count (a smaller set for a
// profiler); QUILLMERE_PYTHON the interpreter that has the mapnik module
// (default /usr/bin/python3). The viewer is a hidden widget on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.

#include "MapnikParcelPeer.h"
#include "ParcelGeoPackage.h"
#include "ParcelViewerBench.h"
#include "PeakMemory.h"
#include "RatioReporter.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisExtent.h"
#include "core/symbology/GisCategorizedSymbolClass.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "formats/gdal/GdalEnvironment.h"
#include "tests/viewer/GisViewerTestAccess.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/rendering/QtPainterRenderBackend.h"
#include "viewer/rendering/RenderContext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPolygonF>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Quillmere::Bench::Parcels;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Symbology::GisCategorizedSymbolClass;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderContext;

constexpr int kColourTolerance = 48;
constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
// Qualitative colours, one per category value.
constexpr std::array<const char*, kCategoryCount> kCategoryColours = { "#A6CEE3", "#1F78B4", "#B2DF8A",
    "#33A02C", "#FB9A99", "#E31A1C", "#FDBF6F", "#FF7F00", "#CAB2D6", "#6A3D9A" };
constexpr std::array<const char*, 2> kStyleNames = { "plain", "categorized" };

// ---- Styles ------------------------------------------------------------------

GisLayerStyle plainStyle()
{
    return GisLayerStyle();
}

GisLayerStyle categoryStyle(int category)
{
    GisLayerStyle style = plainStyle();
    const QColor fill(QString::fromLatin1(kCategoryColours[category]));
    style.setFillColor(fill.name());
    style.setLineColor(fill.darker(140).name());
    return style;
}

// ---- Images ------------------------------------------------------------------

Comparison compareFrames(const QImage& a, const QImage& b, const QColor& background)
{
    return Quillmere::Bench::Parcels::compareFrames(a, b, background, kColourTolerance);
}

// ---- The scene ---------------------------------------------------------------

// The viewer with the layer, the same file in plain OGR, the styles of both
// sides and the frames compared once per style.
struct Scene
{
    QString path;
    std::unique_ptr<GisViewer> viewer;
    std::shared_ptr<GdalShapefileFeatureSource> source;
    GisExtent extent { 0.0, 0.0, kWidth* kUnitsPerPixel, kHeight* kUnitsPerPixel };
    QColor background;
    RenderContext context;
    std::unique_ptr<BareParcels> bare;
    ScreenMapping mapping;
    int categoryField = -1;
    std::array<QImage, 2> bareFrames;
    std::array<std::optional<Comparison>, 2> quillmereComparisons;
    std::array<bool, 2> mapnikDone {};
    std::array<MapnikRun, 2> mapnik;

    Scene()
        : path(parcelsPath())
    {
        viewer = std::make_unique<GisViewer>();
        source = loadParcelLayer(*viewer, path, extent);
        background = viewer->mapBackgroundColor();
        context = currentContext();
        if (context.size != QSize(kWidth, kHeight) || !(context.scale > 0.0))
            fail(QStringLiteral("the viewer's context does not show the layer"));
        mapping = { context.extent, context.scale, context.horizontalPadding, context.verticalPadding };

        bare = std::make_unique<BareParcels>(path);
        categoryField = bare->layer->GetLayerDefn()->GetFieldIndex("CATEGORY");
        if (categoryField < 0)
            fail(QStringLiteral("%1 has no CATEGORY field").arg(path));
    }

    QString framePath(const char* peer, int style) const
    {
        return QFileInfo(path).dir().filePath(QStringLiteral("frame-%1-%2-%3.png")
                                                  .arg(QLatin1String(peer), QLatin1String(kStyleNames[style]),
                                                      QString::number(featureCount())));
    }

    // The bare loop's frame of a style, painted on first use.
    const QImage& bareFrame(int style)
    {
        if (bareFrames[style].isNull()) {
            bareFrames[style] = QImage(kWidth, kHeight, kFormat);
            paintBare(bareFrames[style], style);
            bareFrames[style].save(framePath("bareloop", style));
        }
        return bareFrames[style];
    }

    // The bare loop's frame against itself: its own coverage.
    Comparison bareComparison(int style)
    {
        return compareFrames(bareFrame(style), bareFrame(style), background);
    }

    // Quillmere's frame of a style against the bare loop's, on first use.
    const Comparison& quillmereComparison(int style)
    {
        if (!quillmereComparisons[style]) {
            applyStyle(style);
            QImage rendered(kWidth, kHeight, kFormat);
            renderQuillmere(rendered);
            rendered.save(framePath("quillmere", style));
            quillmereComparisons[style] = compareFrames(rendered, bareFrame(style), background);
        }
        return *quillmereComparisons[style];
    }

    RenderContext currentContext() const
    {
        return viewer->createRenderContext(GisViewerTestAccess::renderGeneration(*viewer));
    }

    // The layer's own style, and the categorized renderer for style 1.
    void applyStyle(int style)
    {
        Quillmere::Core::Layers::GisLayerVector* layer = viewer->layerAt(0);
        layer->style() = plainStyle();
        if (style == 0) {
            layer->clearSymbolRenderer();
            return;
        }
        auto renderer = std::make_unique<GisCategorizedSymbolRenderer>(QStringLiteral("CATEGORY"));
        renderer->setDefaultStyle(plainStyle());
        for (int category = 0; category < kCategoryCount; ++category) {
            GisCategorizedSymbolClass symbolClass;
            symbolClass.value = category;
            symbolClass.style = categoryStyle(category);
            renderer->addClass(symbolClass);
        }
        layer->setSymbolRenderer(std::move(renderer));
    }

    // Empties the source's caches: close and open run with no readers, and
    // nothing else reads the source here.
    bool reopenSource()
    {
        source->close();
        return source->open();
    }

    void renderQuillmere(QImage& image) const
    {
        QtPainterRenderBackend backend;
        if (!backend.begin(image))
            fail(QStringLiteral("the painter backend cannot draw on the image"));
        viewer->renderMap(backend, currentContext());
        backend.end();
    }

    void paintBare(QImage& image, int style)
    {
        // The fields a hand-written loop asks for: none for the plain style,
        // the category for the categorized one.
        bare->ignoreFieldsBut(style == 0 ? -1 : categoryField);

        std::array<QColor, kCategoryCount + 1> fills;
        std::array<QPen, kCategoryCount + 1> pens;
        for (int i = 0; i <= kCategoryCount; ++i) {
            const GisLayerStyle classStyle = i == kCategoryCount ? plainStyle() : categoryStyle(i);
            fills[i] = GisViewer::polygonFillColor(classStyle);
            pens[i] = GisViewer::makeLinePen(classStyle);
        }

        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, kWidth, kHeight), background);
        int current = -1;
        QPolygonF ring;
        bare->forEachPolygon([&](const OGRFeature& feature, const OGRPolygon& polygon) {
            int look = kCategoryCount;
            if (style == 1) {
                const int value = feature.GetFieldAsInteger(categoryField);
                if (value >= 0 && value < kCategoryCount)
                    look = value;
            }
            if (look != current) {
                painter.setBrush(fills[look]);
                painter.setPen(pens[look]);
                current = look;
            }
            mapping.drawPolygon(painter, polygon, ring);
        });
    }

    const MapnikRun& runMapnik(int style)
    {
        if (mapnikDone[style])
            return mapnik[style];
        mapnikDone[style] = true;
        MapnikRun& run = mapnik[style];

        QJsonArray rules;
        if (style == 0) {
            rules.append(mapnikRule(plainStyle(), -1));
        } else {
            for (int category = 0; category < kCategoryCount; ++category)
                rules.append(mapnikRule(categoryStyle(category), category));
        }
        run = runMapnikParcels(path, rules, background, context.extent, 0.75, framePath("mapnik", style));
        return run;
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

int styleOf(const benchmark::State& state)
{
    return static_cast<int>(state.range(0));
}

void labelCase(benchmark::State& state)
{
    state.SetLabel(std::string(kStyleNames[styleOf(state)]) + ", " + parcelsLabel());
}

// The source's caches of the comparison frame are emptied and freed memory
// goes back to the system first, so the peak of a case starts from the scene
// alone; peak_growth_MiB is what the case added.
void startMemory(benchmark::State& state, Scene& s)
{
    if (!s.reopenSource())
        state.SkipWithError("the feature source does not reopen");
    Quillmere::Bench::startPeakMemory(state);
}

void FirstFrame_Quillmere(benchmark::State& state)
{
    Scene& s = scene();
    const Comparison comparison = s.quillmereComparison(styleOf(state));
    s.applyStyle(styleOf(state));
    QImage image(kWidth, kHeight, kFormat);
    startMemory(state, s);
    for (auto _ : state) {
        state.PauseTiming();
        const bool opened = s.reopenSource();
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError("the feature source does not reopen");
            break;
        }
        s.renderQuillmere(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemoryGrowth(state);
    reportComparison(state, comparison);
    labelCase(state);
}

void FirstFrame_BareLoop(benchmark::State& state)
{
    Scene& s = scene();
    QImage image(kWidth, kHeight, kFormat);
    startMemory(state, s);
    for (auto _ : state) {
        s.paintBare(image, styleOf(state));
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemoryGrowth(state);
    reportComparison(state, s.bareComparison(styleOf(state)));
    labelCase(state);
}

void FirstFrame_Mapnik(benchmark::State& state)
{
    Scene& s = scene();
    const MapnikRun& run = s.runMapnik(styleOf(state));
    if (!run.error.isEmpty()) {
        const std::string message = run.error.toStdString();
        state.SkipWithError(message.c_str());
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(run.medianMs / 1000.0);
    state.counters["peak_rss_MiB"] = run.peakRssMiB;
    state.counters["load_ms"] = run.loadMs;
    reportComparison(state, compareFrames(run.frame, s.bareFrame(styleOf(state)), s.background));
    labelCase(state);
}

BENCHMARK(FirstFrame_Quillmere)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstFrame_BareLoop)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstFrame_Mapnik)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The ratio table, then the two ratios this benchmark has goals for.
class GoalReporter : public ParcelGoalReporter
{
public:
    GoalReporter()
        : ParcelGoalReporter("Quillmere/Mapnik <= 0.50, Quillmere/BareLoop <= 1.00, IoU with the bare loop >= 0.95")
    {
    }
};

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::Parcels::runViewerBenchmarks<GoalReporter>(argc, argv, [] { madeScene.reset(); });
}
