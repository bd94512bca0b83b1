/*
 * Tests the engine that chooses which labels are drawn and where. Candidates and obstacles go in
 * first; resolveCollisions then orders the visible candidates, tries the alternatives of each
 * against the labels accepted so far, and thins the result to a limit while filling a stats
 * record. Small worked cases come first. After them, random scenes are compared with a slow
 * version of the same greedy pass, or with properties that must hold when equal priorities let the
 * engine reorder candidates. Engines run on several threads must agree as well.
 */
#include "viewer/labeling/LabelEngine.h"

#include <gtest/gtest.h>

#include <QLineF>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace Quillmere::Viewer::Labeling;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const QString layer = QStringLiteral("places");

using Counters = std::array<int, 10>;

// Packs the stats into one array so that a single comparison covers all ten. The literal lists in
// the tests below rely on this order, so a new or moved counter means changing each of them.
Counters counters(const LabelResolveStats& s)
{
    return { s.visible, s.ordered, s.alternativesTested, s.accepted, s.drawn, s.repeatRejected,
        s.collisionRejected, s.placementRejected, s.obstaclePenalized, s.overlapAccepted };
}

// The candidates share one layer unless a test changes it, which matters because both the repeat
// rule and the exemption for a feature's own obstacle compare layer keys. No alternative is set
// here: the engine makes one from the bounds, anchor, cost and index when the candidate is added.
LabelCandidate candidate(int featureId, const QRectF& box, int priority = 0, const QString& text = QStringLiteral("Elm"))
{
    LabelCandidate c;
    c.text = text;
    c.layerKey = layer;
    c.featureId = featureId;
    c.bounds = box;
    c.anchorPoint = box.center();
    c.priority = priority;
    return c;
}

LabelPlacementAlternative alternative(const QRectF& box, double cost, int index)
{
    LabelPlacementAlternative a;
    a.anchorPoint = box.center();
    a.bounds = box;
    a.cost = cost;
    a.index = index;
    return a;
}

// (featureId, alternativeIndex) of each label, in order.
std::vector<std::pair<int, int>> placements(const QList<LabelCandidate>& labels)
{
    std::vector<std::pair<int, int>> out;
    for (const LabelCandidate& c : labels) {
        out.emplace_back(c.featureId, c.alternativeIndex);
    }
    return out;
}

TEST(LabelEngineTest, EmptyEngineResolvesToNothing)
{
    const LabelEngine engine;
    LabelResolveStats stats;
    // Stale values have to be overwritten even when there is nothing to place, since a caller may
    // reuse one stats object from frame to frame.
    stats.visible = stats.drawn = stats.overlapAccepted = 99;
    EXPECT_TRUE(engine.resolveCollisions(1.0, 4.0, 10, &stats).isEmpty());
    EXPECT_EQ(counters(stats), Counters {});
    EXPECT_TRUE(engine.resolveCollisions(1.0, 4.0, 0, nullptr).isEmpty());
}

TEST(LabelEngineTest, StoringCandidates)
{
    LabelEngine engine;
    // Refused for having no height, and below for a text of nothing but spaces.
    EXPECT_FALSE(engine.addCandidate(candidate(1, QRectF(0, 0, 10, 0))));
    EXPECT_FALSE(engine.addCandidate(candidate(1, QRectF(0, 0, 10, 5), 0, QStringLiteral("  "))));

    LabelCandidate high = candidate(1, QRectF(0, 0, 10, 5), 1500);
    high.alternativeIndex = 3;
    high.cost = 0.5;
    EXPECT_TRUE(engine.addCandidate(high));
    EXPECT_TRUE(engine.addCandidate(candidate(2, QRectF(0, 0, 10, 5), -3)));
    LabelCandidate withAlternatives = candidate(3, QRectF(0, 0, 10, 5), 4);
    withAlternatives.addPlacementAlternative(alternative(QRectF(20, 0, 10, 5), 1.0, 1));
    EXPECT_TRUE(engine.addCandidate(withAlternatives));

    // Scale gates: the candidate's own bounds, then the settings' bounds.
    LabelCandidate closeOnly = candidate(4, QRectF(0, 0, 10, 5));
    // Visible from scale 2.0 up: refused at 1.0 and kept at 3.0.
    closeOnly.minimumScale = 2.0;
    EXPECT_FALSE(engine.addCandidate(closeOnly, 1.0));
    EXPECT_TRUE(engine.addCandidate(closeOnly, 3.0));
    LabelSettings settings;
    EXPECT_FALSE(engine.addCandidate(candidate(5, QRectF(0, 0, 10, 5)), settings, 1.0)) << "disabled";
    settings.setEnabled(true);
    settings.setMinimumScale(2.0);
    EXPECT_FALSE(engine.addCandidate(candidate(5, QRectF(0, 0, 10, 5)), settings, 1.0));

    const QList<LabelCandidate> stored = engine.candidates();
    // The refused candidates take no sequence number, so the four kept ones are numbered 0 to 3
    // without gaps.
    ASSERT_EQ(stored.size(), 4);
    // Priorities are clamped to 0 to 1000 on the way in: 1500 becomes 1000, and -3 becomes 0.
    EXPECT_EQ(stored[0].priority, 1000);
    EXPECT_EQ(stored[1].priority, 0);
    for (qsizetype i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].sequence, i);
    }
    ASSERT_EQ(stored[0].alternatives.size(), 1) << "made from the candidate's own placement";
    EXPECT_EQ(stored[0].alternatives[0].bounds, high.bounds);
    EXPECT_EQ(stored[0].alternatives[0].index, 3);
    EXPECT_EQ(stored[0].alternatives[0].cost, 0.5);
    ASSERT_EQ(stored[2].alternatives.size(), 1) << "given alternatives are kept as they are";
    EXPECT_EQ(stored[2].alternatives[0].bounds, QRectF(20, 0, 10, 5));

    engine.clear();
    EXPECT_EQ(engine.candidateCount(), 0);
    EXPECT_TRUE(engine.addCandidate(candidate(1, QRectF(0, 0, 10, 5))));
    EXPECT_EQ(engine.candidates().front().sequence, 0) << "the sequence restarts after clear";
}

TEST(LabelEngineTest, SettingsAppliedToStoredCandidates)
{
    const struct
    {
        const char* name;
        int candidatePriority;
        int settingsPriority;
        bool showAll;
        bool avoidOverlap;
        int priority;
        bool allowOverlap;
    } cases[] = {
        { "settings priority higher", 10, 40, false, true, 40, false },
        { "candidate priority higher", 70, 40, false, true, 70, false },
        { "show all labels", 0, 0, true, false, 0, true },
        { "overlap not avoided", 0, 0, false, false, 0, true },
    };
    // The stored priority is the larger of the candidate's and the settings' (10 and 40 give 40,
    // 70 and 40 give 70). Overlap is allowed when all labels are shown or when overlap is not
    // avoided.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabelSettings settings;
        settings.setEnabled(true);
        settings.setPriority(c.settingsPriority);
        settings.setShowAllLabels(c.showAll);
        settings.setAvoidLabelOverlap(c.avoidOverlap);
        settings.setRepeatDistance(12.0);
        settings.setColor(Qt::red);
        settings.setHaloWidth(3.0);
        settings.setMaximumScale(50.0);
        settings.setPlacementMode(LabelPlacementMode::Curved);
        LabelEngine engine;
        LabelCandidate source = candidate(1, QRectF(0, 0, 10, 5), c.candidatePriority);
        // Starts as the opposite of the expected value, so the check passes only if the settings
        // really replace the candidate's own flag.
        source.allowOverlap = !c.allowOverlap;
        ASSERT_TRUE(engine.addCandidate(source, settings, 2.0));
        const LabelCandidate stored = engine.candidates().front();
        EXPECT_EQ(stored.priority, c.priority);
        EXPECT_EQ(stored.allowOverlap, c.allowOverlap);
        EXPECT_EQ(stored.repeatDistance, 12.0);
        EXPECT_EQ(stored.color, QColor(Qt::red));
        EXPECT_EQ(stored.haloWidth, 3.0);
        EXPECT_EQ(stored.maximumScale, 50.0);
        EXPECT_EQ(stored.placementMode, LabelPlacementMode::Curved);
        EXPECT_EQ(stored.font, settings.font());
    }
}

TEST(LabelEngineTest, PriorityOrder)
{
    // Priority decides first, then the lower cost, then the earlier sequence. The first row wins
    // on priority 5 against 4 in spite of a worse cost and a later sequence. In the last row the
    // NaN cost makes neither candidate come first; with such costs the comparison alone gives no
    // consistent order, because a NaN would tie with both 1.0 and 2.0 while those two do not tie
    // with each other.
    const struct
    {
        int priorityA;
        double costA;
        qint64 sequenceA;
        int priorityB;
        double costB;
        qint64 sequenceB;
        bool aFirst;
        bool bFirst;
    } cases[] = {
        { 5, 9.0, 9, 4, 0.0, 0, true, false },
        { 5, 1.0, 9, 5, 2.0, 0, true, false },
        { 5, 1.0, 0, 5, 1.0, 1, true, false },
        { 5, nan, 0, 5, 1.0, 1, false, false },
    };
    for (const auto& c : cases) {
        LabelCandidate a;
        a.priority = c.priorityA;
        a.cost = c.costA;
        a.sequence = c.sequenceA;
        LabelCandidate b;
        b.priority = c.priorityB;
        b.cost = c.costB;
        b.sequence = c.sequenceB;
        EXPECT_EQ(LabelEngine::higherPriorityFirst(a, b), c.aFirst);
        EXPECT_EQ(LabelEngine::higherPriorityFirst(b, a), c.bFirst);
    }

    LabelEngine engine;
    for (int id = 1; id <= 4; ++id) {
        engine.addCandidate(candidate(id, QRectF(id * 100, 0, 10, 5), id == 3 ? 9 : 1));
    }
    // Stored because no scale is given when it is added, but hidden at scale 2.0. It therefore
    // leads candidatesByPriority and is absent from the visible lists.
    LabelCandidate invisible = candidate(5, QRectF(0, 0, 10, 5), 1000);
    invisible.maximumScale = 1.0;
    engine.addCandidate(invisible);
    std::vector<int> order;
    for (const LabelCandidate& c : engine.visibleCandidatesByPriority(2.0)) {
        order.push_back(c.featureId);
    }
    EXPECT_EQ(order, std::vector<int>({ 3, 1, 2, 4 })) << "equal priority and cost keep insertion order";
    EXPECT_EQ(engine.candidatesByPriority().front().featureId, 5);
    EXPECT_EQ(engine.visibleCandidates(2.0).size(), 4);

    // A NaN cost is ordered after every number of the same priority, and the
    // placement pass visits the candidates in that same order (here, boxes
    // in one spot: the first visited takes it).
    LabelEngine costs;
    // Features 1 to 6 in turn. -1.0 comes first; -0.0 and 0.0 compare equal and keep their
    // insertion order, 3 before 5; then 2.0; and the two NaN costs end the list in insertion
    // order, 1 before 4.
    const double costList[] = { nan, 2.0, -0.0, nan, 0.0, -1.0 };
    for (int i = 0; i < 6; ++i) {
        LabelCandidate c = candidate(i + 1, QRectF(0, 0, 10, 5));
        c.cost = costList[i];
        costs.addCandidate(c);
    }
    std::vector<int> byCost;
    for (const LabelCandidate& c : costs.visibleCandidatesByPriority(0.0)) {
        byCost.push_back(c.featureId);
    }
    EXPECT_EQ(byCost, std::vector<int>({ 6, 3, 5, 2, 1, 4 }));
    const QList<LabelCandidate> placed = costs.resolveCollisions(0.0, 0.0, 0, nullptr);
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(placed.front().featureId, 6);
}

TEST(LabelEngineTest, Obstacles)
{
    LabelEngine engine;
    // Refused for its last argument of 0.0, while 0.5 is enough below. The next one is refused for
    // its zero width.
    EXPECT_FALSE(engine.addObstacle(QRectF(0, 0, 10, 10), layer, 1, 0.0));
    EXPECT_FALSE(engine.addObstacle(QRectF(0, 0, 0, 10), layer, 1, 1.0));
    const LabelCandidate own = candidate(1, QRectF(0, 0, 4, 4));
    EXPECT_FALSE(engine.intersectsObstacle(own, QRectF(0, 0, 4, 4))) << "no obstacles";
    // A negative size is refused, not normalized, as the count of one after the next insertion
    // confirms.
    EXPECT_FALSE(engine.addObstacle(QRectF(10, 10, -10, -10), layer, 1, 1.0)) << "a box given corner last";
    EXPECT_TRUE(engine.addObstacle(QRectF(0, 0, 10, 10), layer, 1, 0.5));
    EXPECT_EQ(engine.obstacleCount(), 1);

    // The exemption needs both the layer key and the feature identifier to match. The two
    // candidates below differ in one of them each, and both hit the obstacle.
    EXPECT_FALSE(engine.intersectsObstacle(own, QRectF(2, 2, 4, 4))) << "a feature's own obstacle";
    LabelCandidate otherFeature = own;
    otherFeature.featureId = 2;
    EXPECT_TRUE(engine.intersectsObstacle(otherFeature, QRectF(2, 2, 4, 4)));
    EXPECT_FALSE(engine.intersectsObstacle(otherFeature, QRectF(10, 0, 4, 4))) << "touching";
    LabelCandidate otherLayer = own;
    // Layer keys are compared with regard to case, so "Places" is another layer than "places".
    otherLayer.layerKey = QStringLiteral("Places");
    EXPECT_TRUE(engine.intersectsObstacle(otherLayer, QRectF(2, 2, 4, 4)));
}

TEST(LabelEngineTest, OverlapLabelsAndTheLimit)
{
    LabelEngine engine;
    for (int id = 1; id <= 3; ++id) {
        LabelCandidate c = candidate(id, QRectF(0, 0, 10, 5), id * 10);
        c.allowOverlap = true;
        engine.addCandidate(c);
    }
    LabelResolveStats stats;
    const QList<LabelCandidate> all = engine.resolveCollisions(1.0, 4.0, 0, &stats);
    EXPECT_EQ(placements(all), (std::vector<std::pair<int, int>> { { 3, 0 }, { 2, 0 }, { 1, 0 } }))
        << "every label allows overlap: priority order";
    // The three boxes lie in the same spot and are all accepted, since labels that allow overlap
    // skip the collision test; the last 3 counts them.
    EXPECT_EQ(counters(stats), (Counters { 3, 3, 3, 3, 3, 0, 0, 0, 0, 3 }));
    // The limit holds for them too: an unlimited set of labels drawn one by
    // one would stall the frame.
    EXPECT_EQ(placements(engine.resolveCollisions(1.0, 4.0, 1, &stats)),
        (std::vector<std::pair<int, int>> { { 3, 0 } }));
    // The limit cuts only the drawn count from 3 to 1. Accepted stays at 3 because thinning
    // happens after placement.
    EXPECT_EQ(counters(stats), (Counters { 3, 3, 3, 3, 1, 0, 0, 0, 0, 3 }));

    // The only label that may not overlap, and the one of lowest priority. It still comes out
    // first: such labels are picked before those that allow overlap, which share whatever the
    // limit leaves. With a limit of 3 that is two places, for features 3 and 2.
    engine.addCandidate(candidate(4, QRectF(50, 50, 10, 5), 0));
    EXPECT_EQ(placements(engine.resolveCollisions(1.0, 4.0, 1, &stats)),
        (std::vector<std::pair<int, int>> { { 4, 0 } }));
    EXPECT_EQ(counters(stats), (Counters { 4, 4, 4, 4, 1, 0, 0, 0, 0, 3 }));
    EXPECT_EQ(placements(engine.resolveCollisions(1.0, 4.0, 3, &stats)),
        (std::vector<std::pair<int, int>> { { 4, 0 }, { 3, 0 }, { 2, 0 } }));
    EXPECT_EQ(stats.drawn, 3);
    // A limit of 0 means no limit, not an empty result.
    EXPECT_EQ(engine.resolveCollisions(1.0, 4.0, 0, &stats).size(), 4);
}

TEST(LabelEngineTest, PlacementExamples)
{
    using Build = std::function<void(LabelEngine&)>;
    const QRectF box(100, 100, 20, 10);
    const QRectF obstacle(0, 0, 60, 60);
    // A first label of higher priority, then a second one tested against it.
    auto pair = [](const LabelCandidate& first, const LabelCandidate& second) {
        return [=](LabelEngine& engine) {
            LabelCandidate a = first;
            a.priority = 2;
            engine.addCandidate(a);
            engine.addCandidate(second);
        };
    };
    // The boxes are 500 apart and cannot collide, so only the anchors, dx apart, decide. The test
    // is strict on squared distances: 9.9 gives 98.01, below 100, and is rejected, while 10 gives
    // 100 and passes.
    auto repeating = [&](double dx, double distance, const QString& secondLayer) {
        LabelCandidate a = candidate(1, QRectF(0, 0, 8, 4));
        a.anchorPoint = QPointF(100, 100);
        a.repeatDistance = distance;
        LabelCandidate b = candidate(2, QRectF(500, 500, 8, 4));
        b.anchorPoint = QPointF(100 + dx, 100);
        b.layerKey = secondLayer;
        b.repeatDistance = distance;
        return pair(a, b);
    };
    // A candidate with two alternatives, the first one over the obstacle.
    auto overObstacle = [&](double secondCost, bool secondOverObstacle, int obstacleFeature) {
        return [=](LabelEngine& engine) {
            engine.addObstacle(obstacle, layer, obstacleFeature, 1.0);
            LabelCandidate c = candidate(1, QRectF(10, 10, 20, 10));
            c.addPlacementAlternative(alternative(QRectF(10, 10, 20, 10), 0.0, 0));
            c.addPlacementAlternative(
                alternative(secondOverObstacle ? QRectF(30, 30, 20, 10) : QRectF(200, 200, 20, 10), secondCost, 5));
            engine.addCandidate(c);
        };
    };

    const struct
    {
        const char* name;
        Build build;
        std::vector<std::pair<int, int>> placed;
        // In the order of counters(). For the padded boxes that overlap: 2 visible, 2 ordered, 2
        // alternatives tested, 1 accepted, 1 drawn, no repeat, 1 collision, 1 candidate left
        // without a place, nothing penalised, no overlap label. The touching case follows from the
        // margin of 4 on each side: the box is 20 wide, so a shift of 20 + 2 x 4 = 28 makes the
        // padded edges meet, and 27.9 makes them overlap by 0.1.
        Counters stats;
    } cases[] = {
        { "repeat at exactly the distance is allowed", repeating(10.0, 10.0, layer), { { 1, 0 }, { 2, 0 } },
            { 2, 2, 2, 2, 2, 0, 0, 0, 0, 0 } },
        { "repeat closer than the distance", repeating(9.9, 10.0, layer), { { 1, 0 } },
            { 2, 2, 2, 1, 1, 1, 0, 1, 0, 0 } },
        { "repeat in another layer", repeating(9.9, 10.0, QStringLiteral("rivers")), { { 1, 0 }, { 2, 0 } },
            { 2, 2, 2, 2, 2, 0, 0, 0, 0, 0 } },
        { "repeat test off", repeating(0.0, 0.0, layer), { { 1, 0 }, { 2, 0 } }, { 2, 2, 2, 2, 2, 0, 0, 0, 0, 0 } },
        { "padded boxes touch", pair(candidate(1, box), candidate(2, box.translated(28, 0))), { { 1, 0 }, { 2, 0 } },
            { 2, 2, 2, 2, 2, 0, 0, 0, 0, 0 } },
        { "padded boxes overlap", pair(candidate(1, box), candidate(2, box.translated(27.9, 0))), { { 1, 0 } },
            { 2, 2, 2, 1, 1, 0, 1, 1, 0, 0 } },
        { "penalised first, free second", overObstacle(1.0, false, 9), { { 1, 5 } },
            { 1, 1, 2, 1, 1, 0, 0, 0, 1, 0 } },
        { "both penalised, the cheaper kept", overObstacle(1.7, true, 9), { { 1, 0 } },
            { 1, 1, 2, 1, 1, 0, 0, 0, 2, 0 } },
        { "earlier penalised wins a tie with a later free one", overObstacle(100.0, false, 9), { { 1, 0 } },
            { 1, 1, 2, 1, 1, 0, 0, 0, 1, 0 } },
        { "a feature's own obstacle never penalises", overObstacle(1.0, false, 1), { { 1, 0 } },
            { 1, 1, 1, 1, 1, 0, 0, 0, 0, 0 } },
        { "alternatives sorted by cost then index",
            [](LabelEngine& engine) {
                // Costs 0.5 and 0.5 tie, so index 1 goes before index 2 although it was added
                // later. It is free, hence one alternative tested and not three.
                LabelCandidate c = candidate(1, QRectF(0, 0, 5, 5));
                c.addPlacementAlternative(alternative(QRectF(0, 0, 5, 5), 1.0, 3));
                c.addPlacementAlternative(alternative(QRectF(20, 0, 5, 5), 0.5, 2));
                c.addPlacementAlternative(alternative(QRectF(40, 0, 5, 5), 0.5, 1));
                engine.addCandidate(c);
            },
            { { 1, 1 } }, { 1, 1, 1, 1, 1, 0, 0, 0, 0, 0 } },
        { "every alternative collides",
            [&](LabelEngine& engine) {
                // Takes the spot first with priority 5. Both valid alternatives of the second
                // label are shifted by only 5 and hit it: with the one tested here that makes 3
                // tested, 2 collisions and 1 label without a place.
                LabelCandidate first = candidate(1, box, 5);
                engine.addCandidate(first);
                LabelCandidate blocked = candidate(2, box, 1);
                blocked.addPlacementAlternative(alternative(box.translated(5, 0), 0.0, 0));
                blocked.addPlacementAlternative(alternative(box.translated(0, 5), 1.0, 1));
                // Not valid: skipped without being counted as tested.
                blocked.alternatives.append(alternative(QRectF(900, 900, 5, 0), 0.1, 2));
                engine.addCandidate(blocked);
            },
            { { 1, 0 } }, { 2, 2, 3, 1, 1, 0, 2, 1, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabelEngine engine;
        c.build(engine);
        LabelResolveStats stats;
        const QList<LabelCandidate> labels = engine.resolveCollisions(0.0, 4.0, 0, &stats);
        EXPECT_EQ(placements(labels), c.placed);
        EXPECT_EQ(counters(stats), c.stats);
        for (const LabelCandidate& label : labels) {
            // Looks the alternative up by its index field and not by position, since the two need
            // not agree.
            const auto chosen = std::find_if(label.alternatives.begin(), label.alternatives.end(),
                [&](const LabelPlacementAlternative& a) { return a.index == label.alternativeIndex; });
            ASSERT_NE(chosen, label.alternatives.end());
            EXPECT_EQ(label.bounds, chosen->bounds) << "placed at its chosen alternative";
        }
    }
}

TEST(LabelEngineTest, SelectDistributed)
{
    // Ten boxes over an extent twice as wide as high (200 × 100): a grid of
    // ceil(sqrt(2 × 4)) = 3 columns and ceil(4 / 3) = 2 rows. Cells in row
    // order: (0,0) holds 1 and 2, (1,0) 3 and 4, (2,0) 5, (0,1) 6, (1,1) 7,
    // (2,1) 8, 9 and 10.
    const QPointF centres[] = { { 5, 5 }, { 30, 40 }, { 70, 10 }, { 120, 45 }, { 150, 20 }, { 40, 90 },
        { 100, 60 }, { 195, 95 }, { 160, 70 }, { 180, 99 } };
    QList<LabelCandidate> list;
    for (int i = 0; i < 10; ++i) {
        list.append(candidate(i + 1, QRectF(centres[i] - QPointF(5, 5), QSizeF(10, 10))));
    }
    list[0].bounds = QRectF(0, 0, 10, 10);
    list[7].bounds = QRectF(190, 90, 10, 10);

    // A limit of 0, or one that the list does not exceed, returns the list as it is, without going
    // through the grid. With a limit of 4 the turn ends after feature 6, before the cells (1,1)
    // and (2,1) are reached.
    const struct
    {
        int limit;
        std::vector<int> ids;
    } cases[] = {
        { 4, { 1, 3, 5, 6 } },
        { 0, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { 10, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        // ceil(sqrt(2 × 8)) = 4 columns, 2 rows: the first turn takes one
        // from each of the seven cells that hold a box, the second turn
        // starts again at the first cell.
        { 8, { 1, 3, 4, 5, 6, 7, 8, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::vector<int> ids;
        for (const LabelCandidate& label : LabelEngine::selectDistributed(list, c.limit)) {
            ids.push_back(label.featureId);
        }
        EXPECT_EQ(ids, c.ids);
    }

    QList<LabelCandidate> flat = list;
    for (LabelCandidate& c : flat) {
        c.bounds.setHeight(0.0);
    }
    // Without height there is no area to lay a grid over, so the first three of the list are
    // taken.
    EXPECT_EQ(LabelEngine::selectDistributed(flat, 3).size(), 3);
    EXPECT_EQ(LabelEngine::selectDistributed(flat, 3).back().featureId, 3) << "no extent: the first ones";
    // Boxes that are positive in size but lie nowhere or everywhere still
    // give a result of the limit's size (and no undefined arithmetic).
    constexpr double inf = std::numeric_limits<double>::infinity();
    list[4].bounds = QRectF(nan, nan, 10, 10);
    EXPECT_EQ(LabelEngine::selectDistributed(list, 4).size(), 4);
    list[5].bounds = QRectF(0, 0, inf, inf);
    EXPECT_EQ(LabelEngine::selectDistributed(list, 4).size(), 4);
    // Unlike selectDistributed, this function only reorders. The limit does not shorten its
    // result.
    EXPECT_EQ(LabelEngine::spatiallyDistributedOrder(list, 4).size(), list.size());
    // The right edge of this box is -inf + inf, which is NaN, although neither its position nor
    // its size is NaN. The box before it had an infinite right edge instead.
    list[5].bounds = QRectF(-inf, 0, inf, 5);
    EXPECT_EQ(LabelEngine::selectDistributed(list, 4).size(), 4);
    EXPECT_EQ(LabelEngine::spatiallyDistributedOrder(list, 0).size(), list.size());
}

TEST(LabelEngineTest, SpatiallyDistributedOrderKeepsEveryCandidateAndThePriorityRuns)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> position(0.0, 3000.0);
    QList<LabelCandidate> list;
    for (int i = 0; i < 5000; ++i) {
        // Five runs of 1000 candidates with priorities 4 down to 0, so the list is already in
        // priority order, spread over an area of 3000 x 1000.
        list.append(candidate(i + 1, QRectF(position(random), position(random) / 3.0, 12, 6), 4 - i / 1000));
    }
    list[10].bounds = QRectF(nan, 0, 12, 6);
    for (const int limit : { 0, 40, 100000 }) {
        const QList<LabelCandidate> ordered = LabelEngine::spatiallyDistributedOrder(list, limit);
        ASSERT_EQ(ordered.size(), list.size());
        std::vector<int> ids;
        for (qsizetype i = 0; i < ordered.size(); ++i) {
            // Candidates may change places only within their run, so the priority at each position
            // must stay what it was.
            EXPECT_EQ(ordered[i].priority, list[i].priority);
            ids.push_back(ordered[i].featureId);
        }
        // No identifier twice, together with the unchanged size, means that no candidate was lost
        // or doubled, not even the one with the NaN box.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
        // Neighbours come from different cells: the first two of a run are
        // never from the same part of the screen.
        EXPECT_GT(QLineF(ordered[0].bounds.center(), ordered[1].bounds.center()).length(), 50.0);
    }
    const QList<LabelCandidate> two = list.mid(0, 2);
    EXPECT_EQ(placements(LabelEngine::spatiallyDistributedOrder(two, 1)), placements(two));
}

// ---- The engine against a brute-force greedy placement -------------------

struct Scene
{
    QList<LabelCandidate> candidates;
    QList<LabelObstacle> obstacles;
};

struct Outcome
{
    QList<LabelCandidate> labels;
    LabelResolveStats stats;
};

// Candidates scattered over a small screen so that many collide, each with
// up to three alternatives (sometimes an invalid one), a few repeated texts
// with a repeat distance, some labels that may overlap, some visible only
// closer in, and obstacles.
Scene randomScene(unsigned seed, int count, bool distinctPriorities)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0.0, 1200.0);
    std::uniform_real_distribution<double> y(0.0, 800.0);
    std::uniform_real_distribution<double> width(8.0, 60.0);
    std::uniform_real_distribution<double> height(6.0, 14.0);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<int> priorities(count);
    for (int i = 0; i < count; ++i) {
        // Distinct priorities run from 0 to count - 1. As the engine clamps at 1000, a count above
        // 1001 would merge the highest ones and bring back the equal runs that this mode is there
        // to avoid.
        priorities[i] = distinctPriorities ? i : percent(random) % 3;
    }
    std::shuffle(priorities.begin(), priorities.end(), random);

    Scene scene;
    for (int i = 0; i < count; ++i) {
        const QRectF box(x(random), y(random), width(random), height(random));
        const QString text = percent(random) < 30 ? QStringLiteral("Mill") : QStringLiteral("Label %1").arg(i);
        LabelCandidate c = candidate(i + 1, box, priorities[i], text);
        c.cost = 0.0;
        // Drawn independently of the text, so some of the "Mill" labels keep a distance to their
        // namesakes and others do not.
        c.repeatDistance = percent(random) < 40 ? 150.0 : 0.0;
        c.allowOverlap = percent(random) < 5;
        // Hidden at scale 1 and shown at scale 6, the two scales that the brute-force test uses.
        c.minimumScale = percent(random) < 5 ? 5.0 : 0.0;
        const int alternatives = 1 + percent(random) % 3;
        for (int k = 0; k < alternatives; ++k) {
            // The first alternative is the box itself; the second lies up and to the right, the
            // third up and to the left.
            const QPointF offset = k == 0 ? QPointF() : QPointF((k == 1 ? 1 : -1) * (box.width() + 4), -box.height());
            // The costs are 0, 1.1 and 2.2, with 0.05 added now and then. That is too little to
            // swap two of them, so cost order and k order agree.
            c.addPlacementAlternative(alternative(box.translated(offset), k * 1.1 + (percent(random) < 10 ? 0.05 : 0), k));
        }
        if (percent(random) < 5) {
            // Appended straight to the list with zero height. Its cost of 0.0 sorts it just behind
            // the first alternative, or ahead of it when that one costs 0.05, so the skipping is
            // exercised in both places.
            c.alternatives.append(alternative(QRectF(box.topLeft(), QSizeF(box.width(), 0.0)), 0.0, 9));
        }
        scene.candidates.append(c);
    }
    for (int i = 0; i < count / 10; ++i) {
        LabelObstacle o;
        o.bounds = QRectF(x(random), y(random), width(random), width(random));
        o.layerKey = layer;
        // One of the candidates' identifiers, on their layer, so that each obstacle has one
        // feature which it does not penalise.
        o.featureId = 1 + static_cast<int>(random() % count);
        scene.obstacles.append(o);
    }
    return scene;
}

LabelEngine engineFor(const Scene& scene)
{
    LabelEngine engine;
    for (const LabelCandidate& c : scene.candidates) {
        // No scale is passed, so candidates that are hidden at scale 1 are stored too, and one
        // engine serves each scale. EXPECT and not ASSERT, because ASSERT can only be used in a
        // function that returns void.
        EXPECT_TRUE(engine.addCandidate(c));
    }
    for (const LabelObstacle& o : scene.obstacles) {
        EXPECT_TRUE(engine.addObstacle(o));
    }
    return engine;
}

// The placement pass written the slow and obvious way: priority order, every
// alternative tested against every accepted label and every obstacle.
// Equal to the engine whenever priorities are distinct (no run to reorder).
Outcome bruteForce(const LabelEngine& engine, const QList<LabelObstacle>& obstacles, double scale, double margin,
    int limit)
{
    Outcome out;
    LabelResolveStats& s = out.stats;
    // The order is taken from the engine itself. This function therefore checks placement, not
    // sorting, which has its own test above.
    QList<LabelCandidate> visible = engine.visibleCandidatesByPriority(scale);
    s.visible = s.ordered = static_cast<int>(visible.size());
    // Two records with different contents: this list takes every accepted label and serves the
    // repeat test, while the boxes hold only padded bounds of labels that may not overlap.
    QList<LabelCandidate> accepted;
    std::vector<QRectF> boxes;
    for (const LabelCandidate& c : visible) {
        QList<LabelPlacementAlternative> sorted = c.alternatives;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.cost < b.cost || (a.cost == b.cost && a.index < b.index);
        });
        // A position in the sorted list, not the index field of an alternative; -1 as long as
        // nothing fits.
        int best = -1;
        double bestCost = 0.0;
        QRectF bestBox;
        for (int i = 0; i < sorted.size(); ++i) {
            const LabelPlacementAlternative& alt = sorted[i];
            if (!(alt.bounds.width() > 0 && alt.bounds.height() > 0)) {
                continue;
            }
            // Counted after the validity check, so that an alternative without area leaves no
            // trace in the stats.
            ++s.alternativesTested;
            const QRectF box = alt.bounds.adjusted(-margin, -margin, margin, margin);
            double cost = alt.cost;
            if (!c.allowOverlap) {
                // The distance is that of the candidate being tested; what the accepted label asks
                // for plays no part. Accepted labels that allow overlap count here as well,
                // although they block no space. As this test comes before the collision test, an
                // alternative that fails both is counted as a repeat only, so swapping them would
                // change the stats.
                const bool repeated = c.repeatDistance > 0
                    && std::any_of(accepted.begin(), accepted.end(), [&](const LabelCandidate& a) {
                           return a.text == c.text && a.layerKey == c.layerKey
                               && QPointF::dotProduct(a.anchorPoint - alt.anchorPoint, a.anchorPoint - alt.anchorPoint)
                               < c.repeatDistance * c.repeatDistance;
                       });
                if (repeated) {
                    ++s.repeatRejected;
                    continue;
                }
                if (std::any_of(boxes.begin(), boxes.end(), [&](const QRectF& b) { return b.intersects(box); })) {
                    ++s.collisionRejected;
                    continue;
                }
                // An obstacle never rules an alternative out, it only makes it dearer. Several
                // obstacles under one box add the penalty once.
                if (std::any_of(obstacles.begin(), obstacles.end(), [&](const LabelObstacle& o) {
                        return o.bounds.intersects(box) && !(o.layerKey == c.layerKey && o.featureId == c.featureId);
                    })) {
                    cost += LabelEngine::obstaclePenalty;
                    ++s.obstaclePenalized;
                }
            }
            // Strictly lower, so on a tie the alternative that sorts first stays.
            if (best < 0 || cost < bestCost) {
                best = i;
                bestCost = cost;
                bestBox = box;
            }
            // The costs are equal when no penalty was added. The search can end there, since later
            // alternatives cost at least as much. After a penalty it goes on: a first alternative
            // at 0 plus the penalty loses to a free second one at 1.1.
            if (c.allowOverlap || alt.cost >= cost) {
                break;
            }
        }
        if (best < 0) {
            ++s.placementRejected;
            continue;
        }
        if (c.allowOverlap) {
            ++s.overlapAccepted;
        } else {
            boxes.push_back(bestBox);
        }
        // The stored copy carries the chosen bounds and anchor, and the repeat test of later
        // candidates measures from that anchor.
        accepted.append(c.withPlacementAlternative(sorted[best], sorted[best].index));
    }
    s.accepted = static_cast<int>(accepted.size());
    QList<LabelCandidate> plain;
    QList<LabelCandidate> overlapping;
    for (const LabelCandidate& a : accepted) {
        (a.allowOverlap ? overlapping : plain).append(a);
    }
    out.labels = LabelEngine::selectDistributed(plain, limit);
    // The case of no room left has to be kept apart, because selectDistributed takes a limit of 0
    // as no limit: with 60 plain labels and a limit of 60, passing on the remainder of 0 would add
    // every overlapping label. With 45 plain labels it picks 15.
    if (limit <= 0) {
        out.labels += overlapping;
    } else if (limit - out.labels.size() > 0) {
        out.labels += LabelEngine::selectDistributed(overlapping, limit - static_cast<int>(out.labels.size()));
    }
    s.drawn = static_cast<int>(out.labels.size());
    return out;
}

// Reduces a label to what tells two results apart: which candidate it is, which alternative was
// chosen, and a coordinate each of the box and the anchor. Exact comparison of the doubles is
// fine, as both sides take them from the same stored alternatives.
std::vector<std::tuple<qint64, int, double, double>> identity(const QList<LabelCandidate>& labels)
{
    std::vector<std::tuple<qint64, int, double, double>> out;
    for (const LabelCandidate& c : labels) {
        out.emplace_back(c.sequence, c.alternativeIndex, c.bounds.x(), c.anchorPoint.y());
    }
    return out;
}

TEST(LabelEngineTest, DistinctPrioritiesMatchTheBruteForceGreedyPlacement)
{
    for (const unsigned seed : { 1u, 2u, 3u }) {
        // 1000 candidates give the priorities 0 to 999, which fit below the engine's clamp and so
        // stay distinct.
        const Scene scene = randomScene(seed, 1000, true);
        const LabelEngine engine = engineFor(scene);
        for (const double scale : { 1.0, 6.0 }) {
            for (const int limit : { 0, 60 }) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " scale " << scale << " limit " << limit);
                LabelResolveStats stats;
                const QList<LabelCandidate> labels = engine.resolveCollisions(scale, 4.0, limit, &stats);
                const Outcome expected = bruteForce(engine, scene.obstacles, scale, 4.0, limit);
                EXPECT_EQ(identity(labels), identity(expected.labels));
                EXPECT_EQ(counters(stats), counters(expected.stats));
                // Two results that both count zero would agree as well. These checks make sure
                // that the scene really triggers each rule.
                EXPECT_GT(stats.collisionRejected, 0);
                EXPECT_GT(stats.repeatRejected, 0);
                EXPECT_GT(stats.obstaclePenalized, 0);
                EXPECT_GT(stats.overlapAccepted, 0);
                EXPECT_GT(stats.placementRejected, 0);
            }
        }
    }
}

TEST(LabelEngineTest, EqualPrioritiesGiveACollisionFreeMaximalPlacement)
{
    for (const unsigned seed : { 11u, 12u }) {
        SCOPED_TRACE(seed);
        // With 4000 candidates on three priorities the engine is free to reorder long runs, so its
        // result need not equal the brute-force one. Only properties are checked: no two labels
        // collide, and no label left out had room.
        const Scene scene = randomScene(seed, 4000, false);
        const LabelEngine engine = engineFor(scene);
        const double margin = 4.0;
        LabelResolveStats stats;
        // No limit here. Otherwise a label that was accepted but not drawn would look like one
        // that found no place, and the room check below would fail for it.
        const QList<LabelCandidate> labels = engine.resolveCollisions(1.0, margin, 0, &stats);
        ASSERT_EQ(labels.size(), stats.drawn);
        EXPECT_EQ(stats.ordered, stats.visible);
        EXPECT_EQ(stats.accepted + stats.placementRejected, stats.visible);

        std::vector<QRectF> boxes;
        for (const LabelCandidate& label : labels) {
            if (!label.allowOverlap) {
                boxes.push_back(LabelEngine::paddedBounds(label.bounds, margin));
            }
        }
        for (size_t i = 0; i < boxes.size(); ++i) {
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                ASSERT_FALSE(boxes[i].intersects(boxes[j])) << i << " " << j;
            }
        }

        // One larger than the number of candidates, since the feature identifiers start at 1.
        std::vector<bool> placed(scene.candidates.size() + 1, false);
        for (const LabelCandidate& label : labels) {
            placed[label.featureId] = true;
        }
        for (const LabelCandidate& c : engine.visibleCandidates(1.0)) {
            if (placed[c.featureId]) {
                continue;
            }
            // A label that allows overlap is accepted at its first valid alternative, and each
            // candidate of the scene has one, so none of them can be missing.
            ASSERT_FALSE(c.allowOverlap);
            for (const LabelPlacementAlternative& alt : c.alternatives) {
                if (!alt.isValid()) {
                    continue;
                }
                const QRectF box = LabelEngine::paddedBounds(alt.bounds, margin);
                // Testing against the final labels is enough: a greedy pass only adds labels, so
                // whatever blocked an alternative in its turn is still there at the end. Obstacles
                // are left out because they penalise without blocking.
                const bool blocked
                    = LabelEngine::violatesRepeatDistance(c.withPlacementAlternative(alt, alt.index), labels)
                    || std::any_of(boxes.begin(), boxes.end(), [&](const QRectF& b) { return b.intersects(box); });
                ASSERT_TRUE(blocked) << "feature " << c.featureId << " had room at alternative " << alt.index;
            }
        }
    }
}

TEST(LabelEngineTest, EnginesOnSeveralThreadsAgree)
{
    const Scene scene = randomScene(5, 3000, false);
    // The scene is shared by reference and only read; the settings, the engine and the stats are
    // local to each call. That lets the threads run without a lock.
    auto run = [&scene] {
        // Settings and fonts made on the thread itself, as a render worker
        // makes them.
        LabelSettings settings;
        settings.setEnabled(true);
        settings.setRepeatDistance(150.0);
        LabelEngine engine;
        for (const LabelCandidate& c : scene.candidates) {
            // The result is ignored on purpose: some candidates are visible only from scale 5 and
            // may be refused at 1.0, in the same way in each run.
            engine.addCandidate(c, settings, 1.0);
        }
        // A second copy of the first candidate with a default font, added without settings, so
        // that the font made on this thread reaches the engine.
        LabelCandidate fresh = scene.candidates.front();
        fresh.font = QFont();
        engine.addCandidate(fresh);
        for (const LabelObstacle& o : scene.obstacles) {
            engine.addObstacle(o);
        }
        LabelResolveStats stats;
        const QList<LabelCandidate> labels = engine.resolveCollisions(1.0, 4.0, 300, &stats);
        return std::make_pair(identity(labels), counters(stats));
    };
    const auto expected = run();
    // Sized before the threads start. Each thread writes only its own element, and the vector must
    // not grow while they run, because that would move the elements.
    std::vector<decltype(run())> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The position is captured by value, as the loop changes i while the threads are running.
        threads.emplace_back([&, i] { results[i] = run(); });
    }
    // The results may be read only after all threads have been joined; the comparisons then run on
    // the main thread.
    for (std::thread& t : threads) {
        t.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}

} // namespace
