#pragma once

// Pieces shared by the C interface's tests: a viewer made through the
// interface for one test, text as a host passes it, a host callback that
// records every event with its bytes, layers whose destruction can be
// observed, a layer dense enough that drawing it takes a while, and the
// whole text an export delivers.

#include "core/layers/GisLayerVector.h"
#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShapePoint.h"
#include "core/shapes/GisShapePolygon.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QString>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quillmere::Tests::Viewer::Interop {

// A NUL-terminated text as the host hands it over.
inline std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// A viewer made through the C interface, destroyed with the test.
struct InteropViewer
{
    QuillmereViewerHandle handle;
    explicit InteropViewer(int width = 300, int height = 200)
        : handle(QuillmereViewer_Create(width, height))
    {
    }
    ~InteropViewer() { QuillmereViewer_Destroy(handle); }
    InteropViewer(const InteropViewer&) = delete;
    InteropViewer& operator=(const InteropViewer&) = delete;
    Quillmere::Viewer::GisViewer& widget() const
    {
        return *Quillmere::Viewer::Interop::InteropBridge::viewerFrom(handle);
    }
};

struct HeardEvent
{
    QuillmereViewerEventData data;
    unsigned char bytes[sizeof(QuillmereViewerEventData)];
    bool hasText = false;
    QString text;
};

// Collects what the host callback hears; `onEvent` runs inside the callback.
struct EventRecorder
{
    std::vector<HeardEvent> events;
    std::function<void(const QuillmereViewerEventData&)> onEvent;

    static void callback(const QuillmereViewerEventData* data, const wchar_t* text, void* user)
    {
        auto* recorder = static_cast<EventRecorder*>(user);
        HeardEvent event;
        event.data = *data;
        std::memcpy(event.bytes, data, sizeof event.bytes);
        event.hasText = text != nullptr;
        if (text)
            event.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(text), -1);
        recorder->events.push_back(event);
        if (recorder->onEvent)
            recorder->onEvent(*data);
    }

    std::vector<int> types() const
    {
        std::vector<int> result;
        for (const HeardEvent& event : events)
            result.push_back(event.data.eventType);
        return result;
    }
    const HeardEvent* first(int type) const
    {
        for (const HeardEvent& event : events)
            if (event.data.eventType == type)
                return &event;
        return nullptr;
    }
};

// An in-memory polygon layer that runs a hook when it is destroyed.
class ObservedLayer : public Core::Layers::GisLayerVector
{
public:
    explicit ObservedLayer(const QString& name, std::function<void()> onDestroyed = {})
        : GisLayerVector(QString())
        , m_onDestroyed(std::move(onDestroyed))
    {
        setName(name);
        open();
        using Core::Shapes::GisShapePoint;
        Core::Shapes::GisShapePolygon polygon;
        polygon.parts().append({ GisShapePoint(0, 0), GisShapePoint(10, 0), GisShapePoint(10, 10),
            GisShapePoint(0, 10), GisShapePoint(0, 0) });
        addPolygon(polygon);
    }
    ~ObservedLayer() override
    {
        if (m_onDestroyed)
            m_onDestroyed();
    }

private:
    std::function<void()> m_onDestroyed;
};

// The whole text an export delivers, asked for as a host does: the length
// with (null, 0) first, then the text into a buffer one longer.
inline QString exportedText(const std::function<int(wchar_t*, int)>& call)
{
    const int length = call(nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    call(buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data());
}

// Enough small squares that drawing them takes a while: renders are still
// running when a test changes or frees what they read.
inline std::unique_ptr<Core::Layers::GisLayerVector> denseLayer(int seed)
{
    auto layer = std::make_unique<Core::Layers::GisLayerVector>(QString());
    layer->setName(QStringLiteral("dense %1").arg(seed));
    layer->open();
    for (int i = 0; i < 4000; ++i) {
        const double x = (i * 37 + seed * 11) % 500;
        const double y = (i * 53 + seed * 7) % 500;
        Core::Shapes::GisShapePolygon square;
        square.parts().append({ Core::Shapes::GisShapePoint(x, y), Core::Shapes::GisShapePoint(x + 4, y),
            Core::Shapes::GisShapePoint(x + 4, y + 4), Core::Shapes::GisShapePoint(x, y + 4),
            Core::Shapes::GisShapePoint(x, y) });
        layer->addPolygon(square);
    }
    return layer;
}

// A viewer made through the interface with three layers of makeLayer(0),
// makeLayer(1) and makeLayer(2), owned by the interface, and a render of
// them under way.
inline QuillmereViewerHandle renderingViewer(
    const std::function<std::unique_ptr<Core::Layers::GisLayerVector>(int)>& makeLayer)
{
    QuillmereViewerHandle handle = QuillmereViewer_Create(400, 400);
    Quillmere::Viewer::GisViewer* viewer = Quillmere::Viewer::Interop::InteropBridge::viewerFrom(handle);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<Core::Layers::GisLayerVector> layer = makeLayer(i);
        viewer->addLayer(*layer);
        Quillmere::Viewer::Interop::InteropBridge::adoptOwnedLayer(viewer, std::move(layer));
    }
    viewer->setViewExtent(Core::Shapes::GisExtent(0, 0, 500, 500));
    viewer->invalidateRenderCache(true, true);
    viewer->requestAsyncRender();
    return handle;
}

} // namespace Quillmere::Tests::Viewer::Interop
