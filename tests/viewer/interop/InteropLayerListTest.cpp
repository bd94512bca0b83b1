// Managing and describing a viewer's layer list through the C interface:
// moves, visibility, names, scale ranges, empty layers, attribute fields,
// the layer information objects, missing layers and null viewers, changes
// made while a background render reads the layers, and the work of removing
// and describing many layers, counted at n and 10n.

#include "InteropTestSupport.h"
#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisShapePolygon.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Quillmere::Core::Layers::GisLayerVector;
using Quillmere::Core::Shapes::GisExtent;
using Quillmere::Core::Shapes::GisShapePoint;
using Quillmere::Core::Shapes::GisShapePolygon;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::squareLayer;
using Quillmere::Tests::Viewer::Interop::denseLayer;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::GisViewerTestAccess;
using Quillmere::Viewer::Interop::InteropBridge;

// Reads a text through the C interface's two-call pattern. The call with a null buffer and
// capacity 0 returns the length without the terminator, and the second call gets room for one
// character more: for "[]" the length is 2 and the buffer holds 3. The vector starts zeroed, so
// the conversion, which stops at the first null character, gives an empty string even if the
// second call writes nothing.
QString text(const std::function<int(wchar_t*, int)>& export_)
{
    const int length = export_(nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    export_(buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data());
}

// Goes from wide text to UTF-8 because the JSON parser takes bytes. Text that does not parse, or
// parses to something other than an object, becomes an empty object, so a broken export shows up
// in the tests as absent members rather than as a parse error.
QJsonObject info(QuillmereViewerHandle handle, int index)
{
    return QJsonDocument::fromJson(text([&](wchar_t* b, int c) {
        return QuillmereViewer_GetLayerInfoJson(handle, index, b, c);
    }).toUtf8())
        .object();
}

// Takes the names from the viewer's own layers and not from the information JSON, so the list
// checks do not depend on the export that other tests here examine. Index 0 is the top of the
// list.
QStringList names(QuillmereViewerHandle handle)
{
    QStringList result;
    for (int i = 0; i < QuillmereViewer_GetLayerCount(handle); ++i)
        result << InteropBridge::viewerFrom(handle)->mapLayerAt(i)->name();
    return result;
}

// A viewer listing the named squares, the first name on top.
struct Viewer : InteropViewer
{
    // Adds the squares from the last name to the first, since a newly added layer goes on top: for
    // a, b, c it adds c, then b, then a, and a ends at index 0. The square at position i spans x
    // from 10i to 10i + 5, so a lies at 0 to 5 and c at 20 to 25, with no overlap.
    explicit Viewer(const QStringList& layerNames)
    {
        for (qsizetype i = layerNames.size() - 1; i >= 0; --i) {
            std::unique_ptr<GisLayerVector> layer
                = squareLayer(i * 10.0, 0, i * 10.0 + 5, 5, QStringLiteral("#ff0000"));
            layer->setName(layerNames.at(i));
            // addLayer is handed a named pointer to the base class, to which the derived
            // unique_ptr has to be converted first. This local pointer dies at the end of the pass
            // while the layer stays listed, so the viewer has to take the layer over inside the
            // call.
            std::unique_ptr<Quillmere::Core::Layers::GisLayer> owned = std::move(layer);
            widget().addLayer(owned);
        }
    }
};

// The starting list and, for the calls that must change nothing, the expected list as well. Valid
// indexes are therefore 0 to 2, and 3 is the first index past the end.
const QStringList abc { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };

// Runs a table of single calls. Each case gets a fresh viewer listing a, b and c, so no case sees
// what another changed, and is judged by the returned value, the names afterwards and the events
// the host heard.
TEST(InteropLayerListTest, ListChangesAndTheirFailuresOnMissingLayers)
{
    struct Case
    {
        const char* name;
        std::function<bool(QuillmereViewerHandle)> call;
        bool result;
        QStringList after;
        // The expected event kinds in the order heard, out of the kinds the loop below filters
        // for. An empty list means that none of those kinds may arrive; a list beginning with 12
        // is compared more loosely.
        std::vector<int> events;
    };
    // The table fixes a few rules. A call that changes nothing, such as moving a layer onto itself
    // or showing a shown one, succeeds without an event. Names are trimmed before they are
    // compared or stored, but upper and lower case stay distinct. A null name is stored as an
    // empty one. An index of -1 or 3 fails and leaves the list as it was. Moving from 0 to 2 takes
    // a out and puts it last, giving b, c, a.
    const std::vector<Case> cases = {
        { "move top to bottom", [](auto h) { return QuillmereViewer_MoveLayer(h, 0, 2); }, true,
            { "b", "c", "a" }, { 2, 10 } },
        { "move onto itself", [](auto h) { return QuillmereViewer_MoveLayer(h, 1, 1); }, true, abc, {} },
        { "move to count", [](auto h) { return QuillmereViewer_MoveLayer(h, 0, 3); }, false, abc, {} },
        { "move from -1", [](auto h) { return QuillmereViewer_MoveLayer(h, -1, 0); }, false, abc, {} },
        { "remove middle", [](auto h) { return QuillmereViewer_RemoveLayer(h, 1); }, true, { "a", "c" },
            { 2, 4 } },
        { "remove missing", [](auto h) { return QuillmereViewer_RemoveLayer(h, 3); }, false, abc, {} },
        { "remove by padded name", [](auto h) { return QuillmereViewer_RemoveLayerByName(h, L"  b\t"); },
            true, { "a", "c" }, { 2, 4 } },
        { "remove by other case", [](auto h) { return QuillmereViewer_RemoveLayerByName(h, L"B"); }, false,
            abc, {} },
        { "remove by blank name", [](auto h) { return QuillmereViewer_RemoveLayerByName(h, L"  "); }, false,
            abc, {} },
        { "hide", [](auto h) { return QuillmereViewer_SetLayerVisible(h, 2, false); }, true, abc, { 5, 2 } },
        { "show a shown layer", [](auto h) { return QuillmereViewer_SetLayerVisible(h, 0, true); }, true, abc,
            {} },
        { "hide missing", [](auto h) { return QuillmereViewer_SetLayerVisible(h, 3, false); }, false, abc,
            {} },
        { "rename trimmed", [](auto h) { return QuillmereViewer_SetLayerName(h, 1, L"  roads "); }, true,
            { "a", "roads", "c" }, {} },
        { "rename empty", [](auto h) { return QuillmereViewer_SetLayerName(h, 0, nullptr); }, true,
            { "", "b", "c" }, {} },
        { "rename missing", [](auto h) { return QuillmereViewer_SetLayerName(h, -1, L"x"); }, false, abc,
            {} },
        { "scale range on missing",
            [](auto h) { return QuillmereViewer_SetLayerVisibleScaleRange(h, 3, 1, 2); }, false, abc, {} },
        { "clear scale range on missing",
            [](auto h) { return QuillmereViewer_ClearLayerVisibleScaleRange(h, 3); }, false, abc, {} },
        { "clear renderer on missing", [](auto h) { return QuillmereViewer_ClearLayerSymbolRenderer(h, 3); },
            false, abc, {} },
        { "zoom to missing", [](auto h) { return QuillmereViewer_ZoomToLayer(h, 3); }, false, abc, {} },
        { "zoom to layer", [](auto h) { return QuillmereViewer_ZoomToLayer(h, 2); }, true, abc,
            { 12, 13, 14 } },
    };
    // A new case needs no code here as long as its event kinds are among those in the filter
    // below; another kind would be dropped from what was heard and the comparison would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer(abc);
        EventRecorder recorder;
        // Registered after the viewer has its three layers, so the events of adding them are not
        // counted against the case.
        QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
        EXPECT_EQ(c.call(viewer.handle), c.result);
        EXPECT_EQ(names(viewer.handle), c.after);
        // Only the listed kinds matter; repaints and busy changes may follow.
        std::vector<int> heard;
        for (int type : recorder.types())
            if (type == 2 || type == 4 || type == 5 || type == 10 || type == 12 || type == 13 || type == 14)
                heard.push_back(type);
        // The zoom case checks just that something from the filter was heard: its list names kinds
        // that may come, not a fixed sequence. The other cases compare the whole sequence, so
        // order and repetition count there.
        if (!c.events.empty() && c.events.front() == 12) {
            EXPECT_FALSE(heard.empty());
        } else {
            EXPECT_EQ(heard, c.events);
        }
        // The recorder is declared after the viewer and so is destroyed before it. Taking the
        // callback away first keeps the viewer's destruction from calling into a recorder that has
        // gone.
        QuillmereViewer_SetEventCallback(viewer.handle, nullptr, nullptr);
    }
}

// Sets one range after another on the middle layer and reads it back twice, from the layer itself
// and from its information JSON, so the two must agree.
TEST(InteropLayerListTest, ScaleRangesAreStoredAsGivenAndNonPositiveOnesMeanNoLimit)
{
    Viewer viewer(abc);
    GisViewer* map = InteropBridge::viewerFrom(viewer.handle);
    struct Case
    {
        // The values as the host passes them, followed by what the layer is expected to keep. A
        // value that is zero, negative, infinite or not a number is kept as 0, which stands for no
        // limit on that side.
        double min, max;
        double storedMin, storedMax;
        bool hasRange;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The two ends are judged separately. For infinity and 7 the minimum becomes 0 and the maximum
    // stays 7, so there is still a range; for -3 and NaN both become 0 and there is none. The
    // first case has its minimum above its maximum and is neither swapped nor refused.
    for (const Case& c : std::vector<Case> { { 500, 100, 500, 100, true }, { 0, 250, 0, 250, true },
             { -3, nan, 0, 0, false }, { inf, 7, 0, 7, true } }) {
        SCOPED_TRACE(c.min);
        ASSERT_TRUE(QuillmereViewer_SetLayerVisibleScaleRange(viewer.handle, 1, c.min, c.max));
        EXPECT_EQ(map->mapLayerAt(1)->minVisibleScale(), c.storedMin);
        EXPECT_EQ(map->mapLayerAt(1)->maxVisibleScale(), c.storedMax);
        // JSON has no number for infinity or NaN, so storing such limits as 0 also keeps these
        // members plain numbers for the host.
        const QJsonObject layer = info(viewer.handle, 1);
        EXPECT_EQ(layer.value("minVisibleScale").toDouble(), c.storedMin);
        EXPECT_EQ(layer.value("maxVisibleScale").toDouble(), c.storedMax);
        EXPECT_EQ(layer.value("hasVisibleScaleRange").toBool(), c.hasRange);
    }
    // The last case left a maximum of 7 on this layer, so there is a range here for the call to
    // clear.
    ASSERT_TRUE(QuillmereViewer_ClearLayerVisibleScaleRange(viewer.handle, 1));
    EXPECT_FALSE(map->mapLayerAt(1)->hasVisibleScaleRange());
    // Succeeds on a layer that was given no renderer in this test: clearing asks for a listed
    // layer, not for something to clear.
    EXPECT_TRUE(QuillmereViewer_ClearLayerSymbolRenderer(viewer.handle, 1));
}

// Adds an empty layer of each accepted type, tries types that must be refused, and then uses the
// last layer added to check attribute fields. The list keeps growing through the test, so the
// indexes and counts below depend on the order of these steps.
TEST(InteropLayerListTest, EmptyVectorLayersTakeOnlyShapefileTypesAndGoOnTop)
{
    Viewer viewer(abc);
    // In the shapefile numbering 1, 3, 5 and 8 are point, polyline, polygon and multipoint, and
    // 11, 13, 15 and 18 are their forms with Z.
    for (int type : { 1, 3, 5, 8, 11, 13, 15, 18 }) {
        SCOPED_TRACE(type);
        const int count = QuillmereViewer_GetLayerCount(viewer.handle);
        // The returned value is the index of the new layer, 0 because it goes on top, and -1 for a
        // refusal. Callers must therefore not treat 0 as a failure, as they would with the calls
        // that return a bool.
        EXPECT_EQ(QuillmereViewer_AddEmptyVectorLayer(
                      viewer.handle, L"  new  ", type, L"{\"fillColor\":\"#0a0b0c\"}"),
            0);
        EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), count + 1);
        const QJsonObject layer = info(viewer.handle, 0);
        EXPECT_EQ(layer.value("name").toString(), QStringLiteral("new"));
        EXPECT_EQ(layer.value("shapeType").toInt(), type);
        EXPECT_EQ(layer.value("featureCount").toInt(), 0);
        EXPECT_TRUE(layer.value("canEdit").toBool());
        EXPECT_EQ(InteropBridge::viewerFrom(viewer.handle)->mapLayerAt(0)->style().fillColor(),
            QStringLiteral("#0a0b0c"));
        // With no feature to measure, the layer reports the whole world in degrees instead of an
        // empty extent.
        const GisExtent extent = InteropBridge::viewerFrom(viewer.handle)->mapLayerAt(0)->extent();
        EXPECT_EQ(QList<double>({ extent.xMin(), extent.yMin(), extent.xMax(), extent.yMax() }),
            QList<double>({ -180, -90, 180, 90 }));
    }
    // Null shapes, numbers between the known types, the first of the measured types and multipatch
    // are refused, as is a negative number.
    for (int type : { 0, 2, 4, 21, 31, -1 }) {
        SCOPED_TRACE(type);
        EXPECT_EQ(QuillmereViewer_AddEmptyVectorLayer(viewer.handle, L"bad", type, nullptr), -1);
    }
    // The three squares and the eight accepted types make 11, so the six refused calls added
    // nothing.
    EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 11);
    // Neither a blank name nor a style text that is not JSON stops the layer from being added: the
    // name falls back to a fixed one and the call still returns index 0.
    EXPECT_EQ(QuillmereViewer_AddEmptyVectorLayer(viewer.handle, L" \t", 5, L"not a style"), 0);
    EXPECT_EQ(info(viewer.handle, 0).value("name").toString(), QStringLiteral("Vector Layer"));
    EXPECT_EQ(QuillmereViewer_AddEmptyVectorLayer(nullptr, L"x", 5, nullptr), -1);
    // The viewer owns them: nothing enters the interface's registry.
    EXPECT_EQ(InteropBridge::ownedLayerCount(InteropBridge::viewerFrom(viewer.handle)), 0);

    // Attribute fields are appended as given, blank names refused.
    EXPECT_TRUE(QuillmereViewer_AddLayerAttributeDefinition(viewer.handle, 0, L" id ", 1, 10, 0));
    // The same name as the field before, once that one was trimmed, and a length of -1. Both are
    // accepted, so the layer checks neither for duplicates nor for sensible sizes.
    EXPECT_TRUE(QuillmereViewer_AddLayerAttributeDefinition(viewer.handle, 0, L"id", 9, -1, 3));
    EXPECT_FALSE(QuillmereViewer_AddLayerAttributeDefinition(viewer.handle, 0, L"  ", 0, 1, 0));
    EXPECT_FALSE(QuillmereViewer_AddLayerAttributeDefinition(viewer.handle, 99, L"x", 0, 1, 0));
    // Takes the handle as a parameter instead of using the viewer's own, so that the null viewer
    // can go through the same path below.
    const auto definitions = [&](QuillmereViewerHandle h, int index) {
        return text([&](wchar_t* b, int c) {
            return QuillmereViewer_GetLayerAttributeDefinitionsJson(h, index, b, c);
        });
    };
    // Compared as text, which works because Qt's JSON objects write their members sorted by key:
    // decimalCount comes first and type last, whatever order they were put in. The array keeps the
    // order in which the fields were added.
    EXPECT_EQ(definitions(viewer.handle, 0),
        QStringLiteral("[{\"decimalCount\":0,\"length\":10,\"name\":\"id\",\"type\":1},"
                       "{\"decimalCount\":3,\"length\":-1,\"name\":\"id\",\"type\":9}]"));
    // A missing layer and a null viewer both give an empty array, so a host can parse the answer
    // without looking at the handle or the index first.
    EXPECT_EQ(definitions(viewer.handle, 99), QStringLiteral("[]"));
    EXPECT_EQ(definitions(nullptr, 0), QStringLiteral("[]"));
}

// Checks one listed layer member by member, then holds the answers for a missing layer, a null
// viewer and an unknown name against the same shape.
TEST(InteropLayerListTest, InformationObjectsDescribeListedLayersAndMissingOnes)
{
    Viewer viewer(abc);
    const QJsonObject top = info(viewer.handle, 0);
    // The 18 members a host may rely on. The names differ from one another, so an equal size
    // together with each name being present proves that there is no further member.
    const QStringList keys { "isValid", "index", "name", "displayText", "visible", "isOpen", "canEdit",
        "isEditing", "isDirty", "contentRevision", "shapeType", "featureCount", "path", "minVisibleScale",
        "maxVisibleScale", "hasVisibleScaleRange", "projectedExtent", "coordinateSystem" };
    EXPECT_EQ(top.size(), keys.size());
    for (const QString& key : keys)
        EXPECT_TRUE(top.contains(key)) << key.toStdString();
    EXPECT_TRUE(top.value("isValid").toBool());
    EXPECT_EQ(top.value("name").toString(), QStringLiteral("a"));
    EXPECT_EQ(top.value("featureCount").toInt(), 1);
    EXPECT_EQ(top.value("shapeType").toInt(), 5);
    EXPECT_TRUE(top.value("visible").toBool());
    const QJsonObject extent = top.value("projectedExtent").toObject();
    // Layer a is the square at position 0, which runs from 0 to 5.
    EXPECT_EQ(extent.value("xMin").toDouble(), 0.0);
    EXPECT_EQ(extent.value("xMax").toDouble(), 5.0);
    EXPECT_EQ(top.value("coordinateSystem").toObject().value("epsgCode").toInt(), 0);
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(viewer.handle, 2), 1);
    // The feature exists, as the count of 1 above shows, so this is the answer for a feature
    // without attributes. A null viewer gives the same text further down, so the text alone does
    // not tell the two apart.
    EXPECT_EQ(text([&](wchar_t* b, int c) {
        return QuillmereViewer_GetLayerFeatureAttributesJson(viewer.handle, 0, 0, b, c);
    }),
        QStringLiteral("{}"));
    EXPECT_EQ(
        text([&](wchar_t* b, int c) { return QuillmereViewer_GetLayerDisplayText(viewer.handle, 1, b, c); }),
        QStringLiteral("b"));

    // An object for a missing layer has the same 18 members as one for a listed layer, so a host
    // has to look at isValid and not at whether a member is there. The index that was asked for is
    // given back even though no layer has it.
    const QJsonObject missing = info(viewer.handle, 99);
    EXPECT_EQ(missing.size(), keys.size());
    EXPECT_FALSE(missing.value("isValid").toBool());
    EXPECT_EQ(missing.value("index").toInt(), 99);
    EXPECT_EQ(missing.value("projectedExtent").toObject(), QJsonObject());
    EXPECT_EQ(info(nullptr, 2).value("index").toInt(), 2);

    // Looks a layer up by its name, trimmed and with the case respected. When nothing matches
    // there is no requested index to give back, so the object carries -1.
    const auto byName = [&](QuillmereViewerHandle h, const wchar_t* name) {
        return QJsonDocument::fromJson(text([&](wchar_t* b, int c) {
            return QuillmereViewer_GetLayerInfoByNameJson(h, name, b, c);
        }).toUtf8())
            .object();
    };
    EXPECT_EQ(byName(viewer.handle, L" c ").value("index").toInt(), 2);
    EXPECT_EQ(byName(viewer.handle, L"C").value("index").toInt(), -1);
    EXPECT_FALSE(byName(viewer.handle, L"").value("isValid").toBool());

    // The array follows the list from the top down, so c, the bottom layer, is its last element.
    const QJsonArray all = QJsonDocument::fromJson(text([&](wchar_t* b, int c) {
        return QuillmereViewer_GetLayersInfoJson(viewer.handle, b, c);
    }).toUtf8())
                               .array();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.at(2).toObject().value("name").toString(), QStringLiteral("c"));
    EXPECT_EQ(text([&](wchar_t* b, int c) { return QuillmereViewer_GetLayersInfoJson(nullptr, b, c); }),
        QStringLiteral("[]"));

    // Filled with recognisable values, so that the checks after the refused call can tell that
    // nothing was written: 1 and 4 must still be at the two ends.
    double out[4] = { 1, 2, 3, 4 };
    EXPECT_FALSE(QuillmereViewer_GetLayerProjectedExtent(viewer.handle, 0, nullptr));
    EXPECT_FALSE(QuillmereViewer_GetLayerProjectedExtent(viewer.handle, 5, out));
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[3], 4.0);
    EXPECT_EQ(QuillmereViewer_GetLayerCount(nullptr), 0);
    EXPECT_EQ(QuillmereViewer_GetLayerShapeType(nullptr, 0), 0);
    EXPECT_EQ(QuillmereViewer_GetLayerFeatureCount(nullptr, 0), 0);
    EXPECT_FALSE(QuillmereViewer_IsLayerDirty(viewer.handle, 0));
    EXPECT_EQ(text([&](wchar_t* b, int c) {
        return QuillmereViewer_GetLayerFeatureAttributesJson(nullptr, 0, 0, b, c);
    }),
        QStringLiteral("{}"));
    // Nothing can be asserted about this call; the test passes if it returns with a null viewer.
    QuillmereViewer_RefreshLayers(nullptr);
}

// Loaded layers removed, renamed, rescaled and cleared while a render draws
// them: each change waits for the render, and removal hands the layer to the
// viewer, which frees it once no render can read it, so nothing a render
// reads is freed or written under it.
TEST(InteropLayerListTest, LayersChangedAndRemovedWhileRendersRun)
{
    // Six rounds combine two choices. Odd rounds clear the list before the viewer is destroyed,
    // and rounds 0 and 3 wait for the render to end first. Round 1, for example, clears and
    // destroys at once, round 2 destroys with two layers still listed, and round 3 clears and then
    // waits.
    for (int round = 0; round < 6; ++round) {
        QuillmereViewerHandle handle = QuillmereViewer_Create(400, 400);
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<GisLayerVector> layer = denseLayer(i);
            // The layer is listed by reference first and then handed to the interface's registry,
            // so it counts as one the interface loaded. The order matters: after the move the
            // local pointer is null and could not be dereferenced for the listing.
            viewer->addLayer(*layer);
            InteropBridge::adoptOwnedLayer(viewer, std::move(layer));
        }
        viewer->setViewExtent(GisExtent(0, 0, 500, 500));
        viewer->invalidateRenderCache(true, true);
        viewer->requestAsyncRender();
        // Confirms that a render is running when the first change arrives; without it the round
        // could pass while testing nothing.
        EXPECT_TRUE(GisViewerTestAccess::renderInProgress(*viewer));
        EXPECT_TRUE(QuillmereViewer_SetLayerVisibleScaleRange(handle, 0, 10, 1e9));
        EXPECT_TRUE(QuillmereViewer_SetLayerName(handle, 1, L"renamed"));
        // The changes above may have waited the first render out, so another is requested for the
        // removal to run into.
        viewer->requestAsyncRender();
        EXPECT_TRUE(QuillmereViewer_RemoveLayer(handle, 2));
        // The registry gives the layer up within the call, whether or not the viewer still holds
        // it for a render.
        EXPECT_EQ(InteropBridge::ownedLayerCount(viewer), 2);
        viewer->requestAsyncRender();
        if (round % 2)
            QuillmereViewer_ClearLayers(handle);
        if (round % 3 == 0)
            EXPECT_TRUE(
                processEventsUntil([viewer] { return !GisViewerTestAccess::renderInProgress(*viewer); }));
        // In the rounds that did not wait, a render may still be running here, so the destruction
        // has to cope with one as well.
        QuillmereViewer_Destroy(handle);
    }
}

} // namespace

namespace {

// A shapefile of one point square at (i, i) named layer<i> in the folder.
QString writePointShapefile(const QString& folder, int i)
{
    // The number in the name lets a caller find one file's companions again: for i = 9 the table
    // is layer9.dbf.
    const QString path = QStringLiteral("%1/layer%2.shp").arg(folder).arg(i);
    Quillmere::Tests::Viewer::NewShapefile file = Quillmere::Tests::Viewer::createShapefile(path, wkbPoint);
    // An empty path tells the caller that the file could not be made. The ASSERT macros of the
    // test library work only in functions that return void, so this helper uses the returned value
    // and EXPECT.
    if (file.layer == nullptr)
        return {};
    OGRFeature feature(file.layer->GetLayerDefn());
    OGRPoint point(i, i);
    // SetGeometry copies the point, so one on the stack will do.
    feature.SetGeometry(&point);
    EXPECT_EQ(file.layer->CreateFeature(&feature), OGRERR_NONE);
    return path;
}

} // namespace

// A host that removes half of many layers the interface loaded, without the
// event loop turning between its calls, has each removed layer freed with
// its call, the map drawn once at the next turn and the memory given back
// once. Once a fault, each removal drew the whole map and trimmed the
// allocator twice, and each looked up every loaded layer in the whole list.
TEST(InteropLayerListTest, RemovalsBetweenTwoTurnsOfTheEventLoopDrawAndTrimOnce)
{
    // Run at two sizes with the same expected numbers of draws and trims, so work that grows with
    // the count of removals fails at one of them.
    for (const int n : { 20, 200 }) {
        SCOPED_TRACE(std::to_string(n) + " layers");
        // Outlives the viewer, which frees the layers left with itself.
        int destroyed = 0;
        InteropViewer viewer(256, 256);
        GisViewer& widget = viewer.widget();
        for (int i = 0; i < n; ++i) {
            // The layer calls the given function when it is destroyed, which lets the test count
            // the layers freed without touching them.
            auto layer = std::make_unique<Quillmere::Tests::Viewer::Interop::ObservedLayer>(
                QStringLiteral("layer %1").arg(i), [&destroyed] { ++destroyed; });
            widget.addLayer(*layer);
            InteropBridge::adoptOwnedLayer(&widget, std::move(layer));
        }
        // Chosen to contain the point (5, 5), whose pixel is examined at the end.
        widget.setViewExtent(GisExtent(-5, -5, 15, 15));
        // Waits until the viewer is quiet: no render running, no delayed one pending, and the
        // image shown belonging to the latest generation. A render still on its way from the setup
        // would otherwise disturb the counters read next.
        ASSERT_TRUE(processEventsUntil([&widget] {
            return !GisViewerTestAccess::renderInProgress(widget)
                && !GisViewerTestAccess::renderDebounceTimer(widget).isActive()
                && GisViewerTestAccess::committedSnapshot(widget).generation
                == GisViewerTestAccess::renderGeneration(widget);
        }));

        // Both counters keep growing over the viewer's life, so the test compares against their
        // values from just before the removals.
        const qint64 drawn = GisViewerTestAccess::immediateSnapshotsDrawn(widget);
        const qint64 trims = GisViewerTestAccess::freedMemoryTrims(widget);
        // Removes from the two ends in turn, asking for the count again because the list shrinks
        // with each call. With 20 layers that is five from the top and five from the bottom,
        // leaving the ten in the middle.
        for (int k = 0; k < n / 2; ++k)
            ASSERT_TRUE(QuillmereViewer_RemoveLayer(
                viewer.handle, k % 2 == 0 ? 0 : QuillmereViewer_GetLayerCount(viewer.handle) - 1));
        // No render ran: each removed layer went with its call.
        EXPECT_EQ(destroyed, n / 2);
        EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), n - n / 2);
        // The event loop has not turned since the counters were read, so neither may have moved,
        // however many layers went.
        EXPECT_EQ(GisViewerTestAccess::immediateSnapshotsDrawn(widget), drawn);
        EXPECT_EQ(GisViewerTestAccess::freedMemoryTrims(widget), trims);

        ASSERT_TRUE(
            processEventsUntil([&] { return GisViewerTestAccess::immediateSnapshotsDrawn(widget) > drawn; }));
        // One draw for the whole batch, after 10 removals as after 100.
        EXPECT_EQ(GisViewerTestAccess::immediateSnapshotsDrawn(widget), drawn + 1);
        // The step's own trim, and one of a render's commit that may follow.
        EXPECT_GE(GisViewerTestAccess::freedMemoryTrims(widget), trims + 1);
        EXPECT_LE(GisViewerTestAccess::freedMemoryTrims(widget), trims + 2);
        // The rest still draws: the square is there.
        const QPoint inside = widget.worldToScreen(GisShapePoint(5, 5)).toPoint();
        // Takes the pixel under (5, 5) in the finished image; a colour other than the background
        // shows that the remaining layers were drawn.
        EXPECT_NE(GisViewerTestAccess::committedSnapshot(widget).image.pixelColor(inside),
            widget.mapBackgroundColor());
    }
}

// The layer information of many shapefiles in one folder costs the same per
// layer at any count: whether a layer can be edited is asked of its own
// files, by name. Once a fault, each layer read the whole folder (the files
// of every other layer) to find its own, so the information of n layers
// read n folders of n layers' files. A read-only companion still makes its
// layer one that cannot be edited.
TEST(InteropLayerListTest, InformationOfManyShapefilesInOneFolderReadsNoFolder)
{
    // Ten times as many files in the folder must leave the counted folder listings at zero for the
    // information call.
    for (const int n : { 10, 100 }) {
        SCOPED_TRACE(std::to_string(n) + " layers");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        InteropViewer viewer(256, 256);
        for (int i = 0; i < n; ++i) {
            const QString path = writePointShapefile(folder.path(), i);
            ASSERT_FALSE(path.isEmpty());
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.toStdWString().c_str())) << i;
        }
        ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), n);
        // Layer 0 of the list is the file added last; its companion is made
        // read-only, in the case GDAL names it.
        const QString readOnly = folder.filePath(QStringLiteral("layer%1.dbf").arg(n - 1));
        // Takes write permission from the .dbf alone and leaves the .shp writable, so the layer is
        // kept from editing by its companion and not by its main file.
        ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

        // The counter belongs to the class and is shared by the whole process. Reading it after
        // the loads limits the comparison to the information call.
        const qint64 listings = Quillmere::Formats::Common::Gdal::GisLayerGdalVector::datasetFolderListings();
        const QJsonArray layers = QJsonDocument::fromJson(text([&](wchar_t* b, int c) {
            return QuillmereViewer_GetLayersInfoJson(viewer.handle, b, c);
        }).toUtf8())
                                      .array();
        EXPECT_EQ(Quillmere::Formats::Common::Gdal::GisLayerGdalVector::datasetFolderListings(), listings);
        ASSERT_EQ(layers.size(), n);
        int editable = 0;
        for (const QJsonValue& layer : layers) {
            EXPECT_EQ(layer.toObject().value(QStringLiteral("featureCount")).toInt(), 1);
            editable += layer.toObject().value(QStringLiteral("canEdit")).toBool() ? 1 : 0;
        }
        EXPECT_FALSE(layers.at(0).toObject().value(QStringLiteral("canEdit")).toBool());
        // With 10 files, nine layers stay editable, so the read-only companion affects its own
        // layer and not its neighbours in the folder.
        EXPECT_EQ(editable, n - 1);
        // Gives write permission back before the temporary folder deletes its files at the end of
        // the pass.
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner);
    }
}

// Loading many file layers kept in one folder, one by one and as a saved
// project, reads no folder: each open takes the state of its own files (what
// a commit later compares) by name. Once a fault, every open read the whole
// folder, the files of every other layer with it, so that loading n layers
// read n folders of n layers' files.
TEST(InteropLayerListTest, LoadingManyFileLayersOfOneFolderReadsNoFolder)
{
    using Quillmere::Formats::Common::Gdal::GisLayerGdalVector;
    // A file format by the name GDAL's driver goes under and the suffix by which the viewer is to
    // recognise the file.
    struct Kind
    {
        const char* driver;
        const char* suffix;
    };
    // This test asks GDAL for its drivers before any viewer has loaded a file, so it has to
    // register them itself.
    GDALAllRegister();
    for (const Kind& kind :
        { Kind { "ESRI Shapefile", "shp" }, Kind { "GeoJSON", "geojson" }, Kind { "GPKG", "gpkg" } }) {
        for (const int n : { 10, 50 }) {
            SCOPED_TRACE(std::string(kind.suffix) + ", " + std::to_string(n) + " layers");
            QTemporaryDir folder;
            ASSERT_TRUE(folder.isValid());
            GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(kind.driver);
            ASSERT_NE(driver, nullptr);
            std::vector<std::wstring> paths;
            for (int i = 0; i < n; ++i) {
                const QString path
                    = folder.filePath(QStringLiteral("layer%1.%2").arg(i).arg(QLatin1String(kind.suffix)));
                // The three zeros are the raster's width, height and band count: a vector dataset
                // has none. The dataset is closed at the end of each pass, so the file is complete
                // before a viewer opens it.
                GDALDatasetUniquePtr dataset(
                    driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
                ASSERT_NE(dataset, nullptr);
                OGRLayer* layer = dataset->CreateLayer("points", nullptr, wkbPoint, nullptr);
                ASSERT_NE(layer, nullptr);
                OGRFeature feature(layer->GetLayerDefn());
                OGRPoint point(i, i);
                feature.SetGeometry(&point);
                ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
                paths.push_back(path.toStdWString());
            }
            const QString project = folder.filePath(QStringLiteral("project.qmp"));
            // Taken after the files are written and used for both checks below, so it covers the
            // loads one by one, the saving and the reopening together.
            const qint64 listings = GisLayerGdalVector::datasetFolderListings();
            {
                // The inner scope destroys the first viewer before the project is opened, so the
                // second viewer has to build its layers from the project and the files.
                InteropViewer viewer(256, 256);
                for (const std::wstring& path : paths)
                    ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, path.c_str()));
                ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), n);
                EXPECT_EQ(GisLayerGdalVector::datasetFolderListings(), listings);
                ASSERT_TRUE(QuillmereViewer_SaveProject(viewer.handle, project.toStdWString().c_str()));
            }
            InteropViewer reopened(256, 256);
            ASSERT_TRUE(QuillmereViewer_OpenProject(reopened.handle, project.toStdWString().c_str()));
            ASSERT_EQ(QuillmereViewer_GetLayerCount(reopened.handle), n);
            EXPECT_EQ(GisLayerGdalVector::datasetFolderListings(), listings);
            // Shows that the reopened layer really has its data and not just an entry in the list.
            EXPECT_EQ(info(reopened.handle, 0).value(QStringLiteral("featureCount")).toInt(), 1);
        }
    }
}
