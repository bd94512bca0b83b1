/*
 * The flat C interface of the Quillmere map viewer, for hosts written in any
 * language that can call C functions.
 *
 * Conventions shared by every function:
 * - Handles are opaque. A viewer handle stays valid until
 *   QuillmereViewer_Destroy, or QuillmereWindow_Destroy of its window.
 * - Every function accepts a null handle; it then changes nothing and returns
 *   false, 0, 0.0, -1, a null handle or the empty text (or the fixed text its
 *   documentation names).
 * - Text passed in is NUL-terminated UCS-4 (wchar_t is 32 bits wide); a null
 *   pointer is the empty text.
 * - Text passed out goes into a caller's buffer of `capacity` wchar_t (UCS-4
 *   again, NUL-terminated). The result is the length of the whole text in
 *   UTF-16 code units, whether or not it fitted. A character outside the
 *   Basic Multilingual Plane counts 2 there but takes one wchar_t, so the
 *   result is never less than the wchar_t the text needs, and a buffer of
 *   (result + 1) wchar_t always holds it: call once with (NULL, 0) to learn
 *   the length, then with a buffer of that length + 1:
 *       int n = QuillmereViewer_GetLayerStyleJson(viewer, 0, NULL, 0);
 *       wchar_t* text = malloc((n + 1) * sizeof(wchar_t));
 *       QuillmereViewer_GetLayerStyleJson(viewer, 0, text, n + 1);
 *   At most capacity - 1 characters and a NUL are written (a text cut short
 *   is still NUL-terminated); nothing after the NUL is touched.
 * - No C++ exception crosses this interface; a failure becomes the
 *   function's failure result.
 * - Every function, and the host callbacks, run on the thread that created
 *   the application object (the first call of QuillmereViewer_Create or
 *   QuillmereViewer_ProcessEvents, unless the host made a QApplication first).
 */
#ifndef QUILLMERE_VIEWER_C_H
#define QUILLMERE_VIEWER_C_H

/* Laid out by hand: the field comments of the event record line up. */
/* clang-format off */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(__GNUC__)
#define QUILLMERE_C_API __attribute__((visibility("default")))
#else
#define QUILLMERE_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A map viewer widget. */
typedef struct QuillmereViewerObject* QuillmereViewerHandle;
/* A ready-made main window holding a viewer. */
typedef struct QuillmereWindowObject* QuillmereWindowHandle;

/* Kinds of QuillmereViewerEventData::eventType. */
enum QuillmereViewerEventType {
    QuillmereViewerEvent_ActiveToolChanged = 1,
    QuillmereViewerEvent_LayersChanged = 2,
    QuillmereViewerEvent_LayerAdded = 3,
    QuillmereViewerEvent_LayerRemoved = 4,
    QuillmereViewerEvent_LayerVisibilityChanged = 5,
    QuillmereViewerEvent_LayerEditStateChanged = 6,
    QuillmereViewerEvent_LayerEditSessionStarted = 7,
    QuillmereViewerEvent_LayerEditSessionCommitted = 8,
    QuillmereViewerEvent_LayerEditSessionRolledBack = 9,
    QuillmereViewerEvent_LayerOrderChanged = 10,
    QuillmereViewerEvent_SelectionChanged = 11,
    QuillmereViewerEvent_VisibleExtentChanged = 12,
    QuillmereViewerEvent_ZoomChanged = 13,
    QuillmereViewerEvent_ViewChanged = 14,
    QuillmereViewerEvent_BusyChanged = 15,
    QuillmereViewerEvent_ProjectOpened = 16,
    QuillmereViewerEvent_ProjectClosed = 17,
    QuillmereViewerEvent_MapSelectionBoxFinished = 18,
    QuillmereViewerEvent_MouseCoordinatesChanged = 19,
    QuillmereViewerEvent_MapMouseDown = 20,
    QuillmereViewerEvent_MapMouseMove = 21,
    QuillmereViewerEvent_MapMouseUp = 22
};

/*
 * One viewer notification: 72 bytes, aligned to 8, native byte order. The
 * record is zeroed before it is filled, so the padding word at offset 12 is 0.
 * Fields an event does not set hold 0 (integers, numberValue), NaN (xMin to
 * yMax) and 0, 0, -1, -1 (left, top, right, bottom).
 */
typedef struct QuillmereViewerEventData {
    int32_t eventType;   /* 0: a QuillmereViewerEventType */
    int32_t intValue1;   /* 4: tool, layer index, count, flag or modifier bits */
    int32_t intValue2;   /* 8: visibility flag or mouse button(s) */
    int32_t reserved;    /* 12: padding, always 0 */
    double numberValue;  /* 16: zoom scale, or the modifier bits of mouse events */
    double xMin;         /* 24: world extent, or a world point as x, y, x, y */
    double yMin;         /* 32 */
    double xMax;         /* 40 */
    double yMax;         /* 48 */
    int32_t left;        /* 56: screen rectangle (inclusive), or a screen point */
    int32_t top;         /* 60 */
    int32_t right;       /* 64 */
    int32_t bottom;      /* 68 */
} QuillmereViewerEventData;

/*
 * When the map is finished. Every change that affects the picture (layers,
 * styles, renderers, the view, the size) is drawn by a render job in the
 * background. BusyChanged (15) with intValue1 1 says that a job started, with
 * 0 that it ended, and a job ends in one of three ways:
 * - its frame is complete and shown;
 * - a newer change made it obsolete: it ends (0) without showing anything,
 *   and the render the newer change owes starts at once (1) or after the
 *   pause (150 ms, 180 ms after a wheel zoom) in which the viewer gathers
 *   changes;
 * - a web tile layer still waits for tiles: the frame drawn so far is shown,
 *   and when the tiles arrive (or, if they fail, after a back-off) the viewer
 *   renders again, with another 1 and 0.
 * So one BusyChanged(0) does not mean the map is finished. A host that must
 * wait for the finished frame (for a screenshot, or before reading pixels)
 * waits, after its last change, for a BusyChanged(0) that no BusyChanged(1)
 * follows while it goes on calling QuillmereViewer_ProcessEvents for longer
 * than that pause (300 ms, say; longer while web tiles may still come), as
 * examples/c_host does.
 */

/*
 * Receives a viewer's notifications on the GUI thread, inside the call that
 * caused them. `data` and `text` live only for the call; `text` is null when
 * the event has none. The callback must not destroy the viewer or its window;
 * it may call any other function, also on the same viewer (add or remove
 * layers, resize, change the view): such calls take effect before the call
 * that caused the event goes on. The viewer never calls back from inside its
 * painting: a repaint that finds the frame stale starts its render (and its
 * BusyChanged) after the paint, as an operation of its own.
 */
typedef void (*QuillmereViewerEventCallback)(const QuillmereViewerEventData* data, const wchar_t* text, void* user);

/* ---- Lifecycle ---- */

/*
 * A new frameless viewer of max(1, width) x max(1, height) pixels with its
 * native window created, not shown. Creates the application object unless
 * one exists; null when the process already has an application object that
 * cannot host widgets (a QCoreApplication or QGuiApplication of the host).
 */
QUILLMERE_C_API QuillmereViewerHandle QuillmereViewer_Create(int width, int height);
/* The native window identifier, for embedding the viewer in a host window. */
QUILLMERE_C_API uintptr_t QuillmereViewer_GetNativeHandle(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_Resize(QuillmereViewerHandle viewer, int width, int height);
/* Shows the viewer's ready-made window when it has one, else the viewer. */
QUILLMERE_C_API void QuillmereViewer_Show(QuillmereViewerHandle viewer);
/* Accepts any widget handle; pass a viewer as (QuillmereWindowHandle)viewer. */
QUILLMERE_C_API void QuillmereWindow_Show(QuillmereWindowHandle window);
QUILLMERE_C_API bool QuillmereWindow_IsVisible(QuillmereWindowHandle window);
/* Processes the pending events of the calling thread once; never waits. */
QUILLMERE_C_API void QuillmereViewer_ProcessEvents(void);
QUILLMERE_C_API void QuillmereViewer_InvalidateRenderCache(
    QuillmereViewerHandle viewer, bool clearTileCache, bool clearLayerCache);
/* Empties the layer list and frees the layers this interface loaded. */
QUILLMERE_C_API void QuillmereViewer_ClearLayers(QuillmereViewerHandle viewer);
/* As QuillmereViewer_ClearLayers, and also removes the overlay shapes. */
QUILLMERE_C_API void QuillmereViewer_ClearAll(QuillmereViewerHandle viewer);
/*
 * Destroys the viewer (with its window, when it has one). This is the way
 * to end a viewer; a host should destroy each before it ends.
 *
 * A process may also end with viewers alive: by returning from main, by
 * exit() (also from inside a callback of this interface), or by the end of
 * the interpreter that loaded the library. Before anything is torn down, the
 * library then cancels every live viewer's render, waits for its threads to
 * finish and joins them, and aborts the tile downloads in flight; no render
 * starts after that. The viewers, their windows and their layers are not
 * destroyed (no event is sent and no callback is called), so nothing a
 * viewer was still doing is completed: a render's frame is not shown, and
 * edits not yet committed are not written. Calls that had returned (a
 * commit, a project saved) have done their work. This happens when the end
 * comes from the thread that created the viewers; an end from another
 * thread only cancels their renders and waits for them.
 */
QUILLMERE_C_API void QuillmereViewer_Destroy(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereWindow_Destroy(QuillmereWindowHandle window);

/* ---- Events ---- */

/*
 * Replaces the viewer's callback; a null callback removes it. `user` is handed
 * back unchanged. Takes effect at once, also from inside a callback.
 */
QUILLMERE_C_API void QuillmereViewer_SetEventCallback(
    QuillmereViewerHandle viewer, QuillmereViewerEventCallback callback, void* user);

/* ---- Layer styles ---- */

/*
 * Applies the members of a JSON style object to the style of the layer at
 * layerIndex (0 is the top layer); members it does not name keep their value.
 * False, with nothing changed, for a missing layer or text that is not a JSON
 * object.
 *
 * Label members are stored as given (QuillmereViewer_GetLayerStyleJson gives
 * them back) and drawn within these bounds:
 * - "labelFontSize": points, drawn at 1 to 200; smaller values and NaN draw
 *   at 1, larger ones at 200.
 * - "labelHaloWidth": pixels on each side of the text, drawn when
 *   "labelHaloEnabled" is true; 0 or less and NaN draw no halo, widths above
 *   20 draw at 20.
 * - "labelRotationDegrees": degrees, clockwise on screen (added to a line's
 *   own direction for labels along lines); a value that is not finite turns
 *   nothing.
 * - "labelMinVisibleScale", "labelMaxVisibleScale": the view's scale as
 *   screen pixels per map unit of the view's coordinate system (a larger
 *   value is a closer view; not the scale denominator of
 *   QuillmereViewer_GetMapScale). Labels are drawn while that scale is at
 *   least the minimum and at most the maximum; 0, a negative value or NaN is
 *   no bound.
 * - A label whose measured text, plus "labelHaloWidth" on both sides (halo
 *   drawn or not), is narrower than 14 pixels is not drawn; nor are labels of
 *   lines and polygons smaller than 2 pixels both wide and high.
 * - "labelAllowOverlap": labels are drawn without collision tests, at most
 *   one per 1800 square pixels of the view (48 to 700 in all), spread over
 *   the view, higher priority first.
 * - A polygon's label stands at a point inside the polygon with room around
 *   it, never in a hole or outside.
 */
QUILLMERE_C_API bool QuillmereViewer_SetLayerStyleJson(
    QuillmereViewerHandle viewer, int layerIndex, const wchar_t* styleJson);
/* The layer's whole style as a JSON object; "{}" for a missing layer. */
QUILLMERE_C_API int QuillmereViewer_GetLayerStyleJson(
    QuillmereViewerHandle viewer, int layerIndex, wchar_t* buffer, int capacity);

/* ---- Renderers, colour ramps, map themes and coordinate systems ---- */

/*
 * The renderer of the layer at layerIndex as a JSON document: "type"
 * ("simple", "categorized", "graduated" or "ruleBased") with "style", or with
 * "field", "classificationMode", "defaultStyle" and "categories", "ranges" or
 * "rules" as the kind has them. 0, with only the NUL written, for a layer
 * without a renderer or a missing layer.
 */
QUILLMERE_C_API int QuillmereViewer_GetLayerSymbolRendererJson(
    QuillmereViewerHandle viewer, int layerIndex, wchar_t* buffer, int capacity);
/*
 * Replaces the layer's renderer with the one a document describes (any layer
 * kind). Missing members take defaults and styles apply over the layer's
 * style; a missing or unknown "type" gives a simple renderer. False, with
 * the renderer kept, for a missing layer or text that is not a JSON object.
 */
QUILLMERE_C_API bool QuillmereViewer_SetLayerSymbolRendererJson(
    QuillmereViewerHandle viewer, int layerIndex, const wchar_t* rendererJson);
/*
 * Gives the vector layer at layerIndex one category per distinct value of a
 * field (at most maxCategories, in the order first read among maxSampleRows
 * rows), coloured from a ramp (null or blank: "Viridis"). target: 0 colour,
 * 1 size, 2 line colour, 3 line width (others: colour); sizes run from
 * sizeMin to sizeMax. False, with the renderer kept, for a missing or
 * non-vector layer, an unknown ramp, or no usable value.
 */
QUILLMERE_C_API bool QuillmereViewer_ApplyLayerCategorizedRenderer(QuillmereViewerHandle viewer,
    int layerIndex, const wchar_t* field, const wchar_t* rampName, int maxCategories, bool reversed,
    int maxSampleRows, int target, double sizeMin, double sizeMax);
/*
 * Gives the vector layer at layerIndex value ranges of a numeric field.
 * method: 0 manual (the breakCount values of breaks), 1 defined interval,
 * 2 equal interval, 3 quantile, 4 natural breaks, 5 quartile, 6 standard
 * deviation, 7 standard deviation with central class, 8 geometrical
 * interval, 9 k-means, 10 spatial k-means (others: manual). rampMode 1
 * samples the ramp at class centres, any other value from end to end.
 * Otherwise as QuillmereViewer_ApplyLayerCategorizedRenderer.
 */
QUILLMERE_C_API bool QuillmereViewer_ApplyLayerGraduatedRenderer(QuillmereViewerHandle viewer,
    int layerIndex, const wchar_t* field, int method, int classCount, const wchar_t* rampName,
    const double* breaks, int breakCount, int rampMode, bool reversed, int maxSampleRows, int target,
    double interval, double sizeMin, double sizeMax);
/* Whether a built-in colour ramp has the name (blanks and case ignored); the first argument is unused. */
QUILLMERE_C_API bool QuillmereViewer_ContainsColorRamp(const void* unused, const wchar_t* name);
/* The built-in colour ramps' names as a JSON array; the first argument is not used. */
QUILLMERE_C_API int QuillmereViewer_GetColorRampNamesJson(const void* unused, wchar_t* buffer, int capacity);
/*
 * Applies a built-in map theme (name matched ignoring case, blanks, '-', '_'
 * and '/'): the background takes its canvas colour and, with restyleLayers,
 * every vector layer its style for the layer's shape type. False, with
 * nothing changed, for an unknown name.
 */
QUILLMERE_C_API bool QuillmereViewer_SetMapStyleName(
    QuillmereViewerHandle viewer, const wchar_t* themeName, bool restyleLayers);
/*
 * The coordinate system "EPSG:<epsg>" as JSON: {"found":true,"srid",
 * "authName","authSrid","srText" (WKT),"proj4Text"}, or
 * {"found":false,"srid":epsg} when it is unknown. Needs no viewer and makes
 * no application object. The text is never read as a file or URL.
 */
QUILLMERE_C_API int QuillmereViewer_CoordinateSystemFromEpsgJson(int epsg, wchar_t* buffer, int capacity);
/*
 * As QuillmereViewer_CoordinateSystemFromEpsgJson for "<AUTHORITY>:<code>"
 * (the authority trimmed and upper-cased; "srid" is the code for other
 * authorities than EPSG). Unknown: {"found":false,"authName","authSrid"};
 * a blank authority: {"found":false,"error":"Authority name is empty."}.
 */
QUILLMERE_C_API int QuillmereViewer_CoordinateSystemFromAuthorityJson(
    const wchar_t* authority, int code, wchar_t* buffer, int capacity);
/*
 * Switches the view to a named coordinate system and resets its extent:
 * "wgs84", "epsg:4326", "webmercator", "epsg:3857", "worldmercator",
 * "epsg:3395", "miller", "mollweide", "sinusoidal", "eckertiv",
 * "eckert iv", "eckertvi" or "eckert vi" (trimmed, any case). Set on a
 * viewer without layers (none yet, or all removed), the system lasts only
 * until a layer is added: the view then takes that layer's system (none
 * for a layer without one). To keep a preset, set it after the first layer
 * was added; later layers are then drawn in it.
 */
QUILLMERE_C_API bool QuillmereViewer_SetCoordinateSystemPreset(
    QuillmereViewerHandle viewer, const wchar_t* preset);
/*
 * Declares the layer's data to be in a preset's system (nothing is
 * converted); the view keeps its own system and extent.
 */
QUILLMERE_C_API bool QuillmereViewer_SetLayerCoordinateSystemPreset(
    QuillmereViewerHandle viewer, int layerIndex, const wchar_t* preset);

/* ---- Loading layer files ---- */

/* Load progress: a percentage with a null message, or -1 with a status text (null when empty). */
typedef void (*QuillmereLoadProgressCallback)(int percent, const wchar_t* message, void* user);
/* Polled during a load; true stops it. */
typedef bool (*QuillmereLoadCancelCallback)(void* user);
/* 0 none, 1 loading, 2 building the locator table, 3 building the index, 4 ready, 5 cancelled, 6 failed. */
typedef void (*QuillmereSpatialIndexStateCallback)(int state, void* user);

/*
 * Loads a data file as the new top layer, synchronously; the layer is
 * announced (events 2 and 3) before the call returns and stays with the
 * interface until it is removed or the viewer is cleared or destroyed. True
 * when loaded, also when the viewer did not list it for having nothing to
 * show. Only this variant writes a warning on failure. A relative path is
 * taken in the working folder of the call and kept absolute. A path that
 * names (after its links) a pipe, a device or a socket fails at once, since
 * its reading would never end; a folder that a format reads as one dataset
 * (a File geodatabase) opens.
 */
QUILLMERE_C_API bool QuillmereViewer_AddLayerFile(QuillmereViewerHandle viewer, const wchar_t* path);
/*
 * As QuillmereViewer_AddLayerFile, with options as a JSON object: the members
 * "spatialIndexType" (0..3, else 1), "useSpatialIndex", "buildFeatureSource",
 * "prepareRasterOverviews", "rasterOverviewMinimumPixels",
 * "rasterOverviewResampling", "rasterTileCacheEnabled",
 * "rasterTileCachePixelBudget", "rasterTileCacheMaximumItemPixels",
 * "applyDefaultStyle" and "defaultStyle" (a style object). A member of
 * another kind or out of range, and text that is not an object, keep the
 * default.
 */
QUILLMERE_C_API bool QuillmereViewer_AddLayerFileWithOptionsJson(
    QuillmereViewerHandle viewer, const wchar_t* path, const wchar_t* options);
/* As above; each callback that is not null is called inside this call only. */
QUILLMERE_C_API bool QuillmereViewer_AddLayerFileWithCallbacks(QuillmereViewerHandle viewer, const wchar_t* path,
    const wchar_t* options, QuillmereLoadProgressCallback progress, QuillmereLoadCancelCallback cancel,
    QuillmereSpatialIndexStateCallback indexState, void* user);

/* ---- Layer list and layer information ---- */

/* Layer indexes count from 0, the top layer; a missing layer gives the failure result. */
QUILLMERE_C_API int QuillmereViewer_GetLayerCount(QuillmereViewerHandle viewer);
/* True without change when from equals to; false when either is out of range. */
QUILLMERE_C_API bool QuillmereViewer_MoveLayer(QuillmereViewerHandle viewer, int from, int to);
/*
 * A layer loaded from a file is freed once removed (after the render that may
 * still read it has ended). A removed web tile layer's downloads stop at once
 * (those waiting are dropped, those running aborted), as do those of every
 * web layer of a destroyed viewer. The layer is gone from the map before the
 * next paint: the removals (and hidings) made before the host next runs the
 * event loop are drawn once there, in their final state.
 */
QUILLMERE_C_API bool QuillmereViewer_RemoveLayer(QuillmereViewerHandle viewer, int layerIndex);
/* Removes the first layer whose name equals the trimmed name exactly. */
QUILLMERE_C_API bool QuillmereViewer_RemoveLayerByName(QuillmereViewerHandle viewer, const wchar_t* name);
/*
 * Redraws every layer. A file layer whose files changed since it was opened
 * (written, replaced or appended to by another program) is opened again
 * first, so that its extent, feature count, drawing, hits and attributes all
 * come from the new version; until this call a layer answers its count,
 * extent and kept attributes from the version it opened. Unchanged files
 * are not read again. A layer in an edit session is left as it is, except
 * one whose commit was refused because its file changed meanwhile and
 * whose edits no commit can place (a shapefile's, say): that session is
 * rolled back (events as for QuillmereViewer_RollbackEditLayer) and the
 * layer opened again, so that a new session's edits commit. A layer whose
 * refused session was rolled back before this call is opened again too.
 * Web tiles whose downloads failed are asked for again at once.
 */
QUILLMERE_C_API void QuillmereViewer_RefreshLayers(QuillmereViewerHandle viewer);
/* False for a layer with an empty extent. */
QUILLMERE_C_API bool QuillmereViewer_ZoomToLayer(QuillmereViewerHandle viewer, int layerIndex);
/*
 * A hidden layer is gone from the map before the next paint, drawn once with
 * every other hiding and removal made before the host next runs the event
 * loop; a shown one comes with the next render.
 */
QUILLMERE_C_API bool QuillmereViewer_SetLayerVisible(QuillmereViewerHandle viewer, int layerIndex, bool visible);
/* Stored as given; a value that is not a positive finite number is no limit (0). */
QUILLMERE_C_API bool QuillmereViewer_SetLayerVisibleScaleRange(
    QuillmereViewerHandle viewer, int layerIndex, double minScale, double maxScale);
QUILLMERE_C_API bool QuillmereViewer_ClearLayerVisibleScaleRange(QuillmereViewerHandle viewer, int layerIndex);
/* xMin, yMin, xMax, yMax in view coordinates; false, writing nothing, for an empty extent. */
QUILLMERE_C_API bool QuillmereViewer_GetLayerProjectedExtent(
    QuillmereViewerHandle viewer, int layerIndex, double* out);
/* A shapefile shape type code; 0 when unknown. */
QUILLMERE_C_API int QuillmereViewer_GetLayerShapeType(QuillmereViewerHandle viewer, int layerIndex);
/*
 * The features of the layer. For a layer read from a file this counts the
 * file's rows (see "Which feature a call names" under Editing): its features
 * with a geometry, also during an edit session: features deleted in the
 * session still count and features added in it do not, until the commit.
 */
QUILLMERE_C_API int QuillmereViewer_GetLayerFeatureCount(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_ClearLayerSymbolRenderer(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_IsLayerDirty(QuillmereViewerHandle viewer, int layerIndex);
/* The name is trimmed; an empty name is accepted. */
QUILLMERE_C_API bool QuillmereViewer_SetLayerName(QuillmereViewerHandle viewer, int layerIndex, const wchar_t* name);
QUILLMERE_C_API int QuillmereViewer_GetLayerDisplayText(
    QuillmereViewerHandle viewer, int layerIndex, wchar_t* buffer, int capacity);
/*
 * A new empty vector layer at the top, owned by the viewer, covering
 * longitude -180..180 and latitude -90..90; shapeType is 1, 3, 5, 8, 11, 13,
 * 15 or 18. The style is an optional style object. Returns 0, or -1.
 */
QUILLMERE_C_API int QuillmereViewer_AddEmptyVectorLayer(
    QuillmereViewerHandle viewer, const wchar_t* name, int shapeType, const wchar_t* style);
/* type: 0 text, 1 integer, 2 real, 3 boolean, 4 date-time. False for a blank name. */
QUILLMERE_C_API bool QuillmereViewer_AddLayerAttributeDefinition(QuillmereViewerHandle viewer, int layerIndex,
    const wchar_t* name, int type, int length, int decimalCount);
/* A JSON array of {"name", "type", "length", "decimalCount"}; "[]" for a missing vector layer. */
QUILLMERE_C_API int QuillmereViewer_GetLayerAttributeDefinitionsJson(
    QuillmereViewerHandle viewer, int layerIndex, wchar_t* buffer, int capacity);
/* A JSON object describing the layer; "isValid" is false for a missing layer. */
QUILLMERE_C_API int QuillmereViewer_GetLayerInfoJson(
    QuillmereViewerHandle viewer, int layerIndex, wchar_t* buffer, int capacity);
/* As QuillmereViewer_GetLayerInfoJson for the first layer named exactly the trimmed name (index -1 when none). */
QUILLMERE_C_API int QuillmereViewer_GetLayerInfoByNameJson(
    QuillmereViewerHandle viewer, const wchar_t* name, wchar_t* buffer, int capacity);
/* A JSON array of the layer information objects, top layer first. */
QUILLMERE_C_API int QuillmereViewer_GetLayersInfoJson(QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
/*
 * The attributes of a 0-based feature row as a JSON object; "{}" for a missing
 * row. For a layer read from a file the rows are the file's rows (as
 * QuillmereViewer_GetLayerFeatureCount counts them; row r is the feature a
 * hit names with featureId r + 1) with the attribute edits of an edit
 * session over them; a feature deleted in the session gives "{}".
 */
QUILLMERE_C_API int QuillmereViewer_GetLayerFeatureAttributesJson(
    QuillmereViewerHandle viewer, int layerIndex, int row, wchar_t* buffer, int capacity);

/* ---- View, navigation and settings ---- */

/*
 * Interaction tools: 0 pan, 1 rectangle zoom, 2 identify, 3 select, 4 add
 * point, 5 add polyline, 6 add polygon, 7 move feature, 8 pick point,
 * 9 vertex edit.
 */
QUILLMERE_C_API void QuillmereViewer_SetTool(QuillmereViewerHandle viewer, int tool);
QUILLMERE_C_API int QuillmereViewer_GetTool(QuillmereViewerHandle viewer);
/*
 * Writes xMin, yMin, xMax, yMax of the visible extent (view coordinates) to
 * out[0..3]; four NaN when there is nothing to show. False, with nothing
 * written, for a null viewer or out.
 */
QUILLMERE_C_API bool QuillmereViewer_GetViewExtent(QuillmereViewerHandle viewer, double* out);
/* The corners may come in any order; the extent is fitted to the viewer. */
QUILLMERE_C_API void QuillmereViewer_SetViewExtent(
    QuillmereViewerHandle viewer, double xMin, double yMin, double xMax, double yMax);
/* Zooms to all layers with a 5 % margin. */
QUILLMERE_C_API void QuillmereViewer_FullExtent(QuillmereViewerHandle viewer);
/* About the viewer's centre; a factor of 1 or less counts as 2. */
QUILLMERE_C_API void QuillmereViewer_ZoomIn(QuillmereViewerHandle viewer, double factor);
QUILLMERE_C_API void QuillmereViewer_ZoomOut(QuillmereViewerHandle viewer, double factor);
/* Keeps the world point under the screen point (x, y) in place. */
QUILLMERE_C_API void QuillmereViewer_ZoomAtPoint(QuillmereViewerHandle viewer, int x, int y, double factor);
/*
 * Zooms to the screen rectangle with corners (left, top) and (right, bottom),
 * in any order; one 3 pixels wide or high or less is ignored.
 */
QUILLMERE_C_API void QuillmereViewer_ZoomToScreenRect(
    QuillmereViewerHandle viewer, int left, int top, int right, int bottom);
/* Screen coordinates are widget pixels from the top left corner. */
QUILLMERE_C_API bool QuillmereViewer_WorldToScreen(
    QuillmereViewerHandle viewer, double* sx, double* sy, double x, double y);
QUILLMERE_C_API bool QuillmereViewer_ScreenToWorld(
    QuillmereViewerHandle viewer, double* wx, double* wy, double sx, double sy);
/* The scale denominator; NaN when it cannot be computed. */
QUILLMERE_C_API double QuillmereViewer_GetMapScale(QuillmereViewerHandle viewer);

/* 0 linear, 1 R-tree (initially, and for any other value), 2 Hilbert R-tree, 3 quadtree. */
QUILLMERE_C_API int QuillmereViewer_GetSpatialIndexType(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetSpatialIndexType(QuillmereViewerHandle viewer, int type);
QUILLMERE_C_API bool QuillmereViewer_GetVerboseMode(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetVerboseMode(QuillmereViewerHandle viewer, bool on);
/* "Verbose" or "None"; the names "verbose", "true" and "1" (any case) switch verbose mode on, any other off. */
QUILLMERE_C_API int QuillmereViewer_GetLoggingModeName(QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
QUILLMERE_C_API void QuillmereViewer_SetLoggingModeName(QuillmereViewerHandle viewer, const wchar_t* name);
QUILLMERE_C_API bool QuillmereViewer_GetRenderMetricsVisible(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetRenderMetricsVisible(QuillmereViewerHandle viewer, bool on);
QUILLMERE_C_API bool QuillmereViewer_GetRenderDebugWindow(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetRenderDebugWindow(QuillmereViewerHandle viewer, bool on);
QUILLMERE_C_API bool QuillmereViewer_GetRenderDebugFile(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetRenderDebugFile(QuillmereViewerHandle viewer, bool on);
QUILLMERE_C_API bool QuillmereViewer_GetRenderStepLog(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetRenderStepLog(QuillmereViewerHandle viewer, bool on);
QUILLMERE_C_API int QuillmereViewer_GetRenderMetricsLogPath(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
QUILLMERE_C_API void QuillmereViewer_SetRenderMetricsLogPath(QuillmereViewerHandle viewer, const wchar_t* path);
QUILLMERE_C_API int QuillmereViewer_GetRenderStepLogPath(QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
QUILLMERE_C_API void QuillmereViewer_SetRenderStepLogPath(QuillmereViewerHandle viewer, const wchar_t* path);
QUILLMERE_C_API double QuillmereViewer_GetFPS(QuillmereViewerHandle viewer);
QUILLMERE_C_API bool QuillmereViewer_GetShowFPS(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetShowFPS(QuillmereViewerHandle viewer, bool on);
QUILLMERE_C_API bool QuillmereViewer_GetShowExtraInfo(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetShowExtraInfo(QuillmereViewerHandle viewer, bool on);
QUILLMERE_C_API int QuillmereViewer_GetExtraInfoText(QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
QUILLMERE_C_API void QuillmereViewer_SetExtraInfoText(QuillmereViewerHandle viewer, const wchar_t* text);
QUILLMERE_C_API bool QuillmereViewer_GetUseHardwareAcceleration(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetUseHardwareAcceleration(QuillmereViewerHandle viewer, bool on);
/* 0 Auto (also for any value but 1, 2, 3), 1 QtPainter, 2 SkiaCpu, 3 SkiaGpu. */
QUILLMERE_C_API int QuillmereViewer_GetRenderBackendPreference(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetRenderBackendPreference(QuillmereViewerHandle viewer, int preference);
/* Names are read trimmed, in any case, without "_", "-" and blanks; an unknown name changes nothing. */
QUILLMERE_C_API int QuillmereViewer_GetRenderBackendPreferenceName(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
QUILLMERE_C_API void QuillmereViewer_SetRenderBackendPreferenceName(QuillmereViewerHandle viewer, const wchar_t* name);
/* Empty before the first render. */
QUILLMERE_C_API int QuillmereViewer_GetCurrentRenderBackendName(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
/* 0xAARRGGBB; the background is always opaque, whatever alpha is passed. */
QUILLMERE_C_API uint32_t QuillmereViewer_GetMapBackgroundColor(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetMapBackgroundColor(QuillmereViewerHandle viewer, uint32_t argb);
/* Lines separated by a line feed, none after the last. */
QUILLMERE_C_API int QuillmereViewer_GetRenderBackendDiagnostics(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);

/* ---- Ready-made window ---- */

/*
 * A new main window of max(1, width) x max(1, height) pixels, not shown,
 * titled with the text ("Quillmere" for a null title). Closing it only hides
 * it. Null when the process's application object cannot host widgets.
 */
QUILLMERE_C_API QuillmereWindowHandle QuillmereWindow_Create(int width, int height, const wchar_t* title);
/*
 * A new viewer as the window's central widget. A viewer the window held
 * before is destroyed as by QuillmereViewer_Destroy. Null for a null window.
 */
QUILLMERE_C_API QuillmereViewerHandle QuillmereWindow_SetCentralViewer(QuillmereWindowHandle window);
/*
 * Adds a toolbar driving the viewer: "Zoom In", "Zoom Out", "Full Extent",
 * then the tools "Zoom Rect" and "Pan" (checked). Each call adds another.
 * Icons come from the folder named by the environment variable
 * QUILLMERE_ICON_DIR, else from images/svg, images/png, assets/images,
 * ../assets/images or ../../assets/images beside the executable.
 */
QUILLMERE_C_API void QuillmereWindow_AddNavigationToolbar(
    QuillmereWindowHandle window, QuillmereViewerHandle viewer);
/*
 * A hidden window with a viewer (and a navigation toolbar when asked);
 * returns the viewer. QuillmereViewer_Show shows the window and
 * QuillmereViewer_Destroy destroys both.
 */
QUILLMERE_C_API QuillmereViewerHandle QuillmereViewer_CreateWindow(
    int width, int height, const wchar_t* title, bool toolbar);

/* ---- Web-service layers ---- */

/*
 * Each adds a new top layer owned by the viewer and returns 0, its index, or
 * -1 with the viewer unchanged. Tiles are fetched later, when the layer is
 * drawn. A tile whose download failed (an error status, a body that is no
 * image, no answer in 10 seconds) is not asked for again while the view
 * stands still, nor before the server's Retry-After: a later view asks again
 * after a wait of 5 seconds, doubled with each further failure up to 5
 * minutes, and QuillmereViewer_RefreshLayers asks at once. Zooms are limited
 * to 0..21 (swapped when inverted) and a tile size below 1 becomes 1. A
 * cache directory is used trimmed; a blank one keeps the default folder
 * "Cache/<layer name>-<hash>" beside the program.
 */
QUILLMERE_C_API int QuillmereViewer_AddOpenStreetMapLayer(QuillmereViewerHandle viewer, bool localCacheEnabled);
/*
 * A blank template gives -1; a blank name becomes "XYZ Layer". A template
 * that sends the tile's box in degrees ({bbox-epsg-4326},
 * {bbox-epsg-4326-lonlat}, {bbox-epsg-4326-latlon}) gets its images' rows
 * moved from latitude to Web Mercator as a WMS layer's are.
 */
QUILLMERE_C_API int QuillmereViewer_AddXyzLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const wchar_t* urlTemplate, int minZoom, int maxZoom, int tileSize, const wchar_t* attribution,
    bool cacheEnabled, const wchar_t* cacheDirectory);
/*
 * A blank service URL or layer list gives -1. Blank values become "WMS Layer",
 * version "1.3.0", crs "EPSG:3857" and format "image/png". The tiles are Web
 * Mercator squares, so the layer serves (crs compared ignoring letter case):
 * EPSG:3857, EPSG:900913, EPSG:102100, EPSG:102113 and EPSG:3785 (BBOX in
 * metres); EPSG:4326 (degrees, latitude first in version 1.3.0, longitude
 * first in 1.1.1); CRS:84 and OGC:CRS84 (degrees, longitude first in every
 * version). Any other crs gives -1 with an error row of the diagnostic log
 * (channel "web.wms", event "layer.add.refused", fields crs, served and
 * error). A server's image of a box in degrees is linear in latitude; its
 * rows are moved to Web Mercator rows (blending the two nearest) each time it
 * is decoded, so it lands where the view puts its coordinates at every zoom.
 * The disk cache keeps the server's images as sent.
 */
QUILLMERE_C_API int QuillmereViewer_AddWmsLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const wchar_t* serviceUrl, const wchar_t* layers, const wchar_t* styles, const wchar_t* version,
    const wchar_t* crs, const wchar_t* format, bool transparent, int minZoom, int maxZoom, int tileSize,
    const wchar_t* attribution, bool cacheEnabled, const wchar_t* cacheDirectory);
/*
 * A blank service URL or layer gives -1. Blank values become "WMTS Layer",
 * style "default", format "image/png" and tile matrix set
 * "GoogleMapsCompatible". A custom RESTful template, when not blank, replaces
 * the key-value GetTile request ({TileMatrix}, {TileRow}, {TileCol} ...).
 */
QUILLMERE_C_API int QuillmereViewer_AddWmtsLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const wchar_t* serviceUrl, const wchar_t* layer, const wchar_t* style, const wchar_t* format,
    const wchar_t* tileMatrixSet, const wchar_t* customUrlTemplate, int minZoom, int maxZoom, int tileSize,
    const wchar_t* attribution, bool cacheEnabled, const wchar_t* cacheDirectory);
/*
 * Downloads the features as GeoJSON before it returns (at most 30 seconds;
 * the thread's events, host callbacks among them, are served meanwhile) and
 * holds them in memory. A blank service URL or type name gives -1, and so
 * does a failed download or a response without features. Blank values become
 * "WFS Layer", version "1.1.0", srsName "EPSG:4326" and output format
 * "application/json"; maxFeatures 0 or less is no limit. The srsName is read
 * as a coordinate-system definition only, never as a file or URL to fetch.
 * Features are held longitude (or easting) first. When the response's named
 * "crs" member, or without one the srsName, is an EPSG system in URN form
 * ("urn:ogc:def:crs:EPSG::4326", the default of WFS 2.0) or URI form
 * ("http://www.opengis.net/def/crs/EPSG/0/4326") whose first axis is
 * latitude or northing in the EPSG definition (4326, 4258, 3035, 31467 ...),
 * the two coordinates are swapped as they are read; "EPSG:4326", "CRS:84"
 * and GeoJSON without a "crs" member (RFC 7946) are taken longitude first.
 */
QUILLMERE_C_API int QuillmereViewer_AddWfsLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const wchar_t* serviceUrl, const wchar_t* typeName, const wchar_t* version, const wchar_t* srsName,
    const wchar_t* outputFormat, int maxFeatures);

/* ---- Scale bar, mini map and measure tool ---- */
/*
 * Overlay controls drawn over a viewer, each made the first time a Set or
 * Start function names it (a Get function never makes one and answers false
 * or 0 until then) and deleted with the viewer. A new control shows with the
 * viewer when the viewer is shown later; over a viewer already shown it
 * stays hidden until its Set...Visible. Anchors: 1 top-left, 2 top-right,
 * 3 bottom-left, 4 bottom-right, each 16 pixels from the edges; any other
 * value leaves the control where it is. Colours are 0xAARRGGBB (alpha in
 * the top byte, 0 fully transparent).
 */
/* A bar of a round ground length for the current view, bottom-right at first. */
QUILLMERE_C_API void QuillmereViewer_SetScaleBarVisible(QuillmereViewerHandle viewer, bool visible);
QUILLMERE_C_API bool QuillmereViewer_GetScaleBarVisible(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetScaleBarAnchor(QuillmereViewerHandle viewer, int anchor);
QUILLMERE_C_API void QuillmereViewer_SetScaleBarColors(
    QuillmereViewerHandle viewer, uint32_t background, uint32_t line, uint32_t text);
/*
 * An overview of the visible layers with the current view as a rectangle,
 * top-right at first; pressing or dragging in it recentres the view.
 */
QUILLMERE_C_API void QuillmereViewer_SetMiniMapVisible(QuillmereViewerHandle viewer, bool visible);
QUILLMERE_C_API bool QuillmereViewer_GetMiniMapVisible(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetMiniMapAnchor(QuillmereViewerHandle viewer, int anchor);
QUILLMERE_C_API void QuillmereViewer_SetMiniMapBackgroundColor(QuillmereViewerHandle viewer, uint32_t color);
/*
 * Measuring by clicks on the map: a left click adds a point, a right click,
 * a double click or Return finishes, Escape clears, Backspace removes the
 * last point. Mode 0 measures a distance, 1 an area (any other value is 0).
 * Lengths are metres and areas square metres when the view's coordinate
 * system gives them, else map units. On a geographic view a length follows
 * the great circles between the points and an area is that of the region
 * drawn, whose edges run straight in longitude and latitude, on a sphere
 * of the WGS 84 semi-major axis (within 1 % of the ellipsoid's): points
 * added along an edge leave it as it was. The totals count the clicked
 * points only; the result text also counts the point under the cursor.
 * Start... switches the mode, clears and activates in one call.
 */
QUILLMERE_C_API void QuillmereViewer_SetMeasureToolActive(QuillmereViewerHandle viewer, bool active);
QUILLMERE_C_API bool QuillmereViewer_GetMeasureToolActive(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetMeasureMode(QuillmereViewerHandle viewer, int mode);
QUILLMERE_C_API int QuillmereViewer_GetMeasureMode(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_StartMeasureDistance(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_StartMeasureArea(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_FinishMeasure(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_ClearMeasure(QuillmereViewerHandle viewer);
QUILLMERE_C_API double QuillmereViewer_GetMeasureTotalDistance(QuillmereViewerHandle viewer);
QUILLMERE_C_API double QuillmereViewer_GetMeasureArea(QuillmereViewerHandle viewer);
/*
 * "523.7 m", "1.52 km", "5.24 map units", or for an area the area and
 * "Perimeter: ..." on a second line; empty while there is nothing to show.
 */
QUILLMERE_C_API int QuillmereViewer_GetMeasureResultText(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
QUILLMERE_C_API void QuillmereViewer_SetMeasureColors(QuillmereViewerHandle viewer, uint32_t line,
    uint32_t fill, uint32_t text, uint32_t labelBackground);

/* ---- Hit tests and selection ---- */

/*
 * Every hit is one JSON object with exactly the members "isValid",
 * "layerIndex", "layerName", "shapeId", "shapeType" (1 point, 3 polyline,
 * 5 polygon, ...), "featureId" (for a feature read from a file its row + 1,
 * see "Which feature a call names" under Editing; "shapeId" is the same),
 * "isProviderFeature", "worldPoint" ({"x","y"}, map coordinates of the query),
 * "extent" ({"xMin","yMin","xMax","yMax"} of the shape in its layer's
 * coordinates, {} without a shape) and "attributes" (field name to value).
 * Arrays list hits layer by layer from the top, without limit. Pixel
 * tolerances of 0 or less mean 6 pixels. A null viewer gives "[]" for the
 * arrays and "{}" for the top hit.
 */
/* Every feature at the screen point (x, y): polygons holding it, points and lines within tolerancePx. */
QUILLMERE_C_API int QuillmereViewer_HitTestFeaturesAtJson(
    QuillmereViewerHandle viewer, int tolerancePx, wchar_t* buffer, int capacity, double x, double y);
/* The same at a map point, the tolerance in map units; "[]" for a negative or NaN tolerance. */
QUILLMERE_C_API int QuillmereViewer_HitTestFeaturesJson(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity, double x, double y, double tolerance);
/* Every feature whose bounding box meets the screen rectangle between two opposite corners. */
QUILLMERE_C_API int QuillmereViewer_HitTestFeaturesInScreenRectJson(
    QuillmereViewerHandle viewer, int left, int top, int right, int bottom, wchar_t* buffer, int capacity);
/* Every feature whose bounding box meets the map extent (corners in either order). */
QUILLMERE_C_API int QuillmereViewer_HitTestFeaturesInExtentJson(QuillmereViewerHandle viewer, wchar_t* buffer,
    int capacity, double xMin, double yMin, double xMax, double yMax);
/* The length of the array QuillmereViewer_HitTestFeaturesInExtentJson gives for the extent. */
QUILLMERE_C_API int QuillmereViewer_HitTestFeatureCountInExtent(
    QuillmereViewerHandle viewer, double xMin, double yMin, double xMax, double yMax);
/*
 * One hit object for the top feature at the screen point (features of the
 * layer being edited first); when nothing is there, the object of an empty
 * hit: "isValid" false, ids -1, "worldPoint" with null x and y.
 */
QUILLMERE_C_API int QuillmereViewer_HitTestTopFeatureAtJson(
    QuillmereViewerHandle viewer, int tolerancePx, wchar_t* buffer, int capacity, double x, double y);
/* The top feature at the screen point becomes the whole selection; false on a miss (selection kept). */
QUILLMERE_C_API bool QuillmereViewer_SelectTopFeatureAt(
    QuillmereViewerHandle viewer, int tolerancePx, double x, double y);
/* Adds the top feature at the screen point unless it is selected; false on a miss. */
QUILLMERE_C_API bool QuillmereViewer_AddTopFeatureToSelectionAt(
    QuillmereViewerHandle viewer, int tolerancePx, double x, double y);
/* Deselects the top feature at the screen point when selected, else adds it; false on a miss. */
QUILLMERE_C_API bool QuillmereViewer_ToggleTopFeatureSelectionAt(
    QuillmereViewerHandle viewer, int tolerancePx, double x, double y);
/*
 * Selects the features whose bounding boxes meet the screen rectangle of
 * columns x .. x + width - 1 and rows y .. y + height - 1. mode 0 replaces
 * the selection (cleared even when nothing is hit), 2 toggles each hit, any
 * other value adds them. Returns the selection count afterwards; 0, with the
 * selection untouched, for a width or height below 1.
 */
QUILLMERE_C_API int QuillmereViewer_SelectFeaturesInScreenRect(
    QuillmereViewerHandle viewer, int x, int y, int width, int height, int mode);
QUILLMERE_C_API void QuillmereViewer_ClearSelectedFeatures(QuillmereViewerHandle viewer);
QUILLMERE_C_API int QuillmereViewer_GetSelectedFeatureCount(QuillmereViewerHandle viewer);
/* Zooms to the selection plus 8 % on each side; false, view unchanged, when it has no extent. */
QUILLMERE_C_API bool QuillmereViewer_ZoomToSelectedFeatures(QuillmereViewerHandle viewer);
/* The selection as an array of hit objects, in selection order, attributes read now. */
QUILLMERE_C_API int QuillmereViewer_GetSelectedFeaturesJson(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);

/* ---- Routing and shapefile export ---- */

/*
 * What QuillmereViewer_AddShortestRouteLayerBetweenPoints reports: 56 bytes,
 * aligned to 8, native byte order. The reserved bytes are never written.
 * Distances are metres on the ground when the routing layer is in a
 * geographic coordinate system (longitude and latitude), else in the routing
 * layer's own units (metres for the usual projected systems); timeSeconds is
 * the distance over the speed, the distance taken as metres.
 */
typedef struct QuillmereViewerRouteSummary {
    bool succeeded;              /* 0: the route was found and its layer added */
    unsigned char reserved1[7];  /* 1 */
    double distanceMeters;       /* 8 */
    double timeSeconds;          /* 16 */
    double cost;                 /* 24: the distance or the time, by the metric */
    double fromSnapMeters;       /* 32: start point to the graph (+infinity without a route) */
    double toSnapMeters;         /* 40: end point to the graph */
    int32_t layerIndex;          /* 48: the route layer's index, -1 when none */
    unsigned char reserved2[4];  /* 52 */
} QuillmereViewerRouteSummary;

/* The record's layout is fixed: checked when a C or C++ host compiles this header. */
#ifdef __cplusplus
#define QUILLMERE_ROUTE_SUMMARY_CHECK(condition, message) static_assert(condition, message)
#define QUILLMERE_ROUTE_SUMMARY_ALIGNMENT alignof(QuillmereViewerRouteSummary)
#else
#define QUILLMERE_ROUTE_SUMMARY_CHECK(condition, message) _Static_assert(condition, message)
#define QUILLMERE_ROUTE_SUMMARY_ALIGNMENT _Alignof(QuillmereViewerRouteSummary)
#endif
QUILLMERE_ROUTE_SUMMARY_CHECK(sizeof(QuillmereViewerRouteSummary) == 56, "route summary is 56 bytes");
QUILLMERE_ROUTE_SUMMARY_CHECK(QUILLMERE_ROUTE_SUMMARY_ALIGNMENT == 8, "route summary is aligned to 8");
QUILLMERE_ROUTE_SUMMARY_CHECK(offsetof(QuillmereViewerRouteSummary, succeeded) == 0, "succeeded at 0");
QUILLMERE_ROUTE_SUMMARY_CHECK(offsetof(QuillmereViewerRouteSummary, distanceMeters) == 8, "distanceMeters at 8");
QUILLMERE_ROUTE_SUMMARY_CHECK(offsetof(QuillmereViewerRouteSummary, timeSeconds) == 16, "timeSeconds at 16");
QUILLMERE_ROUTE_SUMMARY_CHECK(offsetof(QuillmereViewerRouteSummary, cost) == 24, "cost at 24");
QUILLMERE_ROUTE_SUMMARY_CHECK(offsetof(QuillmereViewerRouteSummary, fromSnapMeters) == 32, "fromSnapMeters at 32");
QUILLMERE_ROUTE_SUMMARY_CHECK(offsetof(QuillmereViewerRouteSummary, toSnapMeters) == 40, "toSnapMeters at 40");
QUILLMERE_ROUTE_SUMMARY_CHECK(offsetof(QuillmereViewerRouteSummary, layerIndex) == 48, "layerIndex at 48");

/*
 * Builds the viewer's routing graph from the line layer at layerIndex (a
 * layer read from a file). Line ends closer than snapTolerance (layer units;
 * not a positive number: 1e-6 for degrees, else 0.01) share a node. Road
 * lengths, by which routes are found, are metres on the ground for a layer
 * in a geographic system, else in the layer's units. Speeds
 * (km/h) come from speedField, else defaultSpeed (50 when not positive);
 * road names from nameField. A null or empty field name reads no field of
 * that name (a feature's own SPEED or AD attribute is still used). False for
 * a missing or unsuitable layer (graph kept) or an empty graph (graph
 * cleared).
 */
QUILLMERE_C_API bool QuillmereViewer_BuildRoutingGraphForLayer(QuillmereViewerHandle viewer, int layerIndex,
    bool bidirectional, const wchar_t* speedField, const wchar_t* nameField, double snapTolerance,
    double defaultSpeed);
QUILLMERE_C_API bool QuillmereViewer_HasRoutingGraph(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_ClearRoutingGraph(QuillmereViewerHandle viewer);
/* -1 when there is no graph. */
QUILLMERE_C_API int QuillmereViewer_GetRoutingGraphLayerIndex(QuillmereViewerHandle viewer);
QUILLMERE_C_API int QuillmereViewer_GetRoutingGraphNodeCount(QuillmereViewerHandle viewer);
QUILLMERE_C_API int QuillmereViewer_GetRoutingGraphEdgeCount(QuillmereViewerHandle viewer);
/*
 * The shortest route between two map points over the graph, added as a new
 * top layer named name (null or empty: "Route"), the view zoomed to it when
 * asked. metric 1 is travel time, any other value distance. snapTolerance is
 * in map units (the view's; for a routing layer in a geographic system it
 * reaches that many degrees of latitude, 111 km a degree, in any direction);
 * speed in km/h (not positive: the graph's default speed).
 * When out is not null it receives the figures, also for a failed request.
 * True when the route was found and its layer added.
 */
QUILLMERE_C_API bool QuillmereViewer_AddShortestRouteLayerBetweenPoints(QuillmereViewerHandle viewer,
    int metric, const wchar_t* name, bool zoomToRoute, QuillmereViewerRouteSummary* out, double startX,
    double startY, double endX, double endY, double snapTolerance, double speed);
/*
 * Writes the vector layer at layerIndex as an ESRI Shapefile at path (which
 * ends in .shp). A layer read from a file is written from its dataset with
 * its pending edits; a layer held in memory with its fields and shapes (not
 * its name, style or coordinate system). The files are written aside and
 * moved into place, so a failed write leaves what was at the path unchanged
 * and writes nothing anywhere else. False for a blank path, a missing or
 * non-vector layer, a failed write, a path too long for GDAL to name the
 * files (about 2,000 bytes, refused before anything is written), and a layer
 * in an edit session written onto its own files (commit it instead); a write
 * refused or failed leaves its reason in an error row of the diagnostic log
 * (channel "vector.writeback", event "save.error", fields path and error).
 */
QUILLMERE_C_API bool QuillmereViewer_SaveLayerAsShapefile(
    QuillmereViewerHandle viewer, int layerIndex, const wchar_t* path);

/* ---- Projects ---- */

/*
 * Opening progress: percent runs from 0 to 100, with the message (null when
 * empty): "Project is loading...", "Layer is loading... <name>", "Layer is
 * loaded... <name>", "Spatial Index is preparing... <name>", "Project is
 * ready.". The message lives for the call only.
 */
typedef void (*QuillmereProjectProgressCallback)(int percent, const wchar_t* message, void* user);

/*
 * Replaces the map by the project file's view and layers, synchronously (a
 * WFS layer downloads its features before the call returns, serving the
 * thread's events meanwhile). A file layer opens the data at its path
 * relative to the project file when that exists, else at its absolute path.
 * A document whose root element is "QuillmereProject" is a project, an empty
 * one when it holds nothing else; a document of another root is one when it
 * holds a "View" or a "Layer" element. False, with the
 * map exactly as it was, when the file cannot be read, is not a project, or
 * one of its layers cannot be found, built or opened; an error row of the
 * diagnostic log then names the layer and the file. Layers loaded before
 * through this interface stay allocated until QuillmereViewer_CloseProject,
 * QuillmereViewer_ClearLayers, QuillmereViewer_ClearAll or
 * QuillmereViewer_Destroy.
 */
QUILLMERE_C_API bool QuillmereViewer_OpenProject(QuillmereViewerHandle viewer, const wchar_t* path);
/* As QuillmereViewer_OpenProject, reporting to progress (when not null) during the call. */
QUILLMERE_C_API bool QuillmereViewer_OpenProjectWithProgress(
    QuillmereViewerHandle viewer, const wchar_t* path, QuillmereProjectProgressCallback progress, void* user);
/*
 * Writes the map as a project file, creating missing folders; changes nothing
 * in the viewer. Layers without a file or service (in-memory layers) are left
 * out; a file layer is stored by its absolute path and by its path relative
 * to the project file. False when the file cannot be written; an earlier file
 * at the path is then kept unchanged.
 */
QUILLMERE_C_API bool QuillmereViewer_SaveProject(QuillmereViewerHandle viewer, const wchar_t* path);
/* Empties the map, then frees the layers this interface loaded for the viewer. */
QUILLMERE_C_API void QuillmereViewer_CloseProject(QuillmereViewerHandle viewer);


/* ---- Editing ---- */
/*
 * Edit sessions, undo and redo per layer index; the commit of a file layer
 * writes it back without reporting progress: into the layer's own table, in
 * one transaction, for a GeoPackage or SQLite file (a trigger's ABORT
 * refuses it, changing nothing), through a rewritten file for the other
 * formats. A view, or a table GDAL cannot write, cannot be edited. A
 * negative index clears the layer that sketches add to.
 *
 * Which feature a call names. A layer read from a file (shapefile,
 * GeoPackage, ...) holds the file's features and, during an edit session, the
 * features added in memory; an in-memory layer holds only the latter.
 * - The file's rows are its features with a geometry that is present and
 *   not empty, in the order the file reads them (layer after layer for a
 *   dataset of several layers read whole), numbered from 0. A feature
 *   without a geometry (NULL) or with an empty one is no row in any format:
 *   no hit finds it, QuillmereViewer_GetLayerFeatureCount does not count it,
 *   no call can edit it, and a commit keeps it in the file unchanged. A
 *   geometry the map cannot draw (a curve, a collection of such) is a row.
 * - A feature of the file is named by its row + 1, in every format: the
 *   "featureId" of a hit on it (hit objects with "isProviderFeature" true)
 *   is that number, and QuillmereViewer_GetLayerFeatureAttributesJson reads
 *   it at row featureId - 1. QuillmereViewer_SetFeatureAttributesInEditLayerJson
 *   takes it, and on a file layer a featureId of 1 or more names a file
 *   feature whatever the shapeId. The numbers stay as they are until the
 *   commit (a deleted feature keeps its number). To delete, move or reshape
 *   file features, select them (hit tests and selection above) and use the
 *   ...Selected... calls.
 * - A feature held in memory (every feature of an in-memory layer, and a
 *   feature added to a file layer in this session) is named by its shape id:
 *   "shapeId" (equal to "featureId") of a hit with "isProviderFeature" false,
 *   1 for the layer's first such shape. Deleting one renumbers those after
 *   it. QuillmereViewer_DeleteShapeFromEditLayer and
 *   QuillmereViewer_SetShapeAttributesInEditLayerJson take it, as does
 *   QuillmereViewer_SetFeatureAttributesInEditLayerJson with a featureId of 0
 *   or less. QuillmereViewer_DeleteShapeFromEditLayer never deletes a
 *   feature of the file.
 */
QUILLMERE_C_API bool QuillmereViewer_CanEditLayer(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_IsLayerEditing(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_CanUndoEditLayer(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_CanRedoEditLayer(QuillmereViewerHandle viewer, int layerIndex);
/* -1 when there is none. */
QUILLMERE_C_API int QuillmereViewer_GetActiveEditLayerIndex(QuillmereViewerHandle viewer);
QUILLMERE_C_API bool QuillmereViewer_SetActiveEditLayerIndex(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_BeginEditLayer(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_CommitEditLayer(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_RollbackEditLayer(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_UndoEditLayer(QuillmereViewerHandle viewer, int layerIndex);
QUILLMERE_C_API bool QuillmereViewer_RedoEditLayer(QuillmereViewerHandle viewer, int layerIndex);
/*
 * New features from points in the view's coordinate system (xy: pointCount
 * interleaved x, y pairs). Without attributes a feature gets the layer's
 * defaults overlaid by the attributes for new features; with them, the
 * attributes given: a JSON object, null or blank text for none. Text that is
 * not a JSON object adds nothing and returns false.
 */
QUILLMERE_C_API bool QuillmereViewer_AddPointToEditLayer(
    QuillmereViewerHandle viewer, int layerIndex, double x, double y);
QUILLMERE_C_API bool QuillmereViewer_AddPointToEditLayerWithAttributes(
    QuillmereViewerHandle viewer, int layerIndex, const wchar_t* attributesJson, double x, double y);
QUILLMERE_C_API bool QuillmereViewer_AddPolylineToEditLayer(
    QuillmereViewerHandle viewer, int layerIndex, const double* xy, int pointCount);
QUILLMERE_C_API bool QuillmereViewer_AddPolylineToEditLayerWithAttributes(QuillmereViewerHandle viewer,
    int layerIndex, const double* xy, int pointCount, const wchar_t* attributesJson);
QUILLMERE_C_API bool QuillmereViewer_AddPolygonToEditLayer(
    QuillmereViewerHandle viewer, int layerIndex, const double* xy, int pointCount);
QUILLMERE_C_API bool QuillmereViewer_AddPolygonToEditLayerWithAttributes(QuillmereViewerHandle viewer,
    int layerIndex, const double* xy, int pointCount, const wchar_t* attributesJson);
QUILLMERE_C_API bool QuillmereViewer_DeleteShapeFromEditLayer(
    QuillmereViewerHandle viewer, int layerIndex, int shapeId);
QUILLMERE_C_API bool QuillmereViewer_DeleteSelectedFeaturesFromEditLayer(QuillmereViewerHandle viewer);
/*
 * Attribute edits from a JSON object; whole numbers that fit 64 bits are
 * kept exact. Text that is not a JSON object changes nothing and returns
 * false. On a layer read from a file a value the file cannot hold as given
 * is refused: text longer than the format allows (254 bytes in a shapefile,
 * counted in its encoding), a character the file's declared encoding lacks,
 * text that is no date in a date field (no date and time, time of day or
 * number in such fields), a time of day in a date field. The call then
 * returns false, changes nothing (the old values stay), and writes an error
 * row of the diagnostic log (event "edit.attributes.set") naming the field
 * and why.
 */
QUILLMERE_C_API bool QuillmereViewer_SetFeatureAttributesInEditLayerJson(
    QuillmereViewerHandle viewer, int layerIndex, int shapeId, int featureId, const wchar_t* attributesJson);
QUILLMERE_C_API bool QuillmereViewer_SetShapeAttributesInEditLayerJson(
    QuillmereViewerHandle viewer, int layerIndex, int shapeId, const wchar_t* attributesJson);
/*
 * A JSON object: one null member per field of the layer ("{}" for an index
 * without a vector layer, and for a null viewer).
 */
QUILLMERE_C_API int QuillmereViewer_GetDefaultAttributesForLayerJson(
    QuillmereViewerHandle viewer, int layerIndex, wchar_t* buffer, int capacity);
/* The attributes new features receive, as a JSON object ("{}" for a null viewer). */
QUILLMERE_C_API int QuillmereViewer_GetNewFeatureAttributesJson(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity);
/* A JSON object replaces them; null or blank text empties them; other text changes nothing. */
QUILLMERE_C_API void QuillmereViewer_SetNewFeatureAttributesJson(
    QuillmereViewerHandle viewer, const wchar_t* attributesJson);
QUILLMERE_C_API void QuillmereViewer_ClearNewFeatureAttributes(QuillmereViewerHandle viewer);
QUILLMERE_C_API bool QuillmereViewer_CanEditSelectedFeatures(QuillmereViewerHandle viewer);
QUILLMERE_C_API bool QuillmereViewer_CanMoveSelectedFeatures(QuillmereViewerHandle viewer);
/* dx and dy in the view's coordinate system. */
QUILLMERE_C_API bool QuillmereViewer_MoveSelectedFeaturesInEditLayer(
    QuillmereViewerHandle viewer, double dx, double dy);
QUILLMERE_C_API bool QuillmereViewer_CanEditSelectedVertices(QuillmereViewerHandle viewer);
/*
 * Vertex edits of the first selected feature. The inserted point (x, y) is
 * in the feature's layer's coordinate system and goes before the vertex
 * index given (0 is refused); a polyline part keeps 2 points and a polygon
 * ring 3 vertices.
 */
QUILLMERE_C_API bool QuillmereViewer_InsertSelectedFeatureVertexInEditLayer(
    QuillmereViewerHandle viewer, int part, int vertex, double x, double y);
QUILLMERE_C_API bool QuillmereViewer_DeleteSelectedFeatureVertexInEditLayer(
    QuillmereViewerHandle viewer, int part, int vertex);
/* Deletes the vertex last moved, inserted or grabbed. */
QUILLMERE_C_API bool QuillmereViewer_DeleteSelectedVertexFromEditLayer(QuillmereViewerHandle viewer);
QUILLMERE_C_API bool QuillmereViewer_HasActiveEditSketch(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_CancelEditSketch(QuillmereViewerHandle viewer);
QUILLMERE_C_API bool QuillmereViewer_GetEditSnappingEnabled(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetEditSnappingEnabled(QuillmereViewerHandle viewer, bool enabled);
/* 0 for a null viewer. */
QUILLMERE_C_API double QuillmereViewer_GetEditSnappingTolerancePixels(QuillmereViewerHandle viewer);
QUILLMERE_C_API void QuillmereViewer_SetEditSnappingTolerancePixels(QuillmereViewerHandle viewer, double pixels);

/* ---- Geometry conversions ---- */

/*
 * Single geometries between numbers and WKT, WKB and GeoJSON geometry
 * objects. The viewer handle is only tested for null. Readers of points
 * write *x and *y only on success. Readers of lines give one JSON array of
 * {"x","y"} objects (the points of every part in order); readers of polygons
 * one array of rings, each an array of points as read (a closing point
 * stays). Malformed input, a null argument or a WKB length below 1 gives
 * false or "[]". WKB may use either byte order.
 */
QUILLMERE_C_API bool QuillmereViewer_ReadWktPoint(
    QuillmereViewerHandle viewer, const wchar_t* wkt, double* x, double* y);
/* False also for a point with a NaN coordinate. */
QUILLMERE_C_API bool QuillmereViewer_ReadWkbPoint(
    QuillmereViewerHandle viewer, const char* wkb, int length, double* x, double* y);
/* False for any other geometry type. */
QUILLMERE_C_API bool QuillmereViewer_ReadGeoJsonPoint(
    QuillmereViewerHandle viewer, const wchar_t* geojson, double* x, double* y);
QUILLMERE_C_API int QuillmereViewer_ReadWktLineStringJson(
    QuillmereViewerHandle viewer, const wchar_t* wkt, wchar_t* buffer, int capacity);
QUILLMERE_C_API int QuillmereViewer_ReadWkbLineStringJson(
    QuillmereViewerHandle viewer, const char* wkb, int length, wchar_t* buffer, int capacity);
/* A LineString or MultiLineString. */
QUILLMERE_C_API int QuillmereViewer_ReadGeoJsonLineStringJson(
    QuillmereViewerHandle viewer, const wchar_t* geojson, wchar_t* buffer, int capacity);
/*
 * A POLYGON, or with multiPolygon a MULTIPOLYGON, whose members' rings come
 * in one array; the other type gives "[]".
 */
QUILLMERE_C_API int QuillmereViewer_ReadWktPolygonJson(
    QuillmereViewerHandle viewer, const wchar_t* wkt, bool multiPolygon, wchar_t* buffer, int capacity);
QUILLMERE_C_API int QuillmereViewer_ReadWkbPolygonJson(QuillmereViewerHandle viewer, const char* wkb, int length,
    bool multiPolygon, wchar_t* buffer, int capacity);
/* A Polygon or MultiPolygon. */
QUILLMERE_C_API int QuillmereViewer_ReadGeoJsonPolygonJson(
    QuillmereViewerHandle viewer, const wchar_t* geojson, wchar_t* buffer, int capacity);
/*
 * Writers. Lines take pointCount (at least 2) interleaved x, y pairs;
 * polygons take ringCount ring sizes (sizes of 0 or less are skipped) over
 * the pairs, each ring closed in the output when its last point differs from
 * its first. WKT numbers have at most 16 decimals. Text writers give the
 * empty text and 0 on failure (a NaN coordinate for GeoJSON, too few
 * points). WKB writers give little-endian WKB: they return the full size
 * and copy its first min(size, capacity) bytes to dst (no terminator), so
 * (NULL, 0) asks for the size; 0 on failure.
 */
QUILLMERE_C_API int QuillmereViewer_WriteWktPoint(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity, double x, double y);
QUILLMERE_C_API int QuillmereViewer_WriteGeoJsonPoint(
    QuillmereViewerHandle viewer, wchar_t* buffer, int capacity, double x, double y);
/* 21 bytes; 0 for a NaN coordinate. */
QUILLMERE_C_API int QuillmereViewer_WriteWkbPoint(
    QuillmereViewerHandle viewer, void* dst, int capacity, double x, double y);
QUILLMERE_C_API int QuillmereViewer_WriteWktLineString(
    QuillmereViewerHandle viewer, const double* xy, int pointCount, wchar_t* buffer, int capacity);
QUILLMERE_C_API int QuillmereViewer_WriteGeoJsonLineString(
    QuillmereViewerHandle viewer, const double* xy, int pointCount, wchar_t* buffer, int capacity);
QUILLMERE_C_API int QuillmereViewer_WriteWkbLineString(
    QuillmereViewerHandle viewer, const double* xy, int pointCount, void* dst, int capacity);
QUILLMERE_C_API int QuillmereViewer_WriteWktPolygon(QuillmereViewerHandle viewer, const double* xy,
    const int* ringSizes, int ringCount, wchar_t* buffer, int capacity);
QUILLMERE_C_API int QuillmereViewer_WriteGeoJsonPolygon(QuillmereViewerHandle viewer, const double* xy,
    const int* ringSizes, int ringCount, wchar_t* buffer, int capacity);
QUILLMERE_C_API int QuillmereViewer_WriteWkbPolygon(QuillmereViewerHandle viewer, const double* xy,
    const int* ringSizes, int ringCount, void* dst, int capacity);

/* ---- Shapes, result layers, topology and arcs ---- */

/*
 * Coordinates are arrays of interleaved doubles x0, y0, x1, y1, ... in the
 * view's coordinate system, taken as passed (no closing of rings, no NaN or
 * range check). A part list is an array of points plus an array of part
 * sizes: a size of 0 or less is skipped and consumes no points. An item list
 * (rings or arcs given as separate geometries) fails as a whole when any item
 * is shorter than its kind allows (3 points for a ring, 2 for an arc). The
 * arrays must hold as many points as the counts say.
 *
 * Style texts are optional layer-style JSON objects; anything else means the
 * default style. Names are used trimmed; a null or blank name gives the
 * function's default name. A function that adds a layer returns 0 (the new
 * top layer, owned by the viewer, one feature per point, part or ring, a
 * hole becoming a polygon of its own) or -1 with the viewer unchanged.
 *
 * Geometry JSON is compact with keys in alphabetical order: a point is
 * {"x":..,"y":..} (null for a number that is not finite), a line an array of
 * points, a ring list an array of non-empty rings, a part list an array of
 * parts (empty parts included). On failure a function that returns an array
 * writes "[]", one that returns an object "{}", and the relation functions
 * the empty text.
 */
/* Shapes on the viewer's overlay; the viewer drops an empty shape (a NaN point) and still returns true. */
QUILLMERE_C_API bool QuillmereViewer_AddPointShape(
    QuillmereViewerHandle viewer, const wchar_t* styleJson, double x, double y);
/* At least 2 points. */
QUILLMERE_C_API bool QuillmereViewer_AddPolylineShape(
    QuillmereViewerHandle viewer, const double* xy, int pointCount, const wchar_t* styleJson);
/* At least 3 points; the ring is kept open when it is passed open. */
QUILLMERE_C_API bool QuillmereViewer_AddPolygonShape(
    QuillmereViewerHandle viewer, const double* xy, int pointCount, const wchar_t* styleJson);
/* False only for text that is not WKT; an empty geometry adds nothing and returns true. */
QUILLMERE_C_API bool QuillmereViewer_AddWktShape(QuillmereViewerHandle viewer, const wchar_t* wkt);
QUILLMERE_C_API void QuillmereViewer_ClearShapes(QuillmereViewerHandle viewer);
/* "Points"; a count below 1 adds an empty point layer without coordinate system. */
QUILLMERE_C_API int QuillmereViewer_AddPointLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* xy, int pointCount, const wchar_t* styleJson);
/* "Polylines": one feature per part of 2 or more points. */
QUILLMERE_C_API int QuillmereViewer_AddPolylineLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* xy, const int* partSizes, int partCount, const wchar_t* styleJson);
/* "Polygons": one feature per ring of 3 or more points, closed when open. */
QUILLMERE_C_API int QuillmereViewer_AddPolygonLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* xy, const int* ringSizes, int ringCount, const wchar_t* styleJson);

/*
 * Buffers: a distance not above 0 fails; segments below 1 mean 1 (a point
 * becomes a closed ring of max(8, 4 x segments) vertices). The shape forms
 * put the buffer on the overlay; the layer forms add "Point Buffer",
 * "Polyline Buffer" or "Polygon Buffer".
 */
QUILLMERE_C_API bool QuillmereViewer_AddPointBufferShape(
    QuillmereViewerHandle viewer, int segments, const wchar_t* styleJson, double x, double y, double distance);
QUILLMERE_C_API bool QuillmereViewer_AddPolylineBufferShape(QuillmereViewerHandle viewer, const double* xy,
    int pointCount, int segments, const wchar_t* styleJson, double distance);
QUILLMERE_C_API bool QuillmereViewer_AddPolygonBufferShape(QuillmereViewerHandle viewer, const double* xy,
    int pointCount, int segments, const wchar_t* styleJson, double distance);
QUILLMERE_C_API int QuillmereViewer_AddPointBufferLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    int segments, const wchar_t* styleJson, double x, double y, double distance);
QUILLMERE_C_API int QuillmereViewer_AddPolylineBufferLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* xy, int pointCount, int segments, const wchar_t* styleJson, double distance);
QUILLMERE_C_API int QuillmereViewer_AddPolygonBufferLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* xy, int pointCount, int segments, const wchar_t* styleJson, double distance);

/*
 * Two rings of at least 3 points each: union ("Union Result"), intersection
 * ("Intersection Result"), A minus B ("Difference Result"), symmetrical
 * difference ("SymDifference Result") and the hull of both ("Convex Hull").
 * An empty result adds nothing and returns -1.
 */
QUILLMERE_C_API int QuillmereViewer_AddPolygonUnionLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson);
QUILLMERE_C_API int QuillmereViewer_AddPolygonIntersectionLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson);
QUILLMERE_C_API int QuillmereViewer_AddPolygonDifferenceLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson);
QUILLMERE_C_API int QuillmereViewer_AddPolygonSymmetricalDifferenceLayer(QuillmereViewerHandle viewer,
    const wchar_t* name, const double* ringA, int countA, const double* ringB, int countB,
    const wchar_t* styleJson);
QUILLMERE_C_API int QuillmereViewer_AddPolygonConvexHullTwoLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* ringA, int countA, const double* ringB, int countB, const wchar_t* styleJson);
/* "Convex Hull" of one ring. */
QUILLMERE_C_API int QuillmereViewer_AddPolygonConvexHullLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* ring, int pointCount, const wchar_t* styleJson);
/* The union of two rings as a ring list. */
QUILLMERE_C_API int QuillmereViewer_UnionPolygonsJson(QuillmereViewerHandle viewer, const double* ringA,
    int countA, const double* ringB, int countB, wchar_t* buffer, int capacity);
/* A ring (3 points) cut by an arc (2 points): "SplitByArc Result", one feature per ring of every piece. */
QUILLMERE_C_API int QuillmereViewer_AddPolygonSplitByArcLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* ring, int pointCount, const double* arc, int arcPointCount, const wchar_t* styleJson);
/* The rings of all pieces in one flat ring list, piece after piece. */
QUILLMERE_C_API int QuillmereViewer_SplitPolygonByArcJson(QuillmereViewerHandle viewer, const double* ring,
    int pointCount, const double* arc, int arcPointCount, wchar_t* buffer, int capacity);
/* The union of an item list of rings: "UnionOnList Result". */
QUILLMERE_C_API int QuillmereViewer_AddPolygonUnionOnListLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* ringsXy, const int* ringSizes, int ringCount, const wchar_t* styleJson);
QUILLMERE_C_API int QuillmereViewer_UnionPolygonsOnListJson(QuillmereViewerHandle viewer, const double* ringsXy,
    const int* ringSizes, int ringCount, wchar_t* buffer, int capacity);
/*
 * A polyline of the parts cleaned of repeated and empty vertices: type 1
 * keeps parts that clean down to nothing (written as empty arrays), any
 * other type drops them. The layer is "Fixed Polyline".
 */
QUILLMERE_C_API int QuillmereViewer_AddFixedPolylineLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* xy, const int* partSizes, int partCount, int type, const wchar_t* styleJson);
QUILLMERE_C_API int QuillmereViewer_FixPolylineJson(QuillmereViewerHandle viewer, const double* xy,
    const int* partSizes, int partCount, int type, wchar_t* buffer, int capacity);
/* One polygon of all the rings, without the rings that cross themselves: "FindAndDeleteLoops Result". */
QUILLMERE_C_API int QuillmereViewer_AddPolygonFindAndDeleteLoopsLayer(QuillmereViewerHandle viewer,
    const wchar_t* name, const double* xy, const int* ringSizes, int ringCount, const wchar_t* styleJson);
/* The ring simplified at the tolerance, as one line. */
QUILLMERE_C_API int QuillmereViewer_SimplifyPolygonRingJson(QuillmereViewerHandle viewer, const double* ring,
    int pointCount, wchar_t* buffer, int capacity, double tolerance);
/* Whether the ring makes a valid polygon (an area, no self-crossing). */
QUILLMERE_C_API bool QuillmereViewer_CheckPolygonRing(QuillmereViewerHandle viewer, const double* ring,
    int pointCount);
/*
 * The relation of two rings (3 points each) or two lines (2 points each), as
 * one of eight fixed nine-character texts naming the first relation that
 * holds: equal "T*F**FFF*", disjoint "FF*FF****", touching "F***T****",
 * crossing "T*T******", within "T*F**F***", containing "T*****FF*",
 * overlapping "T*T***T**", none of these "T********". The texts use the
 * letters of an intersection matrix but are not one: they hold no dimension
 * digits and '*' wherever the relation is not tested, and the relations are
 * decided from vertices and segments within 1e-9 (a shape is within another
 * when all its vertices are), not from true interiors. Rings are equal only
 * with the same vertices in the same order; lines are equal also when one
 * is the other reversed, and no answer for two lines depends on the
 * direction either is given in. The pattern forms match the text ('*' any
 * character, 'T' any but 'F', others themselves, so a digit never matches;
 * compared over the shorter length; a null pattern gives false).
 */
QUILLMERE_C_API int QuillmereViewer_RelatePolygonRings(QuillmereViewerHandle viewer, const double* ringA,
    int countA, const double* ringB, int countB, wchar_t* buffer, int capacity);
QUILLMERE_C_API bool QuillmereViewer_RelatePolygonRingsPattern(QuillmereViewerHandle viewer, const double* ringA,
    int countA, const double* ringB, int countB, const wchar_t* pattern);
QUILLMERE_C_API int QuillmereViewer_RelatePolylines(QuillmereViewerHandle viewer, const double* lineA,
    int countA, const double* lineB, int countB, wchar_t* buffer, int capacity);
QUILLMERE_C_API bool QuillmereViewer_RelatePolylinesPattern(QuillmereViewerHandle viewer, const double* lineA,
    int countA, const double* lineB, int countB, const wchar_t* pattern);
/* The points where two lines meet, as a line. */
QUILLMERE_C_API int QuillmereViewer_GetPolylineCrossingsJson(QuillmereViewerHandle viewer, const double* lineA,
    int countA, const double* lineB, int countB, wchar_t* buffer, int capacity);
/*
 * {"crossings":[points],"intersects":bool,"tolerance":number} of the line and
 * the point (x, y) under the tolerance (0 when it is not above 0).
 */
QUILLMERE_C_API int QuillmereViewer_GetLinePointToleranceInfoJson(QuillmereViewerHandle viewer,
    const double* line, int pointCount, wchar_t* buffer, int capacity, double x, double y, double tolerance);
/* {"centroid":point,"centroidInside":bool,"labelPoint":point,"labelPointInside":bool} of the ring. */
QUILLMERE_C_API int QuillmereViewer_GetPolygonCentroidInfoJson(
    QuillmereViewerHandle viewer, const double* ring, int pointCount, wchar_t* buffer, int capacity);

/*
 * Arcs: one arc of at least 2 points against an item list of arcs. The
 * index of the first listed arc with the same vertices in the same order
 * (within 1e-9), -1 when none: a reversed arc does not match.
 */
QUILLMERE_C_API int QuillmereViewer_FindMatchingArcIndex(QuillmereViewerHandle viewer, const double* arc,
    int pointCount, const double* arcsXy, const int* arcSizes, int arcCount);
/* The arc extended by the listed arcs that meet its ends: "Connected Arc". */
QUILLMERE_C_API int QuillmereViewer_AddArcMakeConnectedLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* arc, int pointCount, const double* arcsXy, const int* arcSizes, int arcCount,
    const wchar_t* styleJson);
/* The arc cut where listed arcs cross it, one feature per piece: "Split Arc Result". */
QUILLMERE_C_API int QuillmereViewer_AddArcSplitOnCrossLayer(QuillmereViewerHandle viewer, const wchar_t* name,
    const double* arc, int pointCount, const double* arcsXy, const int* arcSizes, int arcCount,
    const wchar_t* styleJson);

#ifdef __cplusplus
}
#endif

/* clang-format on */

#endif /* QUILLMERE_VIEWER_C_H */
