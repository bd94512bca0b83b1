#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/shapes/GisExtent.h"

#include <QString>

#include <memory>
#include <optional>

class OGRSpatialReference;

namespace Quillmere::Core::CoordinateSystems {

// Creates CoordinateSystem values through GDAL's spatial-reference API and
// answers questions about them. Never throws for bad input: a failure is a null
// pointer, an empty optional or false. Nothing is cached; every call sets up
// its own GDAL objects, so the functions may run on any thread.
class QUILLMERE_CORE_EXPORT CoordinateSystemFactory
{
public:
    CoordinateSystemFactory() = delete;

    // Null for a code of 0 or less, a code GDAL does not know, or a CRS that is
    // neither geographic nor projected (geocentric, vertical, ...).
    static std::shared_ptr<CoordinateSystem> fromEpsg(int code);
    // Any text GDAL's SetFromUserInput understands ("EPSG:4326", WKT, PROJ
    // strings ...); the text is trimmed first. Null for blank or rejected text,
    // and for text that names a file or URL: GDAL is not allowed to open those.
    static std::shared_ptr<CoordinateSystem> fromUserInput(const QString& text);
    // Switches the given reference to traditional GIS axis order and lets GDAL
    // identify its EPSG code, so the argument is changed.
    static std::shared_ptr<CoordinateSystem> fromSpatialReference(OGRSpatialReference& reference);

    // The CRS's area of use in degrees (x longitude, y latitude). An area that
    // crosses the antimeridian is widened to the full longitude range -180..180
    // between its south and north bounds, so the result still covers it.
    static std::optional<Shapes::GisExtent> areaOfUse(const CoordinateSystem& crs);
    // True when GDAL considers both to describe the same CRS; false also when
    // either cannot be set up.
    static bool areEquivalent(const CoordinateSystem& a, const CoordinateSystem& b);

    // Fills the (fresh) reference with GDAL's form of the CRS, set up as
    // CoordinateTransformer sets it up (the definition first, else the EPSG
    // code) and in traditional GIS axis order, for writing the CRS into a
    // dataset; false when it cannot be set up.
    static bool toSpatialReference(const CoordinateSystem& crs, OGRSpatialReference& reference);
};

} // namespace Quillmere::Core::CoordinateSystems
