/*
 * Supplies what the concrete shapes share: attribute copying, an extent-based intersection test
 * and fallbacks for the remaining conversions. The base clone reaches simplify through a virtual
 * call, so a class that overrides only simplify gets its clone from there, made with tolerance
 * zero.
 */
#include "core/shapes/GisShape.h"

#include <stdexcept>

namespace Quillmere::Core::Shapes {

void GisShape::copyAttributesTo(GisShape& target) const
{
    target.m_id = m_id;
    for (auto it = m_attributes.cbegin(); it != m_attributes.cend(); ++it)
        target.m_attributes.insert(it.key(), it.value());
}

bool GisShape::intersects(const GisExtent& other) const
{
    // Compares bounding boxes only: a diagonal line whose box overlaps the given extent counts
    // even where no segment enters it.
    return extent().intersects(other);
}

std::unique_ptr<GisShape> GisShape::clone() const
{
    return simplify(0.0);
}

std::unique_ptr<GisShape> GisShape::simplify(double) const
{
    return nullptr;
}

QByteArray GisShape::toWkb() const
{
    throw std::runtime_error("WKB serialization is not implemented for this shape type.");
}

void GisShape::fromWkb(const QByteArray&)
{
    throw std::runtime_error("WKB deserialization is not implemented for this shape type.");
}

QString GisShape::toGeoJson() const
{
    throw std::runtime_error("GeoJSON serialization is not implemented for this shape type.");
}

void GisShape::fromGeoJson(const QString&)
{
    throw std::runtime_error("GeoJSON deserialization is not implemented for this shape type.");
}

} // namespace Quillmere::Core::Shapes
