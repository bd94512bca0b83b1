// Opening, saving and closing project files through the C interface. The
// layers of a project belong to the viewer; only closing frees the layers the
// interface loaded for it.

#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::InteropBridge;

extern "C" {

bool QuillmereViewer_OpenProject(QuillmereViewerHandle handle, const wchar_t* path)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !path)
            return false;
        return viewer->openProject(InteropBridge::fromWide(path));
    });
}

bool QuillmereViewer_OpenProjectWithProgress(
    QuillmereViewerHandle handle, const wchar_t* path, QuillmereProjectProgressCallback progress, void* user)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !path)
            return false;
        const std::function<void(int, const QString&)> report
            = [progress, user](int percent, const QString& message) {
                  if (!progress)
                      return;
                  // The text lives for the call only; an empty message is null.
                  const std::vector<wchar_t> text
                      = message.isEmpty() ? std::vector<wchar_t>() : InteropBridge::toWide(message);
                  progress(std::clamp(percent, 0, 100), text.empty() ? nullptr : text.data(), user);
              };
        return viewer->openProject(InteropBridge::fromWide(path), report);
    });
}

bool QuillmereViewer_SaveProject(QuillmereViewerHandle handle, const wchar_t* path)
{
    return InteropBridge::guarded(false, [&] {
        const GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer || !path)
            return false;
        return viewer->saveProject(InteropBridge::fromWide(path));
    });
}

void QuillmereViewer_CloseProject(QuillmereViewerHandle handle)
{
    InteropBridge::guarded([&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return;
        // The viewer drops every layer and tells the host first; only then
        // are the layers the interface lent it freed.
        viewer->closeProject();
        InteropBridge::freeOwnedLayers(*viewer);
    });
}

} // extern "C"
