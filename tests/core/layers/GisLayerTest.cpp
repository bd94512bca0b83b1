/*
 * Checks the state a GisLayer keeps by itself: its defaults, visible scale range, edit session
 * with dirty flag and revision counter, style, owned symbol renderer and shared coordinate system.
 * The tests work through TestLayer, a concrete subclass with switchable hook results, so what they
 * observe is how the base class reacts when a hook succeeds or fails. ProbeRenderer looks back at
 * its layer while it is being destroyed, which makes the order of a renderer replacement visible.
 * Each test builds its own layers, so nothing carries over between tests.
 */
#include "core/layers/GisLayer.h"

#include "core/coordinate_systems/CoordinateSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Symbology::GisSymbolContext;
using Quillmere::Core::Symbology::GisSymbolRenderer;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

// A layer whose edit hooks can be made to fail and that counts their calls.
class TestLayer : public GisLayer
{
public:
    bool editable = true;
    // Shared by all three hooks and read on each call, so a test can begin a session and then flip
    // it to make the commit or rollback fail.
    bool hookResult = true;
    // The hooks count before they return, so a failed call is counted too.
    int beginCalls = 0;
    int commitCalls = 0;
    int rollbackCalls = 0;

    bool canEdit() const override { return editable; }
    GisExtent extent() const override { return GisExtent(); }
    void open() override { setIsOpen(true); }
    // Only the open flag is changed here, so a session that ends on close must be ended by
    // setIsOpen(false) in the base class.
    void close() override { setIsOpen(false); }

protected:
    bool beginEditCore() override
    {
        ++beginCalls;
        return hookResult;
    }
    bool commitEditCore() override
    {
        ++commitCalls;
        return hookResult;
    }
    bool rollbackEditCore() override
    {
        ++rollbackCalls;
        return hookResult;
    }
};

// Records, when destroyed, which renderer its layer held at that moment.
class ProbeRenderer : public GisSymbolRenderer
{
public:
    // Both pointers are borrowed. The vector must outlive every probe, because the destructor
    // still writes to it.
    ProbeRenderer(const GisLayer* layer, std::vector<const GisSymbolRenderer*>* seenAtDestruction)
        : m_layer(layer)
        , m_seen(seenAtDestruction)
    {
    }
    // The recorded pointer serves only for comparison; the renderer behind it may be gone when the
    // test reads the entry.
    ~ProbeRenderer() override { m_seen->push_back(m_layer->symbolRenderer()); }

    int type() const override { return 0; }
    GisLayerStyle styleForFeature(const GisSymbolContext&) const override { return GisLayerStyle(); }
    std::unique_ptr<GisSymbolRenderer> clone() const override
    {
        return std::make_unique<ProbeRenderer>(m_layer, m_seen);
    }

private:
    const GisLayer* m_layer;
    std::vector<const GisSymbolRenderer*>* m_seen;
};

TEST(GisLayerTest, NewLayerHasTheBaseDefaults)
{
    TestLayer layer;
    EXPECT_TRUE(layer.name().isEmpty());
    EXPECT_TRUE(layer.visible());
    // Zero stands for "no bound", so two zeros mean there is no range at all.
    EXPECT_EQ(layer.minVisibleScale(), 0.0);
    EXPECT_EQ(layer.maxVisibleScale(), 0.0);
    EXPECT_FALSE(layer.hasVisibleScaleRange());
    EXPECT_FALSE(layer.isOpen());
    EXPECT_FALSE(layer.isEditing());
    EXPECT_FALSE(layer.isDirty());
    EXPECT_EQ(layer.contentRevision(), 0u);
    EXPECT_EQ(layer.style().fillColor(), GisLayerStyle().fillColor());
    EXPECT_EQ(layer.symbolRenderer(), nullptr);
    EXPECT_EQ(layer.coordinateSystem(), nullptr);
    EXPECT_EQ(layer.layerProvider(), nullptr);
    // Through a const reference only a const member function can be called, so this covers
    // read-only access as well.
    EXPECT_EQ(static_cast<const GisLayer&>(layer).layerProvider(), nullptr);
}

TEST(GisLayerTest, ScaleBoundSettersStoreZeroForNonFiniteAndNegativeValues)
{
    struct Case
    {
        double input;
        double stored;
    };
    // NaN and the infinities must end up as 0, while the largest finite double and a tiny positive
    // one are kept unchanged. Since -0.0 == 0.0, the check does not tell the two zeros apart.
    const Case cases[] = { { -5, 0 }, { kNaN, 0 }, { kInf, 0 }, { -kInf, 0 }, { -0.0, 0 }, { 100, 100 },
        { kMax, kMax }, { 1e-300, 1e-300 } };
    for (const Case& c : cases) {
        TestLayer layer;
        layer.setMinVisibleScale(c.input);
        layer.setMaxVisibleScale(c.input);
        EXPECT_EQ(layer.minVisibleScale(), c.stored) << c.input;
        EXPECT_EQ(layer.maxVisibleScale(), c.stored) << c.input;
        EXPECT_EQ(layer.hasVisibleScaleRange(), c.stored > 0) << c.input;
    }
}

TEST(GisLayerTest, VisibilityAtScaleAppliesInclusiveBoundsOnlyForUsableScales)
{
    struct Case
    {
        double minScale;
        double maxScale;
        bool visible;
        double scale;
        bool expected;
    };
    // The neighbouring doubles test the bounds as tightly as possible: 100 is visible, and the
    // largest double below it is not.
    const double below100 = std::nextafter(100.0, 0.0);
    const double above1000 = std::nextafter(1000.0, kInf);
    const Case cases[] = {
        { 100, 1000, true, 100, true },
        { 100, 1000, true, 1000, true },
        { 100, 1000, true, 500, true },
        { 100, 1000, true, below100, false },
        { 100, 1000, true, above1000, false },
        { 100, 1000, true, 1, false },
        // A scale the caller cannot give does not apply the range.
        { 100, 1000, true, 0, true },
        { 100, 1000, true, -3, true },
        { 100, 1000, true, kNaN, true },
        { 100, 1000, true, kInf, true },
        { 100, 1000, true, -kInf, true },
        // Only one bound set.
        { 100, 0, true, 1e12, true },
        { 100, 0, true, 99, false },
        { 0, 1000, true, 1e-6, true },
        { 0, 1000, true, 1001, false },
        { 0, 0, true, 12345, true },
        // A hidden layer is invisible at every scale, unusable ones included.
        { 100, 1000, false, 500, false },
        { 0, 0, false, 0, false },
        { 0, 0, false, kNaN, false },
        { 0, 0, false, kInf, false },
    };
    for (const Case& c : cases) {
        TestLayer layer;
        // A 0 in the table leaves that side open: with { 100, 0 } a scale of 1e12 passes, but 99
        // still fails the lower bound.
        layer.setMinVisibleScale(c.minScale);
        layer.setMaxVisibleScale(c.maxScale);
        layer.setVisible(c.visible);
        EXPECT_EQ(layer.isVisibleAtScale(c.scale), c.expected)
            << "range " << c.minScale << ".." << c.maxScale << " visible " << c.visible << " scale "
            << c.scale;
    }
}

TEST(GisLayerTest, EditFrameRunsHooksAndKeepsSessionOnFailure)
{
    TestLayer layer;
    // Without a session both calls fail before they reach their hooks, so the counters stay at 0.
    EXPECT_FALSE(layer.commitEdit());
    EXPECT_FALSE(layer.rollbackEdit());
    EXPECT_EQ(layer.commitCalls + layer.rollbackCalls, 0);

    ASSERT_TRUE(layer.beginEdit());
    EXPECT_TRUE(layer.isEditing());
    EXPECT_FALSE(layer.beginEdit()) << "a second session cannot start";
    EXPECT_EQ(layer.beginCalls, 1);

    layer.markContentDirty();
    ASSERT_TRUE(layer.isDirty());
    // A failed hook must leave the session and its dirty flag as they were, so the caller can try
    // again or choose the other way out.
    layer.hookResult = false;
    EXPECT_FALSE(layer.commitEdit());
    EXPECT_FALSE(layer.rollbackEdit());
    EXPECT_TRUE(layer.isEditing());
    EXPECT_TRUE(layer.isDirty());

    layer.hookResult = true;
    EXPECT_TRUE(layer.rollbackEdit());
    EXPECT_FALSE(layer.isEditing());
    EXPECT_FALSE(layer.isDirty());
    // One failed commit, then one failed and one successful rollback.
    EXPECT_EQ(layer.commitCalls, 1);
    EXPECT_EQ(layer.rollbackCalls, 2);

    ASSERT_TRUE(layer.beginEdit());
    layer.markContentDirty();
    EXPECT_TRUE(layer.commitEdit());
    EXPECT_FALSE(layer.isEditing());
    EXPECT_FALSE(layer.isDirty());
}

TEST(GisLayerTest, BeginEditFailsWithoutChangeWhenNotEditableOrHookFails)
{
    TestLayer readOnly;
    readOnly.editable = false;
    // canEdit() is asked before the hook, which is why beginCalls stays 0 here but reaches 1 for
    // the failing layer below.
    EXPECT_FALSE(readOnly.beginEdit());
    EXPECT_EQ(readOnly.beginCalls, 0);
    EXPECT_FALSE(readOnly.isEditing());

    TestLayer failing;
    failing.hookResult = false;
    EXPECT_FALSE(failing.beginEdit());
    EXPECT_EQ(failing.beginCalls, 1);
    EXPECT_FALSE(failing.isEditing());
}

TEST(GisLayerTest, RevisionCountsEveryChangeAndDirtyOnlyInsideSessions)
{
    TestLayer layer;
    layer.markContentDirty();
    EXPECT_EQ(layer.contentRevision(), 1u);
    EXPECT_FALSE(layer.isDirty());

    ASSERT_TRUE(layer.beginEdit());
    // The change made before the session does not make the new session dirty.
    EXPECT_FALSE(layer.isDirty());
    layer.markContentDirty();
    EXPECT_EQ(layer.contentRevision(), 2u);
    EXPECT_TRUE(layer.isDirty());
    // Clearing resets the flag only; the revision never steps back, so it stays at 2.
    layer.clearContentDirty();
    EXPECT_FALSE(layer.isDirty());
    EXPECT_EQ(layer.contentRevision(), 2u);

    // Setters other than markContentDirty leave the revision alone.
    layer.setName("roads");
    layer.setVisible(false);
    layer.setMinVisibleScale(3);
    layer.style().setFillOpacity(10);
    layer.setSymbolRenderer(nullptr);
    EXPECT_EQ(layer.contentRevision(), 2u);
}

TEST(GisLayerTest, ClosingEndsTheSessionWithoutCallingHooks)
{
    TestLayer layer;
    layer.open();
    ASSERT_TRUE(layer.beginEdit());
    layer.markContentDirty();
    layer.close();
    EXPECT_FALSE(layer.isOpen());
    EXPECT_FALSE(layer.isEditing());
    EXPECT_FALSE(layer.isDirty());
    EXPECT_EQ(layer.commitCalls + layer.rollbackCalls, 0);
    // The one change stays counted: closing neither resets the revision nor adds to it.
    EXPECT_EQ(layer.contentRevision(), 1u);
}

TEST(GisLayerTest, MutableStyleChangesTheLayerAndACopyDoesNot)
{
    TestLayer layer;
    layer.style().setFillColor("#010203");
    EXPECT_EQ(layer.style().fillColor(), "#010203");
    GisLayerStyle copy = layer.style();
    copy.setFillColor("#FFFFFF");
    EXPECT_EQ(layer.style().fillColor(), "#010203");
}

TEST(GisLayerTest, ReplacedRendererIsDeletedAfterTheNewOneIsInstalled)
{
    // Declared outside the block so that it still exists when the layer's destructor deletes the
    // last probe.
    std::vector<const GisSymbolRenderer*> seen;
    {
        TestLayer layer;
        layer.setSymbolRenderer(std::make_unique<ProbeRenderer>(&layer, &seen));
        // This pointer dangles after the replacement below, so it is used only for the null check.
        const GisSymbolRenderer* first = layer.symbolRenderer();
        ASSERT_NE(first, nullptr);

        layer.setSymbolRenderer(std::make_unique<ProbeRenderer>(&layer, &seen));
        const GisSymbolRenderer* second = layer.symbolRenderer();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], second) << "the old renderer must see the new one in place";

        // Null is a valid argument and removes the renderer; the outgoing probe then sees an empty
        // layer.
        layer.setSymbolRenderer(nullptr);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1], nullptr);

        layer.setSymbolRenderer(std::make_unique<ProbeRenderer>(&layer, &seen));
        layer.clearSymbolRenderer();
        EXPECT_EQ(layer.symbolRenderer(), nullptr);
        ASSERT_EQ(seen.size(), 3u);

        layer.setSymbolRenderer(std::make_unique<ProbeRenderer>(&layer, &seen));
    }
    // The layer's destructor deleted the last one.
    EXPECT_EQ(seen.size(), 4u);
}

TEST(GisLayerTest, CoordinateSystemIsSharedAndReleased)
{
    auto crs
        = std::make_shared<const CoordinateSystem>(4326, QString("WGS 84"), true, QString(), std::nullopt);
    // A weak pointer does not keep the object alive, so expired() shows whether any layer still
    // holds it.
    std::weak_ptr<const CoordinateSystem> watch = crs;
    {
        TestLayer layer;
        layer.setCoordinateSystem(crs);
        EXPECT_EQ(layer.coordinateSystem(), crs.get());
        // From here on the layer's reference is the only one.
        crs.reset();
        ASSERT_FALSE(watch.expired()) << "the layer keeps its own reference";
        EXPECT_EQ(layer.coordinateSystem()->epsgCode(), 4326);

        TestLayer other;
        // The temporary from lock() is gone after this statement, leaving one reference in each
        // layer. Clearing the first layer therefore must not destroy the object.
        other.setCoordinateSystem(watch.lock());
        layer.setCoordinateSystem(nullptr);
        EXPECT_EQ(layer.coordinateSystem(), nullptr);
        EXPECT_FALSE(watch.expired());
    }
    // The second layer held the last reference and released it at the end of the block.
    EXPECT_TRUE(watch.expired());
}

} // namespace
