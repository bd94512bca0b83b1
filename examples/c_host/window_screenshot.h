/*
 * The example host's one helper outside the C interface: a PNG of the window
 * that holds a viewer, found from the viewer's native window.
 */
#ifndef QUILLMERE_DEMO_WINDOW_SCREENSHOT_H
#define QUILLMERE_DEMO_WINDOW_SCREENSHOT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when the PNG was written to path (UTF-8). */
bool quillmere_demo_save_window(uintptr_t viewerNativeHandle, const char* path);

#ifdef __cplusplus
}
#endif

#endif
