// A host process that starts in one of four ways and checks what the C
// interface makes of its application object: with none, the interface makes
// a QApplication; with the host's own QApplication, it uses that one; with a
// host's QCoreApplication or QGuiApplication, which cannot host widgets, it
// makes no second application object and creates no viewer, while
// QuillmereViewer_ProcessEvents still processes the host's events.
// "widgets-engine-leak" runs as "widgets" and then leaks one shape that the
// core library allocates, for the check that the leak check still reports
// the engine's blocks in a process that made a GL window and destroyed its
// application (and with it the GL display and driver).
//
// Usage: capi_application_bootstrap none|core|gui|widgets|widgets-engine-leak

#include "core/topology/GisTopology.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what);
    }
}

// A queued call the host posted runs in one pass of the interface's pump.
void checkPumpRunsPostedCalls()
{
    bool ran = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&ran] { ran = true; });
    for (int i = 0; i < 10 && !ran; ++i)
        QuillmereViewer_ProcessEvents();
    check(ran, "ProcessEvents runs the host's queued calls");
}

// Allocated inside libQuillmere.Core and dropped: the leak the check must
// name. Kept out of line so that no copy of the pointer stays in main's frame.
[[gnu::noinline]] void leakAnEngineShape()
{
    using Quillmere::Core::Topology::GisTopology;
    const bool made
        = GisTopology::PolygonFromExtent(Quillmere::Core::Shapes::GisExtent(0, 0, 1, 1)).release() != nullptr;
    check(made, "the core library made the shape to leak");
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "none";
    const bool leakAtEnd = std::strcmp(mode, "widgets-engine-leak") == 0;
    if (leakAtEnd)
        mode = "widgets";
    std::unique_ptr<QCoreApplication> host;
    if (std::strcmp(mode, "core") == 0)
        host = std::make_unique<QCoreApplication>(argc, argv);
    else if (std::strcmp(mode, "gui") == 0)
        host = std::make_unique<QGuiApplication>(argc, argv);
    else if (std::strcmp(mode, "widgets") == 0)
        host = std::make_unique<QApplication>(argc, argv);
    else
        check(QCoreApplication::instance() == nullptr, "no application before the first call");

    QuillmereViewerHandle viewer = QuillmereViewer_Create(64, 48);
    QCoreApplication* instance = QCoreApplication::instance();
    check(instance != nullptr, "an application object exists after Create");
    if (host) {
        check(instance == host.get(), "the host's application object is kept");
    } else {
        check(qobject_cast<QApplication*>(instance) != nullptr, "the interface made a QApplication");
        check(QCoreApplication::applicationName() == QStringLiteral("Quillmere.Viewer"),
            "the application is named after its static argument");
    }
    const bool widgetsPossible = qobject_cast<QApplication*>(instance) != nullptr;
    check((viewer != nullptr) == widgetsPossible, "a viewer exactly when widgets can be made");

    checkPumpRunsPostedCalls();
    check(QCoreApplication::instance() == instance, "pumping made no second application object");

    QuillmereViewer_Destroy(viewer);
    if (leakAtEnd)
        leakAnEngineShape();
    std::printf("%s: %d failed\n", mode, failures);
    return failures == 0 ? 0 : 1;
}
