// Host callbacks that change the layer list while the viewer is changing
// it. The header forbids a callback only to destroy the viewer or its
// window, so a callback that removes a layer while another is announced, or
// adds one while the map is being cleared, is a host the viewer must
// survive: a layer is kept exactly when it is listed, whatever the layer
// count did, and nothing listed is ever freed.

#include "InteropTestSupport.h"
#include "support/OgrTestFiles.h"
#include "tests/formats/web/HttpTestServer.h"
#include "viewer/GisViewer.h"
#include "viewer/GisViewerTestAccess.h"
#include "viewer/GisViewerTestSupport.h"
#include "viewer/LocalTileServer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;
using Quillmere::Tests::Viewer::LocalTileServer;
using Quillmere::Tests::Viewer::processEventsUntil;
using Quillmere::Tests::Viewer::Interop::EventRecorder;
using Quillmere::Tests::Viewer::Interop::exportedText;
using Quillmere::Tests::Viewer::Interop::InteropViewer;
using Quillmere::Tests::Viewer::Interop::wide;
using Quillmere::Viewer::GisViewerTestAccess;

// Two roads that meet, in degrees, as a shapefile the viewer reads from the
// file: the layer already listed when the test adds another.
QString writeRoads(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("roads.shp"));
    GDALDatasetUniquePtr dataset = Quillmere::Tests::createVectorDataset("ESRI Shapefile", path);
    if (!dataset)
        return {};
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = dataset->CreateLayer("roads", &wgs84, wkbLineString, nullptr);
    for (const char* wkt : { "LINESTRING (6.0 49.6,6.1 49.6)", "LINESTRING (6.1 49.6,6.1 49.7)" }) {
        OGRFeature feature(layer->GetLayerDefn());
        OGRGeometry* geometry = nullptr;
        OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry);
        feature.SetGeometryDirectly(geometry);
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    return path;
}

HttpTestReply wfsReply(const HttpTestRequest& request)
{
    if (!request.target.startsWith("/wfs?"))
        return HttpTestReply::status404Html();
    return HttpTestReply::ok(R"({"type":"FeatureCollection","features":[)"
                             R"({"type":"Feature","geometry":{"type":"Point","coordinates":[6.05,49.65]},)"
                             R"("properties":{"name":"a"}}]})",
        "application/geo+json");
}

struct AddingCall
{
    const char* name;
    // The new layer's index or -1; for the file loads, 0 for true and -1
    // for false.
    std::function<int(QuillmereViewerHandle)> add;
    // Whether the result tells where the layer went (the file loads only
    // tell whether the file was read).
    bool reportsIndex = true;
    // Web layers of public servers are never drawn by a test.
    bool draw = true;
};

int fromBool(bool loaded)
{
    return loaded ? 0 : -1;
}

} // namespace

// A callback on LayerAdded that removes the older layer (the count does not
// grow, yet the new layer is listed) or the new layer itself (listed for a
// moment, then gone). Each time the list afterwards holds only live layers,
// the result names the new layer exactly when it is listed, and the map
// still draws.
TEST(InteropLayerCallbacks, ALayerRemovedDuringAnAddNeverLeavesAFreedLayerListed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString roads = writeRoads(folder);
    ASSERT_FALSE(roads.isEmpty());
    LocalTileServer tiles;
    ASSERT_TRUE(tiles.isListening());
    HttpTestServer wfs(wfsReply);
    const std::wstring tileTemplate = wide(tiles.urlTemplate());
    const std::wstring wfsUrl = wide(wfs.baseUrl() + QStringLiteral("/wfs"));
    const std::wstring wmsUrl = wide(wfs.baseUrl() + QStringLiteral("/wms"));
    const std::wstring wmtsUrl = wide(wfs.baseUrl() + QStringLiteral("/wmts"));
    const std::wstring roadsPath = wide(roads);

    static const double line[] = { 6.0, 49.6, 6.05, 49.65, 6.1, 49.6 };
    static const int lineParts[] = { 3 };
    static const double ring[] = { 6.0, 49.6, 6.1, 49.6, 6.1, 49.7, 6.0, 49.7 };
    static const int ringParts[] = { 4 };
    static const double other[] = { 6.05, 49.65, 6.15, 49.65, 6.15, 49.75, 6.05, 49.75 };
    static const double arcs[] = { 6.05, 49.5, 6.05, 49.8 };
    static const int arcSizes[] = { 2 };

    const std::vector<AddingCall> calls = {
        { "file", [&](auto h) { return fromBool(QuillmereViewer_AddLayerFile(h, roadsPath.c_str())); },
            false },
        { "file with options",
            [&](auto h) {
                return fromBool(QuillmereViewer_AddLayerFileWithOptionsJson(h, roadsPath.c_str(), L"{}"));
            },
            false },
        { "file with callbacks",
            [&](auto h) {
                return fromBool(QuillmereViewer_AddLayerFileWithCallbacks(
                    h, roadsPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
            },
            false },
        { "empty vector layer",
            [](auto h) { return QuillmereViewer_AddEmptyVectorLayer(h, L"added", 1, nullptr); } },
        { "point layer",
            [](auto h) { return QuillmereViewer_AddPointLayer(h, L"added", line, 3, nullptr); } },
        { "empty point layer",
            [](auto h) { return QuillmereViewer_AddPointLayer(h, L"added", nullptr, 0, nullptr); } },
        { "polyline layer",
            [](auto h) {
                return QuillmereViewer_AddPolylineLayer(h, L"added", line, lineParts, 1, nullptr);
            } },
        { "polygon layer",
            [](auto h) {
                return QuillmereViewer_AddPolygonLayer(h, L"added", ring, ringParts, 1, nullptr);
            } },
        { "buffer layer",
            [](auto h) {
                return QuillmereViewer_AddPointBufferLayer(h, L"added", 8, nullptr, 6.05, 49.65, 0.01);
            } },
        { "union layer",
            [](auto h) {
                return QuillmereViewer_AddPolygonUnionLayer(h, L"added", ring, 4, other, 4, nullptr);
            } },
        { "split arc layer",
            [](auto h) {
                return QuillmereViewer_AddArcSplitOnCrossLayer(
                    h, L"added", line, 3, arcs, arcSizes, 1, nullptr);
            } },
        { "route layer",
            [](auto h) {
                QuillmereViewerRouteSummary summary;
                return fromBool(QuillmereViewer_AddShortestRouteLayerBetweenPoints(
                    h, 0, L"added", false, &summary, 6.0, 49.6, 6.1, 49.7, 0.01, 0));
            } },
        { "xyz layer",
            [&](auto h) {
                return QuillmereViewer_AddXyzLayer(
                    h, L"added", tileTemplate.c_str(), 0, 19, 256, nullptr, false, nullptr);
            } },
        { "wms layer",
            [&](auto h) {
                return QuillmereViewer_AddWmsLayer(h, L"added", wmsUrl.c_str(), L"roads", nullptr, nullptr,
                    nullptr, nullptr, true, 0, 19, 256, nullptr, false, nullptr);
            } },
        { "wmts layer",
            [&](auto h) {
                return QuillmereViewer_AddWmtsLayer(h, L"added", wmtsUrl.c_str(), L"roads", nullptr, nullptr,
                    nullptr, nullptr, 0, 19, 256, nullptr, false, nullptr);
            } },
        { "wfs layer",
            [&](auto h) {
                return QuillmereViewer_AddWfsLayer(
                    h, L"added", wfsUrl.c_str(), L"roads", nullptr, nullptr, nullptr, 0);
            } },
        { "openstreetmap layer", [](auto h) { return QuillmereViewer_AddOpenStreetMapLayer(h, false); }, true,
            false },
    };

    for (const AddingCall& call : calls) {
        for (const int removed : { 1, 0 }) {
            SCOPED_TRACE(
                std::string(call.name) + (removed == 1 ? ", older layer removed" : ", new layer removed"));
            InteropViewer viewer(200, 150);
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, roadsPath.c_str()));
            ASSERT_TRUE(
                QuillmereViewer_BuildRoutingGraphForLayer(viewer.handle, 0, true, nullptr, nullptr, 0, 0));
            // Kept alive by the interface's registry even once unlisted.
            const auto* older = viewer.widget().mapLayerAt(0);

            EventRecorder recorder;
            bool armed = true;
            recorder.onEvent = [&](const QuillmereViewerEventData& data) {
                if (armed && data.eventType == QuillmereViewerEvent_LayerAdded) {
                    armed = false;
                    EXPECT_TRUE(QuillmereViewer_RemoveLayer(viewer.handle, removed));
                }
            };
            QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
            const int result = call.add(viewer.handle);
            QuillmereViewer_SetEventCallback(viewer.handle, nullptr, nullptr);
            ASSERT_FALSE(armed) << "the add announced no layer";

            // Reads every listed layer: a freed one is a use after free.
            const QString info = exportedText([&](wchar_t* buffer, int capacity) {
                return QuillmereViewer_GetLayersInfoJson(viewer.handle, buffer, capacity);
            });
            EXPECT_FALSE(info.isEmpty());
            ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 1);
            if (removed == 1) {
                EXPECT_NE(viewer.widget().mapLayerAt(0), older) << "the new layer is listed";
                if (call.reportsIndex)
                    EXPECT_EQ(result, 0);
            } else {
                EXPECT_EQ(viewer.widget().mapLayerAt(0), older);
                if (call.reportsIndex)
                    EXPECT_EQ(result, -1);
            }

            if (call.draw) {
                auto& widget = viewer.widget();
                QuillmereViewer_InvalidateRenderCache(viewer.handle, true, true);
                widget.requestAsyncRender();
                EXPECT_TRUE(processEventsUntil([&] { return GisViewerTestAccess::frameIsCurrent(widget); }));
            }
        }
    }
}

// A callback on LayersChanged that adds a layer while the map is being
// cleared: the clearing already announced the empty map, so the new layer
// stays listed, and neither the viewer nor the interface frees it with the
// layers the clearing removed.
TEST(InteropLayerCallbacks, ALayerAddedWhileTheMapIsClearedStaysListedAndAlive)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::wstring roads = wide(writeRoads(folder));
    ASSERT_FALSE(roads.empty());
    static const double ring[] = { 6.0, 49.6, 6.1, 49.6, 6.1, 49.7 };
    static const int ringParts[] = { 3 };

    const std::vector<std::pair<const char*, std::function<void(QuillmereViewerHandle)>>> clearings = {
        { "clear layers", [](auto h) { QuillmereViewer_ClearLayers(h); } },
        { "clear all", [](auto h) { QuillmereViewer_ClearAll(h); } },
        { "close project", [](auto h) { QuillmereViewer_CloseProject(h); } },
    };
    const std::vector<std::pair<const char*, std::function<void(QuillmereViewerHandle)>>> adds = {
        { "file layer", [&](auto h) { EXPECT_TRUE(QuillmereViewer_AddLayerFile(h, roads.c_str())); } },
        { "polygon layer",
            [](auto h) {
                EXPECT_EQ(QuillmereViewer_AddPolygonLayer(h, L"added", ring, ringParts, 1, nullptr), 0);
            } },
    };
    for (const auto& clearing : clearings) {
        for (const auto& adding : adds) {
            SCOPED_TRACE(std::string(clearing.first) + ", " + adding.first);
            InteropViewer viewer(200, 150);
            ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, roads.c_str()));
            EventRecorder recorder;
            bool armed = false;
            recorder.onEvent = [&](const QuillmereViewerEventData& data) {
                if (armed && data.eventType == QuillmereViewerEvent_LayersChanged) {
                    armed = false;
                    adding.second(viewer.handle);
                }
            };
            QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
            armed = true;
            clearing.second(viewer.handle);
            QuillmereViewer_SetEventCallback(viewer.handle, nullptr, nullptr);
            ASSERT_FALSE(armed);

            ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 1);
            const QString info = exportedText([&](wchar_t* buffer, int capacity) {
                return QuillmereViewer_GetLayersInfoJson(viewer.handle, buffer, capacity);
            });
            EXPECT_TRUE(info.contains(QStringLiteral("\"featureCount\":")));
            auto& widget = viewer.widget();
            widget.requestAsyncRender();
            EXPECT_TRUE(processEventsUntil([&] { return GisViewerTestAccess::frameIsCurrent(widget); }));
        }
    }
}

// A callback that clears the map while a new layer is announced, before
// LayerAdded: a file layer is freed by the clearing, and a layer the viewer
// was to own goes with it, so neither is announced as added afterwards.
TEST(InteropLayerCallbacks, ALayerClearedAwayDuringItsAnnouncementIsNotAnnouncedAdded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::wstring roads = wide(writeRoads(folder));
    ASSERT_FALSE(roads.empty());
    static const double ring[] = { 6.0, 49.6, 6.1, 49.6, 6.1, 49.7 };
    static const int ringParts[] = { 3 };

    const std::vector<std::pair<const char*, std::function<void(QuillmereViewerHandle)>>> adds = {
        { "file layer", [&](auto h) { EXPECT_TRUE(QuillmereViewer_AddLayerFile(h, roads.c_str())); } },
        { "polygon layer",
            [](auto h) {
                EXPECT_EQ(QuillmereViewer_AddPolygonLayer(h, L"added", ring, ringParts, 1, nullptr), -1);
            } },
    };
    for (const auto& adding : adds) {
        SCOPED_TRACE(adding.first);
        InteropViewer viewer(200, 150);
        ASSERT_TRUE(QuillmereViewer_AddLayerFile(viewer.handle, roads.c_str()));
        EventRecorder recorder;
        bool armed = true;
        recorder.onEvent = [&](const QuillmereViewerEventData& data) {
            if (armed && data.eventType == QuillmereViewerEvent_LayersChanged) {
                armed = false;
                QuillmereViewer_ClearLayers(viewer.handle);
            }
        };
        QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
        adding.second(viewer.handle);
        QuillmereViewer_SetEventCallback(viewer.handle, nullptr, nullptr);
        ASSERT_FALSE(armed);
        EXPECT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 0);
        EXPECT_EQ(recorder.first(QuillmereViewerEvent_LayerAdded), nullptr);
    }
}

// A callback on SelectionChanged that removes the layer when it hears of a
// box selection: the box's hits are all applied before the one event, and
// the selection then goes with the layer, so nothing names the freed layer
// or its shapes.
TEST(InteropLayerCallbacks, ABoxSelectionGoesWithTheLayerACallbackRemoves)
{
    InteropViewer viewer(200, 150);
    static const double rings[] = { 1, 1, 4, 1, 4, 4, 1, 4, 5, 5, 8, 5, 8, 8, 5, 8, 2, 6, 3, 6, 3, 8, 2, 8 };
    static const int ringSizes[] = { 4, 4, 4 };
    ASSERT_EQ(QuillmereViewer_AddPolygonLayer(viewer.handle, L"squares", rings, ringSizes, 3, nullptr), 0);
    QuillmereViewer_SetViewExtent(viewer.handle, 0, 0, 10, 10);
    // No render may run, so the removed layer is freed at once.
    auto& widget = viewer.widget();
    widget.requestAsyncRender();
    ASSERT_TRUE(processEventsUntil([&] { return GisViewerTestAccess::frameIsCurrent(widget); }));

    EventRecorder recorder;
    recorder.onEvent = [&](const QuillmereViewerEventData& data) {
        if (data.eventType == QuillmereViewerEvent_SelectionChanged && data.intValue1 > 0) {
            EXPECT_EQ(data.intValue1, 3);
            EXPECT_TRUE(QuillmereViewer_RemoveLayer(viewer.handle, 0));
        }
    };
    QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
    const int selected = QuillmereViewer_SelectFeaturesInScreenRect(viewer.handle, 0, 0, 200, 150, 1);
    QuillmereViewer_SetEventCallback(viewer.handle, nullptr, nullptr);

    EXPECT_EQ(selected, 0);
    EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(viewer.handle), 0);
    EXPECT_EQ(exportedText([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_GetSelectedFeaturesJson(viewer.handle, buffer, capacity);
    }),
        QStringLiteral("[]"));
}

// A callback on LayerRemoved that selects features while the map is being
// cleared, before the layers are unlisted: the selection goes with them. A
// layer the callback adds when it hears the selection emptied is new and
// stays.
TEST(InteropLayerCallbacks, FeaturesSelectedWhileTheMapIsClearedGoWithTheLayers)
{
    static const double rings[] = { 1, 1, 4, 1, 4, 4, 1, 4, 5, 5, 8, 5, 8, 8, 5, 8 };
    static const int ringSizes[] = { 4, 4 };
    for (const bool all : { false, true }) {
        SCOPED_TRACE(all ? "clear all" : "clear layers");
        InteropViewer viewer(200, 150);
        ASSERT_EQ(
            QuillmereViewer_AddPolygonLayer(viewer.handle, L"squares", rings, ringSizes, 2, nullptr), 0);
        QuillmereViewer_SetViewExtent(viewer.handle, 0, 0, 10, 10);
        EventRecorder recorder;
        int selected = 0;
        bool added = false;
        recorder.onEvent = [&](const QuillmereViewerEventData& data) {
            if (data.eventType == QuillmereViewerEvent_LayerRemoved && selected == 0)
                selected = QuillmereViewer_SelectFeaturesInScreenRect(viewer.handle, 0, 0, 200, 150, 1);
            if (data.eventType == QuillmereViewerEvent_SelectionChanged && data.intValue1 == 0 && selected > 0
                && !added) {
                added = true;
                EXPECT_EQ(
                    QuillmereViewer_AddPolygonLayer(viewer.handle, L"new", rings, ringSizes, 1, nullptr), 0);
            }
        };
        QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
        if (all)
            QuillmereViewer_ClearAll(viewer.handle);
        else
            QuillmereViewer_ClearLayers(viewer.handle);
        QuillmereViewer_SetEventCallback(viewer.handle, nullptr, nullptr);

        EXPECT_EQ(selected, 2) << "the callback selected while the layers were listed";
        EXPECT_EQ(QuillmereViewer_GetSelectedFeatureCount(viewer.handle), 0);
        ASSERT_TRUE(added);
        ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 1);
        EXPECT_TRUE(exportedText([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_GetLayersInfoJson(viewer.handle, buffer, capacity);
        }).contains(QStringLiteral("\"name\":\"new\"")));
        EXPECT_EQ(exportedText([&](wchar_t* buffer, int capacity) {
            return QuillmereViewer_GetSelectedFeaturesJson(viewer.handle, buffer, capacity);
        }),
            QStringLiteral("[]"));
    }
}

// A callback on SelectionChanged, which removing a layer emits first, that
// clears the map: the layer named by the index is gone already, and the
// removal neither reads the emptied list nor removes another layer.
TEST(InteropLayerCallbacks, ALayerAlreadyGoneWhenItsRemovalProceedsIsNotRemovedAgain)
{
    static const double ring[] = { 1, 1, 4, 1, 4, 4, 1, 4 };
    static const int ringSizes[] = { 4 };
    InteropViewer viewer(200, 150);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(QuillmereViewer_AddPolygonLayer(viewer.handle, L"square", ring, ringSizes, 1, nullptr), 0);
    QuillmereViewer_SetViewExtent(viewer.handle, 0, 0, 10, 10);
    ASSERT_EQ(QuillmereViewer_SelectFeaturesInScreenRect(viewer.handle, 0, 0, 200, 150, 1), 3);

    EventRecorder recorder;
    bool cleared = false;
    recorder.onEvent = [&](const QuillmereViewerEventData& data) {
        if (data.eventType == QuillmereViewerEvent_SelectionChanged && !cleared) {
            cleared = true;
            QuillmereViewer_ClearLayers(viewer.handle);
            EXPECT_EQ(QuillmereViewer_AddPolygonLayer(viewer.handle, L"new", ring, ringSizes, 1, nullptr), 0);
        }
    };
    QuillmereViewer_SetEventCallback(viewer.handle, &EventRecorder::callback, &recorder);
    EXPECT_FALSE(QuillmereViewer_RemoveLayer(viewer.handle, 2));
    QuillmereViewer_SetEventCallback(viewer.handle, nullptr, nullptr);
    ASSERT_TRUE(cleared);
    ASSERT_EQ(QuillmereViewer_GetLayerCount(viewer.handle), 1);
    EXPECT_TRUE(exportedText([&](wchar_t* buffer, int capacity) {
        return QuillmereViewer_GetLayersInfoJson(viewer.handle, buffer, capacity);
    }).contains(QStringLiteral("\"name\":\"new\"")));
}
