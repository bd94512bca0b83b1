/*
 * Checks a viewer widget's defaults, event signals, settings, layer ownership, edit target, render
 * contexts and shape drawing. To see whether a setter asks for a new frame, a test reads the
 * render generation through the access struct before and after the call and compares the two
 * numbers. No test here runs an event loop, so an armed timer stays observable as active and its
 * timeout does not fire in the middle of a test. Ownership is observed through a layer that sets a
 * flag when it dies, and drawing through pixels read back from a small in-memory image.
 */
#include "viewer/GisViewer.h"

#include "GisViewerTestAccess.h"
#include "core/common/Logger.h"
#include "core/shapes/GisShapePolygon.h"
#include "core/shapes/GisShapePolyline.h"
#include "viewer/rendering/QtPainterRenderBackend.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using Quillmere::Core::Common::Logger;
using Quillmere::Core::Common::LoggingMode;
using Quillmere::Core::Layers::GisLayer;
using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Core::Shapes::GisShapePolyline;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::GisViewerTool;
using Quillmere::Viewer::Rendering::QtPainterRenderBackend;
using Quillmere::Viewer::Rendering::RenderBackendPreference;
using Quillmere::Viewer::Rendering::RenderContext;

namespace {

// A vector layer with one point, so that the viewer lists it; it reports its
// destruction so that ownership can be seen.
class TrackedLayer : public GisLayerVector
{
public:
    // The flag is borrowed and written during destruction, so it must be declared before the layer
    // and outlive it. Null is accepted and turns the reporting off.
    TrackedLayer(const QString& path, bool* destroyed)
        : GisLayerVector(path)
        , m_destroyed(destroyed)
    {
        addShape(std::make_unique<GisShapePoint>(5.0, 5.0));
    }
    ~TrackedLayer() override
    {
        // Runs before the base class destructor, so the flag is already set while the vector layer
        // itself is being torn down.
        if (m_destroyed)
            *m_destroyed = true;
    }

private:
    bool* m_destroyed;
};

// Restores the process-wide logger mode that settings tests change.
class LoggerModeGuard
{
public:
    // Saves the mode at construction. Declare the guard before the viewer, so that it is destroyed
    // last and its restore has the final word.
    LoggerModeGuard()
        : m_mode(Logger::mode())
    {
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so a verbose
    // mode does not leak into later tests.
    ~LoggerModeGuard() { Logger::setMode(m_mode); }

private:
    LoggingMode m_mode;
};

} // namespace

TEST(GisViewer, SizeHintsDoNotDependOnContent)
{
    GisViewer viewer;
    EXPECT_EQ(viewer.sizeHint(), QSize(900, 600));
    EXPECT_EQ(viewer.minimumSizeHint(), QSize(240, 160));
}

TEST(GisViewer, FreshViewerHasItsDefaults)
{
    GisViewer viewer;
    EXPECT_EQ(viewer.layerCount(), 0);
    EXPECT_EQ(viewer.activeTool(), GisViewerTool::Pan);
    EXPECT_EQ(viewer.spatialIndexType(), Quillmere::Core::Spatial::SpatialIndexType::RTree);
    EXPECT_FALSE(viewer.editSnappingEnabled());
    EXPECT_EQ(viewer.editSnappingTolerancePixels(), 10.0);
    EXPECT_EQ(viewer.activeEditLayerIndex(), -1);
    EXPECT_EQ(viewer.routingGraphLayerIndex(), -1);
    EXPECT_TRUE(viewer.useHardwareAcceleration());
    // This default differs from the colour that replaces an invalid one, (247, 248, 250), so a
    // later test can tell the two apart.
    EXPECT_EQ(viewer.mapBackgroundColor(), QColor(228, 228, 228));
    EXPECT_EQ(viewer.mapBackgroundColor().alpha(), 255);
    EXPECT_EQ(viewer.cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(viewer.focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(viewer.hasMouseTracking());
    EXPECT_TRUE(viewer.testAttribute(Qt::WA_OpaquePaintEvent));

    EXPECT_FALSE(viewer.verboseMode());
    EXPECT_EQ(viewer.loggingModeName(), QStringLiteral("None"));
    EXPECT_FALSE(viewer.renderDebugWindow());
    EXPECT_FALSE(viewer.renderDebugFile());
    EXPECT_FALSE(viewer.renderStepLog());
    EXPECT_FALSE(viewer.showFPS());
    EXPECT_FALSE(viewer.showExtraInfo());
    EXPECT_EQ(viewer.renderBackendPreference(), RenderBackendPreference::Auto);
    EXPECT_EQ(viewer.renderBackendPreferenceName(), QStringLiteral("Auto"));
    EXPECT_TRUE(viewer.currentRenderBackendName().isEmpty());
    EXPECT_TRUE(viewer.extraInfoText().isEmpty());
    EXPECT_FALSE(viewer.hasVisibleRasterLayer());
    EXPECT_FALSE(viewer.shouldPaintDirectGpuFrame());
    // The test of cancelled renders builds on this zero: it invalidates seven times and expects
    // generation 7.
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), 0);

    // Three single-shot timers, none started: construction schedules nothing.
    const QList<QTimer*> timers = viewer.findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    // An ASSERT, because the loop below indexes three entries and would read past the end of a
    // shorter list.
    ASSERT_EQ(timers.size(), 3);
    // Qt lists children in the order they were added, so the index identifies a timer. Other tests
    // take index 0, the one with 150 ms, as the render debounce; creating another direct child
    // timer before it would break them.
    const int intervals[] = { 150, 0, 180 };
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(timers[i]->isSingleShot()) << i;
        EXPECT_FALSE(timers[i]->isActive()) << i;
        EXPECT_EQ(timers[i]->interval(), intervals[i]) << i;
    }
}

TEST(GisViewer, OnlyAnUpdateRequestIsBracketedBySignals)
{
    GisViewer viewer;
    QStringList seen;
    QObject::connect(&viewer, &GisViewer::beforeUpdate, [&] { seen << QStringLiteral("before"); });
    QObject::connect(&viewer, &GisViewer::updateEventOccurred, [&] { seen << QStringLiteral("occurred"); });
    QObject::connect(&viewer, &GisViewer::afterUpdate, [&] { seen << QStringLiteral("after"); });

    // The event is handed to the viewer directly instead of being posted. The signals are
    // delivered on the same thread, so the whole sequence is recorded by the time the call
    // returns.
    QEvent update(QEvent::UpdateRequest);
    viewer.event(&update);
    EXPECT_EQ(seen, QStringList({ "before", "occurred", "after" }));

    // Emptied so that the checks below see only what the other event types cause.
    seen.clear();
    for (QEvent::Type type : { QEvent::User, QEvent::FontChange, QEvent::Timer, QEvent::LayoutRequest }) {
        QEvent other(type);
        viewer.event(&other);
    }
    EXPECT_TRUE(seen.isEmpty());

    // A null event is not handled and does not reach Qt, which would read it.
    EXPECT_FALSE(viewer.event(nullptr));
    EXPECT_TRUE(seen.isEmpty());
}

TEST(GisViewer, DestroyingDeletesOwnedLayersOnly)
{
    // Both flags and the lent layer live outside the inner scope. The viewer therefore dies first,
    // and the lent layer can still be examined afterwards.
    bool ownedDestroyed = false;
    bool lentDestroyed = false;
    TrackedLayer lent(QStringLiteral("lent.shp"), &lentDestroyed);
    {
        GisViewer viewer;
        // The overload taking a unique_ptr hands the layer over to the viewer; the one taking a
        // raw pointer merely lends it, and the caller must keep that layer alive.
        viewer.addLayer(std::make_unique<TrackedLayer>(QStringLiteral("owned.shp"), &ownedDestroyed));
        viewer.addLayer(&lent);
        ASSERT_EQ(viewer.layerCount(), 2);
        EXPECT_FALSE(ownedDestroyed);
    }
    EXPECT_TRUE(ownedDestroyed);
    EXPECT_FALSE(lentDestroyed);
    // The count is the single point added by the layer's constructor.
    EXPECT_EQ(lent.count(), 1) << "the lent layer is intact";
}

TEST(GisViewer, BackgroundColourIsAlwaysOpaqueAndInvalidatesOnlyOnChange)
{
    GisViewer viewer;
    viewer.setMapBackgroundColor(QColor(10, 20, 30, 100));
    EXPECT_EQ(viewer.mapBackgroundColor(), QColor(10, 20, 30, 255));
    // Taken after the first change, so that the steps counted below belong to the later calls
    // alone.
    const int generation = GisViewerTestAccess::renderGeneration(viewer);
    // Alpha 7 is raised to 255 before the comparison, which gives (10, 20, 30, 255) again: nothing
    // changed, so the generation stays.
    viewer.setMapBackgroundColor(QColor(10, 20, 30, 7));
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation) << "same colour once opaque";

    // An invalid colour selects a fixed light grey instead of being refused. That is a real change
    // here and costs exactly one generation.
    viewer.setMapBackgroundColor(QColor());
    EXPECT_EQ(viewer.mapBackgroundColor(), QColor(247, 248, 250));
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation + 1);
}

TEST(GisViewer, BackendPreferenceTextsParse)
{
    struct Row
    {
        const char* text;
        RenderBackendPreference expected;
    };
    // The fallback is SkiaCpu, so a row that expects it shows an unknown text.
    const Row rows[] = {
        { "Skia_GPU", RenderBackendPreference::SkiaGpu },
        { "SKIA-GPU", RenderBackendPreference::SkiaGpu },
        { "  gpu  ", RenderBackendPreference::SkiaGpu },
        { "skia gpu", RenderBackendPreference::SkiaGpu },
        { "qt", RenderBackendPreference::QtPainter },
        { "QtPainter", RenderBackendPreference::QtPainter },
        { "painter", RenderBackendPreference::QtPainter },
        { "cpu", RenderBackendPreference::SkiaCpu },
        { "AUTO", RenderBackendPreference::Auto },
        { "opengl", RenderBackendPreference::SkiaCpu },
        { "", RenderBackendPreference::SkiaCpu },
    };
    // Matching ignores case, surrounding blanks and the separator: "Skia_GPU", "SKIA-GPU" and
    // "skia gpu" name the same backend. The text is streamed so that a failure shows its row.
    for (const Row& row : rows)
        EXPECT_EQ(GisViewer::parseRenderBackendPreferenceText(
                      QString::fromUtf8(row.text), RenderBackendPreference::SkiaCpu),
            row.expected)
            << row.text;

    EXPECT_EQ(GisViewer::renderBackendPreferenceText(RenderBackendPreference::QtPainter), "QtPainter");
    EXPECT_EQ(GisViewer::renderBackendPreferenceText(RenderBackendPreference::SkiaCpu), "SkiaCpu");
    EXPECT_EQ(GisViewer::renderBackendPreferenceText(RenderBackendPreference::SkiaGpu), "SkiaGpu");
    // A value without a name of its own reads as "Auto", so the function returns a usable text for
    // any number cast to the type.
    EXPECT_EQ(GisViewer::renderBackendPreferenceText(RenderBackendPreference(7)), "Auto");

    GisViewer viewer;
    // Moves away from the default Auto first. Otherwise keeping the current value and falling back
    // to the default would look the same after the unknown text.
    viewer.setRenderBackendPreferenceName(QStringLiteral("gpu"));
    viewer.setRenderBackendPreferenceName(QStringLiteral("opengl"));
    EXPECT_EQ(viewer.renderBackendPreference(), RenderBackendPreference::SkiaGpu) << "unknown text keeps it";
}

TEST(GisViewer, BackendSettingsInvalidateOnlyWhenTheyChange)
{
    GisViewer viewer;
    int generation = GisViewerTestAccess::renderGeneration(viewer);
    // These are the values a fresh viewer already has, so neither call may advance the generation.
    viewer.setUseHardwareAcceleration(true);
    viewer.setRenderBackendPreference(RenderBackendPreference::Auto);
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), generation);

    viewer.setUseHardwareAcceleration(false);
    // The increment raises the expected number together with the check, so each change must
    // advance the generation by exactly one, neither zero nor two.
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), ++generation);
    viewer.setRenderBackendPreference(RenderBackendPreference::QtPainter);
    EXPECT_EQ(GisViewerTestAccess::renderGeneration(viewer), ++generation);
    EXPECT_EQ(viewer.findChildren<QTimer*>(Qt::FindDirectChildrenOnly).at(0)->isActive(), true)
        << "a render is scheduled";
}

TEST(GisViewer, LoggingModeFollowsVerboseSwitch)
{
    LoggerModeGuard guard;
    GisViewer viewer;
    // Switched on beforehand, so that it can be seen to survive both the verbose and the quiet
    // setting, unlike the file and step logs, which follow them.
    viewer.setRenderDebugWindow(true);

    viewer.setLoggingModeName(QStringLiteral("  TRUE "));
    EXPECT_TRUE(viewer.verboseMode());
    EXPECT_TRUE(Logger::isVerbose());
    EXPECT_EQ(viewer.loggingModeName(), QStringLiteral("Verbose"));
    EXPECT_TRUE(viewer.renderDebugFile());
    EXPECT_TRUE(viewer.renderStepLog());
    EXPECT_TRUE(viewer.renderDebugWindow());
    // Read by name through Qt's property system, which checks that the property is registered as
    // well as that the getter works.
    EXPECT_TRUE(viewer.property("VerboseMode").toBool());

    // "yes" is not among the accepted words. An unrecognised text switches logging off instead of
    // keeping the previous mode, unlike the backend preference, which keeps its value.
    viewer.setLoggingModeName(QStringLiteral("yes"));
    EXPECT_FALSE(viewer.verboseMode());
    EXPECT_FALSE(Logger::isVerbose());
    EXPECT_EQ(viewer.property("LoggingMode").toString(), QStringLiteral("None"));
    EXPECT_FALSE(viewer.renderDebugFile());
    EXPECT_FALSE(viewer.renderStepLog());
    EXPECT_TRUE(viewer.renderDebugWindow()) << "the metrics overlay keeps its value";

    // Each pass ends with "none", so the next word starts from the quiet state and has to switch
    // verbose on by itself.
    for (const char* on : { "verbose", "1", "Verbose" }) {
        viewer.setLoggingModeName(QString::fromUtf8(on));
        EXPECT_TRUE(viewer.verboseMode()) << on;
        viewer.setLoggingModeName(QStringLiteral("none"));
        EXPECT_FALSE(viewer.verboseMode()) << on;
    }

    // Another viewer may have changed the process-wide mode: setting the
    // unchanged flag sets the logger again.
    Logger::setMode(LoggingMode::Verbose);
    // The viewer's own flag is already false here. An early return for an unchanged flag would
    // leave the logger verbose.
    viewer.setVerboseMode(false);
    EXPECT_FALSE(Logger::isVerbose());
}

TEST(GisViewer, ActiveEditLayerNeedsALayerInAnEditSession)
{
    bool destroyed = false;
    TrackedLayer editing(QStringLiteral("editing.shp"), &destroyed);
    TrackedLayer idle(QStringLiteral("idle.shp"), &destroyed);
    // The session must be open before the layer is chosen as the edit target; the idle layer gets
    // none, so that it can be refused.
    ASSERT_TRUE(editing.beginEdit());
    GisViewer viewer;
    viewer.addLayer(&editing); // ends at index 1
    viewer.addLayer(&idle); // index 0

    EXPECT_FALSE(viewer.setActiveEditLayerIndex(0)) << "not editing";
    // Two layers occupy indices 0 and 1, so 2 is the first index past the end.
    EXPECT_FALSE(viewer.setActiveEditLayerIndex(2)) << "no layer";
    EXPECT_EQ(viewer.activeEditLayerIndex(), -1);
    // Seeded while no target is set, so that moving from -1 to 1 can be seen to discard it.
    GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(1, 1));
    EXPECT_TRUE(viewer.setActiveEditLayerIndex(1));
    EXPECT_EQ(viewer.activeEditLayerIndex(), 1);
    EXPECT_FALSE(GisViewerTestAccess::hasEditSketchState(viewer)) << "a new target drops the sketch";

    GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(1, 1));
    EXPECT_TRUE(viewer.setActiveEditLayerIndex(1)) << "the same layer again";
    EXPECT_TRUE(GisViewerTestAccess::hasEditSketchState(viewer)) << "and keeps the sketch";
    // The refused index must leave both the target and the seeded sketch as they were, so the
    // checks are made before anything else is changed.
    EXPECT_FALSE(viewer.setActiveEditLayerIndex(0));
    EXPECT_EQ(viewer.activeEditLayerIndex(), 1) << "a refusal changes nothing";
    EXPECT_TRUE(GisViewerTestAccess::hasEditSketchState(viewer));

    // Any negative index is meant as "no target": -5 succeeds and is stored as -1. Because a
    // target was set, this also drops the sketch.
    EXPECT_TRUE(viewer.setActiveEditLayerIndex(-5));
    EXPECT_EQ(viewer.activeEditLayerIndex(), -1);
    EXPECT_FALSE(GisViewerTestAccess::hasEditSketchState(viewer));

    // Without a target, clearing it again leaves a sketch alone.
    GisViewerTestAccess::seedEditSketch(viewer, GisShapePoint(1, 1));
    EXPECT_TRUE(viewer.setActiveEditLayerIndex(-1));
    EXPECT_TRUE(GisViewerTestAccess::hasEditSketchState(viewer));
    viewer.cancelEditSketch();
    EXPECT_FALSE(GisViewerTestAccess::hasEditSketchState(viewer));
}

TEST(GisViewer, RenderContextSnapshotsTheView)
{
    GisViewer viewer;
    viewer.resize(900, 600);
    // The extent has the widget's own proportions, 900 by 600, so one world unit corresponds to
    // one pixel.
    viewer.setViewExtent(GisExtent(0, 0, 900, 600));
    const RenderContext context = viewer.createRenderContext(7);
    EXPECT_EQ(context.generation, 7);
    EXPECT_EQ(context.size, QSize(900, 600));
    EXPECT_EQ(context.target.topLeft(), QPoint(0, 0));
    // QRect's bottom right is the last pixel inside: 0 + 900 - 1 = 899 and 0 + 600 - 1 = 599.
    EXPECT_EQ(context.target.bottomRight(), QPoint(899, 599));
    EXPECT_EQ(context.scale, viewer.scale());
    EXPECT_EQ(context.horizontalPadding, viewer.horizontalPadding());
    EXPECT_EQ(context.verticalPadding, viewer.verticalPadding());
    EXPECT_EQ(GisViewer::diagnosticExtent(context.extent), GisViewer::diagnosticExtent(viewer.viewExtent()));
    EXPECT_EQ(GisViewer::diagnosticExtent(context.queryExtent), GisViewer::diagnosticExtent(context.extent));
    ASSERT_TRUE(context.externalResourcesComplete);
    // The flag starts out true, before anything has been drawn.
    EXPECT_TRUE(context.externalResourcesComplete->load());
    // Copies of one render share the flag.
    const RenderContext copy = context;
    // The context is const, but that covers just the pointer, not the flag behind it. The copy
    // made earlier must see the new value, or one part of a render could not report missing
    // resources to the others.
    context.externalResourcesComplete->store(false);
    EXPECT_FALSE(copy.externalResourcesComplete->load());
}

TEST(GisViewer, RenderContextHardwareWishAndTheGmlRule)
{
    struct Row
    {
        RenderBackendPreference preference;
        bool acceleration;
        bool useHardware;
    };
    // Hardware is wanted when acceleration is on and the preference is Auto or SkiaGpu. The switch
    // alone is not enough: SkiaCpu with acceleration on still gives false.
    const Row rows[] = {
        { RenderBackendPreference::Auto, true, true },
        { RenderBackendPreference::Auto, false, false },
        { RenderBackendPreference::SkiaGpu, true, true },
        { RenderBackendPreference::SkiaCpu, true, false },
        { RenderBackendPreference::QtPainter, true, false },
    };
    for (const Row& row : rows) {
        // A new viewer for each row, so that no setting carries over from the row before.
        GisViewer viewer;
        viewer.setRenderBackendPreference(row.preference);
        viewer.setUseHardwareAcceleration(row.acceleration);
        const RenderContext context = viewer.createRenderContext(0);
        EXPECT_EQ(context.backendPreference, row.preference);
        EXPECT_EQ(context.useHardware, row.useHardware) << int(row.preference) << row.acceleration;
    }

    // A visible GML layer anywhere in the list turns the render to the painter.
    bool destroyed = false;
    // The upper-case extension shows that the match ignores case.
    TrackedLayer gml(QStringLiteral("/data/roads.GML"), &destroyed);
    // Has "gml" as its base name but not as its extension. It stays visible throughout, so the
    // later return to SkiaGpu proves that it does not count.
    TrackedLayer other(QStringLiteral("/data/gml.shp"), &destroyed);
    GisViewer viewer;
    viewer.resize(200, 100);
    viewer.setRenderBackendPreference(RenderBackendPreference::SkiaGpu);
    viewer.addLayer(&gml);
    viewer.addLayer(&other);
    // A context is a snapshot, so it has to be created again after each change to a layer.
    RenderContext context = viewer.createRenderContext(0);
    EXPECT_EQ(context.backendPreference, RenderBackendPreference::QtPainter);
    EXPECT_FALSE(context.useHardware);

    gml.setVisible(false);
    context = viewer.createRenderContext(0);
    EXPECT_EQ(context.backendPreference, RenderBackendPreference::SkiaGpu);
    EXPECT_TRUE(context.useHardware);

    // Shown again, so that the scale range is the only thing left that can exclude the layer.
    gml.setVisible(true);
    gml.setMinVisibleScale(1e12); // outside its scale range
    context = viewer.createRenderContext(0);
    EXPECT_EQ(context.backendPreference, RenderBackendPreference::SkiaGpu);
}

TEST(GisViewer, OnlyTheCurrentGenerationIsNotCancelled)
{
    GisViewer viewer;
    for (int i = 0; i < 7; ++i)
        viewer.invalidateRenderCache(false, false);
    // An ASSERT, because the contexts below carry fixed numbers that mean nothing if the count is
    // off.
    ASSERT_EQ(GisViewerTestAccess::renderGeneration(viewer), 7);
    RenderContext context;
    context.generation = 7;
    EXPECT_FALSE(viewer.isRenderCancelled(context));
    viewer.invalidateRenderCache(true, true);
    EXPECT_TRUE(viewer.isRenderCancelled(context));
    // Cancellation tests for a different generation, not for an older one: a context ahead of the
    // viewer counts as cancelled too.
    context.generation = 9;
    EXPECT_TRUE(viewer.isRenderCancelled(context)) << "a newer context";
}

TEST(GisViewer, SchedulingArmsTheDebounceButInvalidationDoesNot)
{
    GisViewer viewer;
    QTimer* debounce = viewer.findChildren<QTimer*>(Qt::FindDirectChildrenOnly).at(0);
    // Invalidating only makes running renders stale. A caller that wants a new frame has to
    // schedule it as well.
    viewer.invalidateRenderCache(true, true);
    EXPECT_FALSE(debounce->isActive());
    viewer.scheduleRender();
    EXPECT_TRUE(debounce->isActive());
    EXPECT_EQ(debounce->interval(), 150);
}

namespace {

// Draws one shape onto a white 100 by 100 image at one pixel per world unit. World (x, y) lands on
// pixel (x, 100 - y), so (20, 80) appears at (20, 20). The query extent is passed separately, so
// that culling can be tested without moving the mapping.
QImage drawOne(const GisViewer& viewer, const Quillmere::Core::Shapes::GisShape& shape,
    const GisLayerStyle& style, const GisExtent& queryExtent, bool outline)
{
    QImage image(100, 100, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the checks for white need this fill.
    image.fill(Qt::white);
    RenderContext context;
    context.extent = GisExtent(0, 0, 100, 100);
    context.queryExtent = queryExtent;
    context.size = QSize(100, 100);
    context.target = QRect(0, 0, 100, 100);
    context.scale = 1.0;
    QPainter painter(&image);
    QtPainterRenderBackend backend(painter);
    viewer.drawShape(backend, shape, style, nullptr, context, nullptr, outline);
    // The return value is made before the local variables are destroyed, so the painter must be
    // finished here; otherwise the image would be returned while still being painted on.
    painter.end();
    return image;
}

} // namespace

TEST(GisViewer, DrawShapeDrawsPointsLinesAndPolygonsInTheStyle)
{
    GisViewer viewer;
    const GisExtent all(0, 0, 100, 100);
    GisLayerStyle style;
    style.setPointColor(QStringLiteral("#FF0000"));
    style.setPointSize(10);
    style.setLineColor(QStringLiteral("#0000FF"));
    style.setLineWidth(3);
    style.setFillColor(QStringLiteral("#00FF00"));
    style.setFillOpacity(255);

    // World y grows upwards, screen y downwards.
    QImage image = drawOne(viewer, GisShapePoint(20, 80), style, all, true);
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
    // Ten pixels from the centre is already outside a marker of size 10.
    EXPECT_EQ(image.pixelColor(20, 30), QColor(Qt::white));

    GisShapePolyline line;
    line.parts().append({ GisShapePoint(0, 50), GisShapePoint(100, 50) });
    line.parts().append({ GisShapePoint(10, 10) }); // one vertex: skipped
    image = drawOne(viewer, line, style, all, true);
    EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(50, 40), QColor(Qt::white));

    GisShapePolygon square;
    // The ring is closed by repeating its first vertex. On screen it covers x from 60 to 90 and y
    // from 10 to 40, which puts pixel (75, 25) at its centre.
    square.parts().append({ GisShapePoint(60, 60), GisShapePoint(90, 60), GisShapePoint(90, 90),
        GisShapePoint(60, 90), GisShapePoint(60, 60) });
    image = drawOne(viewer, square, style, all, false);
    EXPECT_EQ(image.pixelColor(75, 25), QColor(Qt::green));
    // One pixel inside the left edge, where a 3 pixel outline would show if it were drawn.
    EXPECT_EQ(image.pixelColor(61, 25), QColor(Qt::green)) << "no outline";
    image = drawOne(viewer, square, style, all, true);
    EXPECT_EQ(image.pixelColor(75, 25), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(60, 25), QColor(Qt::blue)) << "outlined";

    style.setFillOpacity(128);
    image = drawOne(viewer, square, style, all, false);
    const QColor blended = image.pixelColor(75, 25);
    // Green at opacity 128 over white leaves red at 255 * (1 - 128 / 255) = 127, with 2 allowed
    // for rounding. Green is 255 in both colours and so stays exact.
    EXPECT_NEAR(blended.red(), 127, 2);
    EXPECT_EQ(blended.green(), 255);

    // Culled against the query extent, though it lies inside the image.
    image = drawOne(viewer, GisShapePoint(80, 80), style, GisExtent(0, 0, 50, 100), true);
    EXPECT_EQ(image.pixelColor(80, 20), QColor(Qt::white));
}
