#include "formats/gdal/GdalCoordinateSystems.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <charconv>
#include <cstring>

namespace Quillmere::Formats::Common::Gdal {

using Core::CoordinateSystems::CoordinateSystemFactory;

namespace {

struct EpsgCache
{
    QMutex mutex;
    QHash<int, std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem>> systems;
};

EpsgCache& epsgCache()
{
    static EpsgCache cache;
    return cache;
}

// A data file could name any number of codes; a process meets a few.
constexpr qsizetype maximumCachedCodes = 512;

// The EPSG code of the reference itself; 0 when its authority is another or
// the code is not a plain decimal number.
int epsgCodeOf(const OGRSpatialReference& reference)
{
    const char* authority = reference.GetAuthorityName(nullptr);
    const char* code = reference.GetAuthorityCode(nullptr);
    if (authority == nullptr || code == nullptr || !EQUAL(authority, "EPSG"))
        return 0;
    const char* end = code + std::strlen(code);
    int value = 0;
    const auto [last, error] = std::from_chars(code, end, value, 10);
    return error == std::errc() && last == end && value > 0 ? value : 0;
}

// The EPSG code of the system the reference describes, 0 when it is none of
// EPSG's. GDAL's quick identification knows the common forms; what it
// misses is matched against PROJ's database, where a candidate counts when
// GDAL finds it the same system but for the names and the axis order of a
// geographic system (an ESRI .prj of WGS 84 reads as longitude first, which
// is the only order this library uses anyway). The reference gets the code
// of the quick identification.
int identifiedEpsgCode(OGRSpatialReference& reference)
{
    (void)reference.AutoIdentifyEPSG();
    if (const int code = epsgCodeOf(reference))
        return code;
    int count = 0;
    int* confidences = nullptr;
    OGRSpatialReferenceH* matches = reference.FindMatches(nullptr, &count, &confidences);
    const char* const sameSystem[] = { "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr };
    int found = 0;
    for (int i = 0; i < count && found == 0; ++i) {
        const OGRSpatialReference* candidate = OGRSpatialReference::FromHandle(matches[i]);
        const int code = candidate != nullptr ? epsgCodeOf(*candidate) : 0;
        if (code > 0 && reference.IsSame(candidate, sameSystem))
            found = code;
    }
    OSRFreeSRSArray(matches);
    CPLFree(confidences);
    return found;
}

} // namespace

std::shared_ptr<const GdalCoordinateSystems::CoordinateSystem> GdalCoordinateSystems::fromEpsg(int code)
{
    if (code <= 0)
        return nullptr;
    EpsgCache& cache = epsgCache();
    {
        const QMutexLocker lock(&cache.mutex);
        if (const auto found = cache.systems.constFind(code); found != cache.systems.cend())
            return found.value();
    }
    // Built outside the lock; two threads building the same code at once
    // keep the first one stored.
    std::shared_ptr<const CoordinateSystem> built = CoordinateSystemFactory::fromEpsg(code);
    if (!built)
        return nullptr;
    const QMutexLocker lock(&cache.mutex);
    if (const auto found = cache.systems.constFind(code); found != cache.systems.cend())
        return found.value();
    if (cache.systems.size() >= maximumCachedCodes)
        cache.systems.clear();
    cache.systems.insert(code, built);
    return built;
}

std::shared_ptr<const GdalCoordinateSystems::CoordinateSystem> GdalCoordinateSystems::fromSpatialReference(
    const OGRSpatialReference* reference)
{
    if (reference == nullptr || reference->IsEmpty())
        return nullptr;
    OGRSpatialReference copy(*reference);
    if (const int code = identifiedEpsgCode(copy)) {
        if (auto system = fromEpsg(code))
            return system;
    }
    return CoordinateSystemFactory::fromSpatialReference(copy);
}

std::shared_ptr<const GdalCoordinateSystems::CoordinateSystem> GdalCoordinateSystems::fromDefinition(
    const QString& text)
{
    // Read through the factory, which keeps GDAL from following a file name
    // or address in the text; identified as a dataset's reference is.
    const std::shared_ptr<const CoordinateSystem> read = CoordinateSystemFactory::fromUserInput(text);
    OGRSpatialReference reference;
    if (!read || !CoordinateSystemFactory::toSpatialReference(*read, reference))
        return read;
    auto identified = fromSpatialReference(&reference);
    return identified ? identified : read;
}

std::shared_ptr<const GdalCoordinateSystems::CoordinateSystem> GdalCoordinateSystems::fromProjection(
    int epsgCode, const QString& wkt)
{
    if (auto system = fromEpsg(epsgCode))
        return system;
    return fromDefinition(wkt);
}

bool GdalCoordinateSystems::sameValue(const CoordinateSystem* a, const CoordinateSystem* b)
{
    if (a == b)
        return true;
    return a != nullptr && b != nullptr && a->epsgCode() == b->epsgCode()
        && a->definition() == b->definition();
}

} // namespace Quillmere::Formats::Common::Gdal
