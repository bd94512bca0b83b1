// A host that drives viewers through the C interface at random: view
// changes, layers added and removed, styles and renderers, hit tests and
// selection, edit sessions, projects saved and opened, viewers destroyed
// while they render, and an event callback that calls back into the viewer
// as the header allows (anything but destroying the viewer or its window).
// The test passes when the process survives it cleanly under the sanitizers.
//
// The seed is printed; the run is bounded by a number of operations and a
// time limit. Settings (environment):
//   QUILLMERE_STRESS_SEED     seed of the operation sequence (default fixed)
//   QUILLMERE_STRESS_ROUNDS   operations to run (default 2000)
//   QUILLMERE_STRESS_SECONDS  time limit in seconds (default 45)
//   QUILLMERE_STRESS_TRACE    when set, every operation, event and callback
//                             reaction is written to stderr
// Threads make each run's interleaving its own; the seed fixes the host's
// choices.

#include "support/TestData.h"
#include "tests/formats/web/HttpTestServer.h"
#include "viewer/LocalTileServer.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Quillmere::Tests::copySample;
using Quillmere::Tests::HttpTestReply;
using Quillmere::Tests::HttpTestRequest;
using Quillmere::Tests::HttpTestServer;
using Quillmere::Tests::Viewer::LocalTileServer;

// Gives the fallback when the variable is unset, not a number, zero or negative. A seed of 0
// therefore runs the default sequence.
int setting(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// Answers the WFS layer with two point features as GeoJSON and everything else with a 404. It
// keeps no state, so requests do not affect each other.
HttpTestReply serviceReply(const HttpTestRequest& request)
{
    // The question mark belongs to the match: a request for /wfs without a query gets the 404.
    if (request.target.startsWith("/wfs?")) {
        return HttpTestReply::ok(R"({"type":"FeatureCollection","features":[)"
                                 R"({"type":"Feature","geometry":{"type":"Point","coordinates":[-79,35.5]},)"
                                 R"("properties":{"name":"a"}},)"
                                 R"({"type":"Feature","geometry":{"type":"Point","coordinates":[6.1,49.7]},)"
                                 R"("properties":{"name":"b"}}]})",
            "application/geo+json");
    }
    return HttpTestReply::status404Html();
}

// Every text an export gives, asked for as a host does; the text is read
// through, so a freed layer behind it shows.
int readText(const std::function<int(wchar_t*, int)>& call)
{
    // The first call, with no buffer, asks for the length and the second fills the text. A
    // negative length is raised to 0 and one place is added for the terminator, so a length of 12
    // gives 13 places and the buffer is never empty.
    const int length = call(nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(std::max(0, length)) + 1);
    call(buffer.data(), static_cast<int>(buffer.size()));
    // The vector starts out zeroed, so places that the second call leaves alone add nothing.
    int sum = 0;
    for (wchar_t c : buffer)
        sum += static_cast<int>(c);
    return sum;
}

// Holds two viewers, the servers their web layers read from, and the random sources. run picks a
// viewer and step applies one operation to it; events raised meanwhile arrive in onEvent, which
// may let react call back into the same viewer. The host draws from m_random and the reactions
// from the generator of their viewer, so reactions do not advance the host's generator. The
// temporary folder has to outlive this object, as the layers and the project lie in it.
class StressHost
{
public:
    // Only prepares the paths and addresses that the operations choose from; no native viewer
    // exists until run calls create.
    StressHost(unsigned seed, const QTemporaryDir& folder, bool canShow)
        : m_random(seed)
        , m_canShow(canShow)
        , m_service(serviceReply)
    {
        // Both viewers choose from this one list, so the same file can be open in both at once, or
        // several times in one.
        for (const char* sample : { "vector/nc.shp", "vector/lux.shp", "vector/cycle_hire.geojson",
                 "vector/world.gpkg", "raster/elev.tif" })
            m_files.push_back(wide(copySample(folder, QString::fromUtf8(sample))));
        // Both viewers share this path, so one may open what the other saved. An open that comes
        // before the first save finds no project.
        m_project = wide(folder.filePath(QStringLiteral("projects/map.qmp")));
        m_tiles = wide(m_tileServer.urlTemplate());
        m_wfs = wide(m_service.baseUrl() + QStringLiteral("/wfs"));
        // The seeds lie 17 and 34 above the host's, for example 5419 and 5436 for 5402, so the
        // three generators do not run through the same sequence.
        for (std::size_t i = 0; i < m_viewers.size(); ++i)
            m_viewers[i] = std::make_unique<Viewer>(*this, static_cast<unsigned>(seed + 17 * (i + 1)));
    }

    // Destroys the native viewers while all members still exist: events raised during the teardown
    // reach onEvent, which uses the Viewer objects and the host.
    ~StressHost()
    {
        for (auto& viewer : m_viewers)
            destroy(*viewer);
    }

    // Stops at whichever limit comes first and returns the number of operations completed. The
    // clock is read only between operations, so the last one may run past the limit, and making
    // the viewers counts against the time.
    int run(int rounds, qint64 limitMs)
    {
        QElapsedTimer clock;
        clock.start();
        // The front viewer is the one passed as first, so where showing is possible at least one
        // viewer is on screen.
        for (auto& viewer : m_viewers)
            create(*viewer, m_viewers.front() == viewer);
        int done = 0;
        while (done < rounds && clock.elapsed() < limitMs) {
            Viewer& viewer = *m_viewers[pick(m_viewers.size())];
            step(viewer);
            // Now and then the whole layer list is read right after an operation, when a layer
            // just removed would still show up if something held on to it.
            if (viewer.handle && chance(0.15))
                readText([&](wchar_t* b, int c) {
                    return QuillmereViewer_GetLayersInfoJson(viewer.handle, b, c);
                });
            ++done;
        }
        return done;
    }

private:
    // One slot for a viewer. Its address is the user pointer of the C callback, so it has to stay
    // put; the slot is reused when destroyMidRender replaces the native viewer.
    struct Viewer
    {
        Viewer(StressHost& owner, unsigned seed)
            : host(owner)
            , random(seed)
        {
        }
        StressHost& host;
        // Drawn from only by react.
        std::mt19937 random;
        QuillmereViewerHandle handle = nullptr;
        // The state last reported by a BusyChanged event; destroyMidRender waits for it.
        bool busy = false;
        // How many reactions of this viewer are on the stack, from 0 to 2.
        int reentry = 0;
        // Counts the events, and once more each event that brought a text that is not empty.
        int events = 0;
    };

    // Gives an index from 0 to count - 1. The count must not be 0, since count - 1 would wrap
    // around to the largest size.
    std::size_t pick(std::size_t count)
    {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random);
    }
    // Both ends can be drawn. The argument types choose the overload: between(0, 400) gives whole
    // numbers even where the result goes into a double, and between(0.5, 3.0) gives fractions. One
    // int and one double would be ambiguous.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    double between(double low, double high)
    {
        return std::uniform_real_distribution<double>(low, high)(m_random);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

    // Processes events at least once, even for 0 milliseconds, because the time is checked after
    // the call.
    static void pump(int milliseconds)
    {
        QElapsedTimer clock;
        clock.start();
        do
            QuillmereViewer_ProcessEvents();
        while (clock.elapsed() < milliseconds);
    }

    // Fills an empty slot with a new native viewer, in about three of ten cases through
    // CreateWindow. It serves both the start of the run and the replacement of a destroyed viewer.
    void create(Viewer& viewer, bool first)
    {
        if (chance(0.3))
            viewer.handle
                = QuillmereViewer_CreateWindow(between(200, 480), between(160, 360), L"Stress", chance(0.5));
        else
            viewer.handle = QuillmereViewer_Create(between(200, 480), between(160, 360));
        // A failed check leaves only this function, so the slot stays empty; destroy and the layer
        // listing in run both test for that.
        ASSERT_NE(viewer.handle, nullptr);
        // The previous viewer may have been destroyed while busy, and its state must not count for
        // the new one.
        viewer.busy = false;
        // Registered before the first layer is added, so reactions can already interfere with the
        // loading below. The handle is stored by then, which react relies on.
        QuillmereViewer_SetEventCallback(viewer.handle, &StressHost::onEvent, &viewer);
        for (int i = between(1, 3); i > 0; --i)
            QuillmereViewer_AddLayerFile(viewer.handle, m_files[pick(m_files.size())].c_str());
        // A shown viewer paints, which only a display server allows.
        if (m_canShow && (first || chance(0.5)))
            QuillmereViewer_Show(viewer.handle);
    }

    // Clears the handle after the call, so destroying an empty slot again does nothing.
    void destroy(Viewer& viewer)
    {
        if (!viewer.handle)
            return;
        QuillmereViewer_Destroy(viewer.handle);
        viewer.handle = nullptr;
    }

    // ---- The host's own calls ----

    void step(Viewer& viewer)
    {
        // Copied once for the whole step. Operation 16 replaces the viewer, after which this copy
        // is stale; that case ends without using it again.
        QuillmereViewerHandle h = viewer.handle;
        const int count = QuillmereViewer_GetLayerCount(h);
        // Runs one past the valid indexes on both sides: with 3 layers it draws from -1 to 3,
        // where only 0 to 2 exist. The exports below have to cope with the two others.
        const int layer = between(-1, std::max(0, count));
        // Numbers with two cases come up twice as often, so editing gets 2 of the 22 draws.
        // Waiting gets 3: 0, 1 and, through the default, 21.
        const int operation = between(0, 21);
        // Written before the operation starts, so that after a crash the trace names the operation
        // that was under way.
        if (m_trace)
            std::fprintf(stderr, "op %d on viewer %p: layers %d, index %d\n", operation,
                static_cast<void*>(h), count, layer);
        switch (operation) {
        case 0:
        case 1:
            pump(between(0, 40));
            break;
        case 2:
            changeView(h);
            break;
        case 3:
            // Goes down to 1 by 1 pixel, far below the sizes create uses.
            QuillmereViewer_Resize(h, between(1, 520), between(1, 400));
            break;
        case 4:
            QuillmereViewer_AddLayerFile(h, m_files[pick(m_files.size())].c_str());
            break;
        case 5:
            addMemoryLayer(h);
            break;
        case 6:
            // Four of five draws add the tile layer, the rest the WFS layer; both are served from
            // within this process.
            if (chance(0.8))
                QuillmereViewer_AddXyzLayer(
                    h, L"tiles", m_tiles.c_str(), 0, 19, 256, nullptr, false, nullptr);
            else
                QuillmereViewer_AddWfsLayer(
                    h, L"wfs", m_wfs.c_str(), L"points", nullptr, nullptr, nullptr, 0);
            break;
        case 7:
            // A removal by name may have several candidates: addMemoryLayer gives the name "added"
            // to every layer it names.
            if (chance(0.8))
                QuillmereViewer_RemoveLayer(h, layer);
            else
                QuillmereViewer_RemoveLayerByName(h, chance(0.5) ? L"nc" : L"added");
            break;
        case 8:
            if (chance(0.5))
                QuillmereViewer_MoveLayer(h, layer, between(-1, count));
            else
                QuillmereViewer_SetLayerVisible(h, layer, chance(0.5));
            break;
        case 9:
            // Four of five draws do nothing here, so that layers can pile up between the
            // clearings.
            if (chance(0.2)) {
                if (chance(0.5))
                    QuillmereViewer_ClearLayers(h);
                else
                    QuillmereViewer_ClearAll(h);
            }
            break;
        case 10:
            restyle(h, layer);
            break;
        case 11:
            changeRenderer(h, layer);
            break;
        case 12:
            hitTest(h);
            break;
        case 13:
        case 14:
            edit(h, layer);
            break;
        case 15:
            project(h);
            break;
        case 16:
            destroyMidRender(viewer);
            break;
        case 17:
            changeSettings(h);
            break;
        case 18:
            QuillmereViewer_InvalidateRenderCache(h, chance(0.5), chance(0.5));
            break;
        case 19:
            readText([&](wchar_t* b, int c) { return QuillmereViewer_GetLayerInfoJson(h, layer, b, c); });
            readText([&](wchar_t* b, int c) {
                return QuillmereViewer_GetLayerSymbolRendererJson(h, layer, b, c);
            });
            QuillmereViewer_GetLayerFeatureCount(h, layer);
            break;
        case 20:
            QuillmereViewer_SetTool(h, between(0, 9));
            break;
        default:
            pump(between(5, 30));
            break;
        }
    }

    void changeView(QuillmereViewerHandle h)
    {
        // Stays at zeros if the export writes nothing; the width test below then skips the change.
        double extent[4] = {};
        switch (between(0, 6)) {
        case 0:
            QuillmereViewer_GetViewExtent(h, extent);
            if (extent[2] > extent[0]) {
                // Shifts the view by up to half its width and scales it from its lower left
                // corner, keeping its proportions. An extent of (0, 0, 100, 50) with dx 10, dy 5
                // and zoom 2 becomes (10, 5, 210, 105), which is 200 by 100.
                const double w = extent[2] - extent[0];
                const double dx = between(-0.5, 0.5) * w;
                const double dy = between(-0.5, 0.5) * w;
                const double zoom = between(0.3, 3.0);
                QuillmereViewer_SetViewExtent(h, extent[0] + dx, extent[1] + dy, extent[0] + dx + w * zoom,
                    extent[3] + dy + (extent[3] - extent[1]) * (zoom - 1));
            }
            break;
        case 1:
            // The corners are drawn independently, so about three of four extents have a maximum
            // below the minimum on at least one axis.
            QuillmereViewer_SetViewExtent(h, between(-180.0, 180.0), between(-90.0, 90.0),
                between(-180.0, 180.0), between(-90.0, 90.0));
            break;
        case 2:
            QuillmereViewer_ZoomIn(h, between(0.5, 3.0));
            break;
        case 3:
            QuillmereViewer_ZoomOut(h, between(0.5, 3.0));
            break;
        case 4:
            QuillmereViewer_ZoomAtPoint(h, between(0, 400), between(0, 300), between(0.3, 3.0));
            break;
        case 5:
            QuillmereViewer_FullExtent(h);
            break;
        default:
            // The range does not follow the layer count, so the index may name no layer.
            QuillmereViewer_ZoomToLayer(h, between(-1, 3));
            break;
        }
    }

    // Adds layers from coordinates in memory, placed inside the current view so that they take
    // part in drawing and hit tests.
    void addMemoryLayer(QuillmereViewerHandle h)
    {
        double extent[4] = {};
        QuillmereViewer_GetViewExtent(h, extent);
        // An extent that is empty or turned around gives no room for points; a box of 2 by 2 from
        // (-80, 35) stands in for it.
        const bool usable = extent[2] > extent[0] && extent[3] > extent[1];
        const double x0 = usable ? extent[0] : -80;
        const double y0 = usable ? extent[1] : 35;
        const double w = usable ? extent[2] - extent[0] : 2;
        const double hgt = usable ? extent[3] - extent[1] : 2;
        // Eight x, y pairs in a flat array of 16 numbers. Their order is random, so polygons made
        // from them may cross themselves.
        std::vector<double> xy;
        for (int i = 0; i < 8; ++i) {
            xy.push_back(x0 + between(0.0, 1.0) * w);
            xy.push_back(y0 + between(0.0, 1.0) * hgt);
        }
        // Counts points, not numbers: 4 + 4 uses up exactly the eight pairs.
        const int parts[] = { 4, 4 };
        switch (between(0, 6)) {
        case 0:
            QuillmereViewer_AddPointLayer(h, L"added", xy.data(), 8, nullptr);
            break;
        case 1:
            QuillmereViewer_AddPolylineLayer(h, L"added", xy.data(), parts, 2, nullptr);
            break;
        case 2:
            QuillmereViewer_AddPolygonLayer(h, L"added", xy.data(), parts, 2, L"{\"fillColor\":\"#33aa55\"}");
            break;
        case 3:
            QuillmereViewer_AddEmptyVectorLayer(h, L"added", 5, nullptr);
            break;
        case 4:
            // The last argument grows with the view's width; the small addend keeps it above zero
            // when the view is extremely narrow.
            QuillmereViewer_AddPointBufferLayer(h, L"added", 8, nullptr, xy[0], xy[1], w / 20 + 1e-6);
            break;
        case 5:
            // The second ring starts 8 numbers in, behind the four pairs of the first.
            QuillmereViewer_AddPolygonUnionLayer(h, L"added", xy.data(), 4, xy.data() + 8, 4, nullptr);
            break;
        default:
            QuillmereViewer_AddPointShape(h, nullptr, xy[0], xy[1]);
            break;
        }
    }

    void restyle(QuillmereViewerHandle h, int layer)
    {
        static const wchar_t* styles[] = {
            L"{\"fillColor\":\"#cc3322\",\"fillOpacity\":120}",
            L"{\"lineColor\":\"#2244cc\",\"lineWidth\":2.5}",
            L"{\"showLabels\":true,\"labelField\":\"NAME\"}",
            L"{\"showLabels\":false,\"pointSize\":7}",
            L"not json",
        };
        // The last style is not JSON, so about one draw in five has to be turned down by the
        // parser.
        QuillmereViewer_SetLayerStyleJson(h, layer, styles[pick(std::size(styles))]);
    }

    void changeRenderer(QuillmereViewerHandle h, int layer)
    {
        // The field is chosen without looking at the layer, so it can be missing there or hold
        // values that do not suit the renderer.
        static const wchar_t* fields[] = { L"NAME", L"AREA", L"BIR74", L"name_long", L"pop_est", L"nope" };
        const wchar_t* field = fields[pick(std::size(fields))];
        switch (between(0, 4)) {
        case 0:
            QuillmereViewer_ApplyLayerCategorizedRenderer(
                h, layer, field, nullptr, between(1, 30), chance(0.5), 1000, between(0, 3), 1, 6);
            break;
        case 1:
            QuillmereViewer_ApplyLayerGraduatedRenderer(h, layer, field, between(0, 10), between(1, 9),
                L"Viridis", nullptr, 0, between(0, 1), chance(0.5), 1000, between(0, 3), 10, 1, 6);
            break;
        case 2:
            QuillmereViewer_SetLayerSymbolRendererJson(
                h, layer, L"{\"type\":\"simple\",\"style\":{\"fillColor\":\"#8844aa\"}}");
            break;
        case 3:
            QuillmereViewer_SetLayerSymbolRendererJson(h, layer,
                L"{\"type\":\"ruleBased\",\"rules\":[{\"filter\":\"AREA > "
                L"0.1\",\"style\":{\"fillColor\":\"#ff0000\"}}]}");
            break;
        default:
            QuillmereViewer_ClearLayerSymbolRenderer(h, layer);
            break;
        }
    }

    void hitTest(QuillmereViewerHandle h)
    {
        // Random views and removals often leave nothing under the pointer;
        // half of the searches look at the whole map.
        if (chance(0.5))
            QuillmereViewer_FullExtent(h);
        // Whole pixels within 400 by 300. The viewer may be smaller after a resize, so the point
        // can lie outside it.
        const double x = between(0, 400);
        const double y = between(0, 300);
        switch (between(0, 5)) {
        case 0:
            readText(
                [&](wchar_t* b, int c) { return QuillmereViewer_HitTestFeaturesAtJson(h, 6, b, c, x, y); });
            break;
        case 1: {
            double extent[4] = {};
            QuillmereViewer_GetViewExtent(h, extent);
            readText([&](wchar_t* b, int c) {
                return QuillmereViewer_HitTestFeaturesInExtentJson(
                    h, b, c, extent[0], extent[1], extent[2], extent[3]);
            });
            break;
        }
        case 2:
            // Adds 1 for a hit, whereas the rectangle search below adds the number the export
            // returns.
            m_tally.selections += QuillmereViewer_SelectTopFeatureAt(h, 8, x, y) ? 1 : 0;
            break;
        case 3:
            m_tally.selections += QuillmereViewer_SelectFeaturesInScreenRect(
                h, between(0, 200), between(0, 150), between(1, 400), between(1, 300), between(0, 2));
            // Read straight after selecting, so the text describes the selection just made.
            readText([&](wchar_t* b, int c) { return QuillmereViewer_GetSelectedFeaturesJson(h, b, c); });
            break;
        case 4:
            QuillmereViewer_ToggleTopFeatureSelectionAt(h, 8, x, y);
            break;
        default:
            QuillmereViewer_ClearSelectedFeatures(h);
            break;
        }
    }

    // Works on the active edit layer, and opens a session first when there is none. If that fails
    // the operation still runs, with an index below 0 that the edit exports have to turn down.
    void edit(QuillmereViewerHandle h, int layer)
    {
        double extent[4] = {};
        QuillmereViewer_GetViewExtent(h, extent);
        const double cx = (extent[0] + extent[2]) / 2;
        const double cy = (extent[1] + extent[3]) / 2;
        const double r = (extent[2] - extent[0]) / 10;
        // Five points with the last equal to the first: a closed square around the view's centre,
        // a fifth of the view's width on each side. With x from 0 to 100, cx is 50 and r is 10, so
        // it spans 40 to 60.
        const double ring[]
            = { cx - r, cy - r, cx + r, cy - r, cx + r, cy + r, cx - r, cy + r, cx - r, cy - r };
        int active = QuillmereViewer_GetActiveEditLayerIndex(h);
        // One draw in ten begins a session although one is active, which covers switching and
        // beginning twice.
        if (active < 0 || chance(0.1)) {
            m_tally.editSessions += QuillmereViewer_BeginEditLayer(h, layer) ? 1 : 0;
            // Asked again because beginning may have failed or changed the active layer. Reactions
            // to its events may also remove layers.
            active = QuillmereViewer_GetActiveEditLayerIndex(h);
        }
        switch (between(0, 9)) {
        case 0:
            QuillmereViewer_SetActiveEditLayerIndex(h, layer);
            break;
        case 1:
        case 2:
        case 3: {
            // A shape of the layer's own kind, so that it is taken.
            bool added = false;
            // 1 takes a point and 3 a line; other values, also those for an index without a layer,
            // go to the polygon call.
            switch (QuillmereViewer_GetLayerShapeType(h, active)) {
            case 1:
                added = QuillmereViewer_AddPointToEditLayer(h, active, cx, cy);
                break;
            case 3:
                // Uses only the first three points of the ring, which makes an open line with one
                // corner.
                added = QuillmereViewer_AddPolylineToEditLayer(h, active, ring, 3);
                break;
            default:
                added = QuillmereViewer_AddPolygonToEditLayer(h, active, ring, 5);
                break;
            }
            m_tally.edits += added ? 1 : 0;
            break;
        }
        case 4:
            QuillmereViewer_UndoEditLayer(h, active);
            break;
        case 5:
            QuillmereViewer_RedoEditLayer(h, active);
            break;
        case 6:
            // Sessions end in a commit or a rollback with even odds; only successful commits are
            // counted.
            if (chance(0.5))
                m_tally.commits += QuillmereViewer_CommitEditLayer(h, active) ? 1 : 0;
            else
                QuillmereViewer_RollbackEditLayer(h, active);
            break;
        case 7:
            QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(h);
            break;
        case 8:
            QuillmereViewer_MoveSelectedFeaturesInEditLayer(h, r / 3, -r / 4);
            break;
        default:
            QuillmereViewer_SetFeatureAttributesInEditLayerJson(
                h, active, between(1, 20), -1, L"{\"NAME\":\"x\"}");
            break;
        }
    }

    void project(QuillmereViewerHandle h)
    {
        // Saving, opening and closing are equally likely. An open that fails, as before the first
        // save, does not enter the tally.
        switch (between(0, 2)) {
        case 0:
            m_tally.projectsSaved += QuillmereViewer_SaveProject(h, m_project.c_str()) ? 1 : 0;
            break;
        case 1:
            m_tally.projectsOpened += QuillmereViewer_OpenProject(h, m_project.c_str()) ? 1 : 0;
            break;
        default:
            QuillmereViewer_CloseProject(h);
            break;
        }
    }

    // Destroys the viewer while (most of the time) a render runs, and puts a
    // new one in its place.
    void destroyMidRender(Viewer& viewer)
    {
        // Noted now because create needs it to show the front viewer again.
        const bool first = m_viewers.front().get() == &viewer;
        // Dropping the cached rendering and zooming gives the viewer something to render, so that
        // the wait below can see it turn busy.
        QuillmereViewer_InvalidateRenderCache(viewer.handle, true, true);
        QuillmereViewer_ZoomIn(viewer.handle, 1.3);
        QElapsedTimer clock;
        clock.start();
        const int wait = between(0, 60);
        // Ends as soon as an event reports busy, or after at most 60 ms. A viewer that is already
        // busy, or a wait of 0, goes straight on to the destruction.
        while (!viewer.busy && clock.elapsed() < wait)
            QuillmereViewer_ProcessEvents();
        // Has to be counted before create, which resets the flag.
        m_tally.destroyedRendering += viewer.busy ? 1 : 0;
        destroy(viewer);
        create(viewer, first);
    }

    void changeSettings(QuillmereViewerHandle h)
    {
        static const wchar_t* presets[] = { L"wgs84", L"webmercator", L"mollweide", L"miller", L"eckert iv" };
        switch (between(0, 5)) {
        case 0:
            // The presets differ in units, degrees for wgs84 and metres for webmercator, so an
            // extent from one can be meaningless in the other. Going to the full extent gives
            // later operations something to draw.
            QuillmereViewer_SetCoordinateSystemPreset(h, presets[pick(std::size(presets))]);
            QuillmereViewer_FullExtent(h);
            break;
        case 1:
            QuillmereViewer_SetMapStyleName(h, chance(0.5) ? L"dark" : L"light", chance(0.5));
            break;
        case 2:
            // The upper byte is fixed at 0xff, so the colour is opaque and only its red, green and
            // blue are random.
            QuillmereViewer_SetMapBackgroundColor(
                h, 0xff000000u | static_cast<unsigned>(between(0, 0xffffff)));
            break;
        case 3:
            QuillmereViewer_SetRenderBackendPreference(h, between(0, 3));
            break;
        case 4:
            QuillmereViewer_SetShowFPS(h, chance(0.5));
            break;
        default:
            QuillmereViewer_SetScaleBarVisible(h, chance(0.5));
            break;
        }
    }

    // ---- The event callback ----

    static void onEvent(const QuillmereViewerEventData* data, const wchar_t* text, void* user)
    {
        // The pointer that create registered, which leads from the static callback back to the
        // slot and its host.
        auto& viewer = *static_cast<Viewer*>(user);
        ++viewer.events;
        // The text lives for the call; read it through.
        if (text)
            viewer.events += std::wcslen(text) > 0 ? 1 : 0;
        if (data->eventType == QuillmereViewerEvent_BusyChanged)
            viewer.busy = data->intValue1 != 0;
        if (viewer.host.m_trace)
            std::fprintf(
                stderr, "  event %d (%d) depth %d\n", data->eventType, data->intValue1, viewer.reentry);
        // Reactions nest two deep (a callback's call emits events that
        // react once more); deeper, the host only listens, so the run stays
        // bounded.
        if (viewer.reentry > 1)
            return;
        // The host's call raises an event at depth 0, which may react; an event from that reaction
        // arrives at depth 1 and may react too; one from there arrives at depth 2 and has returned
        // above.
        ++viewer.reentry;
        viewer.host.react(viewer, *data);
        --viewer.reentry;
    }

    // What a host may do inside its callback: anything but destroying the
    // viewer or its window.
    void react(Viewer& viewer, const QuillmereViewerEventData& data)
    {
        std::mt19937& random = viewer.random;
        // Three of four events get no reaction, which leaves room for the host's own operations to
        // finish undisturbed.
        if (!std::bernoulli_distribution(0.25)(random))
            return;
        ++m_tally.reactions;
        QuillmereViewerHandle h = viewer.handle;
        const int count = QuillmereViewer_GetLayerCount(h);
        // Draws from the viewer's generator; pick and between would advance the host's.
        const auto any
            = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        int action = any(0, 19);
        // Half of the reactions to an added layer remove a layer while the adding call is still on
        // the stack.
        if (data.eventType == QuillmereViewerEvent_LayerAdded && any(0, 1) == 0)
            action = 0;
        // Half of the reactions to a starting render pick 1, 2 or 3, that is a resize, a new
        // extent or a zoom, so the view changes under the render.
        if (data.eventType == QuillmereViewerEvent_BusyChanged && data.intValue1 == 1 && any(0, 1) == 0)
            action = 1 + any(0, 2);
        if (m_trace)
            std::fprintf(stderr, "  reaction %d\n", action);
        switch (action) {
        case 0:
            // Without layers the range shrinks to index 0, which then names nothing.
            QuillmereViewer_RemoveLayer(h, any(0, std::max(0, count - 1)));
            break;
        case 1:
            QuillmereViewer_Resize(h, any(150, 500), any(120, 380));
            break;
        case 2: {
            double extent[4] = {};
            // Pulls the right edge in by a thousandth of the width: x from 0 to 100 becomes 0 to
            // 99.9. The change is tiny but still a new extent.
            if (QuillmereViewer_GetViewExtent(h, extent) && extent[2] > extent[0])
                QuillmereViewer_SetViewExtent(
                    h, extent[0], extent[1], extent[2] * 0.999 + extent[0] * 0.001, extent[3]);
            break;
        }
        case 3:
            QuillmereViewer_ZoomIn(h, 1.1);
            break;
        case 4:
            // The upper end is the layer count itself, one past the last valid index.
            QuillmereViewer_SetLayerStyleJson(h, any(0, count), L"{\"fillColor\":\"#5599dd\"}");
            break;
        case 5:
            QuillmereViewer_SetLayerVisible(h, any(0, count), any(0, 1) == 1);
            break;
        case 6:
            readText([&](wchar_t* b, int c) { return QuillmereViewer_GetLayersInfoJson(h, b, c); });
            break;
        case 7: {
            // Four corners without repeating the first, unlike the closed ring in edit.
            const double ring[] = { -80, 35, -79, 35, -79, 36, -80, 36 };
            const int parts[] = { 4 };
            QuillmereViewer_AddPolygonLayer(h, L"added", ring, parts, 1, nullptr);
            break;
        }
        case 8:
            QuillmereViewer_MoveLayer(h, any(0, count), any(0, count));
            break;
        case 9:
            QuillmereViewer_HitTestFeatureCountInExtent(h, -180, -90, 180, 90);
            break;
        case 10:
            QuillmereViewer_InvalidateRenderCache(h, true, true);
            break;
        case 11:
            // Processes events from within an event. This can deliver events to the other viewer
            // too, whose reaction depth is counted separately.
            QuillmereViewer_ProcessEvents();
            break;
        case 12:
            QuillmereViewer_SelectFeaturesInScreenRect(h, 0, 0, any(1, 400), any(1, 300), any(0, 2));
            break;
        case 13: {
            const int active = QuillmereViewer_GetActiveEditLayerIndex(h);
            if (any(0, 1) == 0)
                QuillmereViewer_UndoEditLayer(h, active);
            else
                QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(h);
            break;
        }
        case 14:
            QuillmereViewer_BeginEditLayer(h, any(0, count));
            break;
        case 15:
            if (any(0, 1) == 0)
                QuillmereViewer_CommitEditLayer(h, QuillmereViewer_GetActiveEditLayerIndex(h));
            else
                QuillmereViewer_RollbackEditLayer(h, QuillmereViewer_GetActiveEditLayerIndex(h));
            break;
        case 16:
            // Chooses the index by hand because pick would draw from the host's generator.
            QuillmereViewer_AddLayerFile(h,
                m_files[std::uniform_int_distribution<std::size_t>(0, m_files.size() - 1)(random)].c_str());
            break;
        case 17:
            // Opens in one of three draws and saves otherwise, so that a project is likely to
            // exist for the opens.
            if (any(0, 2) == 0)
                QuillmereViewer_OpenProject(h, m_project.c_str());
            else
                QuillmereViewer_SaveProject(h, m_project.c_str());
            break;
        case 18:
            QuillmereViewer_SetCoordinateSystemPreset(h, any(0, 1) == 0 ? L"wgs84" : L"mollweide");
            break;
        default:
            // Reached for 19 only. The layers are cleared or the project closed in a quarter of
            // the draws each, and the other half only drops the selection.
            switch (any(0, 3)) {
            case 0:
                QuillmereViewer_ClearLayers(h);
                break;
            case 1:
                QuillmereViewer_CloseProject(h);
                break;
            default:
                QuillmereViewer_ClearSelectedFeatures(h);
                break;
            }
            break;
        }
    }

public:
    // What the run got done, printed at its end: a run that never reaches
    // an edit or a project tests little of them.
    struct Tally
    {
        int selections = 0;
        int editSessions = 0;
        int edits = 0;
        int commits = 0;
        int projectsSaved = 0;
        int projectsOpened = 0;
        // Counts only viewers whose last reported state was busy when destroyMidRender let them
        // go.
        int destroyedRendering = 0;
        int reactions = 0;
    };
    // The reference is into the host, so it must be read before the host goes out of scope.
    const Tally& tally() const { return m_tally; }

private:
    Tally m_tally;
    std::mt19937 m_random;
    const bool m_canShow;
    const bool m_trace = qEnvironmentVariableIsSet("QUILLMERE_STRESS_TRACE");
    // Both servers are declared before the viewers, so they are destroyed after them.
    LocalTileServer m_tileServer;
    HttpTestServer m_service;
    // Filled in the constructor and not changed afterwards, so the c_str() pointers handed to the
    // exports stay valid even when a reaction adds a file during the call.
    std::vector<std::wstring> m_files;
    std::wstring m_project;
    std::wstring m_tiles;
    std::wstring m_wfs;
    // Held by pointer because the callback keeps the address of each slot.
    std::array<std::unique_ptr<Viewer>, 2> m_viewers;
};

} // namespace

TEST(InteropStress, RandomHostSessionsThroughTheCInterface)
{
    const unsigned seed = static_cast<unsigned>(setting("QUILLMERE_STRESS_SEED", 5402));
    const int rounds = setting("QUILLMERE_STRESS_ROUNDS", 2000);
    const int seconds = setting("QUILLMERE_STRESS_SECONDS", 45);
    std::printf(
        "stress seed %u, at most %d operations in %d s (QUILLMERE_STRESS_SEED, QUILLMERE_STRESS_ROUNDS, "
        "QUILLMERE_STRESS_SECONDS)\n",
        seed, rounds, seconds);
    // Flushed at once, so the seed needed to repeat the run is out even if the process dies in the
    // middle.
    std::fflush(stdout);
    RecordProperty("seed", static_cast<int>(seed));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    {
        // The inner block destroys the viewers before the last line is printed, so the reported
        // time includes their teardown, and before the folder with their files is removed.
        StressHost host(seed, folder, QGuiApplication::platformName() == QLatin1String("xcb"));
        // The LL suffix makes the product 64 bits wide, so a large number of seconds does not
        // overflow an int.
        done = host.run(rounds, seconds * 1000LL);
        const StressHost::Tally& t = host.tally();
        std::printf("features selected %d, edit sessions %d, edits %d, commits %d, projects saved %d and opened %d, "
                    "viewers destroyed while rendering %d, callback reactions %d\n",
            t.selections, t.editSessions, t.edits, t.commits, t.projectsSaved, t.projectsOpened,
            t.destroyedRendering, t.reactions);
    }
    std::printf(
        "stress seed %u: %d operations in %lld ms\n", seed, done, static_cast<long long>(clock.elapsed()));
    // Fails if making the viewers used up the whole time limit, since then nothing was exercised.
    EXPECT_GT(done, 0);
}
