/* Stands in for Mesa's GLX library: it stays loaded for the whole process,
 * opens the driver when a screen is made and closes it when the display
 * goes, as libGLX_mesa does with its DRI driver. */

#include <dlfcn.h>
#include <stdio.h>

#define STAND_IN_EXPORT __attribute__((visibility("default")))

static void* driver;

STAND_IN_EXPORT int standInCreateScreen(const char* driverPath)
{
    driver = dlopen(driverPath, RTLD_NOW | RTLD_LOCAL);
    if (!driver) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    int (*init)(void) = (int (*)(void))dlsym(driver, "standInDriverInit");
    return init && init();
}

STAND_IN_EXPORT void standInCloseDisplay(void)
{
    if (driver)
        dlclose(driver);
    driver = NULL;
}
