// Reading the host's coordinate arrays into point, part and item lists, and
// writing geometry as compact JSON with fixed failure texts.

#include "viewer/interop/InteropGeometryArrays.h"

#include "GeneratedRenderers.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Shapes::GisShapePart;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::Interop::InteropGeometryArrays;

// Stands for an unusable coordinate; tests must look for it with isnan, since it equals nothing.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Coordinates 0..9 as five points (0,1) (2,3) (4,5) (6,7) (8,9).
const std::vector<double> fivePairs { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };

// Each list as its x values, which tell where every part started reading.
std::vector<std::vector<double>> xsOf(const QList<GisShapePart>& parts)
{
    // The x values in fivePairs are 0, 2, 4, 6, 8, so a part that begins with 4 started at the
    // third point. Empty parts stay as empty lists, so the number of parts is compared as well.
    std::vector<std::vector<double>> result;
    for (const GisShapePart& part : parts) {
        std::vector<double> xs;
        for (const GisShapePoint& point : part)
            xs.push_back(point.x());
        result.push_back(xs);
    }
    return result;
}

// A count of zero or less, or a null array, gives an empty list rather than a failure.
TEST(InteropGeometryArraysTest, PointListsTakeCountPointsOrNone)
{
    struct Case
    {
        const char* name;
        const double* xy;
        // Counts points, not doubles: 3 reads six values.
        int count;
        qsizetype size;
    };
    const Case cases[] = {
        { "three points", fivePairs.data(), 3, 3 },
        { "count 0", fivePairs.data(), 0, 0 },
        { "count -5", fivePairs.data(), -5, 0 },
        { "null array with a count", nullptr, 4, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InteropGeometryArrays::pointsFromPairs(c.xy, c.count).size(), c.size);
    }
    const GisShapePart three = InteropGeometryArrays::pointsFromPairs(fivePairs.data(), 3);
    // Point 2 comes from xy[4] and xy[5], which shows that pairs are read as x then y.
    EXPECT_EQ(three.at(2).x(), 4);
    EXPECT_EQ(three.at(2).y(), 5);

    // NaN passes through unchanged, and a point made of it is empty.
    const double withNan[] = { nan, 1, 2, nan };
    const GisShapePart read = InteropGeometryArrays::pointsFromPairs(withNan, 2);
    ASSERT_EQ(read.size(), 2);
    EXPECT_TRUE(std::isnan(read.at(0).x()));
    // One NaN coordinate is enough: the first point lacks its x, the second its y.
    EXPECT_TRUE(read.at(0).isEmpty());
    EXPECT_TRUE(read.at(1).isEmpty());
}

// Parts are read leniently: a size without points yields no part, and the parts after it still
// start where the last real one ended.
TEST(InteropGeometryArraysTest, PartListsSkipSizesOfZeroOrLessWithoutConsumingPoints)
{
    struct Case
    {
        const char* name;
        const double* xy;
        std::vector<int> sizes;
        // Asks for a null sizes pointer outright, because data() of an empty vector need not be
        // null.
        bool nullSizes;
        // The number of entries to read from sizes, which may be smaller than the array.
        int count;
        std::vector<std::vector<double>> parts;
    };
    // In "2, -1, 3" the first part takes points 0 and 1, the -1 takes none, and the last takes
    // points 2 to 4, hence x values 4, 6, 8. Had the -1 moved the position back, the last part
    // would begin at x 2.
    const Case cases[] = {
        { "2, 0, 3", fivePairs.data(), { 2, 0, 3 }, false, 3, { { 0, 2 }, { 4, 6, 8 } } },
        { "2, -1, 3", fivePairs.data(), { 2, -1, 3 }, false, 3, { { 0, 2 }, { 4, 6, 8 } } },
        { "leading zero", fivePairs.data(), { 0, 1, 4 }, false, 3, { { 0 }, { 2, 4, 6, 8 } } },
        { "count below the sizes", fivePairs.data(), { 2, 3 }, false, 1, { { 0, 2 } } },
        { "null sizes", fivePairs.data(), {}, true, 2, {} },
        { "null array", nullptr, { 2, 3 }, false, 2, {} },
        { "count 0", fivePairs.data(), { 2, 3 }, false, 0, {} },
        { "count -1", fivePairs.data(), { 2, 3 }, false, -1, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<GisShapePart> parts
            = InteropGeometryArrays::partsFromPairs(c.xy, c.nullSizes ? nullptr : c.sizes.data(), c.count);
        EXPECT_EQ(xsOf(parts), c.parts);
    }
}

// Items are read strictly, unlike parts: a size below the minimum is an error, and so is a count
// of zero, where partsFromPairs gives an empty list.
TEST(InteropGeometryArraysTest, OneShortItemFailsTheWholeItemList)
{
    struct Case
    {
        const char* name;
        const double* xy;
        std::vector<int> sizes;
        int count;
        // The fewest points an item may have: the cases use 2 for arcs and 3 for rings.
        int minimum;
        // No value means that the call refuses the input as a whole, so items before the short one
        // are not returned either.
        std::optional<std::vector<std::vector<double>>> items;
    };
    const int huge = std::numeric_limits<int>::max();
    // The sizes 4, 4, 2 ask for ten points while the array holds five. The case relies on the 2
    // being refused before the second ring is read.
    const Case cases[] = {
        { "arcs 2 and 3", fivePairs.data(), { 2, 3 }, 2, 2,
            std::vector<std::vector<double>> { { 0, 2 }, { 4, 6, 8 } } },
        { "second arc of one point", fivePairs.data(), { 3, 1 }, 2, 2, std::nullopt },
        { "a size of 0 is not skipped", fivePairs.data(), { 2, 0, 3 }, 3, 2, std::nullopt },
        { "rings 4, 4, 2", fivePairs.data(), { 4, 4, 2 }, 3, 3, std::nullopt },
        // Every size is checked before any point is read, so a huge count
        // beside a short item reads nothing.
        { "huge then short", fivePairs.data(), { huge, 1 }, 2, 2, std::nullopt },
        { "null array", nullptr, { 2 }, 1, 2, std::nullopt },
        { "count 0", fivePairs.data(), { 2 }, 0, 2, std::nullopt },
        { "count -3", fivePairs.data(), { 2 }, -3, 2, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QList<GisShapePart>> items
            = InteropGeometryArrays::itemsFromPairs(c.xy, c.sizes.data(), c.count, c.minimum);
        // Fatal on a mismatch, so once items holds a value, c.items does too and both can be
        // dereferenced.
        ASSERT_EQ(items.has_value(), c.items.has_value());
        if (items)
            EXPECT_EQ(xsOf(*items), *c.items);
    }
    // Null sizes stand outside the table, whose cases always pass the data of a real vector.
    EXPECT_FALSE(InteropGeometryArrays::itemsFromPairs(fivePairs.data(), nullptr, 1, 2));
}

TEST(InteropGeometryArraysTest, GeometryJsonIsCompactWithNonFiniteNumbersAsNull)
{
    // JSON has no NaN or infinity, so both must turn into null. The last point covers a number
    // that is written with an exponent.
    const GisShapePart line { GisShapePoint(1, 2.5), GisShapePoint(nan, -inf), GisShapePoint(1e21, 0.1) };
    const QString lineText = QString::fromUtf8(
        QJsonDocument(InteropGeometryArrays::lineToJson(line)).toJson(QJsonDocument::Compact));
    EXPECT_EQ(lineText, QStringLiteral(R"([{"x":1,"y":2.5},{"x":null,"y":null},{"x":1e+21,"y":0.1}])"));

    // A ring list leaves empty rings out; a part list keeps them.
    const QList<GisShapePart> parts { { GisShapePoint(0, 0) }, {}, { GisShapePoint(1, 1) } };
    const auto compact = [](const QJsonArray& array) {
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    };
    // Dropping the empty ring shifts those after it: the third entry becomes the second. The part
    // list below keeps [] in its place, so positions still match the input.
    EXPECT_EQ(compact(InteropGeometryArrays::ringListToJson(parts)),
        QStringLiteral(R"([[{"x":0,"y":0}],[{"x":1,"y":1}]])"));
    EXPECT_EQ(compact(InteropGeometryArrays::partListToJson(parts)),
        QStringLiteral(R"([[{"x":0,"y":0}],[],[{"x":1,"y":1}]])"));
}

// The ring list written straight as text is, character for character, the
// compact text of its JSON array: every kind of double (whole numbers past
// 2^53, denormals, negative zero, non-finite values), rings of one point
// and more, and empty rings left out.
TEST(InteropGeometryArraysTest, RingListTextIsTheCompactTextOfItsJsonArray)
{
    const std::vector<double> doubles = Quillmere::Tests::Viewer::Interop::generatedDoubles();
    // Rings of 1, 2, ... 40 points, and an empty one after every seventh.
    QList<GisShapePart> rings;
    GisShapePart ring;
    qsizetype size = 1;
    // Takes the doubles two at a time; with an odd number of them the last is left out.
    for (size_t i = 0; i + 1 < doubles.size(); i += 2) {
        ring.append(GisShapePoint(doubles[i], doubles[i + 1]));
        if (ring.size() < size)
            continue;
        rings.append(ring);
        ring.clear();
        // Sizes run 1, 2, up to 40 and then start again, as 40 % 40 + 1 is 1.
        size = size % 40 + 1;
        // The count includes the empty rings already added, so these follow when the list reaches
        // 7, 14, 21 entries: seven filled rings before the first, six before each later one.
        if (rings.size() % 7 == 0)
            rings.append(GisShapePart());
    }
    // Holds the points left when the doubles ran out before the ring was full. It may be empty,
    // which changes nothing in the output.
    rings.append(ring);
    // The expected text takes the slower way through Qt's JSON writer, so the direct writers are
    // held to Qt's number format.
    const QString expected = QString::fromUtf8(
        QJsonDocument(InteropGeometryArrays::ringListToJson(rings)).toJson(QJsonDocument::Compact));
    EXPECT_EQ(InteropGeometryArrays::ringListToText(rings), expected);
    EXPECT_EQ(InteropGeometryArrays::ringListToText({}), QStringLiteral("[]"));
    // A list whose only ring is empty gives the same text as a list without rings, with no stray
    // comma or brackets.
    EXPECT_EQ(InteropGeometryArrays::ringListToText({ {} }), QStringLiteral("[]"));
    // The same rings held as x, y pairs give the same text.
    Quillmere::Core::Topology::GisTopology::FlatRings flat;
    for (const GisShapePart& r : rings) {
        for (const GisShapePoint& point : r) {
            flat.xy.push_back(point.x());
            flat.xy.push_back(point.y());
        }
        // Empty rings are stored with size 0 and no coordinates, so the flat writer has to leave
        // them out as well.
        flat.sizes.push_back(static_cast<std::size_t>(r.size()));
    }
    EXPECT_EQ(InteropGeometryArrays::flatRingsToText(flat), expected);
    EXPECT_EQ(InteropGeometryArrays::flatRingsToText(Quillmere::Core::Topology::GisTopology::FlatRings()),
        QStringLiteral("[]"));
}

// A body without a result and a body that throws both end in the failure text; the exception must
// not leave writeText, whose caller may be a C host.
TEST(InteropGeometryArraysTest, FailureTextsGoOutWithTheirLengths)
{
    struct Case
    {
        const char* name;
        // What the host gets instead of a result. A null string is written as empty text of length
        // 0.
        QString failure;
        std::function<std::optional<QString>()> body;
        std::wstring written;
    };
    const Case cases[] = {
        { "result", QStringLiteral("[]"), [] { return std::optional<QString>(QStringLiteral("[1]")); },
            L"[1]" },
        { "no result, array", QStringLiteral("[]"), [] { return std::optional<QString>(); }, L"[]" },
        { "no result, object", QStringLiteral("{}"), [] { return std::optional<QString>(); }, L"{}" },
        { "no result, matrix", QString(), [] { return std::optional<QString>(); }, L"" },
        { "thrown", QStringLiteral("[]"),
            []() -> std::optional<QString> { throw std::runtime_error("engine failed"); }, L"[]" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sized with a null buffer first, then filled, as a host does.
        const int length = InteropGeometryArrays::writeText(nullptr, 0, c.failure, c.body);
        EXPECT_EQ(length, int(c.written.size()));
        // The length excludes the terminating zero, so "[1]" gives 3 and needs four slots. The '#'
        // filling makes the comparison below depend on writeText putting that zero there itself.
        std::vector<wchar_t> buffer(std::size_t(length) + 1, L'#');
        // The capacity does include the terminator. This second call runs the body again and must
        // report the same length as the sizing call.
        EXPECT_EQ(InteropGeometryArrays::writeText(buffer.data(), length + 1, c.failure, c.body), length);
        EXPECT_EQ(std::wstring(buffer.data()), c.written);
    }
}

} // namespace
