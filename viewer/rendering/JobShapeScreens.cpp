#include "viewer/rendering/JobShapeScreens.h"

namespace Quillmere::Viewer::Rendering {

const QList<QPolygonF>& JobShapeScreens::parts(
    const Core::Shapes::GisShape* shape, const std::function<QList<QPolygonF>()>& make)
{
    Entry* entry = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        std::unique_ptr<Entry>& slot = m_entries[shape];
        if (!slot)
            slot = std::make_unique<Entry>();
        entry = slot.get();
    }
    // Entries are never removed while the job lives; the others wait here
    // for the one making it, and a make that throws leaves it to the next.
    std::call_once(entry->made, [&] { entry->parts = make(); });
    return entry->parts;
}

} // namespace Quillmere::Viewer::Rendering
