#include "viewer/labeling/LabelEngine.h"

#include "core/common/Prefetch.h"

#include <QHash>
#include <QPair>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace Quillmere::Viewer::Labeling {

namespace {

constexpr int minimumPriority = 0;
constexpr int maximumPriority = 1000;
// Distribution grids follow the shape of the labels' extent, but never more
// than twice as wide as high or the other way round.
constexpr double minimumGridAspect = 0.5;
constexpr double maximumGridAspect = 2.0;
// The reordering grid of one priority level has at most this many columns
// and rows.
constexpr int maximumOrderGridSide = 32;

bool hasPositiveSize(const QRectF& rect)
{
    return rect.width() > 0.0 && rect.height() > 0.0;
}

// The alternative a candidate without alternatives stands for: its own
// placement.
LabelPlacementAlternative ownPlacement(const LabelCandidate& candidate)
{
    LabelPlacementAlternative own;
    own.anchorKind = candidate.anchorKind;
    own.anchorPoint = candidate.anchorPoint;
    own.bounds = candidate.bounds;
    own.path = candidate.path;
    own.rotation = candidate.rotation;
    own.cost = candidate.cost;
    own.index = candidate.alternativeIndex;
    return own;
}

// Orders by cost, lower first. Sorting needs a strict weak order, which a
// plain "<" on costs is not once a cost is NaN; a NaN cost ranks after every
// number and equal to another NaN. Without NaN this is plain "<".
bool lowerCost(double a, double b)
{
    if (std::isnan(a)) {
        return false;
    }
    return std::isnan(b) || a < b;
}

bool costsEqual(double a, double b)
{
    return !lowerCost(a, b) && !lowerCost(b, a);
}

// higherPriorityFirst made a strict weak order for sorting: it differs from
// it only when a cost is NaN (see lowerCost).
bool sortsBefore(const LabelCandidate& a, const LabelCandidate& b)
{
    if (a.priority != b.priority) {
        return a.priority > b.priority;
    }
    if (!costsEqual(a.cost, b.cost)) {
        return lowerCost(a.cost, b.cost);
    }
    return a.sequence < b.sequence;
}

// The column or row of a box centre: floor(offset / extent × cells),
// clamped to 0..cells-1; a NaN position falls into the first cell.
int gridSlot(double centre, double origin, double extent, int cells)
{
    const double slot = std::floor((centre - origin) / extent * cells);
    if (!(slot > 0.0)) {
        return 0;
    }
    return slot >= cells - 1 ? cells - 1 : static_cast<int>(slot);
}

// What the ordering steps read of a candidate, kept together so that
// sorting and bucketing a hundred thousand candidates walks one compact
// array instead of the candidates themselves.
struct Item
{
    const LabelCandidate* candidate = nullptr;
    QRectF bounds;
    double cost = 0.0;
    qint64 sequence = 0;
    int priority = 0;
    bool allowOverlap = false;
    // The candidate's alternatives in the placement pass's gathered copy
    // (see Slot); unused elsewhere.
    quint32 firstSlot = 0;
    quint32 slotCount = 0;
};

Item itemOf(const LabelCandidate& candidate)
{
    Item item;
    item.candidate = &candidate;
    item.bounds = candidate.bounds;
    item.cost = candidate.cost;
    item.sequence = candidate.sequence;
    item.priority = candidate.priority;
    item.allowOverlap = candidate.allowOverlap;
    return item;
}

// What the placement pass reads of one alternative. The pass visits the
// candidates in screen order, which is not their order in memory; the
// alternatives of all visible candidates are therefore copied, cheapest
// first, into one array while the candidates are walked in memory order, so
// the pass touches one short run of it per candidate and can ask for it
// ahead.
struct Slot
{
    QRectF bounds;
    QPointF anchorPoint;
    double cost = 0.0;
    int index = 0;
    // Position in the candidate's alternatives; -1 for the alternative made
    // from the candidate's own placement.
    int position = -1;
};

// A cost as an unsigned number of the same order: numbers by value (0 and
// -0 alike), NaN after every number, as lowerCost orders them.
quint64 costOrderKey(double cost)
{
    if (std::isnan(cost)) {
        return std::numeric_limits<quint64>::max();
    }
    const quint64 bits = std::bit_cast<quint64>(cost == 0.0 ? 0.0 : cost);
    return (bits & (quint64(1) << 63)) ? ~bits : bits | (quint64(1) << 63);
}

// Sorts candidates listed in insertion order, hence in sequence order, as
// higherPriorityFirst orders them (a NaN cost after every number). The position in the list stands in for the sequence, so
// no two keys are equal and a plain sort of small keys gives exactly the
// stable sort, without moving the larger items around while sorting.
void sortByPriority(std::vector<Item>& items)
{
    struct Key
    {
        quint32 priority;
        quint32 position;
        quint64 cost;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // Higher priority first: the key counts down as the priority rises.
        const quint32 priority = ~(static_cast<quint32>(items[i].priority) ^ 0x80000000u);
        keys.push_back({ priority, static_cast<quint32>(i), costOrderKey(items[i].cost) });
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.priority != b.priority) {
            return a.priority < b.priority;
        }
        if (a.cost != b.cost) {
            return a.cost < b.cost;
        }
        return a.position < b.position;
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const Key& key : keys) {
        sorted.push_back(items[key.position]);
    }
    items.swap(sorted);
}

QRectF positiveExtent(const std::vector<Item>::const_iterator begin, const std::vector<Item>::const_iterator end)
{
    QRectF extent;
    bool any = false;
    for (auto item = begin; item != end; ++item) {
        const QRectF& b = item->bounds;
        if (!hasPositiveSize(b)) {
            continue;
        }
        extent = any ? extent.united(b) : b;
        any = true;
    }
    return extent;
}

double gridAspect(const QRectF& extent)
{
    const double aspect = extent.width() / extent.height();
    // An extent infinite both ways (a box of infinite size is still a
    // positive one) has no aspect; its grid is square.
    if (std::isnan(aspect)) {
        return 1.0;
    }
    return std::clamp(aspect, minimumGridAspect, maximumGridAspect);
}

// Puts the items, in order, into columns × rows cells by their box centre
// and appends the cells in turns to out (the k-th item of every cell that
// has one, for k = 0, 1, …) until out holds limit items (limit <= 0: all).
// The cells are one array bucketed by a counting sort, which keeps each
// cell in input order; cells that ran out are dropped from the turns, so
// the work stays linear.
void takeCellsInTurns(const std::vector<Item>::const_iterator begin, const std::vector<Item>::const_iterator end,
    const QRectF& extent, int columns, int rows, qsizetype limit, std::vector<Item>& out)
{
    const size_t count = static_cast<size_t>(end - begin);
    const size_t cellCount = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    std::vector<size_t> cellOf(count);
    std::vector<size_t> cellStart(cellCount + 1, 0);
    for (size_t i = 0; i < count; ++i) {
        const QRectF& b = begin[static_cast<std::ptrdiff_t>(i)].bounds;
        const int column = gridSlot(b.x() + b.width() / 2.0, extent.x(), extent.width(), columns);
        const int row = gridSlot(b.y() + b.height() / 2.0, extent.y(), extent.height(), rows);
        cellOf[i] = static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column);
        ++cellStart[cellOf[i] + 1];
    }
    for (size_t cell = 0; cell < cellCount; ++cell) {
        cellStart[cell + 1] += cellStart[cell];
    }
    std::vector<size_t> bucketed(count);
    {
        std::vector<size_t> fill(cellStart.begin(), cellStart.end() - 1);
        for (size_t i = 0; i < count; ++i) {
            bucketed[fill[cellOf[i]]++] = i;
        }
    }

    const size_t wanted = out.size() + (limit > 0 ? static_cast<size_t>(limit) : count);
    std::vector<size_t> active;
    for (size_t cell = 0; cell < cellCount; ++cell) {
        if (cellStart[cell + 1] > cellStart[cell]) {
            active.push_back(cell);
        }
    }
    for (size_t k = 0; !active.empty(); ++k) {
        size_t kept = 0;
        for (const size_t cell : active) {
            const size_t slot = cellStart[cell] + k;
            if (slot >= cellStart[cell + 1]) {
                continue;
            }
            out.push_back(begin[static_cast<std::ptrdiff_t>(bucketed[slot])]);
            if (out.size() >= wanted) {
                return;
            }
            active[kept++] = cell;
        }
        active.resize(kept);
    }
}

std::vector<Item> selectDistributedItems(const std::vector<Item>& items, int limit)
{
    if (limit <= 0 || items.size() <= static_cast<size_t>(limit)) {
        return items;
    }
    const QRectF extent = positiveExtent(items.begin(), items.end());
    if (!hasPositiveSize(extent)) {
        return { items.begin(), items.begin() + limit };
    }
    const double a = gridAspect(extent);
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(a * limit))));
    const int rows = std::max(1, static_cast<int>((static_cast<qint64>(limit) + columns - 1) / columns));
    std::vector<Item> result;
    result.reserve(static_cast<size_t>(limit));
    takeCellsInTurns(items.begin(), items.end(), extent, columns, rows, limit, result);
    return result;
}

std::vector<Item> distributedOrderItems(const std::vector<Item>& items, int limit)
{
    if (items.size() <= 2) {
        return items;
    }
    std::vector<Item> result;
    result.reserve(items.size());
    auto start = items.begin();
    while (start != items.end()) {
        auto end = start + 1;
        while (end != items.end() && end->priority == start->priority) {
            ++end;
        }
        const QRectF extent = positiveExtent(start, end);
        if (!hasPositiveSize(extent)) {
            result.insert(result.end(), start, end);
        } else {
            const qint64 n = static_cast<qint64>(end - start);
            const qint64 t = limit > 0 ? std::min<qint64>(n, limit) : n;
            const double a = gridAspect(extent);
            const double columnsWanted = std::ceil(std::sqrt(a * static_cast<double>(t)));
            const int columns = static_cast<int>(std::clamp(columnsWanted, 1.0, double(maximumOrderGridSide)));
            const int rows
                = static_cast<int>(std::clamp<qint64>((t + columns - 1) / columns, 1, maximumOrderGridSide));
            takeCellsInTurns(start, end, extent, columns, rows, 0, result);
        }
        start = end;
    }
    return result;
}

std::vector<Item> itemsOf(const QList<LabelCandidate>& list)
{
    std::vector<Item> items;
    items.reserve(static_cast<size_t>(list.size()));
    for (const LabelCandidate& candidate : list) {
        items.push_back(itemOf(candidate));
    }
    return items;
}

QList<LabelCandidate> copiesOf(const std::vector<Item>& items)
{
    QList<LabelCandidate> list;
    list.reserve(static_cast<qsizetype>(items.size()));
    for (const Item& item : items) {
        list.append(*item.candidate);
    }
    return list;
}

bool withinRepeatDistance(const QPointF& a, const QPointF& b, double distance)
{
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy < distance * distance;
}

// Anchors of the labels accepted so far, by layer and text, so the repeat
// test looks only at labels it can reject against rather than the whole
// accepted list.
using RepeatKey = QPair<QString, QString>;
using AcceptedAnchors = QHash<RepeatKey, QList<QPointF>>;

bool violatesRepeatDistance(const LabelCandidate& candidate, const QPointF& anchor, const AcceptedAnchors& anchors)
{
    if (!(candidate.repeatDistance > 0.0) || candidate.text.isEmpty()) {
        return false;
    }
    const auto found = anchors.constFind(RepeatKey(candidate.layerKey, candidate.text));
    if (found == anchors.constEnd()) {
        return false;
    }
    for (const QPointF& other : *found) {
        if (withinRepeatDistance(anchor, other, candidate.repeatDistance)) {
            return true;
        }
    }
    return false;
}

} // namespace

LabelEngine::LabelEngine() = default;

bool LabelEngine::addCandidate(const LabelCandidate& candidate)
{
    if (!candidate.isValid()) {
        return false;
    }
    LabelCandidate stored = candidate;
    stored.priority = std::clamp(stored.priority, minimumPriority, maximumPriority);
    stored.sequence = m_nextSequence++;
    if (stored.alternatives.isEmpty()) {
        stored.addPlacementAlternative(ownPlacement(stored));
    }
    m_candidates.append(std::move(stored));
    return true;
}

bool LabelEngine::addCandidate(const LabelCandidate& candidate, double scale)
{
    if (!candidate.isVisibleAtScale(scale)) {
        return false;
    }
    return addCandidate(candidate);
}

bool LabelEngine::addCandidate(const LabelCandidate& candidate, const LabelSettings& settings, double scale)
{
    if (!settings.isVisibleAtScale(scale)) {
        return false;
    }
    LabelCandidate applied = candidate;
    applied.priority = std::max(applied.priority, settings.priority());
    applied.minimumScale = settings.minimumScale();
    applied.maximumScale = settings.maximumScale();
    applied.repeatDistance = settings.repeatDistance();
    applied.placementMode = settings.placementMode();
    applied.font = settings.font();
    applied.color = settings.color();
    applied.haloEnabled = settings.haloEnabled();
    applied.haloColor = settings.haloColor();
    applied.haloWidth = settings.haloWidth();
    applied.allowOverlap = settings.showAllLabels() || !settings.avoidLabelOverlap();
    return addCandidate(applied, scale);
}

bool LabelEngine::addObstacle(const LabelObstacle& obstacle)
{
    if (!obstacle.isValid()) {
        return false;
    }
    LabelObstacle stored = obstacle;
    stored.bounds = stored.bounds.normalized();
    const int id = static_cast<int>(m_obstacles.size());
    m_obstacles.append(stored);
    m_obstacleIndex.insert(stored.bounds, id);
    return true;
}

bool LabelEngine::addObstacle(const QRectF& bounds, const QString& layerKey, int featureId, double weight)
{
    LabelObstacle obstacle;
    obstacle.bounds = bounds;
    obstacle.layerKey = layerKey;
    obstacle.featureId = featureId;
    obstacle.weight = weight;
    return addObstacle(obstacle);
}

QList<LabelCandidate> LabelEngine::candidatesByPriority() const
{
    QList<LabelCandidate> sorted = m_candidates;
    std::stable_sort(sorted.begin(), sorted.end(), sortsBefore);
    return sorted;
}

QList<LabelCandidate> LabelEngine::visibleCandidates(double scale) const
{
    QList<LabelCandidate> visible;
    for (const LabelCandidate& candidate : m_candidates) {
        if (candidate.isVisibleAtScale(scale)) {
            visible.append(candidate);
        }
    }
    return visible;
}

QList<LabelCandidate> LabelEngine::visibleCandidatesByPriority(double scale) const
{
    QList<LabelCandidate> visible = visibleCandidates(scale);
    std::stable_sort(visible.begin(), visible.end(), sortsBefore);
    return visible;
}

bool LabelEngine::intersectsObstacle(const LabelCandidate& candidate, const QRectF& box) const
{
    if (m_obstacleIndex.isEmpty()) {
        return false;
    }
    const QList<int> found = m_obstacleIndex.search(box);
    for (const int id : found) {
        if (id < 0 || id >= m_obstacles.size()) {
            continue;
        }
        const LabelObstacle& obstacle = m_obstacles.at(id);
        if (obstacle.layerKey == candidate.layerKey && obstacle.featureId == candidate.featureId) {
            continue;
        }
        if (obstacle.weight > 0.0) {
            return true;
        }
    }
    return false;
}

QList<LabelCandidate> LabelEngine::resolveCollisions(double scale, double margin, int limit,
    LabelResolveStats* stats) const
{
    LabelResolveStats counters;

    const auto alternativeBefore = [](const LabelPlacementAlternative& a, const LabelPlacementAlternative& b) {
        if (!costsEqual(a.cost, b.cost)) {
            return lowerCost(a.cost, b.cost);
        }
        return a.index < b.index;
    };

    std::vector<Item> visible;
    visible.reserve(static_cast<size_t>(m_candidates.size()));
    std::vector<Slot> gathered;
    bool allOverlap = true;
    // Accepted anchors are only worth keeping when some label will test them.
    bool repeatTested = false;
    std::vector<int> positions;
    for (const LabelCandidate& candidate : m_candidates) {
        if (!candidate.isVisibleAtScale(scale)) {
            continue;
        }
        Item item = itemOf(candidate);
        allOverlap = allOverlap && candidate.allowOverlap;
        repeatTested = repeatTested || (!candidate.allowOverlap && candidate.repeatDistance > 0.0);
        item.firstSlot = static_cast<quint32>(gathered.size());
        const QList<LabelPlacementAlternative>& alternatives = candidate.alternatives;
        if (alternatives.isEmpty()) {
            const LabelPlacementAlternative own = ownPlacement(candidate);
            gathered.push_back({ own.bounds, own.anchorPoint, own.cost, own.index, -1 });
        } else {
            positions.resize(static_cast<size_t>(alternatives.size()));
            for (size_t k = 0; k < positions.size(); ++k) {
                positions[k] = static_cast<int>(k);
            }
            // Usually collected cheapest first already.
            if (!std::is_sorted(alternatives.begin(), alternatives.end(), alternativeBefore)) {
                std::stable_sort(positions.begin(), positions.end(),
                    [&](int a, int b) { return alternativeBefore(alternatives.at(a), alternatives.at(b)); });
            }
            for (const int k : positions) {
                const LabelPlacementAlternative& a = alternatives.at(k);
                gathered.push_back({ a.bounds, a.anchorPoint, a.cost, a.index, k });
            }
        }
        item.slotCount = static_cast<quint32>(gathered.size()) - item.firstSlot;
        visible.push_back(item);
    }
    sortByPriority(visible);
    counters.visible = static_cast<int>(visible.size());

    if (!visible.empty() && allOverlap) {
        // Nothing to test: every label is accepted at its first placement,
        // and as many as the limit are drawn, spread over the screen as the
        // overlapping labels of a mixed set are. A label costs far more to
        // draw than its feature, so an unlimited set of them would stall
        // the frame.
        counters.ordered = counters.alternativesTested = counters.accepted = counters.overlapAccepted
            = counters.visible;
        std::vector<Item> selected = selectDistributedItems(visible, limit);
        counters.drawn = static_cast<int>(selected.size());
        if (stats) {
            *stats = counters;
        }
        return copiesOf(selected);
    }

    const std::vector<Item> ordered = distributedOrderItems(visible, limit);
    counters.ordered = static_cast<int>(ordered.size());

    QList<LabelCandidate> accepted;
    LabelCollisionIndex placed;
    AcceptedAnchors anchors;

    // The candidates are visited in screen order, not memory order; asking
    // for the next ones early hides most of the wait for them.
    constexpr size_t lookAhead = 16;
    constexpr size_t cacheLine = 64;
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (i + lookAhead < ordered.size()) {
            const Item& ahead = ordered[i + lookAhead];
            const char* first = reinterpret_cast<const char*>(gathered.data() + ahead.firstSlot);
            const char* last = reinterpret_cast<const char*>(gathered.data() + ahead.firstSlot + ahead.slotCount);
            for (const char* line = first; line < last; line += cacheLine) {
                Core::Common::prefetch(line);
            }
            Core::Common::prefetch(last - 1);
        }
        const Item& item = ordered[i];
        const LabelCandidate* candidate = item.candidate;
        const bool overlap = item.allowOverlap;
        const Slot* best = nullptr;
        QRectF bestBox;
        double bestCost = std::numeric_limits<double>::infinity();
        for (quint32 k = 0; k < item.slotCount; ++k) {
            const Slot& alternative = gathered[item.firstSlot + k];
            if (!hasPositiveSize(alternative.bounds)) {
                continue;
            }
            ++counters.alternativesTested;
            const QRectF box = paddedBounds(alternative.bounds, margin);
            double cost = alternative.cost;
            if (!overlap) {
                if (repeatTested
                    && Labeling::violatesRepeatDistance(*candidate, alternative.anchorPoint, anchors)) {
                    ++counters.repeatRejected;
                    continue;
                }
                if (placed.intersects(box)) {
                    ++counters.collisionRejected;
                    continue;
                }
                // The label at this placement keeps the candidate's layer
                // and feature, which is all the obstacle test reads.
                if (intersectsObstacle(*candidate, box)) {
                    cost += obstaclePenalty;
                    ++counters.obstaclePenalized;
                }
            }
            if (!best || cost < bestCost) {
                best = &alternative;
                bestBox = box;
                bestCost = cost;
            }
            // An unpenalised placement ends the search; a penalised one is
            // kept while later ones may still be cheaper.
            if (overlap || alternative.cost >= cost) {
                break;
            }
        }
        if (!best) {
            ++counters.placementRejected;
            continue;
        }
        if (overlap) {
            ++counters.overlapAccepted;
        } else {
            placed.insert(bestBox, static_cast<int>(accepted.size()));
        }
        // Every accepted label counts against later repeats, those drawn
        // without collision tests included.
        if (repeatTested) {
            anchors[RepeatKey(candidate->layerKey, candidate->text)].append(best->anchorPoint);
        }
        const LabelPlacementAlternative chosen
            = best->position >= 0 ? candidate->alternatives.at(best->position) : ownPlacement(*candidate);
        accepted.append(candidate->withPlacementAlternative(chosen, chosen.index));
    }
    counters.accepted = static_cast<int>(accepted.size());

    std::vector<Item> plain;
    std::vector<Item> overlapping;
    for (const LabelCandidate& label : std::as_const(accepted)) {
        (label.allowOverlap ? overlapping : plain).push_back(itemOf(label));
    }
    std::vector<Item> selected = selectDistributedItems(plain, limit);
    if (!overlapping.empty()) {
        if (limit <= 0) {
            selected.insert(selected.end(), overlapping.begin(), overlapping.end());
        } else if (limit - static_cast<qint64>(selected.size()) > 0) {
            const auto more = selectDistributedItems(overlapping, limit - static_cast<int>(selected.size()));
            selected.insert(selected.end(), more.begin(), more.end());
        }
    }
    counters.drawn = static_cast<int>(selected.size());
    if (stats) {
        *stats = counters;
    }
    if (selected.size() == static_cast<size_t>(accepted.size()) && overlapping.empty()) {
        // Nothing was thinned out or moved: the accepted list is the result.
        return accepted;
    }
    return copiesOf(selected);
}

void LabelEngine::clear()
{
    m_candidates.clear();
    m_obstacles.clear();
    m_obstacleIndex.clear();
    m_nextSequence = 0;
}

bool LabelEngine::higherPriorityFirst(const LabelCandidate& a, const LabelCandidate& b)
{
    if (a.priority != b.priority) {
        return a.priority > b.priority;
    }
    if (a.cost != b.cost || std::isnan(a.cost) || std::isnan(b.cost)) {
        return a.cost < b.cost;
    }
    return a.sequence < b.sequence;
}

QRectF LabelEngine::paddedBounds(const QRectF& rect, double margin)
{
    QRectF padded = rect.normalized();
    if (margin > 0.0) {
        padded.setRect(padded.x() - margin, padded.y() - margin, padded.width() + 2.0 * margin,
            padded.height() + 2.0 * margin);
    }
    return padded;
}

bool LabelEngine::violatesRepeatDistance(const LabelCandidate& candidate, const QList<LabelCandidate>& accepted)
{
    if (candidate.repeatDistance <= 0.0 || candidate.text.isEmpty()) {
        return false;
    }
    for (const LabelCandidate& other : accepted) {
        if (other.text == candidate.text && other.layerKey == candidate.layerKey
            && withinRepeatDistance(candidate.anchorPoint, other.anchorPoint, candidate.repeatDistance)) {
            return true;
        }
    }
    return false;
}

QList<LabelCandidate> LabelEngine::selectDistributed(const QList<LabelCandidate>& list, int limit)
{
    if (limit <= 0 || list.size() <= limit) {
        return list;
    }
    return copiesOf(selectDistributedItems(itemsOf(list), limit));
}

QList<LabelCandidate> LabelEngine::spatiallyDistributedOrder(const QList<LabelCandidate>& list, int limit)
{
    if (list.size() <= 2) {
        return list;
    }
    return copiesOf(distributedOrderItems(itemsOf(list), limit));
}

} // namespace Quillmere::Viewer::Labeling
