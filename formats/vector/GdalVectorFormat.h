#pragma once

#include "formats/vector/GdalSourceLayerInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateSystem;
}

namespace Quillmere::Formats::Common::Gdal {
class GisLayerGdalVector;
}

namespace Quillmere::Formats::Vector {

// What the vector format classes do alike, in one place: setting up a new
// layer, refusing to save a format GDAL only reads, and listing a dataset's
// layers. Internal to the library.
class GdalVectorFormat
{
public:
    GdalVectorFormat() = delete;

    // The GDAL drivers a format class registers when it is constructed.
    enum class Registration
    {
        None,
        // registerBuiltInGdalDrivers: GDAL's built-in drivers.
        BuiltIn,
        // registerGdalVectorDrivers: the built-in and the plug-in drivers.
        WithPlugins,
    };

    static void registerDrivers(Registration registration);

    // Registers the drivers, names the layer after the complete base name of
    // its path (a.b.gpkg gives a.b) and gives it EPSG:4326 as the default
    // coordinate system, which the system its data declares replaces when
    // the layer is opened; a class that reads the declaration itself before
    // that (the shapefile's .prj) passes the system it read. Nothing is
    // opened; a missing driver shows only when the layer is opened.
    static void setUp(Common::Gdal::GisLayerGdalVector& layer, Registration registration,
        std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> dataCoordinateSystem = nullptr);

    // EPSG:4326, or null when GDAL cannot build it (no PROJ data); the
    // default of layers whose data declare no system.
    static std::shared_ptr<const Core::CoordinateSystems::CoordinateSystem> wgs84();

    // The save of a read-only format: reports 0 to a set callback, then
    // throws std::runtime_error with the message. Nothing is written.
    [[noreturn]] static void refuseSave(const std::function<void(int)>& progress, const char* message);

    // The layers of the dataset at the path that have a geometry column,
    // read with the drivers registered; empty when GDAL cannot open the path.
    // Never throws, logs nothing.
    static QList<GdalSourceLayerInfo> sourceLayers(const QString& path, Registration registration);

    // Narrower listings of the same kind, for formats that need them.
    struct SourceLayerQuery
    {
        Registration registration = Registration::WithPlugins;
        // Short names of the only drivers that may open the path; any driver
        // when empty.
        QList<QByteArray> allowedDrivers;
        // Keep only layers of these names (compared ignoring case); any name
        // when empty. Tested before the features are looked at.
        QList<QString> acceptedNames;
        // Also leave out layers without a feature whose geometry is present
        // and not empty. The driver's cheap count decides when it knows one;
        // else features are read until one qualifies.
        bool requireDrawableFeature = false;
    };
    static QList<GdalSourceLayerInfo> sourceLayers(const QString& path, const SourceLayerQuery& query);
    static QList<QString> sourceLayerNames(const QList<GdalSourceLayerInfo>& layers);
};

} // namespace Quillmere::Formats::Vector
