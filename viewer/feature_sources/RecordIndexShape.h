#pragma once

#include "core/shapes/GisExtent.h"
#include "core/shapes/GisShape.h"

namespace Quillmere::Viewer::FeatureSources {

// The stand-in of one record of a feature source in its spatial index: the
// record index as id, shape type 0, no attributes, and the record's extent.
// A source keeps all of its stand-ins in one block (one allocation for a
// million records instead of a million), so the block is sized once and
// never grows while the index holds pointers into it.
class RecordIndexShape final : public Core::Shapes::GisShape
{
public:
    RecordIndexShape(int recordIndex, const Core::Shapes::GisExtent& extent)
        : m_extent(extent)
    {
        setId(recordIndex);
    }
    Core::Shapes::GisExtent extent() const override { return m_extent; }
    bool isEmpty() const override { return m_extent.isEmpty(); }
    bool contains(const Core::Shapes::GisShapePoint&, double) const override { return false; }
    QString toWkt() const override { return QString(); }
    void fromWkt(const QString&) override { }

private:
    Core::Shapes::GisExtent m_extent;
};

} // namespace Quillmere::Viewer::FeatureSources
