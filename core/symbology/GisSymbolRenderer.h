#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisSymbolContext.h"
#include "core/symbology/GisSymbolLegendItem.h"
#include "core/symbology/GisSymbolRendererType.h"

#include <QList>
#include <QtGlobal>

#include <memory>

namespace Quillmere::Core::Symbology {

// Decides, feature by feature, which style draws a feature of a vector layer.
// A layer owns at most one renderer.
//
// Every operation is const and keeps no state between calls, so the render
// workers call them on one renderer from several threads at once. Changing a
// renderer through its setters while a render pass uses it is not
// synchronised: a new configuration is installed by replacing the layer's
// renderer as a whole. Classes of other libraries call through this virtual
// interface, so its slot order is binding.
class QUILLMERE_CORE_EXPORT GisSymbolRenderer
{
public:
    virtual ~GisSymbolRenderer();

    // A GisSymbolRendererType code, fixed per concrete class.
    virtual int type() const = 0;
    // A complete style for the feature; never fails and never throws: missing
    // fields, null values and values of unexpected types give the renderer's
    // fallback style.
    virtual Layers::GisLayerStyle styleForFeature(const GisSymbolContext& context) const = 0;
    // An independent copy of the same concrete class with equal contents.
    virtual std::unique_ptr<GisSymbolRenderer> clone() const = 0;
    // One item per class, range or rule in the renderer's order, disabled ones
    // included. The base has none.
    virtual QList<GisSymbolLegendItem> legendItems() const;
    // Whether styleForFeature can depend on the context's attributes; when
    // false the caller leaves them empty and reads no attribute values. The
    // base answers true.
    virtual bool usesFeatureAttributes() const;

    // Moves on with every change of the renderer's contents, and is never
    // shared by two renderers nor by two states of one in a process, so
    // whatever was derived from the renderer at one revision (its written
    // form, say) still holds while the revision is the same.
    quint64 revision() const { return m_revision; }

    // Lives exactly as long as the renderer stays at its revision: the next
    // change of contents, or the renderer's end, ends it. What is kept for a
    // revision (looks made for its classes, say) holds a weak reference to
    // it and can go once that reference has expired, since nobody can ask
    // with the revision any more.
    class RevisionLife
    {
    public:
        explicit RevisionLife(quint64 revision)
            : m_revision(revision)
        {
        }
        quint64 revision() const { return m_revision; }

    private:
        quint64 m_revision;
    };
    std::weak_ptr<const RevisionLife> revisionLife() const { return m_life; }

protected:
    // Construction, copying and assignment each give a fresh revision.
    GisSymbolRenderer();
    GisSymbolRenderer(const GisSymbolRenderer&);
    GisSymbolRenderer& operator=(const GisSymbolRenderer&);
    // Every setter of a derived class calls this.
    void touch();

private:
    quint64 m_revision;
    std::shared_ptr<const RevisionLife> m_life;
};

} // namespace Quillmere::Core::Symbology
