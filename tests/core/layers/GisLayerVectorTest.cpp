/*
 * Pins down how a vector layer keeps its shapes, ids, geometry type, attributes and extent in step
 * while it is edited. The tests make a change and read back the row order, the ids, which run from
 * 1 along the rows, and the content revision, which rises by one for a successful change and stays
 * put for a refused one. Small builders supply the shapes, and a tag attribute identifies a shape
 * whose id has changed. Two tests run several threads against the attribute cache and the extent,
 * which are both reached through const methods.
 */
#include "core/layers/GisLayerVector.h"

#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Layers::Defs::GisAttributeDefinition;
using Quillmere::Core::Layers::Defs::GisAttributeType;
using Quillmere::Core::Shapes::GisAttributes;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Core::Shapes::GisShapeType;

std::unique_ptr<GisShapePoint> point(double x, double y)
{
    return std::make_unique<GisShapePoint>(x, y);
}

std::unique_ptr<GisShapePolyline> line(double x1, double y1, double x2, double y2)
{
    auto shape = std::make_unique<GisShapePolyline>();
    shape->parts().append({ GisShapePoint(x1, y1), GisShapePoint(x2, y2) });
    return shape;
}

// The first corner is repeated to close the ring, so the single part holds five points.
std::unique_ptr<GisShapePolygon> square(double x, double y, double size)
{
    auto shape = std::make_unique<GisShapePolygon>();
    shape->parts().append({ GisShapePoint(x, y), GisShapePoint(x + size, y),
        GisShapePoint(x + size, y + size), GisShapePoint(x, y + size), GisShapePoint(x, y) });
    return shape;
}

std::vector<int> ids(const GisLayerVector& layer)
{
    std::vector<int> result;
    for (const GisShape* shape : layer.rawShapes())
        result.push_back(shape->id());
    return result;
}

// A point with a tag attribute, to follow shapes through renumbering.
std::unique_ptr<GisShapePoint> tagged(const QString& tag, double x = 0, double y = 0)
{
    auto shape = point(x, y);
    shape->attributes().insert("tag", tag);
    return shape;
}

// A shape without a tag adds an empty string instead of being skipped, so positions in the list
// match the rows.
QStringList tags(const GisLayerVector& layer)
{
    QStringList result;
    for (const GisShape* shape : layer.rawShapes())
        result.append(shape->attributes().value("tag").toString());
    return result;
}

TEST(GisLayerVectorTest, NewLayerIsClosedEmptyAndEditable)
{
    GisLayerVector layer("/data/roads.shp");
    EXPECT_EQ(layer.path(), "/data/roads.shp");
    EXPECT_EQ(layer.count(), 0);
    EXPECT_EQ(layer.shapeType(), GisShapeType::None);
    EXPECT_FALSE(layer.isOpen());
    EXPECT_TRUE(layer.canEdit());
    EXPECT_TRUE(layer.extent().isEmpty());
    EXPECT_FALSE(layer.hasMetadataExtent());
    EXPECT_TRUE(layer.useSpatialIndex());
    EXPECT_EQ(layer.spatialIndexType(), Quillmere::Core::Spatial::SpatialIndexType::RTree);
    layer.open();
    EXPECT_TRUE(layer.isOpen());
    layer.close();
    EXPECT_FALSE(layer.isOpen());
}

TEST(GisLayerVectorTest, AddedShapesAreNumberedFromOneAndMixedTypesGiveNone)
{
    GisLayerVector layer { QString() };
    EXPECT_TRUE(layer.addShape(point(1, 1)));
    EXPECT_TRUE(layer.addPoint(GisShapePoint(2, 2)));
    // The cast picks the overload that takes a reference. The temporary point dies at the end of
    // the statement, so the layer has to keep a copy of its own.
    EXPECT_TRUE(layer.addShape(static_cast<const GisShape&>(GisShapePoint(3, 3))));
    EXPECT_EQ(ids(layer), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(layer.shapeType(), GisShapeType::Point);
    EXPECT_EQ(layer.contentRevision(), 3u);

    EXPECT_TRUE(layer.addPolyline(*line(0, 0, 1, 1)));
    // None has two meanings: a new layer reports it because no type is set, and this one because
    // point and polyline have no type in common.
    EXPECT_EQ(layer.shapeType(), GisShapeType::None);
    // Once mixed, a shape of the first type does not restore it.
    EXPECT_TRUE(layer.addShape(point(4, 4)));
    EXPECT_EQ(layer.shapeType(), GisShapeType::None);
    EXPECT_EQ(ids(layer), (std::vector<int> { 1, 2, 3, 4, 5 }));
}

TEST(GisLayerVectorTest, TypeRuleTakesTheFirstShapesTypeOverTheCreatedType)
{
    auto layer = GisLayerVector::createInMemory("scratch", GisShapeType::Point, GisExtent());
    EXPECT_EQ(layer->name(), "scratch");
    EXPECT_TRUE(layer->isOpen());
    EXPECT_TRUE(layer->path().isEmpty());
    EXPECT_EQ(layer->shapeType(), GisShapeType::Point);

    ASSERT_TRUE(layer->addPolygon(*square(0, 0, 1)));
    // The first shape decides: a polygon turns the Point layer into a Polygon layer, not into a
    // mixed one. The point added next differs from the polygon, and that gives None.
    EXPECT_EQ(layer->shapeType(), GisShapeType::Polygon);
    ASSERT_TRUE(layer->addShape(point(5, 5)));
    EXPECT_EQ(layer->shapeType(), GisShapeType::None);

    // A shape of type None leaves the layer type alone.
    GisLayerVector typed { QString() };
    typed.setShapeType(GisShapeType::Polyline);
    auto untyped = line(0, 0, 1, 1);
    // Such a shape says nothing about the type, so the Polyline set by hand stays. The next line
    // agrees with it and keeps it.
    untyped->setShapeType(GisShapeType::None);
    ASSERT_TRUE(typed.addShape(std::move(untyped)));
    EXPECT_EQ(typed.shapeType(), GisShapeType::Polyline);
    ASSERT_TRUE(typed.addShape(line(1, 1, 2, 2)));
    EXPECT_EQ(typed.shapeType(), GisShapeType::Polyline);
}

TEST(GisLayerVectorTest, AddRejectsNullAndEmptyShapesButInsertAcceptsEmpty)
{
    GisLayerVector layer { QString() };
    ASSERT_TRUE(layer.addShape(point(0, 0)));
    const quint64 revision = layer.contentRevision();

    // Three forms are refused: a null pointer, a polyline without parts and a point without
    // coordinates. They leave both the count and the revision alone.
    EXPECT_FALSE(layer.addShape(std::unique_ptr<GisShape>()));
    EXPECT_FALSE(layer.addShape(std::make_unique<GisShapePolyline>()));
    EXPECT_FALSE(layer.addPoint(GisShapePoint()));
    EXPECT_EQ(layer.count(), 1);
    EXPECT_EQ(layer.contentRevision(), revision);

    EXPECT_TRUE(layer.insertShapeAt(0, std::make_unique<GisShapePolyline>()));
    EXPECT_EQ(layer.count(), 2);
    EXPECT_TRUE(layer.rawShapes().at(0)->isEmpty());
    EXPECT_EQ(ids(layer), (std::vector<int> { 1, 2 }));
    // The type of an empty shape counts as well, so the empty polyline next to the point makes the
    // layer mixed.
    EXPECT_EQ(layer.shapeType(), GisShapeType::None);
}

TEST(GisLayerVectorTest, InsertAcceptsRowsZeroToCountOnly)
{
    GisLayerVector layer { QString() };
    ASSERT_TRUE(layer.addShape(tagged("a")));
    ASSERT_TRUE(layer.addShape(tagged("b")));

    // With two shapes the valid rows are 0, 1 and 2, so -1 and 3 miss by one on either side.
    EXPECT_FALSE(layer.insertShapeAt(-1, tagged("x")));
    EXPECT_FALSE(layer.insertShapeAt(3, tagged("x")));
    EXPECT_FALSE(layer.insertShapeAt(1, nullptr));
    // Row 2 equals the count and means append. The order grows from a, b to a, b, end, then to a,
    // mid, b, end, and finally to front, a, mid, b, end.
    EXPECT_TRUE(layer.insertShapeAt(2, tagged("end")));
    EXPECT_TRUE(layer.insertShapeAt(1, tagged("mid")));
    EXPECT_TRUE(layer.insertShapeAt(0, tagged("front")));
    EXPECT_EQ(tags(layer), (QStringList { "front", "a", "mid", "b", "end" }));
    EXPECT_EQ(ids(layer), (std::vector<int> { 1, 2, 3, 4, 5 }));
}

TEST(GisLayerVectorTest, RemovingRenumbersAndBumpsTheRevisionOnce)
{
    GisLayerVector layer { QString() };
    for (const char* tag : { "a", "b", "c", "d", "e" })
        ASSERT_TRUE(layer.addShape(tagged(tag)));
    const quint64 revision = layer.contentRevision();

    EXPECT_TRUE(layer.removeShapeById(2));
    EXPECT_EQ(tags(layer), (QStringList { "a", "c", "d", "e" }));
    EXPECT_EQ(ids(layer), (std::vector<int> { 1, 2, 3, 4 }));
    // Three shapes got new ids, yet the removal counts as one change.
    EXPECT_EQ(layer.contentRevision(), revision + 1);

    EXPECT_FALSE(layer.removeShapeById(5));
    EXPECT_TRUE(layer.removeShape(layer.getShape(4)));
    EXPECT_EQ(tags(layer), (QStringList { "a", "c", "d" }));

    // A shape that the layer does not hold is refused with false, whereas a null pointer raises an
    // exception.
    GisShapePoint stranger(0, 0);
    EXPECT_FALSE(layer.removeShape(&stranger));
    EXPECT_EQ(layer.count(), 3);
}

TEST(GisLayerVectorTest, RemoveShapeThrowsForNull)
{
    GisLayerVector layer { QString() };
    try {
        layer.removeShape(nullptr);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Shape cannot be null.");
    }
}

TEST(GisLayerVectorTest, TakeShapeKeepsItsIdAndReportsItsRow)
{
    GisLayerVector layer { QString() };
    for (const char* tag : { "a", "b", "c" })
        ASSERT_TRUE(layer.addShape(tagged(tag)));

    // The odd start value shows whether a failed take writes to the row; it must leave 42 as it
    // is.
    int row = 42;
    EXPECT_EQ(layer.takeShapeById(9, &row), nullptr);
    EXPECT_EQ(row, 42);
    EXPECT_EQ(layer.count(), 3);

    const quint64 revision = layer.contentRevision();
    std::unique_ptr<GisShape> taken = layer.takeShapeById(2, &row);
    ASSERT_NE(taken, nullptr);
    // Rows count from 0 and ids from 1, so id 2 comes from row 1. The taken shape keeps id 2
    // although c moves up to id 2 in the layer, so the two ids coincide from here on.
    EXPECT_EQ(row, 1);
    EXPECT_EQ(taken->id(), 2);
    EXPECT_EQ(taken->attributes().value("tag"), "b");
    EXPECT_EQ(tags(layer), (QStringList { "a", "c" }));
    EXPECT_EQ(ids(layer), (std::vector<int> { 1, 2 }));
    EXPECT_EQ(layer.contentRevision(), revision + 1);

    // The row argument may be null. The returned shape is a temporary and is destroyed at once.
    EXPECT_NE(layer.takeShapeById(1, nullptr), nullptr);
    EXPECT_EQ(tags(layer), (QStringList { "c" }));
}

TEST(GisLayerVectorTest, ReplaceShapeChecksTheTypeAndReturnsTheOldShape)
{
    GisLayerVector points { QString() };
    ASSERT_TRUE(points.addShape(tagged("a")));
    ASSERT_TRUE(points.addShape(tagged("b")));
    const quint64 revision = points.contentRevision();

    // Null means that nothing was replaced. Three causes are tried: a type that does not fit the
    // layer, an id beyond the count and a null shape.
    EXPECT_EQ(points.replaceShapeById(2, square(0, 0, 1)), nullptr) << "polygon into a point layer";
    EXPECT_EQ(points.replaceShapeById(7, point(1, 1)), nullptr) << "absent id";
    EXPECT_EQ(points.replaceShapeById(1, nullptr), nullptr);
    EXPECT_EQ(points.contentRevision(), revision);
    EXPECT_EQ(tags(points), (QStringList { "a", "b" }));

    // On success the caller becomes the owner of the shape that was there before, and the new one
    // takes over its row and id.
    std::unique_ptr<GisShape> old = points.replaceShapeById(2, tagged("B"));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->attributes().value("tag"), "b");
    EXPECT_EQ(tags(points), (QStringList { "a", "B" }));
    EXPECT_EQ(points.getShape(2)->attributes().value("tag"), "B");
    EXPECT_EQ(points.contentRevision(), revision + 1);

    GisLayerVector mixed { QString() };
    ASSERT_TRUE(mixed.addShape(point(0, 0)));
    ASSERT_TRUE(mixed.addShape(line(0, 0, 1, 1)));
    ASSERT_EQ(mixed.shapeType(), GisShapeType::None);
    // In a mixed layer of type None the type check does not apply, so a polygon may take the place
    // of a point.
    EXPECT_NE(mixed.replaceShapeById(1, square(0, 0, 1)), nullptr);
    EXPECT_EQ(mixed.getShape(1)->shapeType(), GisShapeType::Polygon);
    EXPECT_EQ(mixed.shapeType(), GisShapeType::None);
}

TEST(GisLayerVectorTest, ReplaceShapesRenumbersSkipsNullsAndKeepsTheFirstType)
{
    GisLayerVector layer { QString() };
    // This point is here to be discarded: replaceShapes drops the old content instead of adding to
    // it.
    ASSERT_TRUE(layer.addShape(point(9, 9)));

    std::vector<std::unique_ptr<GisShape>> shapes;
    shapes.push_back(nullptr);
    auto untyped = line(0, 0, 1, 1);
    untyped->setShapeType(GisShapeType::None);
    shapes.push_back(std::move(untyped));
    shapes.push_back(line(1, 1, 2, 2));
    shapes.push_back(nullptr);
    shapes.push_back(std::make_unique<GisShapePolygon>()); // empty: accepted
    shapes.push_back(point(3, 3));
    // Six entries go in and two of them are null, so four shapes remain with ids 1 to 4, the empty
    // polygon among them.
    layer.replaceShapes(std::move(shapes));

    EXPECT_EQ(ids(layer), (std::vector<int> { 1, 2, 3, 4 }));
    // The first entry that has a type decides: the untyped line is passed over, the next line sets
    // Polyline, and the polygon and point after it change nothing. The same shapes given to
    // addShape one by one would make a mixed layer.
    EXPECT_EQ(layer.shapeType(), GisShapeType::Polyline) << "later types do not make the layer mixed";
    EXPECT_EQ(layer.getShape(1)->shapeType(), GisShapeType::None);
}

TEST(GisLayerVectorTest, ClearAndResetEmptyTheLayer)
{
    auto layer = GisLayerVector::createInMemory("x", GisShapeType::Point, GisExtent(0, 0, 1, 1));
    ASSERT_TRUE(layer->addShape(point(5, 5)));
    layer->addAttributeDefinition({ "name", GisAttributeType::String, 10, 0 });
    layer->setCachedAttributeValues("name", { "a" });
    const quint64 revision = layer->contentRevision();

    layer->clearShapes();
    EXPECT_EQ(layer->count(), 0);
    // Clearing removes the shapes but not the type, so the emptied layer is still a Point layer.
    EXPECT_EQ(layer->shapeType(), GisShapeType::Point);
    EXPECT_EQ(layer->contentRevision(), revision + 1);
    EXPECT_TRUE(layer->hasMetadataExtent()) << "clearShapes keeps the metadata extent";

    // The reset goes further than clearShapes: the type, definitions, cached values, metadata
    // extent and open state return to those of a new layer.
    layer->resetVectorLayerState();
    EXPECT_EQ(layer->shapeType(), GisShapeType::None);
    EXPECT_TRUE(layer->attributeDefinitions().isEmpty());
    QVariant value;
    EXPECT_FALSE(layer->tryGetCachedAttributeValue("name", 0, value));
    EXPECT_FALSE(layer->hasMetadataExtent());
    EXPECT_TRUE(layer->extent().isEmpty());
    EXPECT_FALSE(layer->isOpen());
}

TEST(GisLayerVectorTest, AttributeDefinitionsMatchIgnoringCaseButNotBlanks)
{
    GisLayerVector layer { QString() };
    layer.addAttributeDefinition({ "Name", GisAttributeType::String, 20, 0 });
    layer.addAttributeDefinition({ "   ", GisAttributeType::Integer, 5, 0 });
    layer.addAttributeDefinition({ " padded ", GisAttributeType::Real, 10, 3 });
    layer.addAttributeDefinition({ "NAME", GisAttributeType::Integer, 4, 0 });

    const GisAttributeDefinition* found = layer.getAttributeDefinition("name");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Name") << "the first match wins";
    EXPECT_EQ(found->length, 20);
    EXPECT_EQ(layer.getAttributeDefinition("padded"), nullptr) << "names are not trimmed";
    EXPECT_NE(layer.getAttributeDefinition(" PADDED "), nullptr);

    // The defaults are keyed by the exact name, so Name and NAME stay two entries although the
    // lookup above treats them as equal. The blank name gets no entry, which is why four
    // definitions give three keys.
    const GisAttributes defaults = layer.defaultAttributes();
    EXPECT_EQ(defaults.size(), 3);
    EXPECT_TRUE(defaults.contains("Name"));
    EXPECT_TRUE(defaults.contains("NAME"));
    EXPECT_TRUE(defaults.contains(" padded "));
    for (const QVariant& value : defaults)
        EXPECT_TRUE(value.isNull());

    layer.clearAttributeDefinitions();
    EXPECT_TRUE(layer.defaultAttributes().isEmpty());
}

TEST(GisLayerVectorTest, AttributeValueForRowTrimsThenMatchesExactlyThenIgnoringCase)
{
    GisLayerVector layer { QString() };
    auto shape = point(0, 0);
    // Two keys that differ just in case tell an exact match from a looser one, while POP can be
    // reached by the looser match in the cases below.
    shape->attributes() = { { "Name", "exact Name" }, { "name", "exact name" }, { "POP", 1200 } };
    ASSERT_TRUE(layer.addShape(std::move(shape)));

    struct Case
    {
        int row;
        const char* field;
        QVariant expected;
    };
    // For example, "  name\t" is trimmed to name, which matches exactly and gives "exact name",
    // not the value under Name. " Pop " is trimmed to Pop, has no exact match and finds POP. A
    // blank field or a row outside the layer gives no value.
    const Case cases[] = {
        { 0, "Name", "exact Name" },
        { 0, "  name\t", "exact name" },
        { 0, "pop", 1200 },
        { 0, " Pop ", 1200 },
        { 0, "area", QVariant() },
        { 0, "   ", QVariant() },
        { 0, "", QVariant() },
        { 1, "Name", QVariant() },
        { -1, "Name", QVariant() },
    };
    for (const Case& c : cases) {
        const QVariant actual = layer.attributeValueForRow(c.row, c.field);
        EXPECT_EQ(actual, c.expected) << "row " << c.row << " field '" << c.field << "'";
        if (!c.expected.isValid())
            EXPECT_TRUE(actual.isNull());
    }
}

// A subclass whose rows come from elsewhere: every row-attribute lookup must go
// through its override.
class SourceBackedLayer : public GisLayerVector
{
public:
    SourceBackedLayer()
        : GisLayerVector(QString("source"))
    {
    }
    GisAttributes attributesForRow(int row) const override { return { { "ROW", row * 10 } }; }
};

TEST(GisLayerVectorTest, AttributeValueForRowGoesThroughTheVirtualRowLookup)
{
    SourceBackedLayer layer;
    // The layer holds no shapes, so the 70 for row 7 can come just from the override. Asking for
    // row where the key is ROW also shows that the rule on case applies to what the override
    // returns.
    EXPECT_EQ(layer.attributeValueForRow(7, "row"), 70);
}

TEST(GisLayerVectorTest, AttributeHashesAreCopiedAndReplacedWhole)
{
    GisLayerVector layer { QString() };
    auto shape = point(0, 0);
    shape->attributes() = { { "a", 1 }, { "b", 2 } };
    ASSERT_TRUE(layer.addShape(std::move(shape)));

    // Rows count from 0 and feature ids from 1, so row 0 and feature 1 are the same shape.
    // Positions outside the layer give an empty set of attributes.
    EXPECT_EQ(layer.attributesForRow(0).value("a"), 1);
    EXPECT_TRUE(layer.attributesForRow(1).isEmpty());
    EXPECT_TRUE(layer.attributesForRow(-1).isEmpty());
    EXPECT_EQ(layer.attributesForFeatureId(1).value("b"), 2);
    EXPECT_TRUE(layer.attributesForFeatureId(0).isEmpty());

    const quint64 revision = layer.contentRevision();
    // There is no id 2, so this call returns false and leaves the revision alone. The last check
    // thus counts one change for two calls.
    EXPECT_FALSE(layer.setShapeAttributesById(2, { { "c", 3 } }));
    EXPECT_TRUE(layer.setShapeAttributesById(1, { { "c", 3 } }));
    EXPECT_EQ(layer.attributesForRow(0), (GisAttributes { { "c", 3 } })) << "no merge";
    EXPECT_EQ(layer.contentRevision(), revision + 1);
}

TEST(GisLayerVectorTest, CachedValuesAreFoundByExactKeyWithNullOutsideTheColumn)
{
    GisLayerVector layer { QString() };
    const GisLayerVector& constLayer = layer;
    QVariant value("untouched");
    EXPECT_FALSE(constLayer.tryGetCachedAttributeValue("name", 0, value));
    // A column that is not cached leaves the output argument as it was, so a caller must look at
    // the result before using the value.
    EXPECT_EQ(value, "untouched");

    constLayer.setCachedAttributeValues("name", { "a", "b", "c", "d", "e" });
    EXPECT_FALSE(constLayer.tryGetCachedAttributeValue("Name", 0, value)) << "keys are case-sensitive";
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(constLayer.tryGetCachedAttributeValue("name", 4, value));
    EXPECT_EQ(value, "e");
    // True means that the column is cached, not that the row exists: a row outside its five values
    // also returns true and sets the value to null.
    EXPECT_TRUE(constLayer.tryGetCachedAttributeValue("name", 10, value));
    EXPECT_TRUE(value.isNull());
    // The value is null from the call before, so a visible one is put in first to prove that row
    // -1 writes a null.
    value = "x";
    EXPECT_TRUE(constLayer.tryGetCachedAttributeValue("name", -1, value));
    EXPECT_TRUE(value.isNull());

    constLayer.setCachedAttributeValues("name", { "z" });
    EXPECT_TRUE(constLayer.tryGetCachedAttributeValue("name", 0, value));
    EXPECT_EQ(value, "z");

    // The layer's own changes leave the cache alone.
    ASSERT_TRUE(layer.addShape(point(0, 0)));
    // Whoever fills the cache has to clear it when the rows change: even after clearShapes the old
    // column is still found.
    layer.clearShapes();
    EXPECT_TRUE(constLayer.tryGetCachedAttributeValue("name", 0, value));

    constLayer.clearAttributeValueCache();
    EXPECT_FALSE(constLayer.tryGetCachedAttributeValue("name", 0, value));
}

TEST(GisLayerVectorTest, CacheIsSafeForConcurrentReadersAndWriters)
{
    // Each key's column holds key * 1000 + row, so a reader can tell a torn or
    // mixed-up column from a whole one.
    constexpr int kKeys = 8;
    constexpr int kRows = 64;
    constexpr int kRounds = 400;
    const GisLayerVector layer { QString() };
    // Key 3 and row 5 give "3005". Rows stay below 1000, so values from two columns cannot
    // coincide.
    auto column = [](int key) {
        QList<QVariant> values;
        for (int row = 0; row < kRows; ++row)
            values.append(QString::number(key * 1000 + row));
        return values;
    };

    std::atomic<int> mismatches { 0 };
    std::atomic<int> hits { 0 };
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 2; ++writer) {
        // The loop variable is captured by value because it changes while the thread runs. The
        // rest goes by reference, which works because the threads are joined before those locals
        // end.
        threads.emplace_back([&, writer] {
            for (int round = 0; round < kRounds; ++round) {
                const int key = (round + writer) % kKeys;
                layer.setCachedAttributeValues(QString("field%1").arg(key), column(key));
                // One of the writers also empties the cache in rounds 0, 50 and so on up to 350,
                // so readers may find a column gone as well as replaced. Such a miss is a normal
                // outcome and does not count as a mismatch.
                if (writer == 1 && round % 50 == 0)
                    layer.clearAttributeValueCache();
            }
        });
    }
    for (int reader = 0; reader < 4; ++reader) {
        threads.emplace_back([&, reader] {
            QVariant value;
            for (int round = 0; round < kRounds * 4; ++round) {
                const int key = (round + reader) % kKeys;
                // Gives rows from -2 to 65: round 0 gives -2 and round 1 gives 5. That is the 64
                // valid rows and two more on either side.
                const int row = (round * 7) % (kRows + 4) - 2; // also outside the column
                if (!layer.tryGetCachedAttributeValue(QString("field%1").arg(key), row, value))
                    continue;
                ++hits;
                const bool inside = row >= 0 && row < kRows;
                const bool ok
                    = inside ? value.toString() == QString::number(key * 1000 + row) : value.isNull();
                if (!ok)
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    // Without a single hit, the absence of mismatches would prove nothing.
    EXPECT_GT(hits.load(), 0);
}

TEST(GisLayerVectorTest, ExtentIsTheUnionOfShapesUnlessAMetadataExtentIsSet)
{
    GisLayerVector layer { QString() };
    EXPECT_TRUE(layer.extent().isEmpty());
    ASSERT_TRUE(layer.addShape(square(0, 0, 2)));
    ASSERT_TRUE(layer.insertShapeAt(0, std::make_unique<GisShapePolyline>())); // empty: ignored
    ASSERT_TRUE(layer.addShape(line(-5, 1, -4, 9)));
    // The line spans (-5, 1) to (-4, 9) and the square (0, 0) to (2, 2), so xMin and yMax come
    // from the line and yMin and xMax from the square. The insertion at row 0 leaves the line with
    // id 3.
    GisExtent extent = layer.extent();
    EXPECT_EQ(extent.xMin(), -5);
    EXPECT_EQ(extent.yMin(), 0);
    EXPECT_EQ(extent.xMax(), 2);
    EXPECT_EQ(extent.yMax(), 9);

    // The cached extent follows removals.
    ASSERT_TRUE(layer.removeShapeById(3));
    // The union has to shrink back to the square here, so a cached extent must be worked out again
    // and not merely widened.
    EXPECT_EQ(layer.extent().xMin(), 0);
    EXPECT_EQ(layer.extent().yMax(), 2);

    layer.setMetadataExtent(GisExtent(100, 100, 200, 200));
    EXPECT_TRUE(layer.hasMetadataExtent());
    ASSERT_TRUE(layer.addShape(point(-1000, -1000)));
    EXPECT_EQ(layer.extent().xMin(), 100) << "the metadata extent wins whatever the shapes";

    layer.expandMetadataExtent(GisExtent());
    EXPECT_EQ(layer.extent().xMax(), 200);
    // Joins the two boxes: xMax moves from 200 to 300, while yMin stays at 100 because that is
    // already lower than 150.
    layer.expandMetadataExtent(GisExtent(150, 150, 300, 250));
    EXPECT_EQ(layer.extent().xMax(), 300);
    EXPECT_EQ(layer.extent().yMin(), 100);

    layer.clearMetadataExtent();
    EXPECT_FALSE(layer.hasMetadataExtent());
    // Back to the union of the shapes, which now includes the point that was added while the
    // metadata extent was in force.
    extent = layer.extent();
    EXPECT_EQ(extent.xMin(), -1000 - 1e-9); // a point is a tiny square
    EXPECT_EQ(extent.xMax(), 2);
    EXPECT_EQ(layer.calculateExtent().xMin(), -1000 - 1e-9);
}

TEST(GisLayerVectorTest, EmptyMetadataExtentHidesTheShapesUntilTheNextChange)
{
    GisLayerVector layer { QString() };
    ASSERT_TRUE(layer.addShape(square(0, 0, 1)));
    // An empty extent does not count as metadata, yet extent reports it in place of the square
    // until the addition below makes the layer compute the union again.
    layer.setMetadataExtent(GisExtent());
    EXPECT_FALSE(layer.hasMetadataExtent());
    EXPECT_TRUE(layer.extent().isEmpty());
    ASSERT_TRUE(layer.addShape(point(3, 3)));
    EXPECT_EQ(layer.extent().xMax(), 3 + 1e-9);

    // Growing from nothing takes the argument.
    GisLayerVector grown { QString() };
    grown.expandMetadataExtent(GisExtent(1, 2, 3, 4));
    EXPECT_TRUE(grown.hasMetadataExtent());
    EXPECT_EQ(grown.extent().yMax(), 4);
}

TEST(GisLayerVectorTest, ConcurrentExtentCallersAllSeeTheUnion)
{
    GisLayerVector layer { QString() };
    // The coordinates repeat out of step, x from 0 to 96 and y from 0 to 88, so the extremes are
    // spread over many rows.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(layer.addShape(point(i % 97, i % 89)));
    const GisExtent expected = layer.calculateExtent();

    for (int attempt = 0; attempt < 20; ++attempt) {
        // Done in each round while no other thread runs, so the four threads then ask for the
        // extent together, straight after a change.
        layer.markDirty();
        const GisLayerVector& constLayer = layer;
        std::atomic<int> wrong { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                const GisExtent seen = constLayer.extent();
                if (seen.xMin() != expected.xMin() || seen.yMin() != expected.yMin()
                    || seen.xMax() != expected.xMax() || seen.yMax() != expected.yMax())
                    ++wrong;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // The threads are joined by now and no longer refer to the locals, so ASSERT may leave the
        // test at the first bad round.
        ASSERT_EQ(wrong.load(), 0);
    }
}

TEST(GisLayerVectorTest, EditSessionMarksTheLayerDirtyOnChanges)
{
    GisLayerVector layer { QString() };
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    // Opening the layer and beginning an edit are not changes. The addition sets the mark, and the
    // commit clears it.
    EXPECT_FALSE(layer.isDirty());
    ASSERT_TRUE(layer.addShape(point(1, 1)));
    EXPECT_TRUE(layer.isDirty());
    EXPECT_TRUE(layer.commitEdit());
    EXPECT_FALSE(layer.isDirty());
}

TEST(GisLayerVectorTest, UnindexedQueriesFollowRowOrder)
{
    GisLayerVector layer { QString() };
    ASSERT_TRUE(layer.addShape(square(0, 0, 10)));
    ASSERT_TRUE(layer.addShape(square(5, 5, 10)));
    ASSERT_TRUE(layer.addShape(point(50, 50)));

    EXPECT_TRUE(layer.query(GisExtent()).isEmpty());
    // The window from 6 to 7 lies inside both squares, which cover 0 to 10 and 5 to 15, and far
    // from the point at 50.
    const QList<GisShape*> hits = layer.query(GisExtent(6, 6, 7, 7));
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0]->id(), 1);
    EXPECT_EQ(hits[1]->id(), 2);
    // A negative level gives the source shapes, here as the same pointers in the same order as
    // query.
    EXPECT_EQ(layer.queryLod(GisExtent(6, 6, 7, 7), -3), hits);

    // Of two overlapping polygons the one in the higher row wins.
    const GisShape* found = layer.findShapeAt(GisShapePoint(7, 7), 0.0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id(), 2);
    EXPECT_EQ(layer.findShapeAt(GisShapePoint(30, 30), 0.5), nullptr);
}

} // namespace
