#include "viewer/rendering/StyleLooks.h"

#include "core/common/ParallelChunks.h"
#include "core/symbology/GisSymbolStyleClasses.h"

#include <QHash>
#include <QPair>
#include <QString>

#include <algorithm>
#include <mutex>
#include <utility>

namespace Quillmere::Viewer::Rendering {

StyleLooks::StyleLooks(
    std::shared_ptr<const Core::Symbology::GisSymbolStyleClasses> classes, FillOf fillOf, LinePenOf linePenOf)
    : m_classes(std::move(classes))
    , m_looks(std::size_t(std::max(m_classes->count(), 0)))
{
    constexpr qsizetype MinimumChunk = 4096;
    // One pen per line colour text and width for the whole renderer: a
    // renderer of many classes mostly draws them with few lines, and looks
    // that share a pen's data compare equal at once where the drawing asks
    // whether the pen changed (two pens with the same line but their own
    // data compare every member, brush included, at nearly every record).
    std::mutex pensMutex;
    QHash<QPair<QString, double>, QPen> pens;
    Core::Common::forEachChunk(qsizetype(m_looks.size()), MinimumChunk, [&](qsizetype first, qsizetype last) {
        // This chunk's copies of the pens, so that the lock is taken once
        // per line rather than once per class.
        QHash<QPair<QString, double>, QPen> known;
        for (qsizetype styleClass = first; styleClass < last; ++styleClass) {
            Look& look = m_looks[std::size_t(styleClass)];
            const Core::Layers::GisLayerStyle& style = m_classes->style(int(styleClass));
            look.fill = fillOf(style).rgba64();
            const QPair<QString, double> line(style.lineColor(), double(style.lineWidth()));
            auto found = known.constFind(line);
            if (found == known.cend()) {
                const std::lock_guard lock(pensMutex);
                auto shared = pens.constFind(line);
                if (shared == pens.cend())
                    shared = pens.insert(line, linePenOf(style));
                found = known.insert(line, shared.value());
            }
            look.linePen = found.value();
        }
    });
}

StyleLooks::~StyleLooks() = default;

const Core::Layers::GisLayerStyle& StyleLooks::style(const Look& look) const
{
    return m_classes->style(int(&look - m_looks.data()));
}

std::size_t StyleLooks::heldBytes() const
{
    // An entry of the copied renderer: its value or bounds, its label and
    // its share of the renderer's look-up tables, besides its style.
    constexpr std::size_t EntryBytes = 160;
    return sizeof(*this)
        + m_looks.capacity() * (sizeof(Look) + sizeof(Core::Layers::GisLayerStyle) + EntryBytes);
}

} // namespace Quillmere::Viewer::Rendering
