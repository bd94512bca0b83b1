#include "core/shapes/GisExtent.h"

#include "core/shapes/GisShapePoint.h"

namespace Quillmere::Core::Shapes {

bool GisExtent::contains(const GisShapePoint& point) const
{
    return contains(point.x(), point.y());
}

GisShapePoint GisExtent::center() const
{
    return GisShapePoint((m_xMin + m_xMax) * 0.5, (m_yMin + m_yMax) * 0.5);
}

QString GisExtent::toString() const
{
    // arg(double) with its defaults: 'g' with six significant digits.
    return QStringLiteral("%1, %2, %3, %4").arg(m_xMin).arg(m_yMin).arg(m_xMax).arg(m_yMax);
}

} // namespace Quillmere::Core::Shapes
