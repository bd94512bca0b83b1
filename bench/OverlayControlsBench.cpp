// The overlay controls over a viewer holding a file layer: the parcel
// GeoPackage of 1,000,000 polygons (argument 1; fixed seed, EPSG:3857, see
// ParcelGeoPackage.h) and a set of 1,000 made the same way (argument 0),
// each loaded as a host loads it into a shown 1920 x 1080 viewer looking at
// the whole layer, with a 220 x 150 mini map anchored top-right and a measure
// tool holding a 1,000-vertex path. Every paint renders the control alone
// into an image of its size; the viewer's own render has settled first.
//
// - MiniMapAfterPan_Quillmere: the view moves (outside the timing), then the
//   mini map paints: the cached overview and the view rectangle.
//   MiniMapAfterPan_BareLoop: QPainter fills the panel, draws an image of the
//   same overview into the content rectangle and one rectangle over it.
// - MiniMapAfterLayerSignal_Quillmere: a layer signal (outside the timing)
//   marks the overview stale, then the mini map paints, drawing the overview
//   again through the viewer. MiniMapAfterLayerSignal_BareLoop: plain OGR
//   reads the first 2,500 polygons inside the overview extent (fields
//   ignored) and QPainter draws them into an image of the content's size.
// - MeasureRepaint_Quillmere: the measure tool paints its path (halo and
//   line), 1,001 vertex markers (the preview included) and its label.
//   MeasureRepaint_BareLoop: QPainter draws the same polyline twice and the
//   same circles.
//
// Goals: the mini map after a pan and the measure repaint at most 2 ms a
// paint and the same with 1,000,000 polygons as with 1,000 (ratio at most
// 1.1); the mini map after a layer signal at most 1.2 x its bare loop. Each
// case reports the peak resident size (peak_rss_MiB) over where it started.
//
// Run under a display server (xvfb-run -a, QT_QPA_PLATFORM=xcb): the viewer
// is an OpenGL widget and is shown.

#include "ParcelGeoPackage.h"
#include "ParcelViewerBench.h"
#include "PeakMemory.h"
#include "RatioReporter.h"
#include "viewer/controls/GisMeasureTool.h"
#include "viewer/controls/GisMiniMap.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>

namespace {

using namespace Quillmere::Bench::Parcels;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Controls::Measure::GisMeasureTool;
using Quillmere::Viewer::Controls::Minimap::GisMiniMap;
using Quillmere::Viewer::Controls::Minimap::GisMiniMapAnchor;

constexpr int kOverviewFeatures = 2500;
constexpr int kMeasureVertices = 1000;
const QRectF kContent(8, 8, 220 - 17, 150 - 17);
const GisExtent kWholeLayer(0, 0, kWidth* kUnitsPerPixel, kHeight* kUnitsPerPixel);

int polygonCount(const benchmark::State& state)
{
    return state.range(0) == 0 ? 1000 : 1000000;
}

// The GeoPackage of the count, written on first use.
QString parcelFile(int count)
{
    const QByteArray previous = qgetenv("QUILLMERE_FSRENDER_FEATURES");
    qputenv("QUILLMERE_FSRENDER_FEATURES", QByteArray::number(count));
    const QString path = parcelsPath();
    if (previous.isNull())
        qunsetenv("QUILLMERE_FSRENDER_FEATURES");
    else
        qputenv("QUILLMERE_FSRENDER_FEATURES", previous);
    return path;
}

struct Scene
{
    QString path;
    std::unique_ptr<GisViewer> viewer = std::make_unique<GisViewer>();
    std::shared_ptr<Quillmere::Viewer::FeatureSources::GdalShapefileFeatureSource> source;
    GisMiniMap* miniMap = nullptr;
    GisMeasureTool* tool = nullptr;

    explicit Scene(int count)
        : path(parcelFile(count))
    {
        source = loadParcelLayer(*viewer, path, kWholeLayer);
        miniMap = new GisMiniMap(viewer.get());
        miniMap->setViewer(viewer.get());
        miniMap->resize(miniMap->sizeHint());
        miniMap->setAnchor(GisMiniMapAnchor::TopRight);
        tool = new GisMeasureTool(viewer.get());
        tool->startDistance();
        // A spiral path of 1,000 clicks with the cursor beyond its end.
        for (int i = 0; i < kMeasureVertices; ++i) {
            const double angle = i * 0.05;
            const double radius = 40.0 + i * 0.45;
            tool->addPoint(QPointF(960 + radius * std::cos(angle), 540 + radius * std::sin(angle)));
        }
        tool->updatePreviewPoint(QPointF(1500, 900));
        viewer->show();
        if (!settleRendering(*viewer, 600000))
            fail(QStringLiteral("the viewer's first render did not end"));
    }

    // The overview image the mini map keeps: the viewer draws the adjusted
    // extent over the panel's colour.
    QImage overviewImage() const
    {
        QImage image(kContent.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(miniMap->mapBackgroundColor());
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        viewer->drawOverview(
            painter, QRectF(QPointF(0, 0), kContent.size()), miniMap->adjustedOverviewExtent(kContent));
        return image;
    }
};

std::map<int, std::unique_ptr<Scene>> scenes;

Scene& scene(const benchmark::State& state)
{
    std::unique_ptr<Scene>& made = scenes[polygonCount(state)];
    if (!made)
        made = std::make_unique<Scene>(polygonCount(state));
    return *made;
}

void label(benchmark::State& state)
{
    state.SetLabel(std::to_string(polygonCount(state)) + " polygons");
}

QImage controlImage(const QWidget& control)
{
    QImage image(control.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void MiniMapAfterPan_Quillmere(benchmark::State& state)
{
    Scene& s = scene(state);
    QImage image = controlImage(*s.miniMap);
    const GisExtent views[]
        = { GisExtent(20000, 20000, 39200, 30800), GisExtent(90000, 60000, 109200, 70800) };
    int next = 0;
    s.miniMap->render(&image);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        s.viewer->setViewExtent(views[next]);
        next = 1 - next;
        state.ResumeTiming();
        s.miniMap->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    label(state);
}

void MiniMapAfterPan_BareLoop(benchmark::State& state)
{
    Scene& s = scene(state);
    const QImage overview = s.overviewImage();
    QImage image = controlImage(*s.miniMap);
    const QColor background = s.miniMap->mapBackgroundColor();
    QPen pen(QColor(245, 158, 11), 2.0);
    pen.setCosmetic(true);
    const QBrush wash(QColor(245, 158, 11, 38));
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillRect(QRectF(0, 0, image.width() - 1, image.height() - 1), background);
        painter.drawImage(kContent, overview);
        painter.setPen(pen);
        painter.setBrush(wash);
        painter.drawRect(QRectF(40, 40, 40, 22));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    label(state);
}

void MiniMapAfterLayerSignal_Quillmere(benchmark::State& state)
{
    Scene& s = scene(state);
    QImage image = controlImage(*s.miniMap);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        state.PauseTiming();
        emit s.viewer->layerOrderChanged();
        state.ResumeTiming();
        s.miniMap->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    // What the overview drawing asks the source for before it draws its
    // first 2,500 records: every record in the extent.
    QElapsedTimer clock;
    clock.start();
    const QList<int> records = s.source->query(s.miniMap->adjustedOverviewExtent(kContent));
    state.counters["source_query_ms"] = double(clock.nsecsElapsed()) / 1e6;
    state.counters["source_query_records"] = double(records.size());
    label(state);
}

void MiniMapAfterLayerSignal_BareLoop(benchmark::State& state)
{
    Scene& s = scene(state);
    BareParcels parcels(s.path);
    parcels.ignoreFieldsBut(-1);
    const GisExtent extent = s.miniMap->adjustedOverviewExtent(kContent);
    parcels.layer->SetSpatialFilterRect(extent.xMin(), extent.yMin(), extent.xMax(), extent.yMax());
    ScreenMapping mapping;
    mapping.extent = extent;
    mapping.scale = kContent.width() / extent.width();
    QImage image(kContent.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    const QColor background = s.miniMap->mapBackgroundColor();
    QPen pen(QColor(111, 131, 128), 1.0);
    pen.setCosmetic(true);
    const QBrush fill(QColor(200, 214, 210, 215));
    QPolygonF ring;
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        image.fill(background);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.setBrush(fill);
        parcels.layer->ResetReading();
        for (int drawn = 0; drawn < kOverviewFeatures;) {
            OGRFeatureUniquePtr feature(parcels.layer->GetNextFeature());
            if (!feature)
                break;
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry == nullptr || wkbFlatten(geometry->getGeometryType()) != wkbPolygon)
                continue;
            mapping.drawPolygon(painter, *geometry->toPolygon(), ring);
            ++drawn;
        }
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    label(state);
}

// The path as it was clicked: the whole layer in view.
Scene& measureScene(const benchmark::State& state)
{
    Scene& s = scene(state);
    s.viewer->setViewExtent(kWholeLayer);
    return s;
}

void MeasureRepaint_Quillmere(benchmark::State& state)
{
    Scene& s = measureScene(state);
    QImage image = controlImage(*s.tool);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        s.tool->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["vertices"] = double(s.tool->displayPoints().size());
    Quillmere::Bench::reportPeakMemory(state);
    label(state);
}

void MeasureRepaint_BareLoop(benchmark::State& state)
{
    Scene& s = measureScene(state);
    QImage image = controlImage(*s.tool);
    const QPolygonF path(s.tool->screenPoints(s.tool->displayPoints()));
    QPen halo(QColor(255, 255, 255, 230), 5.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen line(QColor(14, 116, 144), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen vertex(QColor(14, 116, 144).darker(130), 1.3);
    for (QPen* pen : { &halo, &line, &vertex })
        pen->setCosmetic(true);
    Quillmere::Bench::startPeakMemory(state);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(halo);
        painter.drawPolyline(path);
        painter.setPen(line);
        painter.drawPolyline(path);
        painter.setPen(vertex);
        painter.setBrush(Qt::white);
        for (const QPointF& point : path)
            painter.drawEllipse(point, 4.0, 4.0);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    Quillmere::Bench::reportPeakMemory(state);
    label(state);
}

#define OVERLAY_CASE(name)                                                                                   \
    BENCHMARK(name)->Arg(0)->Arg(1)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime()
OVERLAY_CASE(MiniMapAfterPan_Quillmere);
OVERLAY_CASE(MiniMapAfterPan_BareLoop);
OVERLAY_CASE(MiniMapAfterLayerSignal_Quillmere);
OVERLAY_CASE(MiniMapAfterLayerSignal_BareLoop);
OVERLAY_CASE(MeasureRepaint_Quillmere);
OVERLAY_CASE(MeasureRepaint_BareLoop);

// The ratio table, then each control's time with 1,000,000 polygons over
// its time with 1,000.
class SizeReporter : public Quillmere::Bench::RatioReporter
{
public:
    void Finalize() override
    {
        RatioReporter::Finalize();
        std::printf("\nGoals: MiniMapAfterPan and MeasureRepaint <= 2 ms and 1M/1k <= 1.10; "
                    "MiniMapAfterLayerSignal Quillmere/BareLoop <= 1.20\n");
        const auto& times = fastestTimes();
        for (const char* family : { "MiniMapAfterPan", "MiniMapAfterLayerSignal", "MeasureRepaint" }) {
            const auto large = times.find(std::string(family) + " (1000000 polygons)");
            const auto small = times.find(std::string(family) + " (1000 polygons)");
            if (large == times.end() || small == times.end())
                continue;
            const auto quillmereLarge = large->second.find("Quillmere");
            const auto quillmereSmall = small->second.find("Quillmere");
            if (quillmereLarge == large->second.end() || quillmereSmall == small->second.end())
                continue;
            std::printf(
                "%-28s Quillmere 1M/1k %.2f\n", family, quillmereLarge->second / quillmereSmall->second);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    return Quillmere::Bench::Parcels::runViewerBenchmarks<SizeReporter>(argc, argv, [] { scenes.clear(); });
}
