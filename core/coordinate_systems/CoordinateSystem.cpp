/*
 * Stores the values as given; whether code, definition, kind and unit agree is up to the caller.
 */
#include "core/coordinate_systems/CoordinateSystem.h"

#include <utility>

namespace Quillmere::Core::CoordinateSystems {

// The by-value strings are moved into the members, sparing a second copy.
CoordinateSystem::CoordinateSystem(
    int epsgCode, QString name, bool geographic, QString definition, std::optional<double> metersPerUnit)
    : m_epsgCode(epsgCode)
    , m_name(std::move(name))
    , m_definition(std::move(definition))
    , m_geographic(geographic)
    , m_metersPerUnit(metersPerUnit)
{
}

} // namespace Quillmere::Core::CoordinateSystems
