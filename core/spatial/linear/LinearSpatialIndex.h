#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/spatial/ISpatialIndex.h"
#include "core/spatial/SpatialIndexItem.h"

#include <QList>

namespace Quillmere::Core::Spatial::Linear {

// The plainest index: entries in insertion order and a full scan per search.
// Results come in insertion order. Unlike the trees, an inserted shape with an
// empty extent is stored (it never matches), and insert does not set the built
// flag.
class QUILLMERE_CORE_EXPORT LinearSpatialIndex : public ISpatialIndex
{
public:
    LinearSpatialIndex() = default;
    ~LinearSpatialIndex() override;

    bool isBuilt() const override;
    void clear() override;
    // Throws std::invalid_argument for null; the extent is not tested.
    void insert(Shapes::GisShape* shape) override;
    void build(const QList<Shapes::GisShape*>& shapes) override;
    QList<Shapes::GisShape*> search(const Shapes::GisExtent& extent) const override;
    int search(const Shapes::GisExtent& extent, QList<Shapes::GisShape*>& results) const override;

private:
    QList<SpatialIndexItem> m_items;
    bool m_built = false;
};

} // namespace Quillmere::Core::Spatial::Linear
