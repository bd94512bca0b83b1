#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/shapes/GisExtent.h"

namespace Quillmere::Core::Shapes {
class GisShape;
}

namespace Quillmere::Core::Spatial {

// One index entry: a non-owning shape pointer and the shape's extent as it was
// when the entry was made. Indexes answer from this stored extent alone, so an
// owner that changes a shape's geometry must rebuild the index.
class QUILLMERE_CORE_EXPORT SpatialIndexItem
{
public:
    // Throws std::invalid_argument when shape is null. Inline: indexes make one
    // entry per shape when they build or load, a million at a time.
    SpatialIndexItem(Shapes::GisShape* shape, const Shapes::GisExtent& extent)
        : m_shape(shape)
        , m_extent(extent)
    {
        if (!m_shape)
            throwNullShape();
    }

    Shapes::GisShape* shape() const { return m_shape; }
    Shapes::GisExtent extent() const { return m_extent; }

private:
    [[noreturn]] static void throwNullShape();

    Shapes::GisShape* m_shape;
    Shapes::GisExtent m_extent;
};

} // namespace Quillmere::Core::Spatial
