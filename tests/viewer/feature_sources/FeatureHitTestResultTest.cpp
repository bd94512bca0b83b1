// The hit-test result as a value: validity, copies sharing the owned shape,
// moves emptying the source, and attributes fetched afresh on each call.

#include "core/layers/GisLayerVector.h"
#include "core/layers/defs/GisAttributeDefinition.h"
#include "core/shapes/GisShapePoint.h"
#include "viewer/feature_sources/FeatureHitTestResult.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace Quillmere::Tests {
namespace {

using Core::Shapes::GisAttributes;
using Core::Shapes::GisShapePoint;
using Viewer::FeatureSources::FeatureHitTestResult;

TEST(FeatureHitTestResult, DefaultIsInvalidAndEmpty)
{
    const FeatureHitTestResult hit;
    EXPECT_FALSE(hit.isValid());
    EXPECT_EQ(hit.featureId, -1);
    EXPECT_EQ(hit.layerIndex, -1);
    EXPECT_FALSE(hit.isProviderFeature);
    EXPECT_TRUE(hit.attributes().isEmpty());
}

TEST(FeatureHitTestResult, CopiesShareTheOwnedShapeAndMovesEmptyTheSource)
{
    Core::Layers::GisLayerVector layer(QStringLiteral("memory"));
    FeatureHitTestResult hit;
    hit.layer = &layer;
    EXPECT_FALSE(hit.isValid()) << "a layer without a shape";
    hit.ownedShape = std::make_shared<GisShapePoint>(1.0, 2.0);
    // The raw pointer is set apart from the owning one; only ownedShape keeps its target alive.
    hit.shape = hit.ownedShape.get();
    hit.featureId = 8;
    hit.layerIndex = 2;
    int calls = 0;
    // The counter is captured by reference, so copies of this function all count in the same
    // variable, and "n" tells which call produced a result.
    hit.attributesProvider = [&calls] {
        ++calls;
        return GisAttributes { { "n", calls } };
    };
    // A weak pointer adds nothing to use_count, so the 2 expected below is just hit and copy.
    std::weak_ptr<Core::Shapes::GisShape> watch = hit.ownedShape;

    {
        FeatureHitTestResult copy(hit);
        EXPECT_TRUE(copy.isValid());
        EXPECT_EQ(hit.ownedShape.use_count(), 2);
        // Assigning an empty result drops hit's share and leaves copy as the sole owner.
        hit = FeatureHitTestResult();
        EXPECT_FALSE(watch.expired()) << "the copy keeps the shape alive";
        EXPECT_EQ(copy.attributes().value("n").toInt(), 1);
        EXPECT_EQ(copy.attributes().value("n").toInt(), 2) << "nothing is cached";

        FeatureHitTestResult moved(std::move(copy));
        EXPECT_FALSE(copy.ownedShape);
        EXPECT_FALSE(copy.attributesProvider);
        // Only the owning members are emptied by the move. The plain pointers and numbers keep
        // their values, so copy.shape still points at the shape that moved now owns.
        EXPECT_EQ(copy.shape, moved.shape);
        EXPECT_EQ(copy.layer, &layer);
        EXPECT_EQ(copy.featureId, 8);
        EXPECT_EQ(copy.layerIndex, 2);

        FeatureHitTestResult assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved.ownedShape);
        EXPECT_FALSE(moved.attributesProvider);
        EXPECT_TRUE(assigned.attributesProvider);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired()) << "the last owner deleted the shape";
}

TEST(FeatureHitTestResult, ProviderValuesOverLayerDefaultsElseTheShapesOwn)
{
    Core::Layers::GisLayerVector layer(QStringLiteral("memory"));
    layer.addAttributeDefinition({ QStringLiteral("kind") });
    layer.addAttributeDefinition({ QStringLiteral("name") });
    // This shape lives on the stack and ownedShape stays empty: the hit merely borrows it, so it
    // is declared first and outlives the hit.
    GisShapePoint shape(0.0, 0.0);
    shape.attributes().insert("name", "own");
    shape.attributes().insert("extra", 1);

    FeatureHitTestResult hit;
    hit.layer = &layer;
    hit.shape = &shape;
    GisAttributes attributes = hit.attributes();
    // Without a provider the defined names and the shape's own are merged: kind, name and extra
    // make 3.
    EXPECT_EQ(attributes.size(), 3);
    EXPECT_FALSE(attributes.value("kind").isValid());
    // An invalid value alone could also mean a missing key, so the key is checked separately.
    EXPECT_TRUE(attributes.contains("kind"));
    EXPECT_EQ(attributes.value("name").toString(), "own");

    hit.attributesProvider = [] { return GisAttributes { { "name", "provided" } }; };
    attributes = hit.attributes();
    // Now kind comes from the layer and name from the provider, making 2; the shape's own
    // attributes are left out although hit.shape is still set.
    EXPECT_EQ(attributes.size(), 2);
    EXPECT_EQ(attributes.value("name").toString(), "provided");
    EXPECT_FALSE(attributes.contains("extra"));
}

} // namespace
} // namespace Quillmere::Tests
