/* A process that makes a "GL screen" through the stand-ins and closes the
 * display before it exits, so that the driver's block is left in a module
 * the leak check can no longer name, reached through the vendor library
 * that is still loaded: the shape of what Mesa's software driver leaves on
 * some processors when a Qt program destroys its application.
 *
 * Usage: quillmere_gl_driver_unload_probe VENDOR_LIBRARY DRIVER_LIBRARY */

#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s VENDOR_LIBRARY DRIVER_LIBRARY\n", argv[0]);
        return 2;
    }
    void* vendor = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!vendor) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    int (*createScreen)(const char*) = (int (*)(const char*))dlsym(vendor, "standInCreateScreen");
    void (*closeDisplay)(void) = (void (*)(void))dlsym(vendor, "standInCloseDisplay");
    if (!createScreen || !closeDisplay || !createScreen(argv[2])) {
        fprintf(stderr, "the stand-in driver did not start\n");
        return 2;
    }
    closeDisplay();
    puts("display closed");
    return 0;
}
