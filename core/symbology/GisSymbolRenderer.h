#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisSymbolContext.h"
#include "core/symbology/GisSymbolLegendItem.h"
#include "core/symbology/GisSymbolRendererType.h"

#include <QList>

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

protected:
    GisSymbolRenderer() = default;
    GisSymbolRenderer(const GisSymbolRenderer&) = default;
    GisSymbolRenderer& operator=(const GisSymbolRenderer&) = default;
};

} // namespace Quillmere::Core::Symbology
