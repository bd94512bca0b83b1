#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/labeling/LabelCandidate.h"
#include "viewer/labeling/LabelCollisionIndex.h"
#include "viewer/labeling/LabelObstacle.h"
#include "viewer/labeling/LabelResolveStats.h"
#include "viewer/labeling/LabelSettings.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::Labeling {

// Collects the labels of one map render and decides which are drawn and
// where: in priority order, spread over the screen, each at the cheapest
// placement that keeps a padded distance from the labels already accepted,
// does not repeat the same text too close, and avoids obstacles where it
// can. The engine never draws. One engine is made per whole-map render and
// used by the one thread that draws it; engines share nothing, so separate
// renders may use their own engines at the same time.
class QUILLMERE_VIEWER_EXPORT LabelEngine
{
public:
    // Added to the cost of an alternative that overlaps an obstacle.
    static constexpr double obstaclePenalty = 100.0;

    LabelEngine();

    // Stores a copy of a valid candidate with its priority clamped to
    // 0..1000 and the next sequence number; a candidate without alternatives
    // gets one made from its own placement. False, nothing stored, for an
    // invalid candidate.
    bool addCandidate(const LabelCandidate& candidate);
    // As above; false, nothing stored, when the candidate is not visible at
    // scale.
    bool addCandidate(const LabelCandidate& candidate, double scale);
    // Applies the settings to a copy (the larger of the two priorities, the
    // settings' scale bounds, repeat distance, placement mode, font, colours
    // and halo, and overlap allowed when the settings show all labels or do
    // not avoid overlap) and stores it as above. False, nothing stored, when
    // the settings are not visible at scale.
    bool addCandidate(const LabelCandidate& candidate, const LabelSettings& settings, double scale);

    // Stores a valid obstacle with normalized bounds; false for an invalid
    // one.
    bool addObstacle(const LabelObstacle& obstacle);
    bool addObstacle(const QRectF& bounds, const QString& layerKey, int featureId, double weight);

    int candidateCount() const { return static_cast<int>(m_candidates.size()); }
    int obstacleCount() const { return static_cast<int>(m_obstacles.size()); }
    QList<LabelCandidate> candidates() const { return m_candidates; }
    QList<LabelCandidate> candidatesByPriority() const;
    // Visible candidates in insertion order, and the same stably sorted by
    // higherPriorityFirst.
    QList<LabelCandidate> visibleCandidates(double scale) const;
    QList<LabelCandidate> visibleCandidatesByPriority(double scale) const;

    // Whether box overlaps an obstacle of positive weight that the
    // candidate's own feature did not make.
    bool intersectsObstacle(const LabelCandidate& candidate, const QRectF& box) const;

    // The labels to draw, each placed at its chosen alternative. scale is
    // the render scale (pixels per map unit), margin the pixels added on
    // every side of a label box for the collision test, limit the most
    // labels to return (<= 0: no limit; labels that allow overlap count
    // against it too). stats may be null. Does not change the engine.
    QList<LabelCandidate> resolveCollisions(double scale, double margin, int limit,
        LabelResolveStats* stats) const;

    void clear();

    // Higher priority first, then lower cost (false when either cost is
    // NaN), then lower sequence.
    static bool higherPriorityFirst(const LabelCandidate& a, const LabelCandidate& b);
    // rect normalized and, for a positive margin, grown by margin on every
    // side.
    static QRectF paddedBounds(const QRectF& rect, double margin);
    // Whether an accepted label of the same text and layer lies strictly
    // closer than the candidate's repeat distance.
    static bool violatesRepeatDistance(const LabelCandidate& candidate, const QList<LabelCandidate>& accepted);
    // At most limit candidates, taken in turns from the cells of a grid over
    // their boxes, so the result is spread over the screen.
    static QList<LabelCandidate> selectDistributed(const QList<LabelCandidate>& list, int limit);
    // Every candidate, each run of equal priority reordered so that
    // neighbouring positions come from different parts of the screen.
    static QList<LabelCandidate> spatiallyDistributedOrder(const QList<LabelCandidate>& list, int limit);

private:
    QList<LabelCandidate> m_candidates;
    QList<LabelObstacle> m_obstacles;
    LabelCollisionIndex m_obstacleIndex;
    qint64 m_nextSequence = 0;
};

} // namespace Quillmere::Viewer::Labeling
