/*
 * Pins down the value behaviour of a layer style: what a new one holds, which setters correct
 * their input and which store it as given, and that copies share nothing. The defaults and the
 * clamping rules are tables of small functions, each row pairing a way to reach one field with the
 * value expected from it, and a single loop runs each table. A new field or rule therefore needs a
 * row, not a new test. Rows carry the field's name because a failure inside the loop would
 * otherwise not say which one it was.
 */
#include "core/layers/GisLayerStyle.h"

#include <QVariant>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::LabelPlacementMode;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest finite double marks the edge of the scale rule: it must be kept, while infinity, the
// next step up, becomes 0.
constexpr double kMax = std::numeric_limits<double>::max();

// One row of the defaults table. Going through QVariant lets colours, numbers and flags share one
// row type, and the variant remembers which type it was built from, so the test can check the type
// as well as the value.
struct FieldDefault
{
    const char* field;
    std::function<QVariant(const GisLayerStyle&)> read;
    QVariant expected;
};

// Every field of the style with its default; float fields compare as float so
// that 0.9 must be the float 0.9f, not the double 0.9.
std::vector<FieldDefault> defaultTable()
{
    // The literal's type is part of the expectation: 8.0f stands for a float field, 0.0 for a
    // double and 215 for an int. Writing 0.0 for labelOffsetX would fail although the number is
    // the same. The placement mode is the exception: it is cast to int on reading, so its row
    // checks the number and not the enum type.
    return {
        { "fillColor", [](const GisLayerStyle& s) { return QVariant(s.fillColor()); }, QString("#C8D6D2") },
        { "fillOpacity", [](const GisLayerStyle& s) { return QVariant(s.fillOpacity()); }, 215 },
        { "lineColor", [](const GisLayerStyle& s) { return QVariant(s.lineColor()); }, QString("#6F8380") },
        { "lineWidth", [](const GisLayerStyle& s) { return QVariant(s.lineWidth()); }, 0.9f },
        { "pointColor", [](const GisLayerStyle& s) { return QVariant(s.pointColor()); }, QString("#2F80C2") },
        { "pointSize", [](const GisLayerStyle& s) { return QVariant(s.pointSize()); }, 8.0f },
        { "selectedLineColor", [](const GisLayerStyle& s) { return QVariant(s.selectedLineColor()); },
            QString("#F59E0B") },
        { "selectedLineWidth", [](const GisLayerStyle& s) { return QVariant(s.selectedLineWidth()); }, 3.0f },
        { "showLabels", [](const GisLayerStyle& s) { return QVariant(s.showLabels()); }, false },
        { "labelField", [](const GisLayerStyle& s) { return QVariant(s.labelField()); }, QString() },
        { "labelColor", [](const GisLayerStyle& s) { return QVariant(s.labelColor()); }, QString("#253238") },
        { "labelFontSize", [](const GisLayerStyle& s) { return QVariant(s.labelFontSize()); }, 8.0f },
        { "labelHaloEnabled", [](const GisLayerStyle& s) { return QVariant(s.labelHaloEnabled()); }, true },
        { "labelHaloColor", [](const GisLayerStyle& s) { return QVariant(s.labelHaloColor()); },
            QString("#FFFFFF") },
        { "labelHaloWidth", [](const GisLayerStyle& s) { return QVariant(s.labelHaloWidth()); }, 2.0f },
        { "labelFontFamily", [](const GisLayerStyle& s) { return QVariant(s.labelFontFamily()); },
            QString("Arial") },
        { "labelBold", [](const GisLayerStyle& s) { return QVariant(s.labelBold()); }, false },
        { "labelItalic", [](const GisLayerStyle& s) { return QVariant(s.labelItalic()); }, false },
        { "labelMinVisibleScale", [](const GisLayerStyle& s) { return QVariant(s.labelMinVisibleScale()); },
            0.0 },
        { "labelMaxVisibleScale", [](const GisLayerStyle& s) { return QVariant(s.labelMaxVisibleScale()); },
            0.0 },
        { "labelAllowOverlap", [](const GisLayerStyle& s) { return QVariant(s.labelAllowOverlap()); },
            false },
        { "labelPriority", [](const GisLayerStyle& s) { return QVariant(s.labelPriority()); }, 0 },
        { "labelPriorityField", [](const GisLayerStyle& s) { return QVariant(s.labelPriorityField()); },
            QString() },
        { "labelAvoidObstacles", [](const GisLayerStyle& s) { return QVariant(s.labelAvoidObstacles()); },
            true },
        { "labelObstacleWeight", [](const GisLayerStyle& s) { return QVariant(s.labelObstacleWeight()); },
            1.0 },
        { "labelMaxCandidatesPerFeature",
            [](const GisLayerStyle& s) { return QVariant(s.labelMaxCandidatesPerFeature()); }, 9 },
        { "labelPlacementMode",
            [](const GisLayerStyle& s) { return QVariant(static_cast<int>(s.labelPlacementMode())); }, 0 },
        { "labelOffsetX", [](const GisLayerStyle& s) { return QVariant(s.labelOffsetX()); }, 0.0f },
        { "labelOffsetY", [](const GisLayerStyle& s) { return QVariant(s.labelOffsetY()); }, 0.0f },
        { "labelRotationDegrees", [](const GisLayerStyle& s) { return QVariant(s.labelRotationDegrees()); },
            0.0f },
        { "labelRepeatDistance", [](const GisLayerStyle& s) { return QVariant(s.labelRepeatDistance()); },
            0.0 },
    };
}

TEST(GisLayerStyleTest, DefaultStyleHoldsEveryDefaultWithItsType)
{
    const auto table = defaultTable();
    // Guards against a row being lost from the table, which the loop below could not notice. It
    // counts rows, not the fields of the class, so the number has to change together with the
    // table.
    ASSERT_EQ(table.size(), 31u);
    const GisLayerStyle style;
    for (const FieldDefault& row : table) {
        const QVariant actual = row.read(style);
        // Compared separately because QVariant converts between numeric types when testing for
        // equality: an int 0 and a double 0.0 count as equal, so the value check alone would let a
        // changed field type through.
        EXPECT_EQ(actual.metaType(), row.expected.metaType()) << row.field;
        EXPECT_EQ(actual, row.expected) << row.field;
    }
}

// One row of the clamping table: set stores the input in a style and read fetches what was kept.
// Both use double, whatever the field's own type, so that int and double fields fit the same
// table.
struct ClampCase
{
    const char* setter;
    std::function<void(GisLayerStyle&, double)> set;
    std::function<double(const GisLayerStyle&)> read;
    double input;
    double expected;
};

std::vector<ClampCase> clampTable()
{
    const auto minScale = std::make_pair([](GisLayerStyle& s, double v) { s.setLabelMinVisibleScale(v); },
        [](const GisLayerStyle& s) { return s.labelMinVisibleScale(); });
    const auto maxScale = std::make_pair([](GisLayerStyle& s, double v) { s.setLabelMaxVisibleScale(v); },
        [](const GisLayerStyle& s) { return s.labelMaxVisibleScale(); });
    const auto weight = std::make_pair([](GisLayerStyle& s, double v) { s.setLabelObstacleWeight(v); },
        [](const GisLayerStyle& s) { return s.labelObstacleWeight(); });
    const auto repeat = std::make_pair([](GisLayerStyle& s, double v) { s.setLabelRepeatDistance(v); },
        [](const GisLayerStyle& s) { return s.labelRepeatDistance(); });
    // The only int field here, so its input is cast on the way in. A double outside the range of
    // int, or NaN, has no defined conversion, which is why its rows hold finite values that fit,
    // down to the smallest int.
    const auto candidates = std::make_pair(
        [](GisLayerStyle& s, double v) { s.setLabelMaxCandidatesPerFeature(static_cast<int>(v)); },
        [](const GisLayerStyle& s) { return double(s.labelMaxCandidatesPerFeature()); });

    // Three rules are covered. A visible scale turns negative, NaN and infinite input into 0.
    // Obstacle weight and repeat distance also turn negative input and NaN into 0 but keep
    // positive infinity. The candidate count is held between 1 and 16, so 0 gives 1, 16 stays and
    // 17 gives 16.
    return {
        { "labelMinVisibleScale", minScale.first, minScale.second, -10, 0 },
        { "labelMinVisibleScale", minScale.first, minScale.second, kNaN, 0 },
        { "labelMinVisibleScale", minScale.first, minScale.second, kInf, 0 },
        { "labelMinVisibleScale", minScale.first, minScale.second, -kInf, 0 },
        { "labelMinVisibleScale", minScale.first, minScale.second, 2500, 2500 },
        { "labelMinVisibleScale", minScale.first, minScale.second, kMax, kMax },
        { "labelMaxVisibleScale", maxScale.first, maxScale.second, -1, 0 },
        { "labelMaxVisibleScale", maxScale.first, maxScale.second, kNaN, 0 },
        { "labelMaxVisibleScale", maxScale.first, maxScale.second, kInf, 0 },
        { "labelMaxVisibleScale", maxScale.first, maxScale.second, 0.25, 0.25 },
        { "labelObstacleWeight", weight.first, weight.second, -0.5, 0 },
        { "labelObstacleWeight", weight.first, weight.second, kNaN, 0 },
        { "labelObstacleWeight", weight.first, weight.second, kInf, kInf },
        { "labelObstacleWeight", weight.first, weight.second, -kInf, 0 },
        { "labelObstacleWeight", weight.first, weight.second, 3.5, 3.5 },
        { "labelRepeatDistance", repeat.first, repeat.second, -1, 0 },
        { "labelRepeatDistance", repeat.first, repeat.second, kNaN, 0 },
        { "labelRepeatDistance", repeat.first, repeat.second, kInf, kInf },
        { "labelRepeatDistance", repeat.first, repeat.second, 120, 120 },
        { "labelMaxCandidatesPerFeature", candidates.first, candidates.second, 0, 1 },
        { "labelMaxCandidatesPerFeature", candidates.first, candidates.second, -7, 1 },
        { "labelMaxCandidatesPerFeature", candidates.first, candidates.second, 1, 1 },
        { "labelMaxCandidatesPerFeature", candidates.first, candidates.second, 16, 16 },
        { "labelMaxCandidatesPerFeature", candidates.first, candidates.second, 17, 16 },
        { "labelMaxCandidatesPerFeature", candidates.first, candidates.second, 1000, 16 },
        { "labelMaxCandidatesPerFeature", candidates.first, candidates.second,
            double(std::numeric_limits<int>::min()), 1 },
    };
}

TEST(GisLayerStyleTest, ClampingSettersFollowTheirRules)
{
    for (const ClampCase& row : clampTable()) {
        // A fresh style for each row, so that no result can be left over from the row before.
        GisLayerStyle style;
        row.set(style, row.input);
        // Exact comparison works because the kept values pass through unrounded, and infinity
        // equals itself. A NaN that slipped into the style would fail here, since NaN equals
        // nothing.
        EXPECT_EQ(row.read(style), row.expected) << row.setter << " input " << row.input;
    }
}

TEST(GisLayerStyleTest, OtherSettersStoreValuesUnclamped)
{
    GisLayerStyle style;
    // Stored as given, so code that reads a style cannot count on the opacity, width or placement
    // mode being in a sensible range.
    style.setFillOpacity(300);
    style.setLineWidth(-1.0f);
    style.setLabelPlacementMode(static_cast<LabelPlacementMode>(7));
    style.setLabelPriority(-42);
    // The setter keeps the text without parsing it as a colour; whoever reads it has to cope with
    // text that names none.
    style.setFillColor("not a colour");
    EXPECT_EQ(style.fillOpacity(), 300);
    EXPECT_EQ(style.lineWidth(), -1.0f);
    EXPECT_EQ(static_cast<int>(style.labelPlacementMode()), 7);
    EXPECT_EQ(style.labelPriority(), -42);
    EXPECT_EQ(style.fillColor(), "not a colour");
}

TEST(GisLayerStyleTest, CopiesAreIndependent)
{
    GisLayerStyle original;
    GisLayerStyle copy = original;
    // One text field and one number are changed, so a copy that shared either kind of storage with
    // the original would show up in the two checks that follow.
    copy.setFillColor("#000000");
    copy.setLabelMaxCandidatesPerFeature(3);
    EXPECT_EQ(original.fillColor(), "#C8D6D2");
    EXPECT_EQ(original.labelMaxCandidatesPerFeature(), 9);

    // Assignment must replace values the original already holds, here the two defaults just
    // checked, unlike the copy construction above, which starts from nothing.
    original = copy;
    EXPECT_EQ(original.fillColor(), "#000000");
    EXPECT_EQ(original.labelMaxCandidatesPerFeature(), 3);
}

} // namespace
