#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisExtent.h"

#include <QList>

namespace Quillmere::Core::Shapes {
class GisShape;
}

namespace Quillmere::Core::Spatial {

// Answers which indexed shapes have a stored extent that meets a query
// rectangle. An index holds non-owning shape pointers with each shape's extent
// as captured at insertion, and never deletes, copies or changes a shape; the
// owner clears or rebuilds it before deleting shapes and after changing a
// shape's geometry.
//
// Contract of every implementation:
// - search(extent, results) appends to results without clearing it and returns
//   how many it appended; an empty query (any NaN) appends nothing and gives 0.
// - An entry matches when its stored extent meets the query, touching counted
//   (GisExtent::intersects); an entry with an empty extent never matches.
// - Results come in the implementation's traversal order, neither sorted nor
//   de-duplicated: a shape inserted twice is reported twice.
// - isBuilt only reports a flag; no search consults it.
// - build clears, indexes the non-null shapes with a non-empty extent in list
//   order and sets the built flag, also when nothing was indexed.
// - insert(nullptr) throws std::invalid_argument.
// - clear drops every entry and resets the built flag.
//
// No lock: the const searches may run on many threads at once while nobody
// changes the index; clear, insert and build need exclusive access.
// Owners tell the kinds apart with dynamic_cast, so the interface carries RTTI;
// the slot order below (destructor last) is binding.
class QUILLMERE_CORE_EXPORT ISpatialIndex
{
public:
    virtual bool isBuilt() const = 0;
    virtual void clear() = 0;
    virtual void insert(Shapes::GisShape* shape) = 0;
    virtual void build(const QList<Shapes::GisShape*>& shapes) = 0;
    // A new list with room for 64 entries, filled by the two-argument form.
    virtual QList<Shapes::GisShape*> search(const Shapes::GisExtent& extent) const = 0;
    virtual int search(const Shapes::GisExtent& extent, QList<Shapes::GisShape*>& results) const = 0;
    virtual ~ISpatialIndex();

protected:
    ISpatialIndex() = default;
    ISpatialIndex(const ISpatialIndex&) = default;
    ISpatialIndex& operator=(const ISpatialIndex&) = default;
};

} // namespace Quillmere::Core::Spatial
