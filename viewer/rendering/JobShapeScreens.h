#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QList>
#include <QPolygonF>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Quillmere::Core::Shapes {
class GisShape;
}

namespace Quillmere::Viewer::Rendering {

// The screen parts of a render job's overlay shapes, shared by its tiles.
// Every tile draws an overlay shape whole (the painter clips it), and the
// tiles of one job share the view, so the parts are the same for all of
// them: made once, by the first tile that asks, rather than once per tile
// (a host's line of a million points took that many times its work).
//
// Threads: any; a tile that asks while another makes the shape's parts
// waits for them. Keyed by the shape's address, which the job's list of
// shapes keeps alive and unchanged while the job runs.
class QUILLMERE_VIEWER_EXPORT JobShapeScreens
{
public:
    JobShapeScreens() = default;
    JobShapeScreens(const JobShapeScreens&) = delete;
    JobShapeScreens& operator=(const JobShapeScreens&) = delete;

    // The parts of the shape, made by `make` the first time.
    const QList<QPolygonF>& parts(
        const Core::Shapes::GisShape* shape, const std::function<QList<QPolygonF>()>& make);

private:
    struct Entry
    {
        std::once_flag made;
        QList<QPolygonF> parts;
    };

    std::mutex m_mutex;
    std::unordered_map<const Core::Shapes::GisShape*, std::unique_ptr<Entry>> m_entries;
};

} // namespace Quillmere::Viewer::Rendering
