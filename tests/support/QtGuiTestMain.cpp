#include <QApplication>
#include <QEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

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

// Pins the driver just before the first widget or window of the process is
// shown, resized, or given a native window or surface: an OpenGL widget makes
// its context only on those events, and only a widget makes one in these
// tests. Most widget tests show nothing; loading the driver in every process
// before its test cost each of them about 0.6 s of processor, some 400 s over
// the suite.
class GlDriverPinOnFirstWindow : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_pinned && (watched->isWidgetType() || watched->isWindowType())) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Resize:
            case QEvent::WinIdChange:
            case QEvent::PlatformSurface:
                // First, and once: the throw-away context's own surface sends
                // events of these kinds too.
                m_pinned = true;
                QCoreApplication::instance()->removeEventFilter(this);
                loadAndPinGlDriver();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_pinned = false;
};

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
    GlDriverPinOnFirstWindow pin;
    if (onDisplay)
        application.installEventFilter(&pin);
    return RUN_ALL_TESTS();
}
