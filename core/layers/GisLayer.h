#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/shapes/GisExtent.h"
#include "core/symbology/GisSymbolRenderer.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateSystem;
}

namespace Quillmere::Core::Layers {

namespace Providers {
class GisLayerProvider;
}

// Abstract base of every map layer: display name, visibility and visible scale
// range, the open/editing/dirty flags, a content revision that caches elsewhere
// compare against, the layer's style, its owned renderer and its shared
// coordinate system. It also frames an edit session (beginEdit, commitEdit,
// rollbackEdit) and leaves the session's work to three hooks.
//
// Not thread-safe: a layer is used from one thread at a time. Classes of other
// libraries derive from it, so the virtual interface below, in this slot order,
// is binding.
class QUILLMERE_CORE_EXPORT GisLayer
{
public:
    // Deletes the renderer and releases the coordinate system.
    virtual ~GisLayer();

    GisLayer(const GisLayer&) = delete;
    GisLayer& operator=(const GisLayer&) = delete;

    // False in the base.
    virtual bool canEdit() const;
    virtual Shapes::GisExtent extent() const = 0;
    // Report their outcome only through the open flag (setIsOpen).
    virtual void open() = 0;
    virtual void close() = 0;
    // A provider object the subclass owns, or null (the base has none).
    virtual const Providers::GisLayerProvider* layerProvider() const;
    virtual Providers::GisLayerProvider* layerProvider();

protected:
    // The work of an edit session. beginEditCore prepares it, commitEditCore
    // makes its changes final and rollbackEditCore restores the state of
    // beginEdit. A hook returning false leaves the session as it was (still
    // running). All three return true in the base.
    virtual bool beginEditCore();
    virtual bool commitEditCore();
    virtual bool rollbackEditCore();

public:
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    bool visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

    // The visible scale range, in the caller's zoom measure (larger values mean
    // a closer view; the viewer passes pixels per map unit). 0 means no bound.
    // The setters store 0 for NaN and ±infinity and clamp negatives to 0.
    double minVisibleScale() const { return m_minVisibleScale; }
    void setMinVisibleScale(double scale);
    double maxVisibleScale() const { return m_maxVisibleScale; }
    void setMaxVisibleScale(double scale);
    bool hasVisibleScaleRange() const { return m_minVisibleScale > 0.0 || m_maxVisibleScale > 0.0; }
    // Both bounds inclusive. A scale that is ≤ 0, NaN or infinite does not
    // apply the range, so the layer counts as visible unless it is hidden.
    bool isVisibleAtScale(double scale) const;

    bool isOpen() const { return m_opened; }
    bool isEditing() const { return m_editing; }
    // Content changed during the running edit session.
    bool isDirty() const { return m_dirty; }
    // Counts content changes over the layer's whole life, in and out of edit
    // sessions; never reset and never decremented.
    quint64 contentRevision() const { return m_contentRevision; }

    // False when a session is already running, when the layer cannot be edited
    // or when beginEditCore fails; otherwise the session starts clean.
    bool beginEdit();
    // False outside a session or when the hook fails (the session then keeps
    // running); otherwise the session ends clean.
    bool commitEdit();
    bool rollbackEdit();

    // Increments the content revision; marks the layer dirty during an edit
    // session. The only operation that touches the revision.
    void markContentDirty();
    // Clears the dirty flag; the revision stays.
    void clearContentDirty();

    // Held by value; callers change it in place.
    GisLayerStyle& style() { return m_style; }
    const GisLayerStyle& style() const { return m_style; }

    Symbology::GisSymbolRenderer* symbolRenderer() { return m_symbolRenderer.get(); }
    const Symbology::GisSymbolRenderer* symbolRenderer() const { return m_symbolRenderer.get(); }
    // Takes ownership. The previous renderer is deleted only after the new one
    // is in place; null just deletes the previous one.
    void setSymbolRenderer(std::unique_ptr<Symbology::GisSymbolRenderer> renderer);
    void clearSymbolRenderer();

    // The CRS of the layer's coordinates, or null; shared read-only.
    const CoordinateSystems::CoordinateSystem* coordinateSystem() const { return m_coordinateSystem.get(); }
    void setCoordinateSystem(std::shared_ptr<const CoordinateSystems::CoordinateSystem> coordinateSystem);

protected:
    // Closed, visible, no scale range, not editing, revision 0, default style,
    // no renderer, no coordinate system.
    GisLayer();

    // Stores the open flag. Closing also ends any edit session, clearing the
    // editing and dirty flags without calling a hook.
    void setIsOpen(bool open);

private:
    QString m_name;
    bool m_visible = true;
    double m_minVisibleScale = 0.0;
    double m_maxVisibleScale = 0.0;
    bool m_opened = false;
    bool m_editing = false;
    bool m_dirty = false;
    quint64 m_contentRevision = 0;
    GisLayerStyle m_style;
    std::unique_ptr<Symbology::GisSymbolRenderer> m_symbolRenderer;
    std::shared_ptr<const CoordinateSystems::CoordinateSystem> m_coordinateSystem;
};

} // namespace Quillmere::Core::Layers
