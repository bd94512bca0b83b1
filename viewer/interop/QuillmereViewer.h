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
 * - Text passed out goes into a caller's buffer of `capacity` wchar_t. The
 *   result is the length of the whole text in UTF-16 code units, whether or
 *   not it fitted, so a buffer of (result + 1) wchar_t always suffices: call
 *   once with (NULL, 0) to learn the length, then with a buffer. At most
 *   capacity - 1 characters and a NUL are written; nothing after the NUL is
 *   touched.
 * - No C++ exception crosses this interface; a failure becomes the
 *   function's failure result.
 * - Every function, and the host callbacks, run on the thread that created
 *   the application object (the first call of QuillmereViewer_Create or
 *   QuillmereViewer_ProcessEvents, unless the host made a QApplication first).
 */
#ifndef QUILLMERE_VIEWER_C_H
#define QUILLMERE_VIEWER_C_H

#include <stdbool.h>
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
 * Receives a viewer's notifications on the GUI thread, inside the call that
 * caused them. `data` and `text` live only for the call; `text` is null when
 * the event has none. The callback must not destroy the viewer or its window.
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
/* Destroys the viewer (with its window, when it has one). */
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
 */
QUILLMERE_C_API bool QuillmereViewer_SetLayerStyleJson(
    QuillmereViewerHandle viewer, int layerIndex, const wchar_t* styleJson);
/* The layer's whole style as a JSON object; "{}" for a missing layer. */
QUILLMERE_C_API int QuillmereViewer_GetLayerStyleJson(
    QuillmereViewerHandle viewer, int layerIndex, wchar_t* buffer, int capacity);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMERE_VIEWER_C_H */
