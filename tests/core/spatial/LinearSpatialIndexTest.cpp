/*
 * Checks that a linear index returns shapes in the order they were inserted and searches on
 * extents it recorded itself, and that its item type refuses a null shape. The shapes live on each
 * test's stack and the index works with pointers to them, so they are declared before it and
 * outlive it.
 */
#include "core/spatial/linear/LinearSpatialIndex.h"

#include "BoxShape.h"
#include "core/spatial/SpatialIndexItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShape;
using Quillmere::Core::Spatial::ISpatialIndex;
using Quillmere::Core::Spatial::SpatialIndexItem;
using Quillmere::Core::Spatial::Linear::LinearSpatialIndex;
using Quillmere::Tests::asVector;
using Quillmere::Tests::BoxShape;

TEST(SpatialIndexItemTest, HoldsTheShapeAndTheExtentGivenAndRejectsNull)
{
    BoxShape box(GisExtent(0, 0, 1, 1));
    const SpatialIndexItem item(&box, GisExtent(5, 6, 7, 8));
    EXPECT_EQ(item.shape(), &box);
    EXPECT_EQ(item.extent().xMin(), 5);
    EXPECT_EQ(item.extent().yMax(), 8);

    // The constructor throws before there is an item, so FAIL() runs only if null was accepted.
    try {
        SpatialIndexItem(nullptr, GisExtent(0, 0, 1, 1));
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "SpatialIndexItem shape cannot be null.");
    }
}

TEST(LinearSpatialIndexTest, ResultsComeInInsertionOrder)
{
    BoxShape a(GisExtent(2, 2, 3, 3));
    BoxShape b(GisExtent(0, 0, 1, 1));
    BoxShape c(GisExtent(1, 1, 2, 2));
    LinearSpatialIndex index;
    // The null between a and b leaves no gap and no entry in the results.
    index.build({ &a, nullptr, &b, &c });
    EXPECT_EQ(asVector(index.search(GisExtent(0, 0, 3, 3))), (std::vector<GisShape*> { &a, &b, &c }));
    // Inserting a shape again is not merged: b is reported twice, the second time at the end.
    index.insert(&b);
    EXPECT_EQ(asVector(index.search(GisExtent(0, 0, 3, 3))), (std::vector<GisShape*> { &a, &b, &c, &b }));
}

// Searches answer from the extent captured at insertion, not from the shape's
// current geometry.
class MovableShape : public BoxShape
{
public:
    using BoxShape::BoxShape;
    GisExtent current = GisExtent(0, 0, 1, 1);
    GisExtent extent() const override { return current; }
};

TEST(LinearSpatialIndexTest, SearchUsesTheExtentCapturedAtInsertion)
{
    // The base box stays empty, so isEmpty() is true here while extent() reports the unit square
    // in current.
    MovableShape shape { GisExtent() };
    LinearSpatialIndex index;
    index.insert(&shape);
    // The shape moves away after insertion; the index must still find it at 0 to 1 and not at 100.
    shape.current = GisExtent(100, 100, 101, 101);
    EXPECT_EQ(index.search(GisExtent(0, 0, 1, 1)).size(), 1);
    EXPECT_TRUE(index.search(GisExtent(100, 100, 101, 101)).isEmpty());
}

TEST(LinearSpatialIndexTest, KindIsRecognisableThroughTheInterface)
{
    std::unique_ptr<ISpatialIndex> index = std::make_unique<LinearSpatialIndex>();
    EXPECT_NE(dynamic_cast<LinearSpatialIndex*>(index.get()), nullptr);
}

} // namespace
