/*
 * Resolves a host's coordinate system text into a record of authority, code, WKT and PROJ string,
 * writes the record or an error as JSON, and maps short preset names to coordinate systems.
 * Resolving first points GDAL's configuration at a PROJ database folder, then has GDAL parse the
 * text and reads the record's fields back from the parsed reference. That configuration is
 * process-wide, so a folder found once serves later calls too. Presets go straight to the factory,
 * without that folder search here.
 */
#include "viewer/interop/InteropCoordinateSystems.h"

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "formats/gdal/GdalEnvironment.h"
#include "viewer/interop/InteropJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include <climits>

namespace Quillmere::Viewer::Interop {

namespace {

using Core::CoordinateSystems::CoordinateSystemFactory;

// A host's text is a definition, never a path or a URL: by default GDAL
// would read a file named like the text (the authority "evil" with code 7
// reads ./EVIL:7) or fetch an http:// text over the network.
const char* const definitionOnly[] = { "ALLOW_NETWORK_ACCESS=NO", "ALLOW_FILE_ACCESS=NO", nullptr };

// Takes GDAL's string (UTF-8, owned by the caller) and frees it.
QString takeGdalString(char* text)
{
    // The text must be copied before the free; a null pointer gives an empty string, and VSIFree
    // accepts null.
    const QString result = text ? QString::fromUtf8(text) : QString();
    VSIFree(text);
    return result;
}

// CPLGetConfigOption also sees environment variables, so a setting made outside the process
// counts; one set to an empty value does not.
bool knownOption(const char* name)
{
    const char* value = CPLGetConfigOption(name, nullptr);
    return value && *value;
}

// The argument is the projection's PROJ name: "mill" gives "+proj=mill +lon_0=0 ...". The
// +type=crs part makes PROJ read the string as a coordinate system rather than a transformation.
QString projString(const char* parameters)
{
    return QStringLiteral("+proj=%1 +lon_0=0 +datum=WGS84 +units=m +no_defs +type=crs")
        .arg(QLatin1String(parameters));
}

} // namespace

// Keeps an existing setting; otherwise the first candidate folder that holds proj.db wins, so the
// order of the list is the order of preference. Without a match nothing is set, and the next call
// searches again.
void InteropCoordinateSystems::findProjDatabase(const QString& applicationFolder)
{
    if (knownOption("PROJ_DATA") || knownOption("PROJ_LIB"))
        return;
    const QDir base(applicationFolder);
    for (const char* candidate :
        { "dependencies/proj-data", "proj-data", "dependencies/share/proj", "share/proj" }) {
        const QString folder = base.filePath(QLatin1String(candidate));
        if (!QFileInfo(QDir(folder).filePath(QStringLiteral("proj.db"))).isFile())
            continue;
        const QByteArray native = QDir::toNativeSeparators(folder).toLocal8Bit();
        // PROJ_LIB is the older name of PROJ_DATA, so both are set to the same folder.
        CPLSetConfigOption("PROJ_DATA", native.constData());
        CPLSetConfigOption("PROJ_LIB", native.constData());
        return;
    }
}

QString InteropCoordinateSystems::applicationFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object Qt cannot give the folder, so the link to the running
    // executable is resolved and its last part dropped: /opt/app/bin/host becomes /opt/app/bin.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

std::optional<CrsInteropRecord> InteropCoordinateSystems::recordFromUserInput(
    const QString& input, const QString& fallbackAuthName, int fallbackAuthSrid, int fallbackSrid)
{
    // Has to come before the parse, since looking up a code such as EPSG:4326 reads proj.db.
    findProjDatabase(applicationFolder());
    Formats::Common::Gdal::registerBuiltInGdalDrivers();
    // A text GDAL does not know is an answer (not found), not an error
    // worth GDAL's message on the host's console.
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    OGRSpatialReference reference;
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (reference.SetFromUserInput(input.toUtf8().constData(), definitionOnly) != OGRERR_NONE)
        return std::nullopt;
    // Tries to add an EPSG code to a definition that came without one. The result is ignored
    // because a failure just leaves the fallbacks below in use.
    reference.AutoIdentifyEPSG();

    CrsInteropRecord record;
    const char* authority = reference.GetAuthorityName(nullptr);
    record.authName = authority && *authority ? QString::fromUtf8(authority) : fallbackAuthName;
    record.authSrid = fallbackAuthSrid;
    if (const char* code = reference.GetAuthorityCode(nullptr)) {
        bool ok = false;
        // Parsed as 64 bits and then range-checked, so 3000000000 is rejected instead of wrapping.
        // A code that is not a number, like CRS84, also keeps the fallback.
        const qlonglong parsed = QString::fromUtf8(code).toLongLong(&ok, 10);
        if (ok && parsed >= INT_MIN && parsed <= INT_MAX)
            record.authSrid = static_cast<int>(parsed);
    }
    // Only an EPSG code doubles as the srid: EPSG:3857 gives 3857 for both, while ESRI:54009 keeps
    // 54009 as authSrid and takes fallbackSrid.
    record.srid = record.authName.compare(QLatin1String("EPSG"), Qt::CaseInsensitive) == 0 ? record.authSrid
                                                                                           : fallbackSrid;
    // A failed export does not fail the record; its field is left unset, and whatever was
    // allocated is still freed.
    char* wkt = nullptr;
    if (reference.exportToWkt(&wkt) == OGRERR_NONE)
        record.srText = takeGdalString(wkt);
    else
        VSIFree(wkt);
    char* proj = nullptr;
    if (reference.exportToProj4(&proj) == OGRERR_NONE)
        record.proj4Text = takeGdalString(proj);
    else
        VSIFree(proj);
    return record;
}

QString InteropCoordinateSystems::recordToJson(const CrsInteropRecord& record)
{
    return InteropJson::toText(
        QJsonObject { { QStringLiteral("found"), true }, { QStringLiteral("srid"), record.srid },
            { QStringLiteral("authName"), record.authName }, { QStringLiteral("authSrid"), record.authSrid },
            { QStringLiteral("srText"), record.srText }, { QStringLiteral("proj4Text"), record.proj4Text } });
}

QString InteropCoordinateSystems::errorToJson(const QString& message)
{
    return InteropJson::toText(
        QJsonObject { { QStringLiteral("found"), false }, { QStringLiteral("error"), message } });
}

// Case and outer blanks are ignored, so " EPSG:3857 " matches; an unlisted name gives null, even
// if it is a valid definition.
std::shared_ptr<InteropCoordinateSystems::CoordinateSystem> InteropCoordinateSystems::presetFromName(
    const QString& preset)
{
    const QString name = preset.trimmed().toLower();
    if (name == QLatin1String("wgs84") || name == QLatin1String("epsg:4326"))
        return CoordinateSystemFactory::fromEpsg(4326);
    if (name == QLatin1String("webmercator") || name == QLatin1String("epsg:3857"))
        return CoordinateSystemFactory::fromEpsg(3857);
    if (name == QLatin1String("worldmercator") || name == QLatin1String("epsg:3395"))
        return CoordinateSystemFactory::fromEpsg(3395);
    if (name == QLatin1String("miller"))
        return CoordinateSystemFactory::fromUserInput(projString("mill"));
    if (name == QLatin1String("mollweide"))
        return CoordinateSystemFactory::fromUserInput(projString("moll"));
    if (name == QLatin1String("sinusoidal"))
        return CoordinateSystemFactory::fromUserInput(projString("sinu"));
    if (name == QLatin1String("eckertiv") || name == QLatin1String("eckert iv"))
        return CoordinateSystemFactory::fromUserInput(projString("eck4"));
    if (name == QLatin1String("eckertvi") || name == QLatin1String("eckert vi"))
        return CoordinateSystemFactory::fromUserInput(projString("eck6"));
    return nullptr;
}

} // namespace Quillmere::Viewer::Interop
