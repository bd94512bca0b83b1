/*
 * A host written in plain C: it includes nothing of the viewer but its public
 * header, is compiled as strict C11, and drives a viewer from creation to
 * destruction, hearing its events through the callback.
 */
#include "QuillmereViewer.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Pins the event record's memory layout at compile time, then runs one viewer through its public
   calls and counts the expectations that hold or fail. CHECK passes each result to check, which
   updates the two file-wide counters; a failure is printed but does not stop the run. Events
   arrive through hear, which records them in a Heard struct on main's stack, and heardType
   searches that record. The sections of main share one viewer and depend on their order: each
   section that adds layers empties the map again, so the next can expect its layer at index 0. */
_Static_assert(sizeof(QuillmereViewerEventData) == 72, "event record is 72 bytes");
_Static_assert(_Alignof(QuillmereViewerEventData) == 8, "event record is aligned to 8");
_Static_assert(offsetof(QuillmereViewerEventData, eventType) == 0, "eventType at 0");
_Static_assert(offsetof(QuillmereViewerEventData, intValue1) == 4, "intValue1 at 4");
_Static_assert(offsetof(QuillmereViewerEventData, intValue2) == 8, "intValue2 at 8");
/* Three 4-byte integers end at byte 12, so a named 4-byte field fills the gap up to 16, where the
   first double can sit on its 8-byte boundary. The five doubles then run to byte 56 and the four
   integers to 72, a multiple of 8, so there is no padding at the end. */
_Static_assert(offsetof(QuillmereViewerEventData, reserved) == 12, "padding at 12");
_Static_assert(offsetof(QuillmereViewerEventData, numberValue) == 16, "numberValue at 16");
_Static_assert(offsetof(QuillmereViewerEventData, xMin) == 24, "xMin at 24");
_Static_assert(offsetof(QuillmereViewerEventData, yMin) == 32, "yMin at 32");
_Static_assert(offsetof(QuillmereViewerEventData, xMax) == 40, "xMax at 40");
_Static_assert(offsetof(QuillmereViewerEventData, yMax) == 48, "yMax at 48");
_Static_assert(offsetof(QuillmereViewerEventData, left) == 56, "left at 56");
_Static_assert(offsetof(QuillmereViewerEventData, top) == 60, "top at 60");
_Static_assert(offsetof(QuillmereViewerEventData, right) == 64, "right at 64");
_Static_assert(offsetof(QuillmereViewerEventData, bottom) == 68, "bottom at 68");
/* Stops the build on platforms with a 2-byte wchar_t, such as Windows. */
_Static_assert(sizeof(wchar_t) == 4, "wide text is UCS-4");

static int passed = 0;
static int failed = 0;

static void check(int condition, const char* what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

/* The condition is evaluated once, so calls with side effects can be passed directly; its source
   text becomes the failure message. Comparing with 0 turns pointers and bools alike into an int. */
#define CHECK(condition) check((condition) != 0, #condition)

/* Zero it before registering it with the callback: count indexes types, and a zero
   layersChangedWellFormed is what makes the check fail if no such event arrives. */
struct Heard {
    int count;
    int types[64];
    int layersChangedWellFormed;
    int textSeen;
};

static void hear(const QuillmereViewerEventData* data, const wchar_t* text, void* user)
{
    struct Heard* heard = (struct Heard*)user;
    /* Events past the 64th are still counted but their types are dropped, so count can exceed the
       array and readers must bound by both. */
    if (heard->count < 64)
        heard->types[heard->count] = data->eventType;
    ++heard->count;
    if (text)
        ++heard->textSeen;
    /* Each LayersChanged event overwrites the verdict, so the latest one decides. The extent needs
       isnan because NaN compares unequal even to itself. */
    if (data->eventType == QuillmereViewerEvent_LayersChanged) {
        /* An event that sets nothing: zeros, NaN extent, the null rectangle. */
        heard->layersChangedWellFormed = data->intValue1 == 0 && data->intValue2 == 0 && data->reserved == 0
            && data->numberValue == 0.0 && isnan(data->xMin) && isnan(data->yMin) && isnan(data->xMax)
            && isnan(data->yMax) && data->left == 0 && data->top == 0 && data->right == -1 && data->bottom == -1
            && text == NULL;
    }
}

/* Looks only at entries below count, so setting count to 0 is enough to forget earlier events;
   stale types stay in the array unread. */
static int heardType(const struct Heard* heard, int type)
{
    int i;
    for (i = 0; i < heard->count && i < 64; ++i)
        if (heard->types[i] == type)
            return 1;
    return 0;
}

int main(void)
{
    struct Heard heard;
    wchar_t buffer[64];
    int length;
    QuillmereViewerHandle viewer;
    const char* display = getenv("DISPLAY");

    /* Null handles change nothing and give the failure values. */
    CHECK(QuillmereViewer_GetNativeHandle(NULL) == 0);
    CHECK(!QuillmereWindow_IsVisible(NULL));
    CHECK(!QuillmereViewer_SetLayerStyleJson(NULL, 0, L"{}"));
    /* A null buffer of size 0 asks for the length alone: 2 is the length of "{}", without the
       terminator. */
    CHECK(QuillmereViewer_GetLayerStyleJson(NULL, 0, NULL, 0) == 2);
    QuillmereViewer_Resize(NULL, 10, 10);
    QuillmereViewer_Show(NULL);
    QuillmereViewer_ClearLayers(NULL);
    QuillmereViewer_ClearAll(NULL);
    QuillmereViewer_InvalidateRenderCache(NULL, true, true);
    QuillmereViewer_SetEventCallback(NULL, hear, NULL);
    QuillmereViewer_Destroy(NULL);
    QuillmereWindow_Destroy(NULL);

    /* A zero width and a negative height must still give a viewer; a usable size follows through
       Resize. */
    viewer = QuillmereViewer_Create(0, -5);
    CHECK(viewer != NULL);
    if (!viewer)
        return 1;
    CHECK(QuillmereViewer_GetNativeHandle(viewer) != 0);
    QuillmereViewer_Resize(viewer, 320, 240);
    CHECK(!QuillmereWindow_IsVisible((QuillmereWindowHandle)viewer));

    memset(&heard, 0, sizeof heard);
    QuillmereViewer_SetEventCallback(viewer, hear, &heard);
    /* The map is already empty, yet both events are expected, and before any ProcessEvents call,
       so they must be delivered during this call. */
    QuillmereViewer_ClearLayers(viewer);
    CHECK(heardType(&heard, QuillmereViewerEvent_LayersChanged));
    CHECK(heardType(&heard, QuillmereViewerEvent_ViewChanged));
    CHECK(heard.layersChangedWellFormed);
    CHECK(heard.textSeen == 0);

    /* An empty map has no layer 0: no style to read or write. */
    length = QuillmereViewer_GetLayerStyleJson(viewer, 0, NULL, 0);
    CHECK(length == 2);
    /* A sentinel: "{}" and its terminator fill elements 0 to 2, so element 3 must keep its value
       even though the buffer is declared as 64 long. */
    buffer[3] = L'x';
    CHECK(QuillmereViewer_GetLayerStyleJson(viewer, 0, buffer, 64) == 2);
    CHECK(wcscmp(buffer, L"{}") == 0);
    CHECK(buffer[3] == L'x');
    CHECK(!QuillmereViewer_SetLayerStyleJson(viewer, 0, L"{\"fillColor\":\"#FF0000\"}"));

    /* Editing: the failure values of a null viewer, attribute JSON kept
       exact, and text that is no JSON object refused. */
    {
        const double xy[] = { 0, 0, 1, 0, 1, 1 };
        CHECK(QuillmereViewer_GetActiveEditLayerIndex(NULL) == -1);
        CHECK(QuillmereViewer_GetEditSnappingTolerancePixels(NULL) == 0.0);
        CHECK(QuillmereViewer_GetNewFeatureAttributesJson(NULL, NULL, 0) == 2);
        /* This number is 2^53 + 1, which a double cannot hold; a pass through one would give
           9007199254740992. The whole text is 27 characters long. */
        QuillmereViewer_SetNewFeatureAttributesJson(viewer, L"{\"osm_id\":9007199254740993}");
        CHECK(QuillmereViewer_GetNewFeatureAttributesJson(viewer, buffer, 64) == 27);
        CHECK(wcscmp(buffer, L"{\"osm_id\":9007199254740993}") == 0);
        /* The length staying 27 shows that the refused array left the earlier attributes in place;
           NULL, by contrast, resets them to "{}". */
        QuillmereViewer_SetNewFeatureAttributesJson(viewer, L"[1]");
        CHECK(QuillmereViewer_GetNewFeatureAttributesJson(viewer, NULL, 0) == 27);
        QuillmereViewer_SetNewFeatureAttributesJson(viewer, NULL);
        CHECK(QuillmereViewer_GetNewFeatureAttributesJson(viewer, buffer, 64) == 2);
        CHECK(!QuillmereViewer_AddPolygonToEditLayerWithAttributes(viewer, 0, xy, 3, L"{}"));
        CHECK(!QuillmereViewer_InsertSelectedFeatureVertexInEditLayer(viewer, 0, 1, 0.5, 0.5));
    }

    /* Geometry: a result layer from rings (the two-point ring dropped), the
       union of two squares as JSON, and a short ring failing a ring list. */
    {
        /* Coordinates are flat x, y pairs and sizes counts points, not numbers: the first ring
           takes 8 values, the second the last 4. */
        const double rings[] = { 0, 0, 4, 0, 4, 4, 0, 4, 9, 9, 8, 8 };
        const int sizes[] = { 4, 2 };
        const double other[] = { 2, 2, 6, 2, 6, 6, 2, 6 };
        CHECK(QuillmereViewer_AddPolygonLayer(viewer, L" ", rings, sizes, 2, NULL) == 0);
        CHECK(QuillmereViewer_GetLayerFeatureCount(viewer, 0) == 1);
        /* Only the first four points are passed, so the short ring plays no part. The squares
           overlap from (2,2) to (4,4), and a length above 2 means more than an empty "[]". */
        CHECK(QuillmereViewer_UnionPolygonsJson(viewer, rings, 4, other, 4, NULL, 0) > 2);
        CHECK(QuillmereViewer_UnionPolygonsOnListJson(viewer, rings, sizes, 2, buffer, 64) == 2);
        CHECK(wcscmp(buffer, L"[]") == 0);
        CHECK(QuillmereViewer_FindMatchingArcIndex(NULL, rings, 2, rings, sizes, 1) == -1);
        QuillmereViewer_ClearLayers(viewer);
        CHECK(QuillmereViewer_GetLayerCount(viewer) == 0);
    }

#ifdef QUILLMERE_TEST_DATA_DIR
    {
        /* A sample file loaded with options (no index file written beside
           the shipped data) and its applied style read back. */
        wchar_t path[1024];
        wchar_t* style;
        swprintf(path, sizeof path / sizeof path[0], L"%s/vector/nc.shp", QUILLMERE_TEST_DATA_DIR);
        /* Forgets the events of earlier sections, so that a LayerAdded found below comes from this
           load. */
        heard.count = 0;
        CHECK(QuillmereViewer_AddLayerFileWithOptionsJson(viewer, path,
            L"{\"useSpatialIndex\": false, \"applyDefaultStyle\": true, \"defaultStyle\": {\"fillColor\": \"#336699\"}}"));
        CHECK(heardType(&heard, QuillmereViewerEvent_LayerAdded));
        CHECK(QuillmereViewer_GetLayerCount(viewer) == 1);
        CHECK(QuillmereViewer_GetLayerFeatureCount(viewer, 0) == 100);
        CHECK(QuillmereViewer_GetLayerShapeType(viewer, 0) == 5);
        /* The first call measures and the second fills; the extra element is for the terminator,
           which the returned length leaves out. */
        length = QuillmereViewer_GetLayerStyleJson(viewer, 0, NULL, 0);
        style = malloc(((size_t)length + 1) * sizeof(wchar_t));
        CHECK(style != NULL);
        if (style) {
            CHECK(QuillmereViewer_GetLayerStyleJson(viewer, 0, style, length + 1) == length);
            CHECK(wcsstr(style, L"\"fillColor\":\"#336699\"") != NULL);
            free(style);
        }
        QuillmereViewer_ClearLayers(viewer);
        CHECK(QuillmereViewer_GetLayerCount(viewer) == 0);
    }
#endif

    /* Overlay controls: getters make none, setters make and drive them,
       and the viewer's destruction takes them along. */
    CHECK(!QuillmereViewer_GetScaleBarVisible(NULL));
    CHECK(QuillmereViewer_GetMeasureResultText(NULL, NULL, 0) == 0);
    CHECK(!QuillmereViewer_GetMiniMapVisible(viewer));
    QuillmereViewer_SetScaleBarColors(viewer, 0x00000000u, 0xFF253238u, 0xFF253238u);
    QuillmereViewer_SetMiniMapAnchor(viewer, 1);
    QuillmereViewer_StartMeasureArea(viewer);
    CHECK(QuillmereViewer_GetMeasureToolActive(viewer));
    CHECK(QuillmereViewer_GetMeasureMode(viewer) == 1);
    CHECK(QuillmereViewer_GetMeasureArea(viewer) == 0.0);
    /* The sentinel shows that an empty result still writes its terminator instead of leaving the
       buffer untouched. */
    buffer[0] = L'x';
    CHECK(QuillmereViewer_GetMeasureResultText(viewer, buffer, 64) == 0);
    CHECK(buffer[0] == L'\0');
    /* A mode outside the known values falls back to 0; the mode was 1 before, so the change is
       visible. */
    QuillmereViewer_SetMeasureMode(viewer, 7);
    CHECK(QuillmereViewer_GetMeasureMode(viewer) == 0);

    /* Web layers and projects: null viewers and blank required texts fail,
       a tile layer goes on top, and closing the project empties the map. */
    CHECK(QuillmereViewer_AddOpenStreetMapLayer(NULL, false) == -1);
    CHECK(QuillmereViewer_AddWfsLayer(viewer, NULL, L" ", L"roads", NULL, NULL, NULL, 0) == -1);
    CHECK(QuillmereViewer_AddXyzLayer(viewer, NULL, L"\t", 0, 19, 256, NULL, false, NULL) == -1);
    /* Index 0 is expected because the map was emptied above, whether or not the sample file
       section was compiled in. */
    CHECK(QuillmereViewer_AddXyzLayer(viewer, NULL, L"http://127.0.0.1:9/{z}/{x}/{y}.png", 0, 19, 256, NULL,
              false, NULL) == 0);
    CHECK(QuillmereViewer_GetLayerCount(viewer) == 1);
    CHECK(!QuillmereViewer_OpenProject(NULL, L"map.qmp"));
    CHECK(!QuillmereViewer_OpenProjectWithProgress(viewer, NULL, NULL, NULL));
    CHECK(!QuillmereViewer_SaveProject(viewer, NULL));
    QuillmereViewer_CloseProject(NULL);
    QuillmereViewer_CloseProject(viewer);
    CHECK(QuillmereViewer_GetLayerCount(viewer) == 0);

    if (display && *display) {
        /* Showing needs a display: the viewer is an OpenGL widget. */
        QuillmereViewer_Show(viewer);
        QuillmereViewer_ProcessEvents();
        CHECK(QuillmereWindow_IsVisible((QuillmereWindowHandle)viewer));
    }

    /* A removed callback hears nothing more. */
    QuillmereViewer_SetEventCallback(viewer, NULL, NULL);
    /* Reset after the callback is removed, so any count seen after ClearAll could only come from a
       call that should no longer happen. */
    heard.count = 0;
    QuillmereViewer_ClearAll(viewer);
    CHECK(heard.count == 0);
    QuillmereViewer_InvalidateRenderCache(viewer, true, false);
    QuillmereViewer_ProcessEvents();

    QuillmereViewer_Destroy(viewer);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
