#include "viewer/ScreenLineSimplifier.h"

#include "core/common/ThreadScratch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <unordered_set>

namespace Quillmere::Viewer {

namespace {

using Core::Common::ThreadScratch;

// Douglas-Peucker rarely goes deeper than a few dozen ranges; the stack only
// grows past this for lines of many thousands of visible bends.
constexpr std::size_t initialStack = 256;
// A split whose smaller side holds no more than this share of its range is
// lopsided; a range reached through this many lopsided splits in a row is
// being peeled a point or a few at a time, as lines that go back and forth
// are, and is thinned in one pass at once rather than at the depth limit.
constexpr qsizetype lopsidedShare = 64;
constexpr int maximumLopsidedRun = 12;
// Past this many segments the one-pass thinning forgets those it has drawn
// and starts again: it then drops fewer points, never wrong ones, and a long
// line that never goes back holds no more than this.
constexpr std::size_t maximumDrawnSegments = std::size_t(1) << 16;
// Cells further out than this from the screen's origin are not numbered; a
// point there is kept as it is.
constexpr double maximumCell = 1073741824.0;

// A cell of the one-pass thinning's grid: two points in one cell lie within
// the tolerance of each other.
struct Cell
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool valid = false;

    bool operator==(const Cell& other) const { return valid && other.valid && x == other.x && y == other.y; }
};

// The segments drawn so far between two cells, either way round.
class DrawnSegments
{
public:
    bool contains(const Cell& a, const Cell& b) const
    {
        if (!a.valid || !b.valid)
            return false;
        if (a == b)
            return true;
        return m_segments.count(key(a, b)) != 0;
    }

    void add(const Cell& a, const Cell& b)
    {
        if (!a.valid || !b.valid || a == b)
            return;
        if (m_segments.size() >= maximumDrawnSegments)
            m_segments.clear();
        m_segments.insert(key(a, b));
    }

private:
    struct Key
    {
        std::uint64_t first;
        std::uint64_t second;
        bool operator==(const Key& other) const { return first == other.first && second == other.second; }
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& key) const
        {
            std::uint64_t h = key.first * 0x9E3779B97F4A7C15ULL;
            h ^= (key.second + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    static std::uint64_t pack(const Cell& cell)
    {
        return (std::uint64_t(std::uint32_t(cell.x)) << 32) | std::uint32_t(cell.y);
    }
    static Key key(const Cell& a, const Cell& b)
    {
        const std::uint64_t pa = pack(a);
        const std::uint64_t pb = pack(b);
        return pa < pb ? Key { pa, pb } : Key { pb, pa };
    }

    std::unordered_set<Key, KeyHash> m_segments;
};

// Thins p[a..b] in one pass, the ends kept (they are already marked). A
// point is dropped when it lies in the cell of the last kept point, or when
// the path through it only goes over segments already drawn and the segment
// that replaces it is drawn too: what such a line shows is the ground it
// covers, and each of its segments lies within the tolerance of one drawn.
// Returns the points marked.
qsizetype markRange(const QPointF* p, qsizetype a, qsizetype b, double side, std::vector<unsigned char>& keep)
{
    const auto cellOf = [side](const QPointF& point) {
        const double x = std::floor(point.x() / side);
        const double y = std::floor(point.y() / side);
        Cell cell;
        // NaN fails both comparisons.
        if (std::abs(x) < maximumCell && std::abs(y) < maximumCell) {
            cell.x = static_cast<std::int32_t>(x);
            cell.y = static_cast<std::int32_t>(y);
            cell.valid = true;
        }
        return cell;
    };

    DrawnSegments drawn;
    qsizetype kept = 0;
    Cell last = cellOf(p[a]);
    qsizetype pending = a + 1;
    Cell pendingCell = cellOf(p[pending]);
    for (qsizetype i = a + 2; i <= b; ++i) {
        const Cell next = cellOf(p[i]);
        const bool drop = pendingCell == last
            || (drawn.contains(last, pendingCell) && drawn.contains(pendingCell, next)
                && drawn.contains(last, next));
        if (!drop) {
            keep[static_cast<std::size_t>(pending)] = 1;
            ++kept;
            drawn.add(last, pendingCell);
            last = pendingCell;
        }
        pending = i;
        pendingCell = next;
    }
    return kept;
}

} // namespace

int ScreenLineSimplifier::maximumDepth(qsizetype count)
{
    int bits = 0;
    while (bits < 62 && (qsizetype(1) << bits) < count)
        ++bits;
    return 2 * bits + 24;
}

ScreenLineSimplifier::Marks ScreenLineSimplifier::mark(
    const QPointF* p, qsizetype count, double tolerance, std::vector<unsigned char>& keep)
{
    Marks marks;
    keep.assign(static_cast<std::size_t>(count), 0);
    if (count <= 0)
        return marks;
    keep.front() = 1;
    keep.back() = 1;
    marks.kept = count > 1 ? 2 : 1;
    if (count <= 2)
        return marks;

    const double toleranceSquared = tolerance * tolerance;
    // Two points in one cell of this side lie within the tolerance.
    const double cellSide = tolerance / std::sqrt(2.0);
    const int depthLimit = maximumDepth(count);
    // A range, its depth and how many lopsided splits in a row made it.
    using Range = std::tuple<qsizetype, qsizetype, int, int>;
    thread_local ThreadScratch<Range> stackList;
    const ThreadScratch<Range>::Use stackUse(stackList);
    std::vector<Range>& stack = *stackUse;
    stack.clear();
    stack.reserve(std::min(static_cast<std::size_t>(count), initialStack));
    stack.emplace_back(0, count - 1, 0, 0);

    while (!stack.empty()) {
        const auto [a, b, depth, lopsidedRun] = stack.back();
        stack.pop_back();
        if (b - a < 2)
            continue;
        if (depth >= depthLimit || lopsidedRun >= maximumLopsidedRun) {
            marks.kept += markRange(p, a, b, cellSide, keep);
            marks.visited += b - a - 1;
            ++marks.bounded;
            continue;
        }
        marks.visited += b - a - 1;
        const double ax = p[a].x();
        const double ay = p[a].y();
        const double dx = p[b].x() - ax;
        const double dy = p[b].y() - ay;
        const double lengthSquared = dx * dx + dy * dy;
        double farthest = -1.0;
        qsizetype farthestIndex = -1;
        for (qsizetype i = a + 1; i < b; ++i) {
            double ex = p[i].x() - ax;
            double ey = p[i].y() - ay;
            if (lengthSquared > 0.0) {
                const double t = std::clamp((ex * dx + ey * dy) / lengthSquared, 0.0, 1.0);
                ex -= t * dx;
                ey -= t * dy;
            }
            const double distance = ex * ex + ey * ey;
            // Strictly farther: of two equally far points the earlier stays.
            if (distance > farthest) {
                farthest = distance;
                farthestIndex = i;
            }
        }
        if (farthest > toleranceSquared) {
            keep[static_cast<std::size_t>(farthestIndex)] = 1;
            ++marks.kept;
            const qsizetype before = farthestIndex - a;
            const qsizetype after = b - farthestIndex;
            const bool lopsided = std::min(before, after) * lopsidedShare <= b - a;
            stack.emplace_back(a, farthestIndex, depth + 1, lopsided && before > after ? lopsidedRun + 1 : 0);
            stack.emplace_back(
                farthestIndex, b, depth + 1, lopsided && after >= before ? lopsidedRun + 1 : 0);
        }
    }
    return marks;
}

} // namespace Quillmere::Viewer
