/*
 * quillmere_demo [--screenshot FILE] [FILE...]
 *
 * A map application written in C against the viewer's public header: it
 * opens each data file (the sample counties of North Carolina when none is
 * given) in a ready-made window with a navigation toolbar, prints the load
 * progress and runs until the window is closed. With --screenshot it waits
 * until the map is drawn (at most 30 seconds), saves a PNG of the window and
 * exits.
 *
 * Exit status: 0 on success; 1 when a file does not load, the window cannot
 * be made or the screenshot cannot be written; 2 for a wrong command line.
 */
#define _POSIX_C_SOURCE 200809L

#include "QuillmereViewer.h"
#include "window_screenshot.h"

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <locale.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#ifndef QUILLMERE_DEMO_DEFAULT_FILE
#define QUILLMERE_DEMO_DEFAULT_FILE "tests/data/vector/nc.shp"
#endif

#define RENDER_WAIT_SECONDS 30.0
/* Longer than the pause in which the viewer gathers changes before it renders. */
#define RENDER_SETTLE_SECONDS 0.3

struct DemoState {
    bool layersLoaded;    /* the last file has been added */
    bool renderEnded;     /* a render ended after that */
    bool busy;            /* the last busy event said a render runs */
    double lastBusyEvent; /* when that event came */
};

struct LoadProgress {
    const char* file;
    int lastPercent;
};

/* A file name as the interface's wide text: UTF-8 decoded to UCS-4. Null for
 * bytes that are no UTF-8; the caller frees the result. */
static wchar_t* widen(const char* text)
{
    const unsigned char* in = (const unsigned char*)text;
    size_t length = strlen(text);
    wchar_t* out = malloc((length + 1) * sizeof(wchar_t));
    size_t n = 0;
    if (!out)
        return NULL;
    while (*in) {
        uint32_t c = *in++;
        int extra = 0;
        uint32_t minimum = 0;
        if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            c &= 0x07;
            minimum = 0x10000;
        } else if (c >= 0xE0) {
            extra = 2;
            c &= 0x0F;
            minimum = 0x800;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            c &= 0x1F;
            minimum = 0x80;
        } else if (c >= 0x80) {
            free(out);
            return NULL;
        }
        for (; extra > 0; --extra) {
            if ((*in & 0xC0) != 0x80) {
                free(out);
                return NULL;
            }
            c = (c << 6) | (*in++ & 0x3F);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            free(out);
            return NULL;
        }
        out[n++] = (wchar_t)c;
    }
    out[n] = L'\0';
    return out;
}

static double secondsNow(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void pause10ms(void)
{
    const struct timespec pause = { 0, 10 * 1000 * 1000 };
    nanosleep(&pause, NULL);
}

static void onEvent(const QuillmereViewerEventData* data, const wchar_t* text, void* user)
{
    struct DemoState* state = user;
    (void)text;
    if (data->eventType != QuillmereViewerEvent_BusyChanged)
        return;
    state->busy = data->intValue1 != 0;
    state->lastBusyEvent = secondsNow();
    if (!state->busy && state->layersLoaded)
        state->renderEnded = true;
}

/* The map is finished when a render has ended after the last change and no
 * other has started for a while: a render made obsolete by a newer change
 * also ends, and the next one follows. */
static bool mapFinished(const struct DemoState* state)
{
    return state->renderEnded && !state->busy && secondsNow() - state->lastBusyEvent >= RENDER_SETTLE_SECONDS;
}

static void onProgress(int percent, const wchar_t* message, void* user)
{
    struct LoadProgress* progress = user;
    if (percent < 0) {
        if (message)
            printf("%s: %ls\n", progress->file, message);
    } else if (percent / 10 != progress->lastPercent / 10 || percent == 100) {
        if (percent != progress->lastPercent)
            printf("%s: %d%%\n", progress->file, percent);
        progress->lastPercent = percent;
    }
    fflush(stdout);
}

static int usage(void)
{
    fprintf(stderr, "usage: quillmere_demo [--screenshot FILE] [FILE...]\n");
    return 2;
}

int main(int argc, char** argv)
{
    const char* screenshot = NULL;
    const char* defaultFiles[] = { QUILLMERE_DEMO_DEFAULT_FILE };
    const char** files = defaultFiles;
    int fileCount = 1;
    int first = 1;
    struct DemoState state = { false, false, false, 0.0 };
    QuillmereViewerHandle viewer;
    int status = 0;
    int i;

    /* Status texts are printed as wide text in the user's encoding. */
    setlocale(LC_ALL, "");
    if (argc > 1 && strcmp(argv[1], "--screenshot") == 0) {
        if (argc < 3)
            return usage();
        screenshot = argv[2];
        first = 3;
    }
    for (i = first; i < argc; ++i)
        if (strcmp(argv[i], "--screenshot") == 0)
            return usage();
    if (first < argc) {
        files = (const char**)(argv + first);
        fileCount = argc - first;
    }

    viewer = QuillmereViewer_CreateWindow(1024, 768, L"Quillmere", true);
    if (!viewer) {
        fprintf(stderr, "quillmere_demo: cannot make the map window\n");
        return 1;
    }
    QuillmereViewer_SetEventCallback(viewer, onEvent, &state);

    for (i = 0; i < fileCount; ++i) {
        struct LoadProgress progress = { files[i], -1 };
        wchar_t* path = widen(files[i]);
        /* The sample lives in the source tree, which a run leaves as it is:
         * it is read without the spatial index, whose cache file would be
         * written beside it. A hundred counties draw quickly without one. */
        const wchar_t* options = files == defaultFiles ? L"{\"useSpatialIndex\": false}" : NULL;
        bool loaded = path && QuillmereViewer_AddLayerFileWithCallbacks(
                                  viewer, path, options, onProgress, NULL, NULL, &progress);
        free(path);
        if (!loaded) {
            fprintf(stderr, "quillmere_demo: cannot load %s\n", files[i]);
            QuillmereViewer_Destroy(viewer);
            return 1;
        }
        printf("%s: loaded\n", files[i]);
    }
    fflush(stdout);
    state.layersLoaded = true;

    QuillmereViewer_Show(viewer);
    if (screenshot) {
        const double deadline = secondsNow() + RENDER_WAIT_SECONDS;
        while (!mapFinished(&state) && secondsNow() < deadline) {
            QuillmereViewer_ProcessEvents();
            pause10ms();
        }
        if (!state.renderEnded)
            fprintf(stderr, "quillmere_demo: no render ended within %.0f s; saving the window as it is\n",
                RENDER_WAIT_SECONDS);
        QuillmereViewer_ProcessEvents();
        if (quillmere_demo_save_window(QuillmereViewer_GetNativeHandle(viewer), screenshot)) {
            printf("screenshot: %s\n", screenshot);
        } else {
            fprintf(stderr, "quillmere_demo: cannot write the screenshot %s\n", screenshot);
            status = 1;
        }
    } else {
        /* Closing the window hides it, which ends the run. */
        while (QuillmereWindow_IsVisible((QuillmereWindowHandle)viewer)) {
            QuillmereViewer_ProcessEvents();
            pause10ms();
        }
    }
    QuillmereViewer_Destroy(viewer);
    return status;
}
