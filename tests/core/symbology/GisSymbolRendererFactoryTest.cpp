/*
 * Tests the factory that builds categorized and graduated renderers from a layer's attribute
 * values. The county tests read a shapefile through OGR, copy its rows into an in-memory layer and
 * compare the factory's classes with figures obtained apart from it: SQL aggregates, a sort, or a
 * direct call of the classification engine. The step tests run tables of literal cases through the
 * static helpers for sampling, sizing and styling. The last tests use a layer that reports no rows
 * yet answers reads, and count those reads to see where sampling stops.
 */
#include "core/symbology/GisSymbolRendererFactory.h"

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePoint.h"
#include "core/symbology/GisColorRampRegistry.h"
#include "core/symbology/GisSymbolContext.h"
#include "support/TestData.h"
#include "tests/core/symbology/QStringPrinting.h"

#include <QFile>
#include <QTextStream>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace Quillmere::Core::Symbology;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisAttributes;
using Quillmere::Core::Shapes::GisShapePoint;
using Factory = GisSymbolRendererFactory;
using Method = GisClassificationMethod;
using Target = GisSymbolStyleTarget;

namespace {

// Passed as both size bounds where the target is a colour and sizes play no part; in the size
// tests it stands for a missing bound, as infinity does.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A base style whose colours and sizes no ramp or size scale produces, so any
// field the factory leaves alone is recognisable.
GisLayerStyle baseStyle()
{
    // The three colours differ from one another, and so do the point size and the line width, so a
    // value written to the wrong field shows up in the comparisons.
    GisLayerStyle style;
    style.setFillColor("#010203");
    style.setLineColor("#040506");
    style.setPointColor("#070809");
    style.setPointSize(33.0f);
    style.setLineWidth(44.0f);
    style.setFillOpacity(99);
    style.setShowLabels(true);
    style.setLabelField("NAME");
    return style;
}

// One point per row carrying the row's attributes; only the attributes matter.
std::unique_ptr<GisLayerVector> layerOf(const QList<GisAttributes>& rows)
{
    auto layer = std::make_unique<GisLayerVector>(QString());
    for (qsizetype row = 0; row < rows.size(); ++row) {
        auto point = std::make_unique<GisShapePoint>(static_cast<double>(row), 0.0);
        point->attributes() = rows.at(row);
        // The layer takes over the point. This is EXPECT and not ASSERT because a fatal assertion
        // returns without a value, which a function with a return type does not allow.
        EXPECT_TRUE(layer->addShape(std::move(point)));
    }
    return layer;
}

// A single-field layer: an invalid QVariant leaves the field out of the row.
std::unique_ptr<GisLayerVector> columnLayer(const QString& field, const QList<QVariant>& values)
{
    QList<GisAttributes> rows;
    for (const QVariant& value : values) {
        GisAttributes attributes;
        // A QVariant that has a type but is null counts as valid, so it is stored in the row;
        // tests use that to tell a null value from an absent one.
        if (value.isValid())
            attributes.insert(field, value);
        // The row is appended even when it stays empty, which keeps row numbers equal to positions
        // in the value list.
        rows.append(attributes);
    }
    return layerOf(rows);
}

QStringList texts(const QList<QVariant>& values)
{
    // Text makes lists of mixed types easy to compare but hides the type: 2 and 2.0 both come out
    // as "2". Tests that care about the type look at metaType() as well.
    QStringList result;
    for (const QVariant& value : values)
        result.append(value.toString());
    return result;
}

// --- The North Carolina counties, read through OGR --------------------------

struct CountyTable
{
    // One attribute hash per feature, in file order, typed as OGR reports
    // the fields (String → QString, Integer → int, Real → double).
    QList<GisAttributes> rows;
    // Stays open as long as the table, since the functions below query it again. Being a unique
    // pointer, it lets the table be moved but not copied.
    GDALDatasetUniquePtr dataset;

    // The first feature's first field of an OGR SQL statement, as a double.
    double sqlNumber(const char* sql) const
    {
        OGRLayer* result = dataset->ExecuteSQL(sql, nullptr, nullptr);
        // NaN remains when the statement gives no result set or no feature.
        double value = kNaN;
        if (result) {
            OGRFeatureUniquePtr feature(result->GetNextFeature());
            if (feature)
                value = feature->GetFieldAsDouble(0);
            // A result set from ExecuteSQL has to go back through the dataset that made it; the
            // caller must not delete it.
            dataset->ReleaseResultSet(result);
        }
        return value;
    }

    // Reads the file again instead of using rows, so the expected values do not pass through the
    // conversion in readCounties. A null field comes back as 0 here, whereas rows has no entry for
    // it.
    std::vector<double> column(const char* field) const
    {
        std::vector<double> values;
        OGRLayer* layer = dataset->GetLayer(0);
        // The layer has a single read cursor that an earlier pass may have moved. Reading has to
        // begin at the first feature, because the tests take element i to be row i of the layer.
        layer->ResetReading();
        for (auto& feature : *layer)
            values.push_back(feature->GetFieldAsDouble(field));
        return values;
    }

    // Decodes the text as UTF-8, as readCounties does, so the strings can be compared with the
    // values the factory sampled.
    QStringList textColumn(const char* field) const
    {
        QStringList values;
        OGRLayer* layer = dataset->GetLayer(0);
        layer->ResetReading();
        for (auto& feature : *layer)
            values.append(QString::fromUtf8(feature->GetFieldAsString(field)));
        return values;
    }
};

// Gives nullopt when the file cannot be opened or has no layer, which the fixture turns into a
// failed assertion.
std::optional<CountyTable> readCounties()
{
    // Open finds no driver until the drivers are registered. This runs again for each county test,
    // which GDAL allows.
    GDALAllRegister();
    CountyTable table;
    // The byte array from toUtf8() is a temporary that lives until the end of this full
    // expression, so its pointer holds for the whole of Open.
    table.dataset.reset(
        GDALDataset::Open(Quillmere::Tests::testDataPath("vector/nc.shp").toUtf8().constData(),
            GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!table.dataset || table.dataset->GetLayerCount() < 1)
        return std::nullopt;
    OGRLayer* layer = table.dataset->GetLayer(0);
    for (auto& feature : *layer) {
        GisAttributes attributes;
        for (int i = 0; i < feature->GetFieldCount(); ++i) {
            // A null field gets no entry at all; without this check it would turn into 0 or an
            // empty text and could be classified as a real value.
            if (!feature->IsFieldSetAndNotNull(i))
                continue;
            const OGRFieldDefn* definition = feature->GetFieldDefnRef(i);
            const QString name = QString::fromUtf8(definition->GetNameRef());
            // The OGR type decides the type of the stored QVariant. Types other than Integer and
            // Real, 64-bit integers among them, take the default branch and are stored as text.
            switch (definition->GetType()) {
            case OFTInteger:
                attributes.insert(name, feature->GetFieldAsInteger(i));
                break;
            case OFTReal:
                attributes.insert(name, feature->GetFieldAsDouble(i));
                break;
            default:
                attributes.insert(name, QString::fromUtf8(feature->GetFieldAsString(i)));
                break;
            }
        }
        table.rows.append(attributes);
    }
    // The loop has left the cursor at the end; this returns it to the first feature for whoever
    // reads next.
    layer->ResetReading();
    return table;
}

// Loads the counties anew for each test, as gtest builds a fresh fixture every time. The table
// keeps the source values and the layer holds a copy of its rows in the same order, so row i means
// the same county in both.
class CountiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QUILLMERE_REQUIRE_SAMPLE("vector/nc.shp");
        table = readCounties();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use
        // table and layer without checking them.
        ASSERT_TRUE(table.has_value());
        // The tests loop over 100 rows and expect 25 births in a quartile, both of which depend on
        // this number.
        ASSERT_EQ(table->rows.size(), 100);
        layer = layerOf(table->rows);
    }

    // The style the renderer gives the county in that row.
    GisLayerStyle styleOfRow(const GisSymbolRenderer& renderer, int row) const
    {
        // Just the attributes are filled in and the rest of the context keeps its defaults, so the
        // style has to follow from the row's field values.
        GisSymbolContext context;
        context.attributes = table->rows.at(row);
        return renderer.styleForFeature(context);
    }

    std::optional<CountyTable> table;
    std::unique_ptr<GisLayerVector> layer;
};

TEST_F(CountiesTest, CategorizedByCountyNameGivesOneClassPerNameInFileOrder)
{
    const GisColorRamp viridis = GisColorRampRegistry::ramp("Viridis");
    // The blanks around the field name must be trimmed, as fieldName() shows below. Both limits of
    // 1000 lie above the 100 rows, so neither cuts the classes short.
    const auto renderer = Factory::createCategorizedRenderer(
        *layer, "  NAME ", viridis, baseStyle(), 1000, false, 1000, Target::Color, kNaN, kNaN);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->fieldName(), "NAME");

    // Comparing class i with row i works as long as no name repeats; a repeated name would give no
    // class of its own and shift those after it. The SQL count then equals the row count.
    const QStringList names = table->textColumn("NAME");
    const int distinct = static_cast<int>(table->sqlNumber("SELECT COUNT(DISTINCT NAME) FROM nc"));
    const QList<GisCategorizedSymbolClass>& classes = renderer->classes();
    ASSERT_EQ(classes.size(), distinct);
    for (int i = 0; i < classes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(classes.at(i).value, QVariant(names.at(i)));
        EXPECT_EQ(classes.at(i).label, names.at(i));
        EXPECT_TRUE(classes.at(i).enabled);
        // Category colours sit at the class centres, never at the ramp's ends.
        const QString colour = viridis.colorAt((i + 0.5) / distinct, false);
        // The colour target sets fill, line and point alike and leaves size and opacity as the
        // base has them. With four classes, for instance, the ramp would be read at 0.125, 0.375,
        // 0.625 and 0.875.
        EXPECT_EQ(classes.at(i).style.fillColor(), colour);
        EXPECT_EQ(classes.at(i).style.lineColor(), colour);
        EXPECT_EQ(classes.at(i).style.pointColor(), colour);
        EXPECT_EQ(classes.at(i).style.pointSize(), 33.0f);
        EXPECT_EQ(classes.at(i).style.fillOpacity(), 99);
        EXPECT_EQ(styleOfRow(*renderer, i).fillColor(), colour);
    }
    // The default style is the base style with no ramp colour put on it.
    EXPECT_EQ(renderer->defaultStyle().fillColor(), "#010203");

    // The category limit keeps the first names read; reversing mirrors the
    // centre colours.
    const auto firstSeven = Factory::createCategorizedRenderer(
        *layer, "NAME", viridis, baseStyle(), 7, true, 1000, Target::Color, kNaN, kNaN);
    ASSERT_NE(firstSeven, nullptr);
    ASSERT_EQ(firstSeven->classes().size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(firstSeven->classes().at(i).label, names.at(i));
        // Class 0 of 7 is read at 1 - 0.5 / 7, about 0.929, which is where class 6 sits without
        // reversal.
        EXPECT_EQ(firstSeven->classes().at(i).style.fillColor(), viridis.colorAt(1.0 - (i + 0.5) / 7, false));
    }
}

TEST_F(CountiesTest, CategorizedByRepeatedNumbersGradesSizesInOrderOfFirstAppearance)
{
    // SID74 is a real field with many repeated counts.
    std::vector<double> firstSeen;
    // insert().second is true just for a value that was not in the set yet, so firstSeen ends up
    // with the distinct counts in file order, the order in which the classes are expected.
    std::set<double> seen;
    for (double value : table->column("SID74")) {
        if (seen.insert(value).second)
            firstSeen.push_back(value);
    }
    const int distinct = static_cast<int>(table->sqlNumber("SELECT COUNT(DISTINCT SID74) FROM nc"));
    // Two independent counts must agree before either serves as the expected number of classes.
    ASSERT_EQ(static_cast<int>(firstSeen.size()), distinct);

    // Sizes from 2 to 2 + (n - 1): class i gets exactly 2 + i.
    const auto renderer
        = Factory::createCategorizedRenderer(*layer, "SID74", GisColorRampRegistry::ramp("Plasma"),
            baseStyle(), 1000, false, 1000, Target::Size, 2.0, 2.0 + (distinct - 1));
    ASSERT_NE(renderer, nullptr);
    const QList<GisCategorizedSymbolClass>& classes = renderer->classes();
    ASSERT_EQ(classes.size(), distinct);
    for (int i = 0; i < distinct; ++i) {
        SCOPED_TRACE(i);
        // Compared as a number, since the class keeps the value in the type it was read with.
        EXPECT_EQ(classes.at(i).value.toDouble(), firstSeen.at(i));
        // The size target grades both the point size and the line width.
        EXPECT_EQ(classes.at(i).style.pointSize(), static_cast<float>(2 + i));
        EXPECT_EQ(classes.at(i).style.lineWidth(), static_cast<float>(2 + i));
        // The size target leaves the colours of the base style.
        EXPECT_EQ(classes.at(i).style.fillColor(), "#010203");
    }
    // Every county is drawn with the size of its own count's category.
    const std::vector<double> counts = table->column("SID74");
    for (int row = 0; row < 100; ++row) {
        // The search cannot fail, because firstSeen was built from this same column. The position
        // found is the index of the class, so the expected size is 2 plus that index.
        const auto position
            = std::find(firstSeen.begin(), firstSeen.end(), counts.at(row)) - firstSeen.begin();
        EXPECT_EQ(styleOfRow(*renderer, row).pointSize(), static_cast<float>(2 + position)) << row;
    }
}

// The arguments of one classification and the mode that the renderer should report for it. The
// class count, interval and breaks are 0 or empty in the rows that do not set them.
struct GraduatedCase
{
    const char* name;
    Method method;
    int classCount;
    double interval;
    QList<double> manualBreaks;
    GisGraduatedClassificationMode mode;
};

TEST_F(CountiesTest, GraduatedByBirthsFollowsTheClassificationOfTheSameValues)
{
    const std::vector<double> births = table->column("BIR74");
    const QList<double> values(births.begin(), births.end());
    const GisColorRamp ramp = GisColorRampRegistry::ramp("YellowGreenBlue");
    // The quartile and standard deviation rows pass a class count of 0, so the number of ranges
    // must come from the method. The manual breaks are out of order, 20000 before 0, and reach the
    // factory and the engine just so.
    const GraduatedCase cases[] = {
        { "equal interval", Method::EqualInterval, 5, 0, {}, GisGraduatedClassificationMode::EqualInterval },
        { "defined interval", Method::DefinedInterval, 0, 5000, {},
            GisGraduatedClassificationMode::DefinedInterval },
        { "quantile", Method::Quantile, 4, 0, {}, GisGraduatedClassificationMode::Quantile },
        { "natural breaks", Method::NaturalBreaks, 5, 0, {}, GisGraduatedClassificationMode::NaturalBreaks },
        { "quartile", Method::Quartile, 0, 0, {}, GisGraduatedClassificationMode::Quartile },
        { "standard deviation", Method::StandardDeviation, 0, 1, {},
            GisGraduatedClassificationMode::StandardDeviation },
        { "standard deviation with central", Method::StandardDeviationWithCentral, 0, 0.5, {},
            GisGraduatedClassificationMode::StandardDeviationWithCentral },
        { "geometrical interval", Method::GeometricalInterval, 6, 0, {},
            GisGraduatedClassificationMode::GeometricalInterval },
        { "k-means", Method::KMeans, 5, 0, {}, GisGraduatedClassificationMode::KMeans },
        { "spatial k-means", Method::KMeansSpatial, 5, 0, {}, GisGraduatedClassificationMode::KMeansSpatial },
        { "manual", Method::Manual, 0, 0, { 20000, 0, 1000, 5000 }, GisGraduatedClassificationMode::Manual },
    };
    for (const GraduatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto renderer = Factory::createGraduatedRenderer(*layer, " BIR74", c.method, c.classCount, ramp,
            baseStyle(), c.interval, c.manualBreaks, GisColorRampMode::Endpoints, false, 1000, Target::Color,
            kNaN, kNaN);
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->fieldName(), "BIR74");
        EXPECT_EQ(renderer->classificationMode(), c.mode);
        EXPECT_EQ(renderer->defaultStyle().fillColor(), "#010203");

        // The engine is called with the same values and parameters, so this shows that the factory
        // hands them on unchanged; it does not show that the breaks are right, which the next test
        // does for some methods. It relies on classify giving equal results for equal input,
        // k-means included.
        const QList<GisClassificationRange> expected
            = GisClassificationEngine::classify(values, c.method, c.classCount, c.interval, c.manualBreaks);
        const QList<GisGraduatedSymbolRange>& ranges = renderer->ranges();
        // Fatal, because the loop below indexes both lists and the colours with the same i.
        ASSERT_EQ(ranges.size(), expected.size());
        // Endpoints mode spreads the colours from one end of the ramp to the other: five ranges
        // are read at 0, 0.25, 0.5, 0.75 and 1.
        const QList<QString> colours
            = ramp.colors(static_cast<int>(ranges.size()), GisColorRampMode::Endpoints, false);
        for (qsizetype i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges.at(i).lower, expected.at(i).lower);
            EXPECT_EQ(ranges.at(i).upper, expected.at(i).upper);
            EXPECT_EQ(ranges.at(i).lowerInclusive, expected.at(i).lowerInclusive);
            EXPECT_EQ(ranges.at(i).upperInclusive, expected.at(i).upperInclusive);
            EXPECT_EQ(ranges.at(i).label, expected.at(i).label);
            EXPECT_TRUE(ranges.at(i).enabled);
            EXPECT_EQ(ranges.at(i).style.fillColor(), colours.at(i));
            EXPECT_EQ(ranges.at(i).style.pointColor(), colours.at(i));
        }
        // The methods that span the data give every county the colour of the
        // class holding its births: classes are half-open, the last closed.
        if (c.method != Method::Manual) {
            for (int row = 0; row < 100; ++row) {
                qsizetype holder = -1;
                // Stops at the first range that holds the value. With breaks 0, 10 and 20 the
                // value 10 goes to the second range, since the first excludes its upper end, and
                // 20 goes there too because the last range is closed.
                for (qsizetype i = 0; i < ranges.size() && holder < 0; ++i) {
                    const bool last = i + 1 == ranges.size();
                    if (births[row] >= ranges.at(i).lower
                        && (births[row] < ranges.at(i).upper || (last && births[row] <= ranges.at(i).upper)))
                        holder = i;
                }
                // Fatal, since holder is used as an index next and -1 would be out of range.
                ASSERT_GE(holder, 0) << row;
                EXPECT_EQ(styleOfRow(*renderer, row).fillColor(), colours.at(holder)) << row;
            }
        }
    }
}

TEST_F(CountiesTest, GraduatedBreaksMatchIndependentStatisticsOfTheBirths)
{
    // Equal interval: five classes between the extremes OGR reports.
    const double low = table->sqlNumber("SELECT MIN(BIR74) FROM nc");
    const double high = table->sqlNumber("SELECT MAX(BIR74) FROM nc");
    const GisColorRamp ramp = GisColorRampRegistry::defaultRamp();
    // The reverse flag is set here, unlike in the test before.
    const auto equal = Factory::createGraduatedRenderer(*layer, "BIR74", Method::EqualInterval, 5, ramp,
        baseStyle(), 0, {}, GisColorRampMode::Endpoints, true, 1000, Target::Color, kNaN, kNaN);
    ASSERT_NE(equal, nullptr);
    ASSERT_EQ(equal->ranges().size(), 5);
    for (int i = 0; i < 5; ++i) {
        // The tolerance allows for rounding, as the factory may reach an inner break by another
        // order of operations than this formula.
        EXPECT_NEAR(equal->ranges().at(i).lower, low + i * (high - low) / 5, 1e-9);
        EXPECT_NEAR(equal->ranges().at(i).upper, low + (i + 1) * (high - low) / 5, 1e-9);
        // Reversed endpoints: the first range takes the ramp's far end.
        EXPECT_EQ(equal->ranges().at(i).style.fillColor(), ramp.colorAt(1.0 - i / 4.0, false));
    }
    // The outer bounds must match exactly: a lower bound rounded up or an upper bound rounded down
    // would leave the county with the fewest or the most births outside the ranges.
    EXPECT_EQ(equal->ranges().first().lower, low);
    EXPECT_EQ(equal->ranges().last().upper, high);
    EXPECT_TRUE(equal->ranges().last().upperInclusive);

    // Quartiles: breaks at the order statistics interpolated at 0, 1/4, 1/2,
    // 3/4 and 1 of the sorted births, so each class holds a quarter of them.
    std::vector<double> sorted = table->column("BIR74");
    std::sort(sorted.begin(), sorted.end());
    // With 100 births the fraction 0.25 gives position 24.75, three quarters of the way from
    // sorted[24] to sorted[25]. The fraction 1 gives exactly 99, where floor and ceil agree, so no
    // element past the end is read.
    const auto at = [&sorted](double fraction) {
        const double position = fraction * (sorted.size() - 1);
        const auto below = static_cast<size_t>(std::floor(position));
        const auto above = static_cast<size_t>(std::ceil(position));
        return sorted[below] + (position - below) * (sorted[above] - sorted[below]);
    };
    // A class count of 0 is passed, yet four ranges must result, as the quartile method fixes
    // their number.
    const auto quartiles = Factory::createGraduatedRenderer(*layer, "BIR74", Method::Quartile, 0, ramp,
        baseStyle(), 0, {}, GisColorRampMode::ClassCenters, false, 1000, Target::LineWidth, 1.0, 4.0);
    ASSERT_NE(quartiles, nullptr);
    ASSERT_EQ(quartiles->ranges().size(), 4);
    for (int i = 0; i < 4; ++i) {
        const GisGraduatedSymbolRange& range = quartiles->ranges().at(i);
        EXPECT_DOUBLE_EQ(range.lower, at(i / 4.0));
        EXPECT_DOUBLE_EQ(range.upper, at((i + 1) / 4.0));
        // rangeContains goes by the inclusive flags of the range itself, so a birth on a break is
        // not counted on both sides. The first break lies between the 25th and the 26th birth,
        // which leaves 25 below it; the other breaks divide the rest likewise.
        const auto members = std::count_if(sorted.begin(), sorted.end(),
            [&range](double v) { return GisGraduatedSymbolRenderer::rangeContains(range, v); });
        EXPECT_EQ(members, 25);
        // LineWidth grades only the width: 1, 2, 3, 4.
        EXPECT_EQ(range.style.lineWidth(), static_cast<float>(i + 1));
        EXPECT_EQ(range.style.pointSize(), 33.0f);
        EXPECT_EQ(range.style.fillColor(), "#010203");
    }

    // Sampling only the first rows classifies only their values.
    const std::vector<double> births = table->column("BIR74");
    const auto head = Factory::createGraduatedRenderer(*layer, "BIR74", Method::EqualInterval, 2, ramp,
        baseStyle(), 0, {}, GisColorRampMode::Endpoints, false, 10, Target::Color, kNaN, kNaN);
    ASSERT_NE(head, nullptr);
    // Uses the births in file order, not the sorted copy, because the row limit of 10 covers the
    // first ten rows and not the ten smallest values.
    EXPECT_EQ(head->ranges().first().lower, *std::min_element(births.begin(), births.begin() + 10));
    EXPECT_EQ(head->ranges().last().upper, *std::max_element(births.begin(), births.begin() + 10));
}

// --- Steps of the factory ---------------------------------------------------

TEST(GisSymbolRendererFactoryTest, GraduatedModeMapsEveryMethod)
{
    using Mode = GisGraduatedClassificationMode;
    // The methods are given as integers, which lets the table include 11 and -1, for which Manual
    // is expected. It also pins the numbers of the enumeration: reordering its members makes this
    // test fail.
    const struct
    {
        int method;
        Mode mode;
    } cases[] = {
        { 0, Mode::Manual },
        { 1, Mode::DefinedInterval },
        { 2, Mode::EqualInterval },
        { 3, Mode::Quantile },
        { 4, Mode::NaturalBreaks },
        { 5, Mode::Quartile },
        { 6, Mode::StandardDeviation },
        { 7, Mode::StandardDeviationWithCentral },
        { 8, Mode::GeometricalInterval },
        { 9, Mode::KMeans },
        { 10, Mode::KMeansSpatial },
        { 11, Mode::Manual },
        { -1, Mode::Manual },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Factory::graduatedMode(static_cast<Method>(c.method)), c.mode) << c.method;
}

TEST(GisSymbolRendererFactoryTest, InterpolatedSizeGradesAndFloors)
{
    // From 2 to 10 in five classes the step is (10 - 2) / 4 = 2. A single class takes the minimum,
    // and a minimum above the maximum makes the sizes fall. From -5 to 1 in three classes the raw
    // sizes are -5, -2 and 1, and the floor lifts the first two to 0.1.
    const struct
    {
        double sizeMin;
        double sizeMax;
        int count;
        std::vector<double> expected;
    } cases[] = {
        { 2, 10, 5, { 2, 4, 6, 8, 10 } },
        { 2, 10, 1, { 2 } },
        { 10, 2, 3, { 10, 6, 2 } },
        // A missing minimum is 4, a missing maximum the minimum.
        { kNaN, 10, 3, { 4, 7, 10 } },
        { kInf, kNaN, 2, { 4, 4 } },
        { 1, -kInf, 3, { 1, 1, 1 } },
        // Nothing below 0.1, negative sizes included.
        { -5, 1, 3, { 0.1, 0.1, 1 } },
        { 0.05, 0.05, 2, { 0.1, 0.1 } },
        // The spread overflows to infinity, and infinity times 0 is NaN.
        { -1e308, 1e308, 2, { 0.1, kInf } },
    };
    for (const auto& c : cases) {
        for (int i = 0; i < c.count; ++i) {
            // For class 0 of the overflowing row the floor has to turn NaN into 0.1, so it must be
            // written so that a failed comparison picks the floor. Class 1 stays infinite, and
            // equal infinities pass this check.
            EXPECT_DOUBLE_EQ(Factory::interpolatedSize(c.sizeMin, c.sizeMax, i, c.count), c.expected.at(i))
                << c.sizeMin << ".." << c.sizeMax << " class " << i << " of " << c.count;
        }
    }
    // A count of zero or less behaves like a single class whatever the index is: the result is the
    // minimum, with no division by count - 1.
    EXPECT_EQ(Factory::interpolatedSize(3, 9, 0, 0), 3.0);
    EXPECT_EQ(Factory::interpolatedSize(3, 9, 5, -7), 3.0);
}

TEST(GisSymbolRendererFactoryTest, StyleWithTargetChangesOnlyItsTarget)
{
    const GisLayerStyle base = baseStyle();
    struct Case
    {
        const char* name;
        // An integer, so that 9 and -1, which name no target, can be cast and tried. In the rows 0
        // is the colour, 1 the size, 2 the line colour and 3 the line width.
        int target;
        QString color;
        double size;
        QString fill, line, point;
        float pointSize, lineWidth;
    };
    // Rows pass a colour and a size together where possible, to show that the one the target does
    // not use is ignored: size 7 leaves 33 and 44 alone under a colour target. A colour of blanks
    // counts as none and keeps the base, but the blanks around " #aabbcc " are stored with it, so
    // trimming serves the test for emptiness alone.
    const Case cases[] = {
        { "colour", 0, "#AABBCC", 7, "#AABBCC", "#AABBCC", "#AABBCC", 33, 44 },
        { "colour set exactly as passed", 0, " #aabbcc ", 7, " #aabbcc ", " #aabbcc ", " #aabbcc ", 33, 44 },
        { "blank colour", 0, "  ", 7, "#010203", "#040506", "#070809", 33, 44 },
        { "unknown target acts as colour", 9, "#AABBCC", 7, "#AABBCC", "#AABBCC", "#AABBCC", 33, 44 },
        { "negative target acts as colour", -1, "#AABBCC", 7, "#AABBCC", "#AABBCC", "#AABBCC", 33, 44 },
        { "size", 1, "#AABBCC", 7, "#010203", "#040506", "#070809", 7, 7 },
        { "size floor", 1, "", 0.02, "#010203", "#040506", "#070809", 0.1f, 0.1f },
        { "size NaN", 1, "", kNaN, "#010203", "#040506", "#070809", 0.1f, 0.1f },
        { "line colour", 2, "#AABBCC", 7, "#010203", "#AABBCC", "#070809", 33, 44 },
        { "line colour without colour", 2, QString(), 7, "#010203", "#040506", "#070809", 33, 44 },
        { "line width", 3, "#AABBCC", 2.5, "#010203", "#040506", "#070809", 33, 2.5f },
        { "line width floor", 3, "#AABBCC", -3, "#010203", "#040506", "#070809", 33, 0.1f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GisLayerStyle style
            = Factory::styleWithTarget(base, c.color, static_cast<Target>(c.target), c.size);
        EXPECT_EQ(style.fillColor(), c.fill);
        EXPECT_EQ(style.lineColor(), c.line);
        EXPECT_EQ(style.pointColor(), c.point);
        EXPECT_EQ(style.pointSize(), c.pointSize);
        EXPECT_EQ(style.lineWidth(), c.lineWidth);
        // From here on the checks concern fields that no target touches.
        EXPECT_EQ(style.fillOpacity(), 99);
        EXPECT_TRUE(style.showLabels());
        EXPECT_EQ(style.labelField(), "NAME");
        // Compared with the base object, since baseStyle() sets no selection colour and a literal
        // would pin the default of GisLayerStyle.
        EXPECT_EQ(style.selectedLineColor(), base.selectedLineColor());
    }
}

TEST(GisSymbolRendererFactoryTest, DistinctValuesAreToldApartByNormalisedTextAndKeptAsFirstRead)
{
    // In the first row the limit of three counts the values kept: "A" repeats "a" and the empty
    // text is no category, so neither uses it up; "c" still gets in and "D" comes too late. The
    // integer 1 and the double 1.0 share the text "1" and merge, whereas the texts "1" and "1.0"
    // stay apart.
    const struct
    {
        const char* name;
        QList<QVariant> values;
        int maxValues;
        QStringList expected;
    } cases[] = {
        { "case repeats and blanks", { "B", "a", "A", "", "c", "D" }, 3, { "B", "a", "c" } },
        { "surrounding white space", { "Forest", "forest ", " FOREST" }, 10, { "Forest" } },
        { "first spelling wins", { " forest", "Forest" }, 10, { " forest" } },
        { "integer and double read alike", { 1, 1.0, 2 }, 10, { "1", "2" } },
        { "texts of one number differ", { "1", "1.0" }, 10, { "1", "1.0" } },
        { "missing and null values", { QVariant(), QVariant(QMetaType::fromType<QString>()), "x", "   " }, 10,
            { "x" } },
        { "limit", { "a", "b", "c", "d" }, 2, { "a", "b" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layer = columnLayer("kind", c.values);
        // The field name has blanks around it here too, so each row also checks that it is trimmed
        // before the lookup.
        const QList<QVariant> unique
            = Factory::sampleUniqueAttributeValues(*layer, " kind ", c.maxValues, 100);
        EXPECT_EQ(texts(unique), c.expected);
    }

    // The values are kept as read, type included.
    const auto layer = columnLayer("kind", { 1, 1.0, QString("2") });
    // The double 1.0 is dropped as a repeat of the integer 1, so the entry that remains must still
    // be an int, and the text "2" must not have become a number.
    const QList<QVariant> unique = Factory::sampleUniqueAttributeValues(*layer, "kind", 10, 100);
    ASSERT_EQ(unique.size(), 2);
    EXPECT_EQ(unique.at(0).metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(unique.at(1).metaType(), QMetaType::fromType<QString>());

    // A limit of zero, on values or on rows, and a blank field name give an empty list.
    EXPECT_TRUE(Factory::sampleUniqueAttributeValues(*layer, "kind", 0, 100).isEmpty());
    EXPECT_TRUE(Factory::sampleUniqueAttributeValues(*layer, "kind", 10, 0).isEmpty());
    EXPECT_TRUE(Factory::sampleUniqueAttributeValues(*layer, "  ", 10, 100).isEmpty());
    // The trimmed lower-case form is the key for comparing categories; the sampled list keeps the
    // original spelling.
    EXPECT_EQ(Factory::normalizedCategoryValue(QString(" Forest\t")), QString("forest"));
    // A value that is not there gives a null string, not merely an empty one.
    EXPECT_TRUE(Factory::normalizedCategoryValue(QVariant()).isNull());
}

TEST(GisSymbolRendererFactoryTest, SamplingKeepsValidValuesInRowOrderUpToTheLimit)
{
    // Six rows: a number, an absent value, a text that is no number, a null integer, a numeric
    // text and a double. The absent and the null value are both skipped, while their rows still
    // count towards the limit.
    const auto layer
        = columnLayer("v", { 3, QVariant(), "x", QVariant(QMetaType::fromType<int>()), "7.5", 2.0 });
    EXPECT_EQ(texts(Factory::sampleAttributeValues(*layer, "v", 100)), QStringList({ "3", "x", "7.5", "2" }));
    // The limit bounds the rows read, not only the values kept.
    EXPECT_EQ(texts(Factory::sampleAttributeValues(*layer, "v", 2)), QStringList({ "3" }));
    // The text "7.5" is converted to a number and "x" is left out, so the numeric sample can be
    // shorter than the plain one.
    EXPECT_EQ(Factory::sampleNumericAttributeValues(*layer, " v", 100), QList<double>({ 3, 7.5, 2 }));
    // Three rows are read, holding 3, nothing and "x", which leaves one number.
    EXPECT_EQ(Factory::sampleNumericAttributeValues(*layer, "v", 3), QList<double>({ 3 }));
    EXPECT_TRUE(Factory::sampleAttributeValues(*layer, "v", 0).isEmpty());
    EXPECT_TRUE(Factory::sampleAttributeValues(*layer, "v", -4).isEmpty());
    EXPECT_TRUE(Factory::sampleAttributeValues(*layer, " ", 100).isEmpty());

    // The smaller of the limit and the layer's six rows.
    EXPECT_EQ(Factory::rowCountForSampling(*layer, 4), 4);
    EXPECT_EQ(Factory::rowCountForSampling(*layer, 100), 6);
    const GisLayerVector empty { QString() };
    // A count of zero leaves the limit as it is, because a layer backed by a source may report
    // zero and still serve rows; a negative limit becomes 0.
    EXPECT_EQ(Factory::rowCountForSampling(empty, 100), 100);
    EXPECT_EQ(Factory::rowCountForSampling(empty, -3), 0);
}

TEST(GisSymbolRendererFactoryTest, CategorizedRendererRefusesUnusableInput)
{
    const auto layer = columnLayer("kind", { "a", "b" });
    const GisColorRamp ramp = GisColorRampRegistry::defaultRamp();
    // Varies the three arguments under test and fixes the others, so a null result below can be
    // put down to the one that changed.
    const auto make = [&](const QString& field, int maxCategories, int maxSampleRows) {
        return Factory::createCategorizedRenderer(
            *layer, field, ramp, baseStyle(), maxCategories, false, maxSampleRows, Target::Color, kNaN, kNaN);
    };
    // The usable call comes first and shows that the layer and the fixed arguments do give a
    // renderer.
    EXPECT_NE(make("kind", 10, 10), nullptr);
    EXPECT_EQ(make("   ", 10, 10), nullptr);
    EXPECT_EQ(make("kind", 0, 10), nullptr);
    EXPECT_EQ(make("kind", -1, 10), nullptr);
    EXPECT_EQ(make("kind", 10, 0), nullptr);
    // No row has this field, so the sample is empty and there is nothing to build classes from.
    EXPECT_EQ(make("other", 10, 10), nullptr);
    // Empty text, blanks and an absent value are no categories, so a field that exists can still
    // yield no renderer.
    const auto blanks = columnLayer("kind", { "", " ", QVariant() });
    EXPECT_EQ(Factory::createCategorizedRenderer(
                  *blanks, "kind", ramp, baseStyle(), 10, false, 10, Target::Color, kNaN, kNaN),
        nullptr);
}

TEST(GisSymbolRendererFactoryTest, RampWithoutStopsKeepsBaseColoursWhileSizesStillVary)
{
    const auto layer = columnLayer("kind", { "a", "b", "c" });
    // A default-constructed ramp has no stops and therefore no colour to give.
    const GisColorRamp empty;
    const auto categorized = Factory::createCategorizedRenderer(
        *layer, "kind", empty, baseStyle(), 10, false, 10, Target::Color, 1, 3);
    ASSERT_NE(categorized, nullptr);
    for (const GisCategorizedSymbolClass& c : categorized->classes()) {
        EXPECT_EQ(c.style.fillColor(), "#010203");
        // The size bounds 1 and 3 are passed here too, but under the colour target the base size
        // must remain.
        EXPECT_EQ(c.style.pointSize(), 33.0f);
    }
    const auto sized = Factory::createCategorizedRenderer(
        *layer, "kind", empty, baseStyle(), 10, false, 10, Target::Size, 1, 3);
    ASSERT_NE(sized, nullptr);
    ASSERT_EQ(sized->classes().size(), 3);
    for (int i = 0; i < 3; ++i) {
        // From 1 to 3 in three classes the step is 1, which gives the sizes 1, 2 and 3.
        EXPECT_EQ(sized->classes().at(i).style.pointSize(), static_cast<float>(i + 1));
        EXPECT_EQ(sized->classes().at(i).style.fillColor(), "#010203");
    }

    // Three breaks bound two ranges; the four breaks further down bound three.
    QList<GisClassificationRange> ranges = GisClassificationEngine::rangesFromBreaks({ 0, 1, 2 });
    const QList<GisGraduatedSymbolRange> graduated = Factory::graduatedRangesWithStyleTarget(
        ranges, empty, baseStyle(), GisColorRampMode::Endpoints, false, Target::Color, kNaN, kNaN);
    ASSERT_EQ(graduated.size(), 2);
    for (const GisGraduatedSymbolRange& r : graduated)
        EXPECT_EQ(r.style.lineColor(), "#040506");
    // No ranges in gives no ranges out, even with a usable ramp.
    EXPECT_TRUE(Factory::graduatedRangesWithStyleTarget({}, GisColorRampRegistry::defaultRamp(), baseStyle(),
        GisColorRampMode::Endpoints, false, Target::Color, kNaN, kNaN)
                    .isEmpty());

    // Line colour: three ranges from Viridis at 0, 0.5 and 1, line only.
    ranges = GisClassificationEngine::rangesFromBreaks({ 0, 1, 2, 3 });
    const GisColorRamp viridis = GisColorRampRegistry::ramp("Viridis");
    const QList<GisGraduatedSymbolRange> lines = Factory::graduatedRangesWithStyleTarget(
        ranges, viridis, baseStyle(), GisColorRampMode::Endpoints, false, Target::LineColor, kNaN, kNaN);
    ASSERT_EQ(lines.size(), 3);
    // The ends are written out, which pins the first and last colour of Viridis; just the middle
    // one is taken from the ramp under test.
    const QString expected[] = { "#440154", viridis.colorAt(0.5, false), "#FDE725" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines.at(i).style.lineColor(), expected[i]);
        EXPECT_EQ(lines.at(i).style.fillColor(), "#010203");
        EXPECT_EQ(lines.at(i).style.pointColor(), "#070809");
        EXPECT_EQ(lines.at(i).style.lineWidth(), 44.0f);
    }
}

TEST(GisSymbolRendererFactoryTest, GraduatedRendererWithoutSampleDependsOnTheMethod)
{
    // The text in the last row is no number and must not keep the other three values from being
    // classified.
    const auto layer = columnLayer("n", { 1, 2, 3, "text" });
    const GisColorRamp ramp = GisColorRampRegistry::defaultRamp();
    // The class count 3 and the breaks are passed for every method, so the outcome depends on the
    // field, the method and the row limit.
    const auto make = [&](const QString& field, Method method, int maxSampleRows) {
        return Factory::createGraduatedRenderer(*layer, field, method, 3, ramp, baseStyle(), 0,
            { 10, 20, 30 }, GisColorRampMode::Endpoints, false, maxSampleRows, Target::Color, kNaN, kNaN);
    };
    // Manual breaks need no values.
    const auto manual = make("n", Method::Manual, 0);
    ASSERT_NE(manual, nullptr);
    // Three breaks give two ranges, so the class count of 3 has no effect on the manual method.
    ASSERT_EQ(manual->ranges().size(), 2);
    EXPECT_EQ(manual->ranges().at(0).lower, 10.0);
    EXPECT_EQ(manual->ranges().at(1).upper, 30.0);
    // With a row limit of 0 there are no values to take the extremes from.
    EXPECT_EQ(make("n", Method::EqualInterval, 0), nullptr);
    EXPECT_EQ(make("missing", Method::EqualInterval, 100), nullptr);
    // A blank field name is refused even for the manual method, which needs no values.
    EXPECT_EQ(make(" ", Method::Manual, 100), nullptr);
    // graduatedMode maps the number 11 to Manual, but the factory must not fall back on the manual
    // breaks for it and gives no renderer.
    EXPECT_EQ(make("n", static_cast<Method>(11), 100), nullptr);
    const auto equal = make(" n ", Method::EqualInterval, 100);
    ASSERT_NE(equal, nullptr);
    EXPECT_EQ(equal->fieldName(), "n");
    EXPECT_EQ(equal->classificationMode(), GisGraduatedClassificationMode::EqualInterval);
    EXPECT_EQ(equal->ranges().size(), 3);
}

// --- Layers that serve rows they do not hold --------------------------------

// Stops a sampling run from inside the layer once the test has seen enough.
struct StopSampling
{
};

// Reports no rows in memory, as a layer backed by a data source does, and
// serves the values of its column itself. It records the rows asked for and
// may run a probe at the first read or stop the run at a given row.
class SourceBackedLayer : public GisLayerVector
{
public:
    explicit SourceBackedLayer(QList<QVariant> column)
        : GisLayerVector(QString())
        , m_column(std::move(column))
    {
    }

    QVariant attributeValueForRow(int row, const QString& fieldName) const override
    {
        // Runs the probe before the first value is handed out, when the caller has made whatever
        // allocation it makes up front. Setting reads back to 0 arms the probe again.
        if (reads == 0 && onFirstRead)
            onFirstRead();
        // Both counters are updated before the stop check, so the read that ends the run is
        // recorded too. They are mutable because this override is const.
        ++reads;
        highestRow = std::max(highestRow, row);
        if (stopAtRow >= 0 && row >= stopAtRow)
            throw StopSampling {};
        // A row past the end looks like a row without a value, as does any other field name. The
        // caller cannot tell where the column ends and has to go on up to its limit.
        if (fieldName != "value" || row < 0 || row >= m_column.size())
            return QVariant();
        return m_column.at(row);
    }

    mutable long long reads = 0;
    mutable int highestRow = -1;
    // A negative value turns the stop off.
    int stopAtRow = -1;
    std::function<void()> onFirstRead;

private:
    QList<QVariant> m_column;
};

TEST(GisSymbolRendererFactoryTest, LayerReportingNoRowsIsAskedUpToTheLimit)
{
    SourceBackedLayer layer({ "b", "a", "B", 4, "c" });
    // The premise of the test: the layer holds five values but reports no shapes.
    ASSERT_EQ(layer.count(), 0);
    EXPECT_EQ(texts(Factory::sampleAttributeValues(layer, "value", 5000)),
        QStringList({ "b", "a", "B", "4", "c" }));
    // Only the first five rows hold a value, yet a row without one must not end the run: rows 0 to
    // 4999 are each asked for once.
    EXPECT_EQ(layer.reads, 5000);
    EXPECT_EQ(layer.highestRow, 4999);

    // Starts the count again, so that the next check covers this call alone.
    layer.reads = 0;
    const auto renderer = Factory::createCategorizedRenderer(layer, "value",
        GisColorRampRegistry::defaultRamp(), baseStyle(), 100, false, 300, Target::Color, kNaN, kNaN);
    ASSERT_NE(renderer, nullptr);
    // Exactly the row limit, so the factory goes through the rows once and reads each a single
    // time.
    EXPECT_EQ(layer.reads, 300);
    QStringList labels;
    for (const GisCategorizedSymbolClass& c : renderer->classes())
        labels.append(c.label);
    // "B" is missing because it repeats "b", and the class keeps the spelling that was read first.
    EXPECT_EQ(labels, QStringList({ "b", "a", "4", "c" }));

    // The category limit ends the run as soon as enough values are found.
    layer.reads = 0;
    // The first two rows already give two distinct values, so two reads are enough. Were the limit
    // checked only after sampling, this call would go on for more than two billion rows.
    EXPECT_EQ(
        texts(Factory::sampleUniqueAttributeValues(layer, "value", 2, INT_MAX)), QStringList({ "b", "a" }));
    EXPECT_EQ(layer.reads, 2);
}

// Virtual memory of the process in bytes (Linux), or -1.
long long virtualMemoryBytes()
{
    // The line looks like "VmSize:   12345 kB": mid(7) drops the label, trimming and splitting
    // leave the number, and the factor 1024 turns kilobytes into bytes.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    QTextStream stream(&status);
    // readLine gives a null string at the end of the stream but an empty one for a blank line, so
    // the loop tests for null.
    for (QString line = stream.readLine(); !line.isNull(); line = stream.readLine()) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

TEST(GisSymbolRendererFactoryTest, HugeRowLimitReservesNothingBeforeValuesArrive)
{
    // Without this figure the growth cannot be measured, so the whole test is skipped on such
    // platforms.
    if (virtualMemoryBytes() < 0)
        GTEST_SKIP() << "no /proc/self/status";
    const GisColorRamp ramp = GisColorRampRegistry::defaultRamp();
    // The ways into the sampling code, each called with the largest row limit an int can hold.
    // Their results are dropped, as the layer ends the run with an exception.
    const struct
    {
        const char* name;
        std::function<void(const GisLayerVector&)> run;
    } entryPoints[] = {
        { "values", [](const GisLayerVector& l) { Factory::sampleAttributeValues(l, "value", INT_MAX); } },
        { "numbers",
            [](const GisLayerVector& l) { Factory::sampleNumericAttributeValues(l, "value", INT_MAX); } },
        { "distinct values",
            [](const GisLayerVector& l) {
                Factory::sampleUniqueAttributeValues(l, "value", INT_MAX, INT_MAX);
            } },
        { "categorized",
            [&ramp](const GisLayerVector& l) {
                Factory::createCategorizedRenderer(
                    l, "value", ramp, baseStyle(), INT_MAX, false, INT_MAX, Target::Color, kNaN, kNaN);
            } },
        { "graduated",
            [&ramp](const GisLayerVector& l) {
                Factory::createGraduatedRenderer(l, "value", Method::EqualInterval, 5, ramp, baseStyle(), 0,
                    {}, GisColorRampMode::Endpoints, false, INT_MAX, Target::Color, kNaN, kNaN);
            } },
    };
    // Reserving for the limit would map tens of gigabytes before the first
    // read (or abort under AddressSanitizer); growing with the values costs
    // a few kilobytes.
    constexpr long long kBudget = 256LL * 1024 * 1024;
    for (const auto& entry : entryPoints) {
        SCOPED_TRACE(entry.name);
        // A new layer for each entry point, so reads is 0 again and the probe fires on its first
        // read.
        SourceBackedLayer layer({ 1, "two", 3.5, "four" });
        // Ends the run early; otherwise the sampler would ask for about two billion rows.
        layer.stopAtRow = 1000;
        // Stays -1 if the probe never runs, which then fails the check for at least 0 below.
        long long growth = -1;
        // Measured once the layer exists, so its own memory does not count as growth.
        const long long before = virtualMemoryBytes();
        // VmSize counts mapped address space, so a large reservation shows up even before its
        // pages are touched.
        layer.onFirstRead = [&] { growth = virtualMemoryBytes() - before; };
        // The exception has to pass through the factory to reach this check, which also proves
        // that the stop row was reached.
        EXPECT_THROW(entry.run(layer), StopSampling);
        EXPECT_GE(growth, 0);
        EXPECT_LT(growth, kBudget);
        // The stopping read is recorded before the throw, so the highest row is the stop row
        // itself and no later one was asked for.
        EXPECT_EQ(layer.highestRow, 1000);
    }

    // A plain in-memory layer without shapes has nothing to read: every entry
    // point returns at once with nothing (the manual method still needs no
    // values).
    const GisLayerVector empty { QString() };
    EXPECT_TRUE(Factory::sampleAttributeValues(empty, "value", INT_MAX).isEmpty());
    EXPECT_TRUE(Factory::sampleNumericAttributeValues(empty, "value", INT_MAX).isEmpty());
    EXPECT_TRUE(Factory::sampleUniqueAttributeValues(empty, "value", INT_MAX, INT_MAX).isEmpty());
    EXPECT_EQ(Factory::createCategorizedRenderer(
                  empty, "value", ramp, baseStyle(), INT_MAX, false, INT_MAX, Target::Color, kNaN, kNaN),
        nullptr);
    EXPECT_EQ(Factory::createGraduatedRenderer(empty, "value", Method::EqualInterval, 5, ramp, baseStyle(), 0,
                  {}, GisColorRampMode::Endpoints, false, INT_MAX, Target::Color, kNaN, kNaN),
        nullptr);
    const auto manual = Factory::createGraduatedRenderer(empty, "value", Method::Manual, 5, ramp, baseStyle(),
        0, { 1, 2 }, GisColorRampMode::Endpoints, false, INT_MAX, Target::Color, kNaN, kNaN);
    ASSERT_NE(manual, nullptr);
    // Two breaks bound one range, whatever the class count of 5 says.
    EXPECT_EQ(manual->ranges().size(), 1);
}

} // namespace
