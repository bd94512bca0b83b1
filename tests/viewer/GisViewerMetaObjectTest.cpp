/*
 * Checks the Qt meta-object of GisViewer against fixed tables, so that a change to a signal, a
 * property or their order makes a test fail. Two tests walk the tables by index and compare
 * signatures, parameter names, types and flags with what QMetaObject reports. The others exercise
 * the same meta-object at run time: casts by class name, signal pointers, queued delivery, and
 * property reads and writes by name. The tables are constant and each test that needs a viewer
 * builds its own, so no state passes between tests. Creating a widget requires a QApplication,
 * which must exist before these test bodies run.
 */
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "viewer/GisViewer.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QOpenGLWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using Quillmere::Core::CoordinateSystems::CoordinateSystemFactory;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTool;

namespace {

// One expected signal. A row's position in signalTable is the signal's index counted from the
// viewer's own first method, so rows cannot be reordered freely.
struct SignalRow
{
    // Must be in Qt's normalized form, because it is compared as text: no spaces, full namespaces,
    // and a const reference parameter written as the plain type.
    const char* signature;
    // Names joined by commas without spaces; an empty string for a signal that takes no
    // parameters.
    const char* parameterNames;
};

// The host-visible signal table: index, name, parameter types and names.
const SignalRow signalTable[] = {
    { "activeToolChanged(Quillmere::Viewer::GisViewerTool)", "tool" },
    { "mapMouseDown(Quillmere::Viewer::GisViewerTool,QPointF,Quillmere::Core::Shapes::GisShapePoint,Qt::"
      "MouseButton,"
      "Qt::KeyboardModifiers)",
        "tool,screenPoint,worldPoint,button,modifiers" },
    { "mapMouseMove(Quillmere::Viewer::GisViewerTool,QPointF,Quillmere::Core::Shapes::GisShapePoint,Qt::"
      "MouseButtons,"
      "Qt::KeyboardModifiers)",
        "tool,screenPoint,worldPoint,buttons,modifiers" },
    { "mapMouseUp(Quillmere::Viewer::GisViewerTool,QPointF,Quillmere::Core::Shapes::GisShapePoint,Qt::"
      "MouseButton,"
      "Qt::KeyboardModifiers)",
        "tool,screenPoint,worldPoint,button,modifiers" },
    { "mapClicked(Quillmere::Viewer::GisViewerTool,QPointF,Quillmere::Core::Shapes::GisShapePoint,"
      "Qt::KeyboardModifiers)",
        "tool,screenPoint,worldPoint,modifiers" },
    { "mapSelectionBoxFinished(QRect,Quillmere::Core::Shapes::GisExtent,Qt::KeyboardModifiers)",
        "screenRect,worldExtent,modifiers" },
    { "mouseCoordinatesChanged(QPointF,QPointF)", "screenPoint,worldPoint" },
    { "frameRendered()", "" },
    { "layersChanged()", "" },
    { "beforePaint()", "" },
    { "paintEventOccurred()", "" },
    { "afterPaint()", "" },
    { "beforeUpdate()", "" },
    { "updateEventOccurred()", "" },
    { "afterUpdate()", "" },
    { "visibleExtentChanged(Quillmere::Core::Shapes::GisExtent)", "extent" },
    { "zoomChanged(double)", "zoomScale" },
    { "viewChanged()", "" },
    { "busyChanged(bool)", "busy" },
    { "drawingProgressChanged(int,QString)", "value,text" },
    { "projectOpening(QString)", "path" },
    { "projectOpened(QString)", "path" },
    { "projectClosing()", "" },
    { "projectClosed()", "" },
    { "layerAdding(QString)", "layerName" },
    { "layerAdded(Quillmere::Core::Layers::GisLayer*)", "layer" },
    { "layerRemoving(Quillmere::Core::Layers::GisLayer*)", "layer" },
    { "layerRemoved(QString)", "layerName" },
    { "layerVisibilityChanged(Quillmere::Core::Layers::GisLayer*,bool)", "layer,visible" },
    { "layerEditStateChanged(Quillmere::Core::Layers::GisLayer*)", "layer" },
    { "layerEditSessionStarted(Quillmere::Core::Layers::GisLayer*)", "layer" },
    { "layerEditSessionCommitted(Quillmere::Core::Layers::GisLayer*)", "layer" },
    { "layerEditSessionRolledBack(Quillmere::Core::Layers::GisLayer*)", "layer" },
    { "layerOrderChanged()", "" },
    { "selectionChanged(int)", "selectedFeatureCount" },
    { "indexCreating(QString)", "layerName" },
    { "indexCreated(QString)", "layerName" },
    { "indexLoaded(QString)", "layerName" },
    { "renderBackendChanged(QString,bool,bool)", "backendName,hardwareAccelerated,fallback" },
};

// One expected property, matched by position in the same way as the signal rows.
struct PropertyRow
{
    // The name is also what callers pass to setProperty() and property(), so it is compared
    // exactly, case included.
    const char* name;
    const char* type;
    bool writable;
    // Normalized signature of the change signal, or nullptr when the property must have none.
    const char* notify;
};

// Listed in declaration order. CurrentRenderBackend and MapScale are the read-only rows, and
// CurrentRenderBackend is the one row with a notify signal.
const PropertyRow propertyTable[] = {
    { "VerboseMode", "bool", true, nullptr },
    { "LoggingMode", "QString", true, nullptr },
    { "RenderDebugWindow", "bool", true, nullptr },
    { "RenderDebugFile", "bool", true, nullptr },
    { "RenderStepLog", "bool", true, nullptr },
    { "ShowFPS", "bool", true, nullptr },
    { "ShowExtraInfo", "bool", true, nullptr },
    { "UseHardwareAcceleration", "bool", true, nullptr },
    { "RenderBackendPreference", "QString", true, nullptr },
    { "CurrentRenderBackend", "QString", false, "renderBackendChanged(QString,bool,bool)" },
    { "MapScale", "double", false, nullptr },
    { "MapBackgroundColor", "QColor", true, nullptr },
};

} // namespace

// Compares the viewer's own part of the meta-object with signalTable. QMetaObject counts include
// inherited entries and the offsets mark where the class's own entries start, so a count equal to
// its offset means the class adds nothing of that kind.
TEST(GisViewerMetaObject, ClassHasOnlyTheSignalsInTheirOrder)
{
    const QMetaObject& meta = GisViewer::staticMetaObject;
    EXPECT_STREQ(meta.className(), "Quillmere::Viewer::GisViewer");
    EXPECT_EQ(meta.superClass(), &QOpenGLWidget::staticMetaObject);
    EXPECT_EQ(meta.enumeratorCount(), meta.enumeratorOffset());
    EXPECT_EQ(meta.classInfoCount(), meta.classInfoOffset());
    // Constructors are counted only when marked invokable, so zero means the viewer cannot be
    // created through newInstance().
    EXPECT_EQ(meta.constructorCount(), 0);

    // Slots and invokable methods count here too, so adding one fails the test just as a new
    // signal does. It is an assertion because the loop below relies on 39 entries existing. A new
    // signal needs a new table row, both numbers raised, and a line in the index test further
    // down.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 39);
    for (int i = 0; i < 39; ++i) {
        // method() takes an absolute index, so the inherited methods have to be skipped.
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        // Adds the expected signature to any failure message in this iteration, which otherwise
        // would not say which row failed.
        SCOPED_TRACE(signalTable[i].signature);
        EXPECT_EQ(method.methodType(), QMetaMethod::Signal);
        EXPECT_EQ(method.returnType(), QMetaType::Void);
        EXPECT_EQ(method.methodSignature(), QByteArray(signalTable[i].signature));
        EXPECT_EQ(method.parameterNames().join(','), QByteArray(signalTable[i].parameterNames));
        // Every argument type is known to the meta-type system, so queued
        // connections can copy it.
        for (int p = 0; p < method.parameterCount(); ++p)
            EXPECT_TRUE(method.parameterMetaType(p).isValid()) << p;
    }
}

// Walks the viewer's own properties beside propertyTable, with the inherited ones skipped through
// propertyOffset().
TEST(GisViewerMetaObject, PropertiesMatchTheirTable)
{
    GisViewer viewer;
    const QMetaObject& meta = GisViewer::staticMetaObject;
    ASSERT_EQ(meta.propertyCount() - meta.propertyOffset(), 12);
    for (int i = 0; i < 12; ++i) {
        const PropertyRow& row = propertyTable[i];
        const QMetaProperty property = meta.property(meta.propertyOffset() + i);
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(property.name(), row.name);
        EXPECT_STREQ(property.typeName(), row.type);
        EXPECT_TRUE(property.isReadable());
        EXPECT_EQ(property.isWritable(), row.writable);
        // Designable, scriptable and stored are on by default for a Qt property, while resettable,
        // constant and final need an explicit keyword. These six checks therefore hold for a plain
        // declaration and fail if one of those attributes is changed.
        EXPECT_TRUE(property.isDesignable());
        EXPECT_TRUE(property.isScriptable());
        EXPECT_TRUE(property.isStored());
        EXPECT_FALSE(property.isResettable());
        EXPECT_FALSE(property.isConstant());
        EXPECT_FALSE(property.isFinal());
        EXPECT_EQ(property.hasNotifySignal(), row.notify != nullptr);
        // Rows without a notify signal stop at the check above, since there is no signature to
        // compare.
        if (row.notify)
            EXPECT_EQ(property.notifySignal().methodSignature(), QByteArray(row.notify));
    }
}

// qt_metacast() compares the full class name, then hands unmatched names to the base class. An
// unqualified name, a name in another case and a null pointer must therefore all give nullptr.
TEST(GisViewerMetaObject, MetacastAnswersForItsOwnNameAndItsBases)
{
    GisViewer viewer;
    EXPECT_EQ(viewer.qt_metacast("Quillmere::Viewer::GisViewer"), static_cast<void*>(&viewer));
    // The upcast comes before the conversion to void* because a base subobject may lie at a
    // different address from the whole object, and void* keeps no type with which to correct that
    // later.
    EXPECT_EQ(viewer.qt_metacast("QOpenGLWidget"), static_cast<void*>(static_cast<QOpenGLWidget*>(&viewer)));
    EXPECT_EQ(viewer.qt_metacast("QWidget"), static_cast<void*>(static_cast<QWidget*>(&viewer)));
    EXPECT_EQ(viewer.qt_metacast(nullptr), nullptr);
    EXPECT_EQ(viewer.qt_metacast("GisViewer"), nullptr);
    EXPECT_EQ(viewer.qt_metacast("quillmere::viewer::gisviewer"), nullptr);
    EXPECT_EQ(viewer.metaObject(), &GisViewer::staticMetaObject);
}

// Resolves each signal from its member pointer, the route that typed connect() calls use, and
// expects the index of its row in signalTable. Taking the address without a cast also means that
// overloading one of these signals would stop the test from compiling.
TEST(GisViewerMetaObject, SignalPointersResolveToTheirIndexes)
{
    const int offset = GisViewer::staticMetaObject.methodOffset();
    // methodIndex() counts from the root class, so the offset is subtracted to get a position from
    // 0 to 38.
    const auto indexOf = [offset](const QMetaMethod& method) { return method.methodIndex() - offset; };
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::activeToolChanged)), 0);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::mapMouseDown)), 1);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::mapMouseMove)), 2);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::mapMouseUp)), 3);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::mapClicked)), 4);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::mapSelectionBoxFinished)), 5);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::mouseCoordinatesChanged)), 6);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::frameRendered)), 7);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layersChanged)), 8);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::beforePaint)), 9);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::paintEventOccurred)), 10);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::afterPaint)), 11);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::beforeUpdate)), 12);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::updateEventOccurred)), 13);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::afterUpdate)), 14);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::visibleExtentChanged)), 15);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::zoomChanged)), 16);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::viewChanged)), 17);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::busyChanged)), 18);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::drawingProgressChanged)), 19);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::projectOpening)), 20);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::projectOpened)), 21);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::projectClosing)), 22);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::projectClosed)), 23);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerAdding)), 24);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerAdded)), 25);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerRemoving)), 26);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerRemoved)), 27);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerVisibilityChanged)), 28);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerEditStateChanged)), 29);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerEditSessionStarted)), 30);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerEditSessionCommitted)), 31);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerEditSessionRolledBack)), 32);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::layerOrderChanged)), 33);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::selectionChanged)), 34);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::indexCreating)), 35);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::indexCreated)), 36);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::indexLoaded)), 37);
    EXPECT_EQ(indexOf(QMetaMethod::fromSignal(&GisViewer::renderBackendChanged)), 38);
}

// Sends two signals through queued connections and checks that the arguments arrive intact. Qt
// must copy them into an event at emit time, which works only for types the meta-type system
// knows.
TEST(GisViewerMetaObject, QueuedSignalsCarryTheirArguments)
{
    GisViewer viewer;
    QObject receiver;
    // Starts at a value different from the one emitted, so that both "not yet delivered" and
    // "delivered" can be told apart.
    GisViewerTool tool = GisViewerTool::Pan;
    double worldX = 0.0;
    double extentXMax = 0.0;
    // The receiver serves as context object: the lambda runs in its thread, and the connection
    // ends when it is destroyed. The lambda writes to locals by reference, so delivery has to
    // happen before the test returns.
    QObject::connect(
        &viewer, &GisViewer::mapClicked, &receiver,
        [&](GisViewerTool t, QPointF, const GisShapePoint& world, Qt::KeyboardModifiers) {
            tool = t;
            worldX = world.x();
        },
        Qt::QueuedConnection);
    QObject::connect(
        &viewer, &GisViewer::visibleExtentChanged, &receiver,
        [&](const GisExtent& extent) { extentXMax = extent.xMax(); }, Qt::QueuedConnection);

    // The arguments are temporaries that are gone after this statement, so finding 3.5 later
    // proves that the queued call holds its own copy.
    emit viewer.mapClicked(
        GisViewerTool::Identify, QPointF(1, 2), GisShapePoint(3.5, 4.5), Qt::ShiftModifier);
    emit viewer.visibleExtentChanged(GisExtent(0, 0, 10, 5));
    EXPECT_EQ(tool, GisViewerTool::Pan) << "a queued call runs only from the event loop";
    // Delivers both pending calls: the tool becomes Identify, worldX takes 3.5 from the point
    // (3.5, 4.5), and extentXMax takes 10 from the extent (0, 0, 10, 5).
    QCoreApplication::processEvents();
    EXPECT_EQ(tool, GisViewerTool::Identify);
    EXPECT_EQ(worldX, 3.5);
    EXPECT_EQ(extentXMax, 10.0);
}

// Compares the MapScale property with getMapScale() in three view states, then tries to write the
// two read-only properties.
TEST(GisViewerMetaObject, MapScaleReadsAsGetMapScaleAndReadOnlyWritesAreIgnored)
{
    GisViewer viewer;
    viewer.resize(900, 600);
    const auto sameScale = [&viewer] {
        const double direct = viewer.getMapScale();
        const double read = viewer.property("MapScale").toDouble();
        // NaN never equals itself, so a plain comparison would fail when both sides are NaN. If
        // only one side is NaN the result is false.
        return std::isnan(direct) ? std::isnan(read) : read == direct;
    };
    EXPECT_TRUE(sameScale()) << "empty map";
    viewer.setViewExtent(GisExtent(0, 0, 1000, 500));
    EXPECT_TRUE(sameScale()) << "with a view extent";
    viewer.setCoordinateSystem(CoordinateSystemFactory::fromEpsg(3857));
    // Sets the extent again so that the check does not depend on what the change of coordinate
    // system did to the view.
    viewer.setViewExtent(GisExtent(0, 0, 1000, 500));
    // Without this, the next comparison could pass with NaN on both sides and prove nothing about
    // a real scale.
    ASSERT_FALSE(std::isnan(viewer.getMapScale()));
    EXPECT_TRUE(sameScale()) << "in a projected system";

    EXPECT_FALSE(viewer.setProperty("MapScale", 12345.0));
    // setProperty() also returns false for an undeclared name, but then stores a dynamic property
    // that would read back as 12345. Reading the value again rules that out.
    EXPECT_NE(viewer.property("MapScale").toDouble(), 12345.0);
    EXPECT_TRUE(sameScale());
    EXPECT_FALSE(viewer.setProperty("CurrentRenderBackend", QStringLiteral("SkiaGpu")));
    EXPECT_EQ(viewer.property("CurrentRenderBackend").toString(), QString());
}

// Writes by name and reads back through the accessors or the property system. A true result means
// the write was accepted, not that the value was kept unchanged, as the preference and the colour
// show.
TEST(GisViewerMetaObject, WritablePropertiesReachTheirAccessors)
{
    GisViewer viewer;
    EXPECT_TRUE(viewer.setProperty("ShowFPS", true));
    EXPECT_TRUE(viewer.showFPS());
    EXPECT_TRUE(viewer.setProperty("RenderBackendPreference", QStringLiteral("skia-cpu")));
    // The spelling is normalized on the way in: "skia-cpu" reads back as "SkiaCpu".
    EXPECT_EQ(viewer.property("RenderBackendPreference").toString(), QStringLiteral("SkiaCpu"));
    EXPECT_TRUE(viewer.setProperty("MapBackgroundColor", QColor(10, 20, 30, 40)));
    // Alpha is dropped: the 40 written becomes the default 255 of a three-argument QColor, and
    // QColor equality includes alpha.
    EXPECT_EQ(viewer.property("MapBackgroundColor").value<QColor>(), QColor(10, 20, 30));
    EXPECT_TRUE(viewer.setProperty("UseHardwareAcceleration", false));
    EXPECT_FALSE(viewer.useHardwareAcceleration());
}
