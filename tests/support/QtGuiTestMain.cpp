#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

namespace {

// Mesa unloads its GL driver when the last context goes, leaving blocks the
// driver keeps for the process behind in a module LeakSanitizer can no longer
// name or reach. Kept loaded, those blocks stay reachable from the driver.
int pinGlDriver(dl_phdr_info* info, size_t, void*)
{
    if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/"))
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

// Loads the GL driver once through a throw-away context and keeps it loaded
// for the whole run, whichever test makes the first widget context.
void loadAndPinGlDriver()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (context.create() && context.makeCurrent(&surface)) {
        dl_iterate_phdr(pinGlDriver, nullptr);
        context.doneCurrent();
    }
}

} // namespace

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// At exit the xcb platform closes its display while its event-reader thread
// still holds libxcb's connection lock; ThreadSanitizer's report of that
// destroyed, locked mutex deadlocks in the tool itself and the process hangs
// after its tests have passed. The lock belongs to libxcb, not to this code.
extern "C" const char* __tsan_default_options()
{
    return "report_destroy_locked=0";
}
#endif
#endif

// The main of test folders marked QT_GUI_MAIN: the tests run inside a
// QApplication, which widgets need. Under a display server (the test script
// runs the suite under Xvfb) the xcb platform is used, since a shown OpenGL
// widget needs a real GL context, which the offscreen platform cannot give.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    const bool onDisplay = display && *display;
    if (onDisplay)
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    if (onDisplay)
        loadAndPinGlDriver();
    return RUN_ALL_TESTS();
}
