// Routing side by side with Boost Graph on one generated road grid.
//
// Data: a 708 x 708 grid of junctions 100 m apart, each moved by up to 20 m
// (fixed seed): 501,264 nodes. Every street piece between neighbouring junctions
// is a polyline of three points with a random "SPEED" of 30 to 110 km/h and an
// "AD" name, built in both directions: 2,002,224 edges. Boost Graph gets the same
// edges with the same costs, once as an adjacency_list<vecS, vecS, directedS>
// (the usual choice) and once as a compressed_sparse_row_graph.
//
// Before anything is timed the binary checks that both sides give the same
// costs from a few sources, and that the node index finds the same nodes as a
// brute-force scan; it stops otherwise.
//
// Searches count one iteration per search, cycling through 64 fixed sources (and
// targets). Boost's searches allocate their tables each time, as a caller of
// dijkstra_shortest_paths does; the routing search borrows the tables of an
// earlier search over the graph, as every search of a caller does once its
// previous result is gone. Nearest-node queries cycle through 4,096
// points spread over the grid's extent and somewhat beyond it.

#include "core/routing/RoutingDijkstra.h"
#include "core/routing/RoutingGraph.h"
#include "core/routing/RoutingNodeIndex.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

using Quillmere::Core::Routing::RoutingCostMetric;
using Quillmere::Core::Routing::RoutingDijkstra;
using Quillmere::Core::Routing::RoutingDijkstraResult;
using Quillmere::Core::Routing::RoutingEdge;
using Quillmere::Core::Routing::RoutingGraph;
using Quillmere::Core::Routing::RoutingNearestNodeResult;
using Quillmere::Core::Routing::RoutingNode;
using Quillmere::Core::Routing::RoutingNodeIndex;
using Quillmere::Core::Routing::RoutingPoint;

// The grid yields 2 x 708 x 707 = 1,001,112 streets, and two directed edges for each of them.
constexpr int kSide = 708;
constexpr double kSpacing = 100.0;
// Applied to each axis on its own, so two neighbours stay at least 100 - 2 x 20 = 60 m apart along
// their shared axis and no two junctions coincide.
constexpr double kJitter = 20.0;
constexpr int kSearches = 64;
constexpr int kQueries = 4096;
// In km/h. The routing calls and edgeCost must use the same value, or the two sides would price an
// edge without a speed differently.
constexpr double kDefaultSpeed = 50.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

using AdjacencyGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
    boost::property<boost::edge_weight_t, double>>;
using CsrGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property,
    boost::property<boost::edge_weight_t, double>>;

// Carries no data: it is thrown by TargetVisitor and caught in boostSearch, because Boost's
// Dijkstra has no other way to end before its queue is empty.
struct StopAtTarget
{
};

// Ends a Boost search when its target leaves the queue, as the routing search
// does with a target.
struct TargetVisitor : boost::default_dijkstra_visitor
{
    // Has no default, so it must be set before the visitor is handed to Boost, which works on
    // copies of it.
    size_t target;
    template <typename Graph>
    void examine_vertex(size_t u, const Graph&)
    {
        // A vertex is examined when it is taken off the queue. With no negative costs its distance
        // is final by then, while vertices still queued may hold distances that are too long.
        if (u == target)
            throw StopAtTarget();
    }
};

// Gives metres for Distance and seconds for TravelTime. It has to follow the same formula as the
// routing search, since checkAgreement compares sums of these costs. Example: 100 m at 50 km/h is
// 100 / (50 x 1000 / 3600) = 7.2 s.
double edgeCost(const RoutingEdge& edge, RoutingCostMetric metric)
{
    if (metric == RoutingCostMetric::Distance)
        return edge.length;
    // Zero and negative speeds take the default, which also keeps the division below from dividing
    // by zero.
    const double speed = edge.speed > 0 ? edge.speed : kDefaultSpeed;
    return edge.length / (speed * 1000 / 3600);
}

// The two Boost graphs for one cost metric. Their vertex numbers are the node ids of the
// RoutingGraph, so a distance table can be read with a node id directly.
struct Peers
{
    AdjacencyGraph adjacency;
    CsrGraph csr;
};

struct DataSet
{
    // Runs parallel to attributes: entry i of both describes the same street. Both are kept after
    // the graph is built because benchBuildFromPolylines builds from them again.
    QList<QList<RoutingPoint>> polylines;
    QList<QMap<QString, QVariant>> attributes;
    RoutingGraph graph;
    RoutingNodeIndex index;
    std::vector<RoutingPoint> nodePoints; // by node id
    // The index is also cast to RoutingCostMetric for the routing search, so Distance must stay 0
    // and TravelTime 1. The order is set where dataSet fills the array.
    Peers peers[2]; // by metric
    // Source first, target second, both as node ids of the graph.
    std::vector<std::pair<int, int>> pairs;
    std::vector<RoutingPoint> queries;
    double buildSeconds = 0;
};

// Walks the edge list once, feeding the adjacency list directly and collecting end points and
// weights for the compressed graph, which is built from whole ranges.
Peers makePeers(const RoutingGraph& graph, RoutingCostMetric metric)
{
    Peers peers;
    const size_t n = size_t(graph.nodeCount());
    peers.adjacency = AdjacencyGraph(n);
    std::vector<std::pair<size_t, size_t>> ends;
    std::vector<double> weights;
    ends.reserve(size_t(graph.edgeCount()));
    weights.reserve(size_t(graph.edgeCount()));
    for (const RoutingEdge& edge : graph.edges()) {
        boost::add_edge(size_t(edge.from), size_t(edge.to), edgeCost(edge, metric), peers.adjacency);
        ends.emplace_back(size_t(edge.from), size_t(edge.to));
        weights.push_back(edgeCost(edge, metric));
    }
    // The edges need not be sorted by source, but the constructor reads the range more than once.
    // Weights are matched to end points by position, so the two vectors must be filled in step.
    // The graph keeps its own copy, so both can go when the function returns.
    peers.csr = CsrGraph(boost::edges_are_unsorted_multi_pass, ends.begin(), ends.end(), weights.begin(), n);
    return peers;
}

// Builds everything on the first call and returns the same object afterwards. The object is not
// freed, so references to it hold until the process ends. The first call comes from
// checkAgreement, which keeps this work out of the measured times.
DataSet& dataSet()
{
    static DataSet* data = [] {
        auto* d = new DataSet;
        // One engine feeds all the draws below, so adding, removing or moving a draw changes all
        // the data drawn after it.
        std::mt19937_64 random(20240518);
        std::uniform_real_distribution<double> jitter(-kJitter, kJitter);
        std::uniform_int_distribution<int> speed(0, 4);
        const int speeds[] = { 30, 50, 70, 90, 110 };
        std::vector<RoutingPoint> junctions(size_t(kSide) * kSide);
        for (int y = 0; y < kSide; ++y) {
            // Row by row: the junction at x = 3, y = 2 has index 2 x 708 + 3 = 1419.
            for (int x = 0; x < kSide; ++x)
                junctions[size_t(y) * kSide + x]
                    = RoutingPoint { x * kSpacing + jitter(random), y * kSpacing + jitter(random) };
        }
        // The middle point is the midpoint moved by up to 20 / 4 = 5 m on each axis, so a street
        // is slightly longer than the straight line unless the three points are in line. The name
        // uses the size after the append, so numbering starts at "Street 1".
        auto addStreet = [&](const RoutingPoint& a, const RoutingPoint& b) {
            const RoutingPoint middle { (a.x + b.x) / 2 + jitter(random) / 4,
                (a.y + b.y) / 2 + jitter(random) / 4 };
            d->polylines.append(QList<RoutingPoint> { a, middle, b });
            QMap<QString, QVariant> map;
            map.insert(QStringLiteral("SPEED"), speeds[speed(random)]);
            map.insert(QStringLiteral("AD"), QStringLiteral("Street %1").arg(d->polylines.size()));
            d->attributes.append(map);
        };
        // Each junction only reaches out to its next neighbour in x and in y, so no street is
        // added twice; the last column and the last row have no such neighbour.
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const RoutingPoint& here = junctions[size_t(y) * kSide + x];
                if (x + 1 < kSide)
                    addStreet(here, junctions[size_t(y) * kSide + x + 1]);
                if (y + 1 < kSide)
                    addStreet(here, junctions[size_t(y + 1) * kSide + x]);
            }
        }
        // benchBuildFromPolylines passes the same arguments, so the build it times is the build of
        // the graph used here.
        d->graph.buildFromPolylines(d->polylines, d->attributes, 1.0, true);
        d->index.build(d->graph, 0);
        d->nodePoints.resize(size_t(d->graph.nodeCount()));
        // Stored by id, not by position in the list, so that bruteNearest can return the position
        // as the node id. This needs ids from 0 to nodeCount() - 1.
        for (const RoutingNode& node : d->graph.nodes())
            d->nodePoints[size_t(node.id)] = node.location;
        d->peers[0] = makePeers(d->graph, RoutingCostMetric::Distance);
        d->peers[1] = makePeers(d->graph, RoutingCostMetric::TravelTime);

        // The upper bound is inclusive, hence the - 1.
        std::uniform_int_distribution<int> node(0, d->graph.nodeCount() - 1);
        for (int i = 0; i < kSearches; ++i)
            d->pairs.emplace_back(node(random), node(random));
        // From -7,080 to 77,880 m on each axis, while the junctions lie between about 0 and
        // 70,700, so some queries fall outside the grid.
        std::uniform_real_distribution<double> coordinate(-0.1 * kSide * kSpacing, 1.1 * kSide * kSpacing);
        for (int i = 0; i < kQueries; ++i)
            d->queries.push_back(RoutingPoint { coordinate(random), coordinate(random) });
        return d;
    }();
    return *data;
}

// Returns the distances by vertex. A target of size_t(-1), which is what an int of -1 converts to,
// means a search to all vertices. With a real target only the entries settled before the stop are
// final, so a caller should read just the target's.
template <typename Graph>
std::vector<double> boostSearch(const Graph& graph, size_t from, size_t to)
{
    const size_t n = boost::num_vertices(graph);
    std::vector<double> distances(n);
    std::vector<size_t> predecessors(n);
    const auto index = boost::get(boost::vertex_index, graph);
    // The maps write through iterators into the two vectors, which must not be resized while
    // params is in use. The distances therefore survive when the exception ends the search.
    // Setting distance_inf makes unreached vertices infinite instead of Boost's default, the
    // largest finite double.
    auto params = boost::distance_map(boost::make_iterator_property_map(distances.begin(), index))
                      .predecessor_map(boost::make_iterator_property_map(predecessors.begin(), index))
                      .distance_inf(kInf);
    if (to == size_t(-1)) {
        boost::dijkstra_shortest_paths(graph, from, params);
    } else {
        TargetVisitor visitor;
        visitor.target = to;
        try {
            boost::dijkstra_shortest_paths(graph, from, params.visitor(visitor));
        } catch (const StopAtTarget&) {
        }
    }
    return distances;
}

// The comparison is strict, so the lowest id wins a tie. The scan relies on a default result
// starting with a distance above any real one; with no points that default is returned.
RoutingNearestNodeResult bruteNearest(const std::vector<RoutingPoint>& points, const RoutingPoint& query)
{
    RoutingNearestNodeResult best;
    for (size_t id = 0; id < points.size(); ++id) {
        const double d = query.distanceTo(points[id]);
        if (d < best.distance) {
            best.distance = d;
            best.nodeId = int(id);
            best.point = points[id];
        }
    }
    return best;
}

// Compares three sources under both metrics, then the first 200 queries, and ends the process with
// status 1 at the first difference.
void checkAgreement()
{
    DataSet& d = dataSet();
    for (int metric = 0; metric < 2; ++metric) {
        for (int i = 0; i < 3; ++i) {
            const int from = d.pairs[size_t(i)].first;
            const RoutingDijkstraResult ours
                = RoutingDijkstra::run(d.graph, from, -1, RoutingCostMetric(metric), kDefaultSpeed);
            const std::vector<double> adjacency
                = boostSearch(d.peers[metric].adjacency, size_t(from), size_t(-1));
            const std::vector<double> csr = boostSearch(d.peers[metric].csr, size_t(from), size_t(-1));
            for (size_t node = 0; node < adjacency.size(); ++node) {
                const double expected = adjacency[node];
                // The tolerance is relative, because equal paths may be summed with different
                // rounding; the 1 + keeps it above zero at the source, where the cost is 0. For a
                // cost of 49,999 it is 0.00005.
                if (std::abs(ours.costTo(int(node)) - expected) > 1e-9 * (1 + expected)
                    || std::abs(csr[node] - expected) > 1e-9 * (1 + expected)) {
                    std::fprintf(stderr, "cost mismatch from %d to %zu\n", from, node);
                    std::exit(1);
                }
            }
        }
    }
    for (int i = 0; i < 200; ++i) {
        const RoutingPoint& query = d.queries[size_t(i)];
        const RoutingNearestNodeResult found = d.index.nearestNode(query, kInf);
        // Distances must match to the last bit, so both sides have to compute them the same way.
        // Ids are not compared, since two nodes may be equally near.
        if (found.distance != bruteNearest(d.nodePoints, query).distance) {
            std::fprintf(stderr, "nearest-node mismatch at query %d\n", i);
            std::exit(1);
        }
    }
}

// On Linux ru_maxrss is in KiB, hence the division. It is the peak of the whole process and never
// falls, so it includes the data set and the agreement check.
void reportPeakRss(benchmark::State& state)
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}

// Page faults taken so far; first touches of fresh memory are what builds pay
// for beyond their own work, and their cost depends much on the machine.
long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The build alone; freeing the previous graph is timed separately.
void benchBuildFromPolylines(benchmark::State& state)
{
    DataSet& d = dataSet();
    double freeSeconds = 0;
    long faults = 0;
    for (auto _ : state) {
        const long faultsBefore = minorFaults();
        auto graph = std::make_unique<RoutingGraph>();
        graph->buildFromPolylines(d.polylines, d.attributes, 1.0, true);
        benchmark::DoNotOptimize(graph->edgeCount());
        faults += minorFaults() - faultsBefore;
        // The graph is released by hand while the timer is paused; left to the end of the scope,
        // its destruction would count as build time.
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        graph.reset();
        freeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["polylines"] = double(d.polylines.size());
    state.counters["free_ms"] = 1000 * freeSeconds / double(state.iterations());
    state.counters["page_faults"] = double(faults) / double(state.iterations());
    reportPeakRss(state);
}

// The first search after the edge list changed also packs the out-edges.
void benchFirstSearch(benchmark::State& state)
{
    DataSet& d = dataSet();
    size_t i = 0;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Works on a copy so that the shared graph stays as it is for the other benchmarks. The
        // added edge runs from node 0 to itself: it changes the edge list without opening a new
        // way between nodes.
        RoutingGraph changed = d.graph;
        RoutingEdge loop;
        loop.from = loop.to = 0;
        changed.addEdge(loop);
        state.ResumeTiming();
        const long faultsBefore = minorFaults();
        const int from = d.pairs[i++ % d.pairs.size()].first;
        benchmark::DoNotOptimize(
            RoutingDijkstra::run(changed, from, -1, RoutingCostMetric::Distance, kDefaultSpeed).costTo(0));
        faults += minorFaults() - faultsBefore;
        state.PauseTiming();
        // Drops the copy's contents while paused; otherwise they would be freed at the end of the
        // scope, with the timer running again.
        changed = RoutingGraph();
        state.ResumeTiming();
    }
    state.counters["page_faults"] = double(faults) / double(state.iterations());
}

void benchIndexBuild(benchmark::State& state)
{
    DataSet& d = dataSet();
    for (auto _ : state) {
        // Declared inside the loop, so each iteration times the destruction of the index as well
        // as its build.
        RoutingNodeIndex index;
        index.build(d.graph, 0);
        benchmark::DoNotOptimize(index.nodeCount());
    }
}

enum class Engine
{
    Routing,
    BoostAdjacencyList,
    BoostCsr
};

// Every engine starts at the first pair and takes the pairs in the same order, so their rows cover
// the same searches. In one-to-all runs the target is -1, yet the cost to the pair's second node
// is still read; summing it keeps the searches from being optimised away.
void benchSearch(benchmark::State& state, Engine engine, int metric, bool oneToOne)
{
    DataSet& d = dataSet();
    size_t i = 0;
    double checksum = 0;
    for (auto _ : state) {
        const auto [from, to] = d.pairs[i++ % d.pairs.size()];
        const int target = oneToOne ? to : -1;
        if (engine == Engine::Routing) {
            const RoutingDijkstraResult result
                = RoutingDijkstra::run(d.graph, from, target, RoutingCostMetric(metric), kDefaultSpeed);
            checksum += result.costTo(to);
        } else if (engine == Engine::BoostAdjacencyList) {
            checksum += boostSearch(d.peers[metric].adjacency, size_t(from), size_t(target))[size_t(to)];
        } else {
            checksum += boostSearch(d.peers[metric].csr, size_t(from), size_t(target))[size_t(to)];
        }
    }
    benchmark::DoNotOptimize(checksum);
}

// Takes the same pairs in the same order as the one-to-one TravelTime searches, so the rows can be
// compared.
void benchRoute(benchmark::State& state)
{
    DataSet& d = dataSet();
    size_t i = 0;
    for (auto _ : state) {
        const auto [from, to] = d.pairs[i++ % d.pairs.size()];
        benchmark::DoNotOptimize(
            RoutingDijkstra::shortestRoute(d.graph, from, to, RoutingCostMetric::TravelTime, kDefaultSpeed)
                .cost);
    }
}

void benchNearest(benchmark::State& state, bool bruteForce)
{
    DataSet& d = dataSet();
    size_t i = 0;
    for (auto _ : state) {
        const RoutingPoint& query = d.queries[i++ % d.queries.size()];
        if (bruteForce)
            benchmark::DoNotOptimize(bruteNearest(d.nodePoints, query).nodeId);
        else
            benchmark::DoNotOptimize(d.index.nearestNode(query, kInf).nodeId);
    }
}

// Well inside the grid a 500 m circle holds about pi x 5 x 5, or 79, nodes; queries far outside it
// find none.
void benchRadius(benchmark::State& state)
{
    DataSet& d = dataSet();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.index.nodesInRadius(d.queries[i++ % d.queries.size()], 500.0).size());
    }
}

// The search benchmarks run 64 iterations, one for each pair. The nearest-node and radius ones
// leave the count to the library, so they may wrap around the queries or stop short of the last.
void registerAll()
{
    benchmark::RegisterBenchmark("BuildFromPolylines", benchBuildFromPolylines)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("OneToAll/Distance/RoutingFirstSearchAfterChange", benchFirstSearch)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("NodeIndexBuild", benchIndexBuild)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    const char* metrics[] = { "Distance", "TravelTime" };
    const struct
    {
        Engine engine;
        const char* name;
    } engines[] = { { Engine::Routing, "Routing" }, { Engine::BoostAdjacencyList, "BoostAdjacencyList" },
        { Engine::BoostCsr, "BoostCsr" } };
    for (const bool oneToOne : { false, true }) {
        for (int metric = 0; metric < 2; ++metric) {
            for (const auto& engine : engines) {
                // Gives twelve names such as "OneToAll/Distance/BoostCsr". The library copies the
                // name and the arguments, so these locals may end before the benchmarks run.
                const std::string name
                    = std::string(oneToOne ? "OneToOne/" : "OneToAll/") + metrics[metric] + "/" + engine.name;
                benchmark::RegisterBenchmark(name.c_str(), benchSearch, engine.engine, metric, oneToOne)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(kSearches);
            }
        }
    }
    benchmark::RegisterBenchmark("ShortestRoute/TravelTime/Routing", benchRoute)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kSearches);
    benchmark::RegisterBenchmark("NearestNode/NodeIndex", benchNearest, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("NearestNode/BruteForce", benchNearest, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("NodesInRadius500m/NodeIndex", benchRadius)->Unit(benchmark::kMicrosecond);
}

} // namespace

// Initialize comes first so that the library takes its own flags out of argv. The check comes
// before registration and ends the process on a mismatch, so no times are printed for sides that
// disagree.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "Generating the road grid and checking that both sides agree...\n");
    checkAgreement();
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
