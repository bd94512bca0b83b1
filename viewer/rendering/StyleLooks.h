#pragma once

#include "core/layers/GisLayerStyle.h"
#include "viewer/QuillmereViewerExport.h"

#include <QColor>
#include <QPen>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Quillmere::Core::Symbology {
class GisSymbolStyleClasses;
}

namespace Quillmere::Viewer::Rendering {

// The looks of a read whose renderer decides a feature's style by the
// values of a few fields (Core::Symbology::GisSymbolStyleClasses): per
// class of the renderer's styles, the brush and pens a pass draws it
// with. All are made with the looks, in class order, by several threads
// for a renderer of many classes: made as readers first met each class,
// every record would first ask whether its class's look is made, a
// cache miss per record into a table as large as the classes are many.
// Reads made for the same renderer share them.
class QUILLMERE_VIEWER_EXPORT StyleLooks
{
public:
    // Sixteen bytes, four to a cache line: the drawing reads one look
    // per record, in no order, from a table as large as the classes are
    // many.
    struct Look
    {
        // The fill as the painter takes it (QColor::rgba64).
        QRgba64 fill;
        QPen linePen;
        QColor fillColor() const { return QColor::fromRgba64(fill); }
    };
    static_assert(sizeof(Look) == 16);
    // A style's fill, and its line pen, which depends on the style's
    // line colour and width alone. Called from several threads at once.
    using FillOf = std::function<QColor(const Core::Layers::GisLayerStyle&)>;
    using LinePenOf = std::function<QPen(const Core::Layers::GisLayerStyle&)>;

    StyleLooks(std::shared_ptr<const Core::Symbology::GisSymbolStyleClasses> classes, FillOf fillOf,
        LinePenOf linePenOf);
    StyleLooks(const StyleLooks&) = delete;
    StyleLooks& operator=(const StyleLooks&) = delete;
    ~StyleLooks();

    const Core::Symbology::GisSymbolStyleClasses& classes() const { return *m_classes; }
    // The look of a class (below classes().count()).
    const Look& look(quint32 styleClass) const { return m_looks[styleClass]; }
    // The style of the class whose look that is.
    const Core::Layers::GisLayerStyle& style(const Look& look) const;
    // About how many bytes the looks keep alive: the table of looks and,
    // per class, the style and entry of the renderer's copy the classes
    // were made from (pens are shared by the classes of one line, and
    // small).
    std::size_t heldBytes() const;

private:
    std::shared_ptr<const Core::Symbology::GisSymbolStyleClasses> m_classes;
    std::vector<Look> m_looks;
};

} // namespace Quillmere::Viewer::Rendering
