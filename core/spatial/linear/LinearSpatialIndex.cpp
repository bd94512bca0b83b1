/*
 * Compares the query with each stored extent in turn, so a search takes time in proportion to the
 * number of entries, whatever their layout. Extents are captured in insert, and later searches
 * read only those copies, not the shapes. build runs through clear and insert, and the
 * list-returning search wraps the appending one.
 */
#include "core/spatial/linear/LinearSpatialIndex.h"

#include "core/shapes/GisShape.h"

#include <stdexcept>

namespace Quillmere::Core::Spatial::Linear {

namespace {
constexpr qsizetype kSearchReserve = 64;
}

LinearSpatialIndex::~LinearSpatialIndex() = default;

bool LinearSpatialIndex::isBuilt() const
{
    return m_built;
}

void LinearSpatialIndex::clear()
{
    // QList::clear keeps the capacity when the data is not shared.
    m_items.clear();
    m_built = false;
}

void LinearSpatialIndex::insert(Shapes::GisShape* shape)
{
    if (!shape)
        throw std::invalid_argument("LinearSpatialIndex::insert shape cannot be null.");
    m_items.append(SpatialIndexItem(shape, shape->extent()));
}

void LinearSpatialIndex::build(const QList<Shapes::GisShape*>& shapes)
{
    clear();
    for (Shapes::GisShape* shape : shapes) {
        // Filtered here because insert would throw on null and would store an entry that can never
        // match.
        if (!shape || shape->extent().isEmpty())
            continue;
        insert(shape);
    }
    // Set last, since clear resets the flag and insert leaves it alone.
    m_built = true;
}

QList<Shapes::GisShape*> LinearSpatialIndex::search(const Shapes::GisExtent& extent) const
{
    QList<Shapes::GisShape*> results;
    results.reserve(kSearchReserve);
    search(extent, results);
    return results;
}

int LinearSpatialIndex::search(const Shapes::GisExtent& extent, QList<Shapes::GisShape*>& results) const
{
    if (extent.isEmpty())
        return 0;
    int added = 0;
    for (const SpatialIndexItem& item : m_items) {
        if (item.extent().intersects(extent)) {
            results.append(item.shape());
            ++added;
        }
    }
    return added;
}

} // namespace Quillmere::Core::Spatial::Linear
