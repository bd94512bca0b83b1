#pragma once

#include "viewer/QuillmereViewerExport.h"

namespace Quillmere::Viewer {

class GisViewer;

// Ends the engine's threads before the process's end tears down what they
// use, for hosts that end with viewers alive: a script whose interpreter
// ends, a program that returns from main or calls exit() (also from one of
// the viewer's callbacks) without destroying its viewers.
//
// At exit the C library first runs the exiting thread's thread_local
// destructors, then the atexit handlers and static destructors in reverse
// order of registration, then unloads the libraries. Render workers left
// running meanwhile read statics, Qt's and the engine's, that are already
// gone. So the first viewer a thread makes leaves a thread_local sentinel on
// that thread (the GUI thread): when that thread ends the process, the
// sentinel runs before anything is torn down and stops the rendering of that
// thread's viewers (their jobs cancelled and joined, their worker pools
// joined) and, when it is the application's thread, the tile downloads
// (aborted, their pool drained). An atexit handler, registered with the
// first viewer, does the same for an end that comes from another thread,
// as far as that thread may: it cancels every live viewer's job and waits
// for its workers to be idle, but joins only the threads of viewers made on
// the exiting thread.
//
// A stopped viewer starts no render again; its widget, layers and window
// are left alone (they are the host's), and the process ends with them.
class QUILLMERE_VIEWER_EXPORT ProcessExitGuard
{
public:
    // Called by the viewer's constructor and destructor, on its thread.
    static void viewerCreated(GisViewer& viewer);
    static void viewerDestroyed(GisViewer& viewer);

private:
    struct ThreadEndSentinel;
    // Stops the rendering of the viewers chosen (the calling thread's alone,
    // or all) that are not stopped yet, and with `downloads` the tile
    // downloads.
    static void stopViewers(bool onlyThisThread, bool downloads);
    static void stopAllViewersAtExit();
};

} // namespace Quillmere::Viewer
