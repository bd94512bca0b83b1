// Label placement side by side on the same candidates: LabelEngine's
// resolveCollisions against a greedy placement over Boost.Geometry's rtree
// (dynamic inserts, quadratic<16> and rstar<16>) and, at 10,000 candidates,
// against an all-pairs greedy placement (every alternative tested against
// every accepted label), the obvious oracle.
//
// Data: 10,000 and 100,000 candidates with a fixed seed, uniform over a
// 3840 x 2160 screen, label boxes 24..90 x 11..15 pixels, priorities 0..100,
// each with three alternatives (centre, upper right, upper left at the usual
// costs 0, 1.0, 1.1); collision margin 4. Two limits: none, and the limit a
// 3840 x 2160 render draws (clamp(ceil(w * h / 1800), 48, 700) = 700).
//
// The engine is filled outside the timed loop; the timed call is the whole
// resolveCollisions (priority sort, spatial reordering, placement, thinning
// to the limit). The peers keep their own copy of the candidates in
// insertion order, as the engine does, get the engine's placement order
// precomputed, and time the placement itself (alternatives sorted, every box
// tested and inserted); with a limit they keep the first accepted ones.
// Before anything is timed, both peers must accept exactly the labels the
// engine accepts without a limit, or the binary stops.
//
// Counters: labels (returned), peak_rss_MiB; the ratio table at the end
// compares every side with the fastest on the same input.

#include "bench/PeakMemory.h"
#include "bench/RatioReporter.h"
#include "viewer/labeling/LabelEngine.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Quillmere::Viewer::Labeling::LabelCandidate;
using Quillmere::Viewer::Labeling::LabelEngine;
using Quillmere::Viewer::Labeling::LabelPlacementAlternative;
using Quillmere::Viewer::Labeling::LabelPlacementAnchor;

constexpr double kWidth = 3840.0;
constexpr double kHeight = 2160.0;
constexpr double kMargin = 4.0;
constexpr int kDrawnLimit = 700;
constexpr unsigned kSeed = 20261215;

using Point = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, int>;

// (sequence, alternative index) of each placed label, in order.
using Placement = std::vector<std::pair<qint64, int>>;

struct PeerCandidate
{
    qint64 sequence = 0;
    std::vector<LabelPlacementAlternative> alternatives;
};

struct Scene
{
    LabelEngine engine;
    // The peers' own copy of the candidates, in insertion order as the
    // engine keeps them, and the engine's placement order as positions in
    // it.
    std::vector<PeerCandidate> candidates;
    std::vector<int> order;

    explicit Scene(int count)
    {
        std::mt19937 random(kSeed + unsigned(count));
        std::uniform_real_distribution<double> x(0.0, kWidth);
        std::uniform_real_distribution<double> y(0.0, kHeight);
        std::uniform_real_distribution<double> width(24.0, 90.0);
        std::uniform_real_distribution<double> height(11.0, 15.0);
        std::uniform_int_distribution<int> priority(0, 100);
        const double gap = 1.5 + 4.0;
        for (int i = 0; i < count; ++i) {
            const QPointF anchor(x(random), y(random));
            const QSizeF size(width(random), height(random));
            LabelCandidate c;
            c.text = QStringLiteral("Label %1").arg(i);
            c.layerKey = QStringLiteral("places");
            c.featureId = i + 1;
            c.priority = priority(random);
            c.anchorPoint = anchor;
            c.bounds = QRectF(anchor - QPointF(size.width() / 2, size.height() / 2), size);
            const double hw = size.width() / 2;
            const double hh = size.height() / 2;
            const struct
            {
                LabelPlacementAnchor kind;
                int index;
                double cost;
                QPointF offset;
            } standard[] = {
                { LabelPlacementAnchor::Center, 0, 0.0, QPointF(0, 0) },
                { LabelPlacementAnchor::TopRight, 1, 1.0, QPointF(hw + gap, -(hh + gap)) },
                { LabelPlacementAnchor::TopLeft, 2, 1.1, QPointF(-(hw + gap), -(hh + gap)) },
            };
            for (const auto& s : standard) {
                LabelPlacementAlternative a;
                a.anchorKind = s.kind;
                a.index = s.index;
                a.cost = s.cost;
                a.anchorPoint = anchor + s.offset;
                a.bounds = c.bounds.translated(s.offset);
                c.addPlacementAlternative(a);
            }
            engine.addCandidate(c);
        }
        const QList<LabelCandidate> placementOrder
            = LabelEngine::spatiallyDistributedOrder(engine.visibleCandidatesByPriority(0.0), 0);
        for (const LabelCandidate& c : engine.candidates())
            candidates.push_back({ c.sequence, { c.alternatives.begin(), c.alternatives.end() } });
        for (const LabelCandidate& c : placementOrder)
            order.push_back(int(c.sequence));
    }
};

std::map<int, std::unique_ptr<Scene>> scenes;

Scene& sceneFor(int count)
{
    auto& scene = scenes[count];
    if (!scene)
        scene = std::make_unique<Scene>(count);
    return *scene;
}

QRectF padded(const QRectF& r)
{
    return r.adjusted(-kMargin, -kMargin, kMargin, kMargin);
}

Box toBox(const QRectF& r)
{
    return Box(Point(r.left(), r.top()), Point(r.right(), r.bottom()));
}

// Shares an area greater than zero, as QRectF::intersects: boxes that only
// touch do not meet, whereas bgi::intersects counts touching.
bool strictlyOverlaps(const Box& a, const Box& b)
{
    return a.min_corner().get<0>() < b.max_corner().get<0>() && b.min_corner().get<0>() < a.max_corner().get<0>()
        && a.min_corner().get<1>() < b.max_corner().get<1>() && b.min_corner().get<1>() < a.max_corner().get<1>();
}

void sortAlternatives(std::vector<LabelPlacementAlternative>& alternatives)
{
    std::stable_sort(alternatives.begin(), alternatives.end(), [](const auto& a, const auto& b) {
        return a.cost < b.cost || (a.cost == b.cost && a.index < b.index);
    });
}

template <typename Parameters>
Placement placeWithRtree(const Scene& scene, int limit)
{
    bgi::rtree<Value, Parameters> placed;
    Placement out;
    std::vector<LabelPlacementAlternative> alternatives;
    for (const int position : scene.order) {
        const PeerCandidate& c = scene.candidates[size_t(position)];
        alternatives = c.alternatives;
        sortAlternatives(alternatives);
        for (const LabelPlacementAlternative& a : alternatives) {
            const Box box = toBox(padded(a.bounds));
            auto hit = placed.qbegin(
                bgi::intersects(box) && bgi::satisfies([&box](const Value& v) { return strictlyOverlaps(v.first, box); }));
            if (hit != placed.qend())
                continue;
            placed.insert(Value(box, int(out.size())));
            out.emplace_back(c.sequence, a.index);
            break;
        }
    }
    if (limit > 0 && out.size() > size_t(limit))
        out.resize(size_t(limit));
    return out;
}

Placement placeAllPairs(const Scene& scene, int limit)
{
    std::vector<QRectF> placed;
    Placement out;
    std::vector<LabelPlacementAlternative> alternatives;
    for (const int position : scene.order) {
        const PeerCandidate& c = scene.candidates[size_t(position)];
        alternatives = c.alternatives;
        sortAlternatives(alternatives);
        for (const LabelPlacementAlternative& a : alternatives) {
            const QRectF box = padded(a.bounds);
            if (std::any_of(placed.begin(), placed.end(), [&box](const QRectF& p) { return p.intersects(box); }))
                continue;
            placed.push_back(box);
            out.emplace_back(c.sequence, a.index);
            break;
        }
    }
    if (limit > 0 && out.size() > size_t(limit))
        out.resize(size_t(limit));
    return out;
}

Placement placeWithEngine(const Scene& scene, int limit)
{
    Placement out;
    for (const LabelCandidate& c : scene.engine.resolveCollisions(0.0, kMargin, limit, nullptr))
        out.emplace_back(c.sequence, c.alternativeIndex);
    return out;
}

void checkSame(const char* peer, int count, const Placement& expected, const Placement& actual)
{
    if (expected == actual)
        return;
    std::fprintf(stderr, "%s places %zu labels of %d candidates, the engine %zu: not the same placement\n", peer,
        actual.size(), count, expected.size());
    std::exit(1);
}

void verify(int count, bool withOracle)
{
    const Scene& scene = sceneFor(count);
    const Placement engine = placeWithEngine(scene, 0);
    checkSame("rtree quadratic", count, engine, placeWithRtree<bgi::quadratic<16>>(scene, 0));
    checkSame("rtree rstar", count, engine, placeWithRtree<bgi::rstar<16>>(scene, 0));
    if (withOracle)
        checkSame("all pairs", count, engine, placeAllPairs(scene, 0));
}

void report(benchmark::State& state, int count, int limit, size_t labels)
{
    Quillmere::Bench::reportPeakMemory(state);
    state.SetLabel(std::to_string(count) + (limit > 0 ? " limit " + std::to_string(limit) : " no limit"));
    state.counters["labels"] = double(labels);
}

template <typename Place>
void run(benchmark::State& state, Place place)
{
    const int count = int(state.range(0));
    const int limit = int(state.range(1));
    const Scene& scene = sceneFor(count);
    Quillmere::Bench::resetPeakMemory(state);
    size_t labels = 0;
    for (auto _ : state) {
        const Placement placed = place(scene, limit);
        labels = placed.size();
        benchmark::DoNotOptimize(placed.data());
    }
    report(state, count, limit, labels);
}

void Resolve_Engine(benchmark::State& state)
{
    run(state, [](const Scene& s, int limit) {
        const QList<LabelCandidate> labels = s.engine.resolveCollisions(0.0, kMargin, limit, nullptr);
        return Placement(size_t(labels.size()));
    });
}

void Resolve_RtreeQuadratic(benchmark::State& state)
{
    run(state, [](const Scene& s, int limit) { return placeWithRtree<bgi::quadratic<16>>(s, limit); });
}

void Resolve_RtreeRstar(benchmark::State& state)
{
    run(state, [](const Scene& s, int limit) { return placeWithRtree<bgi::rstar<16>>(s, limit); });
}

void Resolve_AllPairs(benchmark::State& state)
{
    run(state, [](const Scene& s, int limit) { return placeAllPairs(s, limit); });
}

void allSizes(benchmark::internal::Benchmark* b)
{
    for (const int count : { 10'000, 100'000 })
        for (const int limit : { 0, kDrawnLimit })
            b->Args({ count, limit });
}

BENCHMARK(Resolve_Engine)->Apply(allSizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Resolve_RtreeQuadratic)->Apply(allSizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Resolve_RtreeRstar)->Apply(allSizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Resolve_AllPairs)
    ->Args({ 10'000, 0 })
    ->Args({ 10'000, kDrawnLimit })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    verify(10'000, true);
    verify(100'000, false);
    const int status = Quillmere::Bench::runBenchmarksWithRatios(argc, argv);
    scenes.clear();
    return status;
}
