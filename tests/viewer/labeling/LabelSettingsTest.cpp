/*
 * Pins the behaviour of the labeling value types: what LabelSettings stores and reports, when
 * labels are visible at a scale, and how candidates, placement alternatives and obstacles judge
 * themselves valid. Each test builds its own objects, so no state passes between tests and their
 * order does not matter. Most checks run from small tables, where a row holds an input and the
 * expected answer. The candidate tests then follow an alternative from its validity check, through
 * being added to a candidate, to the placed copy made from it.
 */
#include "viewer/labeling/LabelCandidate.h"
#include "viewer/labeling/LabelObstacle.h"
#include "viewer/labeling/LabelPlacementAlternative.h"
#include "viewer/labeling/LabelSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace Quillmere::Viewer::Labeling;

// A NaN compares false with everything, itself included, so it exposes range checks written the
// wrong way round. Inside this unnamed namespace the constant is found before the nan function of
// <cmath>.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(LabelSettingsTest, DefaultsOfAFreshValue)
{
    // No setter runs here, so these values are what callers get when they configure nothing.
    // Labels start disabled, and of the two overlap flags only avoidLabelOverlap starts true.
    const LabelSettings s;
    EXPECT_FALSE(s.enabled());
    EXPECT_TRUE(s.fieldName().isEmpty());
    EXPECT_EQ(s.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(s.font().pointSize(), 10);
    EXPECT_FALSE(s.font().italic());
    EXPECT_EQ(s.color(), QColor(Qt::yellow));
    EXPECT_EQ(s.haloColor(), QColor(Qt::black));
    EXPECT_FALSE(s.haloEnabled());
    EXPECT_EQ(s.haloWidth(), 1.5);
    EXPECT_EQ(s.priority(), 0);
    EXPECT_EQ(s.placementMode(), LabelPlacementMode::Automatic);
    EXPECT_FALSE(s.showAllLabels());
    EXPECT_TRUE(s.avoidLabelOverlap());
    EXPECT_TRUE(s.avoidObstacles());
    EXPECT_EQ(s.obstacleWeight(), 1.0);
    EXPECT_EQ(s.maxCandidatesPerFeature(), 9);
    EXPECT_FALSE(s.hasScaleRange());
}

TEST(LabelSettingsTest, NumericSettersClampWhatTheyStore)
{
    // Pointers to the setter and getter let one loop apply the same rule to all five properties. A
    // further clamped double needs only a new row.
    struct DoubleCase
    {
        const char* name;
        void (LabelSettings::*set)(double);
        double (LabelSettings::*get)() const;
    };
    const DoubleCase doubles[] = {
        { "haloWidth", &LabelSettings::setHaloWidth, &LabelSettings::haloWidth },
        { "minimumScale", &LabelSettings::setMinimumScale, &LabelSettings::minimumScale },
        { "maximumScale", &LabelSettings::setMaximumScale, &LabelSettings::maximumScale },
        { "repeatDistance", &LabelSettings::setRepeatDistance, &LabelSettings::repeatDistance },
        { "obstacleWeight", &LabelSettings::setObstacleWeight, &LabelSettings::obstacleWeight },
    };
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.name);
        // A fresh object for each row keeps one property's value from affecting the next.
        LabelSettings s;
        (s.*c.set)(2.5);
        EXPECT_EQ((s.*c.get)(), 2.5);
        (s.*c.set)(-2.0);
        // Negative input becomes zero. Because 2.5 was stored just before, a setter that merely
        // ignored the call would fail here.
        EXPECT_EQ((s.*c.get)(), 0.0);
        (s.*c.set)(7.0);
        (s.*c.set)(nan);
        // NaN is stored as zero too. The 7.0 goes in first since the value was already 0.0 after
        // the negative case, and a setter that ignored NaN would otherwise look correct.
        EXPECT_EQ((s.*c.get)(), 0.0);
    }
    // A halo is stroked with a pen twice its width: beyond its bound a width
    // only stalls the frame.
    for (const double wide : { 1e6, std::numeric_limits<double>::infinity() }) {
        LabelSettings s;
        s.setHaloWidth(wide);
        // Infinity ends at the upper bound like any other large width, unlike NaN, which ends at
        // zero.
        EXPECT_EQ(s.haloWidth(), LabelSettings::kMaximumHaloWidth) << wide;
    }

    // One input drives two setters with different ranges: priority is held to 0..1000 and the
    // candidate count to 1..16. So 40 stays 40 as a priority but becomes 16 candidates, while -5
    // gives 0 and 1. The count never reaches zero.
    const struct
    {
        int value;
        int priority;
        int candidates;
    } ints[] = { { -5, 0, 1 }, { 0, 0, 1 }, { 1, 1, 1 }, { 9, 9, 9 }, { 16, 16, 16 }, { 40, 40, 16 },
        { 2000, 1000, 16 } };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.value);
        LabelSettings s;
        s.setPriority(c.value);
        s.setMaxCandidatesPerFeature(c.value);
        EXPECT_EQ(s.priority(), c.priority);
        EXPECT_EQ(s.maxCandidatesPerFeature(), c.candidates);
    }
}

// The two flags may both be false but not both true. The setter called last with true wins, in
// either order.
TEST(LabelSettingsTest, StoringTrueIntoOneOverlapFlagClearsTheOther)
{
    LabelSettings s;
    s.setAvoidLabelOverlap(true);
    s.setShowAllLabels(true);
    EXPECT_TRUE(s.showAllLabels());
    EXPECT_FALSE(s.avoidLabelOverlap());
    s.setShowAllLabels(false);
    EXPECT_FALSE(s.showAllLabels());
    // After true then false on showAllLabels, both flags are off. A caller wanting overlap
    // avoidance back has to ask for it.
    EXPECT_FALSE(s.avoidLabelOverlap()) << "storing false turns nothing back on";
    s.setShowAllLabels(true);
    s.setAvoidLabelOverlap(true);
    EXPECT_FALSE(s.showAllLabels());
    EXPECT_TRUE(s.avoidLabelOverlap());
    s.setAvoidLabelOverlap(false);
    EXPECT_FALSE(s.showAllLabels());
}

TEST(LabelSettingsTest, VisibilityAtScale)
{
    // Being disabled outweighs the scale, even for a scale that is zero or negative.
    LabelSettings disabled;
    for (const double scale : { -1.0, 0.0, 1.0, 1e9 }) {
        EXPECT_FALSE(disabled.isVisibleAtScale(scale)) << scale;
    }

    // With no range set, an enabled value is visible at every scale tried, including the
    // non-positive ones.
    LabelSettings open;
    open.setEnabled(true);
    for (const double scale : { -1.0, 0.0, 1e-9, 1e9 }) {
        EXPECT_TRUE(open.isVisibleAtScale(scale)) << scale;
    }

    LabelSettings bounded = open;
    bounded.setMinimumScale(2.0);
    bounded.setMaximumScale(8.0);
    EXPECT_TRUE(bounded.hasScaleRange());
    // The candidate carries its own limits and must give the same answers as the settings, so both
    // are checked against one table.
    LabelCandidate candidate;
    candidate.minimumScale = 2.0;
    candidate.maximumScale = 8.0;
    // Both limits are inclusive: 2.0 and 8.0 are visible, 1.9 and 8.1 are not. A scale of zero or
    // less skips the range test, so 0.0 is visible although it lies below the minimum of 2.0.
    const struct
    {
        double scale;
        bool visible;
    } cases[] = { { 1.9, false }, { 2.0, true }, { 5.0, true }, { 8.0, true }, { 8.1, false }, { 0.0, true },
        { -1.0, true } };
    for (const auto& c : cases) {
        EXPECT_EQ(bounded.isVisibleAtScale(c.scale), c.visible) << c.scale;
        EXPECT_EQ(candidate.isVisibleAtScale(c.scale), c.visible) << c.scale;
    }

    // The minimum stays unset here and must not restrict anything, so 0.001 is visible while 9.0
    // is cut off by the maximum alone.
    LabelSettings onlyMaximum = open;
    onlyMaximum.setMaximumScale(8.0);
    EXPECT_TRUE(onlyMaximum.isVisibleAtScale(0.001));
    EXPECT_FALSE(onlyMaximum.isVisibleAtScale(9.0));
}

TEST(LabelSettingsTest, CopiesAreIndependent)
{
    LabelSettings a;
    a.setFieldName(QStringLiteral("name"));
    // Writes to the copy must not reach the source, whether or not the members share storage
    // underneath.
    LabelSettings b = a;
    b.setFieldName(QStringLiteral("other"));
    b.setPriority(5);
    EXPECT_EQ(a.fieldName(), QStringLiteral("name"));
    EXPECT_EQ(a.priority(), 0);
}

TEST(LabelCandidateTest, ValidityOfCandidatesAlternativesAndObstacles)
{
    // The valid column is for the candidate, which needs both non-blank text and a box with
    // positive width and height. A NaN side fails because it is not greater than zero.
    const struct
    {
        const char* name;
        QString text;
        QRectF bounds;
        bool valid;
    } cases[] = {
        { "plain", QStringLiteral("Elm"), QRectF(0, 0, 10, 5), true },
        { "blank text", QStringLiteral(" \t\n "), QRectF(0, 0, 10, 5), false },
        { "empty text", QString(), QRectF(0, 0, 10, 5), false },
        { "zero width", QStringLiteral("Elm"), QRectF(0, 0, 0, 5), false },
        { "zero height", QStringLiteral("Elm"), QRectF(0, 0, 10, 0), false },
        { "negative width", QStringLiteral("Elm"), QRectF(10, 0, -10, 5), false },
        { "NaN height", QStringLiteral("Elm"), QRectF(0, 0, 10, nan), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabelCandidate candidate;
        candidate.text = c.text;
        candidate.bounds = c.bounds;
        EXPECT_EQ(candidate.isValid(), c.valid);

        LabelPlacementAlternative alternative;
        alternative.bounds = c.bounds;
        // Alternatives and obstacles have no text to check, so their expectation comes from the
        // box alone. The "blank text" row is therefore an invalid candidate but a valid
        // alternative and obstacle.
        const bool boxValid = c.bounds.width() > 0 && c.bounds.height() > 0;
        EXPECT_EQ(alternative.isValid(), boxValid);
        LabelCandidate holder;
        holder.addPlacementAlternative(alternative);
        // An invalid alternative is dropped when added, leaving the candidate's list empty.
        EXPECT_EQ(holder.hasPlacementAlternatives(), boxValid);

        LabelObstacle obstacle;
        obstacle.bounds = c.bounds;
        // The weight is left at its default here, so that default has to count as positive for the
        // good boxes to pass.
        EXPECT_EQ(obstacle.isValid(), boxValid);
        obstacle.weight = 0.0;
        // A weight of zero or NaN makes an obstacle invalid whatever its box is.
        EXPECT_FALSE(obstacle.isValid());
        obstacle.weight = nan;
        EXPECT_FALSE(obstacle.isValid());
    }
}

TEST(LabelCandidateTest, WithPlacementAlternativeTakesThePlacementAndTheGivenIndex)
{
    LabelCandidate source;
    source.text = QStringLiteral("Elm");
    source.layerKey = QStringLiteral("roads");
    source.featureId = 4;
    source.bounds = QRectF(0, 0, 10, 5);
    source.priority = 7;
    source.sequence = 12;
    LabelPlacementAlternative first;
    first.bounds = QRectF(0, 0, 10, 5);
    source.addPlacementAlternative(first);

    // Every placement field differs from the source's, so a field that was not taken over shows up
    // below.
    LabelPlacementAlternative moved;
    moved.anchorKind = LabelPlacementAnchor::AlongLine;
    moved.anchorPoint = QPointF(3, 4);
    moved.bounds = QRectF(20, 30, 12, 6);
    moved.path = { QPointF(1, 1), QPointF(9, 9) };
    moved.rotation = 45.0;
    moved.cost = 1.3;
    moved.index = 4;

    // The index 6 differs from moved.index, which is 4, so the result shows which of the two was
    // used.
    const LabelCandidate placed = source.withPlacementAlternative(moved, 6);
    EXPECT_EQ(placed.anchorPoint, moved.anchorPoint);
    EXPECT_EQ(placed.bounds, moved.bounds);
    EXPECT_EQ(placed.path, moved.path);
    EXPECT_EQ(placed.rotation, 45.0);
    EXPECT_EQ(placed.cost, 1.3);
    EXPECT_EQ(placed.anchorKind, LabelPlacementAnchor::AlongLine);
    EXPECT_EQ(placed.alternativeIndex, 6) << "the argument, not the alternative's own index";
    // From here on the checks cover what stays with the source: identity, text, priority and
    // sequence are not part of a placement.
    EXPECT_EQ(placed.sequence, 12);
    EXPECT_EQ(placed.priority, 7);
    EXPECT_EQ(placed.text, source.text);
    EXPECT_EQ(placed.featureId, 4);
    // The source's list is carried over as it was, without the chosen alternative being appended.
    // The size is asserted first because front() needs a non-empty list.
    ASSERT_EQ(placed.alternatives.size(), 1);
    EXPECT_EQ(placed.alternatives.front().bounds, first.bounds);
    EXPECT_EQ(source.bounds, QRectF(0, 0, 10, 5)) << "the source is unchanged";
}

} // namespace
