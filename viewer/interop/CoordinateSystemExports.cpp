// Coordinate-system lookups and presets through the C interface.

#include "core/coordinate_systems/CoordinateSystem.h"
#include "viewer/GisViewer.h"
#include "viewer/interop/InteropBridge.h"
#include "viewer/interop/InteropCoordinateSystems.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/QuillmereViewer.h"

#include <QJsonObject>

#include <exception>
#include <memory>
#include <optional>

using Quillmere::Core::CoordinateSystems::CoordinateSystem;
using Quillmere::Viewer::GisViewer;
using Quillmere::Viewer::Interop::CrsInteropRecord;
using Quillmere::Viewer::Interop::InteropBridge;
using Quillmere::Viewer::Interop::InteropCoordinateSystems;
using Quillmere::Viewer::Interop::InteropJson;

namespace {

// Runs a lookup that writes a JSON text: an exception becomes the error
// object with its message, so the host always receives a document.
template <typename Lookup>
int lookUpJson(wchar_t* buffer, int capacity, Lookup&& lookUp) noexcept
{
    return InteropBridge::guarded(0, [&] {
        QString text;
        try {
            text = lookUp();
        } catch (const std::exception& error) {
            text = InteropCoordinateSystems::errorToJson(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            text = InteropCoordinateSystems::errorToJson(QStringLiteral("Unknown error."));
        }
        return InteropBridge::copyString(text, buffer, capacity);
    });
}

} // namespace

extern "C" {

int QuillmereViewer_CoordinateSystemFromEpsgJson(int epsg, wchar_t* buffer, int capacity)
{
    // No application object is needed, so none is made: a host without a
    // display (or with an application object of its own) can look up codes.
    return lookUpJson(buffer, capacity, [&] {
        const std::optional<CrsInteropRecord> record = InteropCoordinateSystems::recordFromUserInput(
            QStringLiteral("EPSG:%1").arg(epsg), QStringLiteral("EPSG"), epsg, epsg);
        if (record)
            return InteropCoordinateSystems::recordToJson(*record);
        return InteropJson::toText(
            QJsonObject { { QStringLiteral("found"), false }, { QStringLiteral("srid"), epsg } });
    });
}

int QuillmereViewer_CoordinateSystemFromAuthorityJson(
    const wchar_t* authority, int code, wchar_t* buffer, int capacity)
{
    return lookUpJson(buffer, capacity, [&] {
        const QString name = InteropBridge::fromWide(authority).trimmed().toUpper();
        if (name.isEmpty())
            return InteropCoordinateSystems::errorToJson(QStringLiteral("Authority name is empty."));
        const std::optional<CrsInteropRecord> record = InteropCoordinateSystems::recordFromUserInput(
            QStringLiteral("%1:%2").arg(name).arg(code), name, code, code);
        if (record)
            return InteropCoordinateSystems::recordToJson(*record);
        return InteropJson::toText(QJsonObject { { QStringLiteral("found"), false },
            { QStringLiteral("authName"), name }, { QStringLiteral("authSrid"), code } });
    });
}

bool QuillmereViewer_SetCoordinateSystemPreset(QuillmereViewerHandle handle, const wchar_t* preset)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        if (!viewer)
            return false;
        std::shared_ptr<CoordinateSystem> system
            = InteropCoordinateSystems::presetFromName(InteropBridge::fromWide(preset));
        if (!system)
            return false;
        // Render contexts hold their own reference to the view's system.
        viewer->setCoordinateSystem(std::move(system));
        viewer->refreshLayers();
        return true;
    });
}

bool QuillmereViewer_SetLayerCoordinateSystemPreset(
    QuillmereViewerHandle handle, int layerIndex, const wchar_t* preset)
{
    return InteropBridge::guarded(false, [&] {
        GisViewer* viewer = InteropBridge::viewerFrom(handle);
        GisViewer::GisLayer* layer = viewer ? viewer->mapLayerAt(layerIndex) : nullptr;
        if (!layer)
            return false;
        std::shared_ptr<const CoordinateSystem> system
            = InteropCoordinateSystems::presetFromName(InteropBridge::fromWide(preset));
        if (!system)
            return false;
        // Render threads read the layer's system through a plain pointer, so
        // the old one goes only once no job can hold it.
        if (!InteropBridge::changeRenderInput(*viewer, QStringLiteral("setLayerCoordinateSystemPreset"),
                [&] { layer->setCoordinateSystem(std::move(system)); }))
            return false;
        viewer->refreshLayers();
        return true;
    });
}

} // extern "C"
