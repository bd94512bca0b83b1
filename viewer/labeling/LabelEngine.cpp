#include "viewer/labeling/LabelEngine.h"

#include <QHash>
#include <QPair>

#include <algorithm>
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

QRectF positiveExtent(const std::vector<const LabelCandidate*>& items)
{
    QRectF extent;
    bool any = false;
    for (const LabelCandidate* item : items) {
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
    return std::clamp(extent.width() / extent.height(), minimumGridAspect, maximumGridAspect);
}

// Puts the items, in order, into columns × rows cells by their box centre
// and takes the cells in turns (the k-th item of every cell that has one,
// for k = 0, 1, …) until limit items are taken (limit <= 0: all). Cells
// that ran out are dropped from the turns, so the work stays linear.
std::vector<const LabelCandidate*> takeCellsInTurns(const std::vector<const LabelCandidate*>& items,
    const QRectF& extent, int columns, int rows, qsizetype limit)
{
    std::vector<std::vector<const LabelCandidate*>> cells(static_cast<size_t>(columns) * rows);
    for (const LabelCandidate* item : items) {
        const QRectF& b = item->bounds;
        const int column = gridSlot(b.x() + b.width() / 2.0, extent.x(), extent.width(), columns);
        const int row = gridSlot(b.y() + b.height() / 2.0, extent.y(), extent.height(), rows);
        cells[static_cast<size_t>(row) * columns + column].push_back(item);
    }
    const size_t wanted = limit > 0 ? static_cast<size_t>(limit) : items.size();
    std::vector<const LabelCandidate*> result;
    result.reserve(std::min(wanted, items.size()));
    std::vector<size_t> active;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i].empty()) {
            active.push_back(i);
        }
    }
    for (size_t k = 0; !active.empty(); ++k) {
        size_t kept = 0;
        for (const size_t cell : active) {
            if (cells[cell].size() <= k) {
                continue;
            }
            result.push_back(cells[cell][k]);
            if (result.size() >= wanted) {
                return result;
            }
            active[kept++] = cell;
        }
        active.resize(kept);
    }
    return result;
}

std::vector<const LabelCandidate*> selectDistributedItems(const std::vector<const LabelCandidate*>& items,
    int limit)
{
    if (limit <= 0 || items.size() <= static_cast<size_t>(limit)) {
        return items;
    }
    const QRectF extent = positiveExtent(items);
    if (!hasPositiveSize(extent)) {
        return { items.begin(), items.begin() + limit };
    }
    const double a = gridAspect(extent);
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(a * limit))));
    const int rows = std::max(1, static_cast<int>((static_cast<qint64>(limit) + columns - 1) / columns));
    return takeCellsInTurns(items, extent, columns, rows, limit);
}

std::vector<const LabelCandidate*> distributedOrderItems(const std::vector<const LabelCandidate*>& items,
    int limit)
{
    if (items.size() <= 2) {
        return items;
    }
    std::vector<const LabelCandidate*> result;
    result.reserve(items.size());
    size_t start = 0;
    while (start < items.size()) {
        size_t end = start + 1;
        while (end < items.size() && items[end]->priority == items[start]->priority) {
            ++end;
        }
        const std::vector<const LabelCandidate*> run(items.begin() + start, items.begin() + end);
        const QRectF extent = positiveExtent(run);
        if (!hasPositiveSize(extent)) {
            result.insert(result.end(), run.begin(), run.end());
        } else {
            const qint64 n = static_cast<qint64>(run.size());
            const qint64 t = limit > 0 ? std::min<qint64>(n, limit) : n;
            const double a = gridAspect(extent);
            const double columnsWanted = std::ceil(std::sqrt(a * static_cast<double>(t)));
            const int columns = static_cast<int>(std::clamp(columnsWanted, 1.0, double(maximumOrderGridSide)));
            const int rows = static_cast<int>(std::clamp<qint64>((t + columns - 1) / columns, 1, maximumOrderGridSide));
            const auto ordered = takeCellsInTurns(run, extent, columns, rows, 0);
            result.insert(result.end(), ordered.begin(), ordered.end());
        }
        start = end;
    }
    return result;
}

std::vector<const LabelCandidate*> pointersTo(const QList<LabelCandidate>& list)
{
    std::vector<const LabelCandidate*> items;
    items.reserve(list.size());
    for (const LabelCandidate& candidate : list) {
        items.push_back(&candidate);
    }
    return items;
}

QList<LabelCandidate> copiesOf(const std::vector<const LabelCandidate*>& items)
{
    QList<LabelCandidate> list;
    list.reserve(static_cast<qsizetype>(items.size()));
    for (const LabelCandidate* item : items) {
        list.append(*item);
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

    // Candidates are handled by address until the accepted ones are copied
    // out at their chosen placement.
    std::vector<const LabelCandidate*> visible;
    visible.reserve(m_candidates.size());
    for (const LabelCandidate& candidate : m_candidates) {
        if (candidate.isVisibleAtScale(scale)) {
            visible.push_back(&candidate);
        }
    }
    std::stable_sort(visible.begin(), visible.end(),
        [](const LabelCandidate* a, const LabelCandidate* b) { return sortsBefore(*a, *b); });
    counters.visible = static_cast<int>(visible.size());

    const bool allOverlap = !visible.empty()
        && std::all_of(visible.begin(), visible.end(), [](const LabelCandidate* c) { return c->allowOverlap; });
    if (allOverlap) {
        counters.ordered = counters.alternativesTested = counters.accepted = counters.drawn
            = counters.overlapAccepted = counters.visible;
        if (stats) {
            *stats = counters;
        }
        return copiesOf(visible);
    }

    const std::vector<const LabelCandidate*> ordered = distributedOrderItems(visible, limit);
    counters.ordered = static_cast<int>(ordered.size());

    QList<LabelCandidate> accepted;
    LabelCollisionIndex placed;
    AcceptedAnchors anchors;
    // Accepted anchors are only worth keeping when some label will test them.
    const bool repeatTested = std::any_of(ordered.begin(), ordered.end(),
        [](const LabelCandidate* c) { return !c->allowOverlap && c->repeatDistance > 0.0; });
    QList<LabelPlacementAlternative> sortedAlternatives;

    for (const LabelCandidate* candidate : ordered) {
        sortedAlternatives = candidate->alternatives;
        if (sortedAlternatives.isEmpty()) {
            sortedAlternatives.append(ownPlacement(*candidate));
        }
        std::stable_sort(sortedAlternatives.begin(), sortedAlternatives.end(),
            [](const LabelPlacementAlternative& a, const LabelPlacementAlternative& b) {
                if (!costsEqual(a.cost, b.cost)) {
                    return lowerCost(a.cost, b.cost);
                }
                return a.index < b.index;
            });

        const bool overlap = candidate->allowOverlap;
        qsizetype best = -1;
        QRectF bestBox;
        double bestCost = std::numeric_limits<double>::infinity();
        for (qsizetype i = 0; i < sortedAlternatives.size(); ++i) {
            const LabelPlacementAlternative& alternative = sortedAlternatives.at(i);
            if (!alternative.isValid()) {
                continue;
            }
            ++counters.alternativesTested;
            const QRectF box = paddedBounds(alternative.bounds, margin);
            double cost = alternative.cost;
            if (!overlap) {
                if (Labeling::violatesRepeatDistance(*candidate, alternative.anchorPoint, anchors)) {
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
            if (best < 0 || cost < bestCost) {
                best = i;
                bestBox = box;
                bestCost = cost;
            }
            // An unpenalised placement ends the search; a penalised one is
            // kept while later ones may still be cheaper.
            if (overlap || alternative.cost >= cost) {
                break;
            }
        }
        if (best < 0) {
            ++counters.placementRejected;
            continue;
        }
        const LabelPlacementAlternative& chosen = sortedAlternatives.at(best);
        if (overlap) {
            ++counters.overlapAccepted;
        } else {
            placed.insert(bestBox, static_cast<int>(accepted.size()));
        }
        // Every accepted label counts against later repeats, those drawn
        // without collision tests included.
        if (repeatTested) {
            anchors[RepeatKey(candidate->layerKey, candidate->text)].append(chosen.anchorPoint);
        }
        accepted.append(candidate->withPlacementAlternative(chosen, chosen.index));
    }
    counters.accepted = static_cast<int>(accepted.size());

    std::vector<const LabelCandidate*> plain;
    std::vector<const LabelCandidate*> overlapping;
    for (const LabelCandidate& label : std::as_const(accepted)) {
        (label.allowOverlap ? overlapping : plain).push_back(&label);
    }
    std::vector<const LabelCandidate*> selected = selectDistributedItems(plain, limit);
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
    return copiesOf(selectDistributedItems(pointersTo(list), limit));
}

QList<LabelCandidate> LabelEngine::spatiallyDistributedOrder(const QList<LabelCandidate>& list, int limit)
{
    if (list.size() <= 2) {
        return list;
    }
    return copiesOf(distributedOrderItems(pointersTo(list), limit));
}

} // namespace Quillmere::Viewer::Labeling
