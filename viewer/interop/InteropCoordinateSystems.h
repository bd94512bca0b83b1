#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QString>

#include <memory>
#include <optional>

namespace Quillmere::Core::CoordinateSystems {
class CoordinateSystem;
}

namespace Quillmere::Viewer::Interop {

// One coordinate system as GDAL resolves it for a host.
struct CrsInteropRecord
{
    // The authority code when the authority is EPSG, else the caller's
    // fallback.
    int srid = 0;
    QString authName;
    int authSrid = 0;
    // GDAL's WKT and PROJ definitions; empty when an export failed.
    QString srText;
    QString proj4Text;
};

// Coordinate-system lookups and the named presets of the C interface.
class QUILLMERE_VIEWER_EXPORT InteropCoordinateSystems
{
public:
    using CoordinateSystem = Core::CoordinateSystems::CoordinateSystem;

    // Makes the PROJ database beside the application known to GDAL when
    // neither PROJ_DATA nor PROJ_LIB is (as option or environment variable):
    // the first of dependencies/proj-data, proj-data, dependencies/share/proj
    // and share/proj under the folder that holds a proj.db becomes both
    // options, for the rest of the process.
    static void findProjDatabase(const QString& applicationFolder);
    // The folder of the running application: the application object's when
    // there is one, else the executable's (no application object is made).
    static QString applicationFolder();

    // The system a user text names ("EPSG:4326", "ESRI:54009", WKT, PROJ),
    // in traditional GIS axis order, with the fallbacks where GDAL reports no
    // authority or code; nothing when GDAL cannot interpret the text. The
    // text is read as a definition only: GDAL is not allowed to open a file
    // or a URL it names.
    static std::optional<CrsInteropRecord> recordFromUserInput(
        const QString& input, const QString& fallbackAuthName, int fallbackAuthSrid, int fallbackSrid);
    // {"found":true,"srid":..,"authName":..,"authSrid":..,"srText":..,"proj4Text":..}
    static QString recordToJson(const CrsInteropRecord& record);
    // {"found":false,"error":message}
    static QString errorToJson(const QString& message);

    // The system of a preset name, matched trimmed and lower-cased: "wgs84",
    // "epsg:4326", "webmercator", "epsg:3857", "worldmercator", "epsg:3395",
    // "miller", "mollweide", "sinusoidal", "eckertiv", "eckert iv",
    // "eckertvi", "eckert vi". Null for any other name, or when GDAL cannot
    // build the system.
    static std::shared_ptr<CoordinateSystem> presetFromName(const QString& preset);
};

} // namespace Quillmere::Viewer::Interop
