/*
 * A host that ends while the map draws, as scripts and small programs do: it
 * never destroys its viewer. Run as a child process by ProcessEndTest, which
 * expects status 0 whatever moment the end falls on.
 *
 * Usage: host_ends_while_drawing MODE FILE SEED [TILE_URL]
 *   return    returns from main once a render of FILE is under way
 *   exit      calls exit(0) from the host's loop at that moment
 *   callback  calls exit(0) from inside the event callback that reports the
 *             render's start (after a few such starts, chosen by SEED)
 *   load      shows a web tile layer whose server never answers (TILE_URL),
 *             then loads FILE (which has no index yet) and calls exit(0)
 *             from the load's callback while the index is being built, the
 *             tiles still being downloaded
 * SEED picks how long the host goes on pumping events after the render
 * started (0 to 250 ms), so the end falls at different moments of drawing.
 * The host prints one line saying whether the render had ended by then.
 */
#include "QuillmereViewer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int renderStarts = 0;
static int renderEnds = 0;
static int callbackExitAfterStarts = 1;
static int exitFromCallback = 0;

static double nowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1.0e6;
}

static void report(const char* how)
{
    printf("ending by %s; render starts %d, ends %d%s\n", how, renderStarts, renderEnds,
        renderStarts > renderEnds ? " (drawing)" : "");
    fflush(stdout);
}

static void hear(const QuillmereViewerEventData* data, const wchar_t* text, void* user)
{
    (void)text;
    (void)user;
    if (data->eventType != QuillmereViewerEvent_BusyChanged)
        return;
    if (data->intValue1 == 1)
        ++renderStarts;
    else
        ++renderEnds;
    if (exitFromCallback && data->intValue1 == 1 && renderStarts >= callbackExitAfterStarts) {
        report("exit() in the event callback");
        exit(0);
    }
}

static void indexState(int state, void* user)
{
    (void)user;
    /* 3: the spatial index is being built. */
    if (state == 3) {
        report("exit() in the load's callback while the index is built");
        exit(0);
    }
}

static void pumpFor(double milliseconds)
{
    const double until = nowMs() + milliseconds;
    do
        QuillmereViewer_ProcessEvents();
    while (nowMs() < until);
}

/* Pumps events until a render job has started (at most 60 s). */
static int pumpUntilDrawing(void)
{
    const double until = nowMs() + 60000.0;
    while (renderStarts == 0 && nowMs() < until)
        QuillmereViewer_ProcessEvents();
    return renderStarts > 0;
}

static void panTenPercent(QuillmereViewerHandle viewer)
{
    double extent[4];
    if (!QuillmereViewer_GetViewExtent(viewer, extent))
        return;
    const double step = (extent[2] - extent[0]) / 10.0;
    QuillmereViewer_SetViewExtent(viewer, extent[0] + step, extent[1], extent[2] + step, extent[3]);
}

/* Kept for the life of the process, which ends without freeing them. */
static wchar_t* widened[2];

static wchar_t* widen(const char* text)
{
    const size_t length = strlen(text);
    wchar_t* wide = calloc(length + 1, sizeof(wchar_t));
    if (!wide)
        exit(3);
    for (size_t i = 0; i < length; ++i)
        wide[i] = (wchar_t)(unsigned char)text[i];
    return wide;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s return|exit|callback|load FILE SEED [TILE_URL]\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    const unsigned seed = (unsigned)strtoul(argv[3], NULL, 10);
    srand(seed);
    const double lingerMs = (double)(rand() % 251);

    QuillmereViewerHandle viewer = QuillmereViewer_Create(800, 600);
    if (!viewer) {
        fprintf(stderr, "no viewer\n");
        return 3;
    }
    QuillmereViewer_SetEventCallback(viewer, hear, NULL);
    QuillmereViewer_Show(viewer);

    wchar_t* path = widened[0] = widen(argv[2]);
    if (strcmp(mode, "load") == 0) {
        if (argc < 5) {
            fprintf(stderr, "load needs a tile URL\n");
            return 2;
        }
        wchar_t* url = widened[1] = widen(argv[4]);
        if (QuillmereViewer_AddXyzLayer(viewer, L"Silent tiles", url, 0, 19, 256, NULL, false, NULL) < 0) {
            fprintf(stderr, "no tile layer\n");
            return 3;
        }
        /* The tile layer's render asks for its tiles, which never come. */
        if (!pumpUntilDrawing()) {
            fprintf(stderr, "the tile layer never rendered\n");
            return 3;
        }
        pumpFor(lingerMs);
        QuillmereViewer_AddLayerFileWithCallbacks(viewer, path, NULL, NULL, NULL, indexState, NULL);
        fprintf(stderr, "the load ended without building an index\n");
        return 4;
    }

    if (strcmp(mode, "callback") == 0) {
        exitFromCallback = 1;
        callbackExitAfterStarts = 1 + (int)(seed % 3);
    }
    if (!QuillmereViewer_AddLayerFile(viewer, path)) {
        fprintf(stderr, "the file did not load\n");
        return 3;
    }
    if (!pumpUntilDrawing()) {
        fprintf(stderr, "no render started\n");
        return 3;
    }
    if (exitFromCallback) {
        /* Renders again and again until one's start ends the process. */
        for (int pan = 0; pan < 20; ++pan) {
            pumpFor(lingerMs);
            panTenPercent(viewer);
        }
        pumpFor(60000.0);
        fprintf(stderr, "the callback never ended the process\n");
        return 4;
    }
    pumpFor(lingerMs);
    if (strcmp(mode, "exit") == 0) {
        report("exit() from the host's loop");
        exit(0);
    }
    report("returning from main");
    return 0;
}
