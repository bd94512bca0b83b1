#pragma once

#include "core/coordinate_systems/CoordinateSystem.h"

#include <QString>

#include <memory>

class OGRSpatialReference;

namespace Quillmere::Formats::Common::Gdal {

// The coordinate systems that datasets declare, as the layers over them take
// them. Internal to the library; any thread.
class GdalCoordinateSystems
{
public:
    GdalCoordinateSystems() = delete;

    using CoordinateSystem = Core::CoordinateSystems::CoordinateSystem;

    // The system of an EPSG code, built once per code and shared: systems are
    // immutable, and a look-up in PROJ's database costs more than opening a
    // small dataset. Null for a code GDAL does not know or cannot build now
    // (no PROJ data yet), which a later call tries again.
    static std::shared_ptr<const CoordinateSystem> fromEpsg(int code);

    // The system a dataset layer declares through its spatial reference (a
    // GeoPackage's gpkg_spatial_ref_sys row, a shapefile's .prj, a GeoJSON
    // "crs" member ...): by its EPSG code when it is one of EPSG's systems
    // (identified on a copy, so that ESRI and authority-less forms of EPSG
    // systems, and longitude-first forms of geographic ones, get their code),
    // else by its WKT. Null for no reference, and for one that is neither
    // geographic nor projected (engineering, geocentric ...). The look-up in
    // PROJ's database is for opening a dataset, not for every feature.
    static std::shared_ptr<const CoordinateSystem> fromSpatialReference(const OGRSpatialReference* reference);

    // A system given as text (a .prj's WKT, a raster's projection),
    // identified as fromSpatialReference does; null for blank text or text
    // GDAL cannot read.
    static std::shared_ptr<const CoordinateSystem> fromDefinition(const QString& text);

    // A raster's projection: by the EPSG code identified from it when there
    // is one, else as fromDefinition of its WKT; null without either.
    static std::shared_ptr<const CoordinateSystem> fromProjection(int epsgCode, const QString& wkt);

    // Both describe the system the same way (code and definition), so either
    // may stand for the other without any reader seeing a difference.
    static bool sameValue(const CoordinateSystem* a, const CoordinateSystem* b);
};

} // namespace Quillmere::Formats::Common::Gdal
