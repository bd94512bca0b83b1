// The host's event callback through the C interface.

#include "viewer/interop/QuillmereViewer.h"

#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropEvents.h"

using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropEvents;

extern "C" {

void QuillmereViewer_SetEventCallback(QuillmereViewerHandle handle, QuillmereViewerEventCallback callback, void* user)
{
    InteropBridge::guarded(
        [&] { InteropEvents::setEventCallback(InteropBridge::viewerFrom(handle), callback, user); });
}

} // extern "C"
