#pragma once

#include "core/routing/RoutingEdge.h"

#include <QHash>
#include <QList>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Quillmere::Core::Routing {

// The out-edges of a graph laid out for searches, and the tables searches over
// it write into. Internal to the library.
//
// For every start node its edges in out-edge order, one array per field: the
// end node, the edge id and the cost under each metric, so that the inner loop
// of a search streams 12 bytes per edge (end node and cost) instead of whole
// edge records. Costs are computed once here with the same expressions a
// search would use, so they are bit for bit the ones a search computes.
//
// A graph keeps one table per state of its edge list and builds it on the
// first search that needs it (the first caller builds it, concurrent callers
// wait); immutable afterwards, so graphs with the same edge list may share it.
class RoutingOutEdgeTable
{
public:
    // Positions [first, second) in the edge arrays.
    using Range = std::pair<int, int>;

    // The node tables of one search: per slot the best cost, the stamp of the
    // search that wrote it and the position of the edge it was reached
    // through (-1 for the source), which names both the edge and the node
    // before it. One 16-byte record per node is all a search touches at
    // random; the edge table it came from stays with it to answer for the
    // positions.
    //
    // A slot belongs to a search only when its stamp equals the search's
    // generation: reusing the tables for the next search then costs one
    // increment instead of clearing megabytes, and a slot left from an earlier
    // search reads as not reached.
    struct SearchTables
    {
        struct Slot
        {
            double cost;
            std::uint32_t stamp;
            int via;
        };

        std::uint32_t generation = 0;
        // Ids 0 .. directSlots - 1 are their own slots; other ids get slots
        // from directSlots on, in the order the search met them.
        int directSlots = 0;
        std::vector<Slot> entries;
        std::vector<int> extraIds;
        QHash<int, int> extraSlots;
        // The table whose positions `via` holds; null for a graph without
        // edges, where only the source is reached.
        std::shared_ptr<const RoutingOutEdgeTable> edges;

        // Starts a new search over `directSlots` direct slots: every slot reads
        // as not reached afterwards.
        void begin(int directSlots);
        bool isCurrent(size_t slot) const { return entries[slot].stamp == generation; }
        double costOf(size_t slot) const
        {
            return isCurrent(slot) ? entries[slot].cost : std::numeric_limits<double>::infinity();
        }
    };

    // Search tables of this graph that are not in use, handed out again to
    // later searches. A handed-out table goes back when the last holder of its
    // result lets go, from whichever thread; the pool lives as long as the
    // table or any result from it.
    class TablesPool : public std::enable_shared_from_this<TablesPool>
    {
    public:
        // Room for every idle table up front, so that handing one back, which
        // runs as results are destroyed, never allocates.
        TablesPool() { m_idle.reserve(kMaxIdle); }

        // Tables ready for a search over `directSlots` direct slots of the
        // table `edges`, which owns this pool.
        std::shared_ptr<SearchTables> acquire(
            int directSlots, std::shared_ptr<const RoutingOutEdgeTable> edges);

    private:
        void release(SearchTables* tables);

        // Idle tables kept at most: enough for a search per thread of a
        // caller's few workers, without holding more than that much memory.
        static constexpr size_t kMaxIdle = 2;
        std::mutex m_mutex;
        std::vector<std::unique_ptr<SearchTables>> m_idle;
    };

    // The table for these edges, built on the first call; later calls must pass
    // the same edge list. Safe to call from several threads at once.
    const RoutingOutEdgeTable& ensureBuilt(const QList<RoutingEdge>& edges);
    bool isBuilt() const { return m_built.load(std::memory_order_acquire); }

    // The out-edges of a start node in out-edge order; empty for none.
    Range outEdges(int from) const
    {
        if (from >= 0 && from < m_directCount)
            return { m_begin[size_t(from)], m_begin[size_t(from) + 1] };
        return otherOutEdges(from);
    }

    // The start node of the edge at `position`.
    int sourceOf(int position) const;

    const int* targets() const { return m_targets.data(); }
    const int* ids() const { return m_ids.data(); }
    // Edge lengths as costs: +inf for an edge a search must not use (negative
    // or not finite).
    const double* distanceCosts() const { return m_distanceCosts.data(); }
    // Travel seconds at the edge's own speed; +inf for an edge a search must
    // not use, NaN for an edge without a positive speed of its own, whose cost
    // depends on the search's default speed (see defaultSpeedLength).
    const double* travelTimeCosts() const { return m_travelTimeCosts.data(); }
    // The length of an edge at `position`, for edges whose travel time is NaN.
    double defaultSpeedLength(int position) const { return m_defaultSpeedLengths.value(position); }

    TablesPool& tablesPool() const { return *m_pool; }

    // What an edge costs a search; +inf marks an edge the search must not use.
    // Under travel time the edge's speed (km/h) when positive, else the
    // default speed.
    static double distanceCost(double length)
    {
        return length < 0.0 || !std::isfinite(length) ? kInfinity : length;
    }
    static double travelTimeCost(double length, double speed, double defaultSpeed)
    {
        const double seconds = travelSeconds(length, speed, defaultSpeed);
        return std::isfinite(seconds) ? seconds : kInfinity;
    }
    // Seconds for a length in metres; +inf without a usable speed or with a
    // negative length.
    static double travelSeconds(double length, double speed, double defaultSpeed)
    {
        const double kmh = speed > 0.0 ? speed : defaultSpeed;
        if (length < 0.0 || !(kmh > 0.0))
            return kInfinity;
        return length / (kmh * 1000.0 / 3600.0);
    }

private:
    static constexpr double kInfinity = std::numeric_limits<double>::infinity();

    void build(const QList<RoutingEdge>& edges);
    Range otherOutEdges(int from) const;

    std::once_flag m_once;
    std::atomic<bool> m_built { false };
    // Start nodes 0 .. m_directCount - 1 find their edges through m_begin;
    // others (negative, or far beyond the edge count) through m_otherRanges.
    int m_directCount = 0;
    std::vector<int> m_begin;
    QHash<int, Range> m_otherRanges;
    // The first position and the start node of each range in m_otherRanges,
    // by position.
    std::vector<std::pair<int, int>> m_otherStarts;
    std::vector<int> m_targets;
    std::vector<int> m_ids;
    std::vector<double> m_distanceCosts;
    std::vector<double> m_travelTimeCosts;
    // Only edges without a positive speed; roads rarely lack one.
    QHash<int, double> m_defaultSpeedLengths;
    std::shared_ptr<TablesPool> m_pool;
};

} // namespace Quillmere::Core::Routing
