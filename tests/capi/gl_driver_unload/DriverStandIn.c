/* Stands in for Mesa's DRI driver: a library that is loaded with dlopen
 * when the first GL window is made, runs a one-time set-up that keeps a
 * block in its own static storage, and is closed again with the display. */

#include <stdlib.h>

#define STAND_IN_EXPORT __attribute__((visibility("default")))

static unsigned char* cacheLayout;

static void detectProcessor(void)
{
    /* Grown with realloc, as the driver grows its table of the cache
     * layout while it walks the processors. */
    cacheLayout = realloc(NULL, 64);
    cacheLayout = realloc(cacheLayout, 128);
}

/* Called once per screen; the set-up runs for the first. (The driver runs
 * it under pthread_once, whose frame the leak check's fast unwinder cannot
 * always step over; a flag keeps the stand-in's stack whole.) */
STAND_IN_EXPORT int standInDriverInit(void)
{
    if (!cacheLayout)
        detectProcessor();
    return cacheLayout != NULL;
}
