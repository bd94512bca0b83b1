#include "core/coordinate_systems/CoordinateSystemFactory.h"

#include "core/coordinate_systems/SpatialReferenceInput.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <charconv>
#include <cstring>

namespace Quillmere::Core::CoordinateSystems {

namespace {

// Sets a reference up from a CRS value, the EPSG code first: with a code the
// definition is not looked at, even when the import fails.
bool initializeSpatialReference(OGRSpatialReference& reference, const CoordinateSystem& crs)
{
    OGRErr result = OGRERR_FAILURE;
    if (crs.epsgCode() >= 1) {
        result = reference.importFromEPSG(crs.epsgCode());
    } else {
        if (crs.definition().trimmed().isEmpty())
            return false;
        result = Detail::setFromDefinition(reference, crs.definition());
    }
    if (result != OGRERR_NONE)
        return false;
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return true;
}

// The authority code of the CRS itself as a base-10 integer, whatever the
// authority; 0 when there is none or it is not a plain decimal integer.
int authorityCode(const OGRSpatialReference& reference)
{
    const char* code = reference.GetAuthorityCode(nullptr);
    if (code == nullptr || *code == '\0')
        return 0;
    const char* end = code + std::strlen(code);
    int value = 0;
    const auto [last, error] = std::from_chars(code, end, value, 10);
    if (error != std::errc() || last != end)
        return 0;
    return value;
}

} // namespace

std::shared_ptr<CoordinateSystem> CoordinateSystemFactory::fromEpsg(int code)
{
    if (code <= 0)
        return nullptr;
    OGRSpatialReference reference;
    if (reference.importFromEPSG(code) != OGRERR_NONE)
        return nullptr;
    return fromSpatialReference(reference);
}

std::shared_ptr<CoordinateSystem> CoordinateSystemFactory::fromUserInput(const QString& text)
{
    const QByteArray utf8 = text.trimmed().toUtf8();
    if (utf8.isEmpty())
        return nullptr;
    OGRSpatialReference reference;
    if (Detail::setFromDefinition(reference, utf8) != OGRERR_NONE)
        return nullptr;
    return fromSpatialReference(reference);
}

std::shared_ptr<CoordinateSystem> CoordinateSystemFactory::fromSpatialReference(
    OGRSpatialReference& reference)
{
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    (void)reference.AutoIdentifyEPSG();

    QString definition;
    char* wkt = nullptr;
    if (reference.exportToWkt(&wkt) == OGRERR_NONE && wkt != nullptr)
        definition = QString::fromUtf8(wkt);
    VSIFree(wkt);

    const char* gdalName = reference.GetName();
    const bool hasName = gdalName != nullptr && *gdalName != '\0';

    if (reference.IsGeographic()) {
        return std::make_shared<CoordinateSystem>(authorityCode(reference),
            hasName ? QString::fromUtf8(gdalName) : QStringLiteral("Unnamed geographic CRS"), true,
            definition, std::nullopt);
    }
    if (reference.IsProjected()) {
        const double unit = reference.GetLinearUnits();
        return std::make_shared<CoordinateSystem>(authorityCode(reference),
            hasName ? QString::fromUtf8(gdalName) : QStringLiteral("Unnamed projected CRS"), false,
            definition, unit > 0 ? unit : 1.0);
    }
    // Geocentric, vertical, engineering and other kinds have no place in a 2D map.
    return nullptr;
}

std::optional<Shapes::GisExtent> CoordinateSystemFactory::areaOfUse(const CoordinateSystem& crs)
{
    OGRSpatialReference reference;
    if (!initializeSpatialReference(reference, crs))
        return std::nullopt;
    double west = 0;
    double south = 0;
    double east = 0;
    double north = 0;
    if (!reference.GetAreaOfUse(&west, &south, &east, &north, nullptr))
        return std::nullopt;
    // PROJ reports a bound it does not know as -1000.
    if (west < -900 || south < -900 || east < -900 || north < -900)
        return std::nullopt;
    // One extent cannot hold a band that wraps around the antimeridian, and the
    // ordered corners would describe the longitudes outside the area. The
    // viewer intersects queries with this extent, so cover every longitude
    // rather than cut the area away.
    if (west > east)
        return Shapes::GisExtent(-180.0, south, 180.0, north);
    return Shapes::GisExtent(west, south, east, north);
}

bool CoordinateSystemFactory::areEquivalent(const CoordinateSystem& a, const CoordinateSystem& b)
{
    OGRSpatialReference first;
    if (!initializeSpatialReference(first, a))
        return false;
    OGRSpatialReference second;
    if (!initializeSpatialReference(second, b))
        return false;
    return first.IsSame(&second) != 0;
}

bool CoordinateSystemFactory::toSpatialReference(const CoordinateSystem& crs, OGRSpatialReference& reference)
{
    OGRErr result = OGRERR_FAILURE;
    if (!crs.definition().trimmed().isEmpty())
        result = Detail::setFromDefinition(reference, crs.definition());
    else if (crs.epsgCode() >= 1)
        result = reference.importFromEPSG(crs.epsgCode());
    if (result != OGRERR_NONE)
        return false;
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return true;
}

} // namespace Quillmere::Core::CoordinateSystems
