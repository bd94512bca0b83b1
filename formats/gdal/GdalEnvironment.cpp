#include "formats/gdal/GdalEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_priv.h>

#include <dlfcn.h>
#include <mutex>
#include <sqlite3.h>
#include <utility>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// The folder of the running program. Qt answers only while an application
// object exists; without one it gives "", which would turn every candidate
// into a path relative to the working folder. The search runs once per
// process, so it must not depend on whether the host has created the
// application object yet: fall back to the executable's folder, which is what
// Qt would report.
QString applicationFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

QString configOption(const char* name)
{
    const char* value = CPLGetConfigOption(name, nullptr);
    return value ? QString::fromLocal8Bit(value) : QString();
}

bool isConfigOptionSet(const char* name)
{
    return CPLGetConfigOption(name, nullptr) != nullptr;
}

void setConfigOption(const char* name, const QString& value)
{
    const QByteArray bytes = QDir::toNativeSeparators(value).toLocal8Bit();
    const char* current = CPLGetConfigOption(name, nullptr);
    if (current && bytes == current)
        return;
    CPLSetConfigOption(name, bytes.constData());
}

// The folders the data searches look in, in order: beside the application,
// then the working folder. A folder that cannot be told is left out rather
// than turned into a path relative to whatever the working folder is.
QStringList dataSearchBases()
{
    QStringList bases;
    for (const QString& base : { applicationFolder(), QDir::currentPath() }) {
        if (!base.isEmpty())
            bases.append(base);
    }
    return bases;
}

void configureGdalDataPath()
{
    if (isConfigOptionSet("GDAL_DATA"))
        return;
    static const char* const relatives[] = { "dependencies/gdal-data", "gdal-data", "share/gdal" };
    for (const QString& base : dataSearchBases()) {
        for (const char* relative : relatives) {
            const QString candidate = QDir(base).filePath(QString::fromLatin1(relative));
            if (QDir(candidate).exists()) {
                setConfigOption("GDAL_DATA", candidate);
                return;
            }
        }
    }
}

void configureProjDataPath()
{
    if (isConfigOptionSet("PROJ_DATA") || isConfigOptionSet("PROJ_LIB"))
        return;
    static const char* const relatives[]
        = { "dependencies/proj-data", "proj-data", "dependencies/share/proj", "share/proj" };
    for (const QString& base : dataSearchBases()) {
        for (const char* relative : relatives) {
            const QString candidate = QDir(base).filePath(QString::fromLatin1(relative));
            if (QFileInfo::exists(QDir(candidate).filePath(QStringLiteral("proj.db")))) {
                setConfigOption("PROJ_DATA", candidate);
                setConfigOption("PROJ_LIB", candidate);
                return;
            }
        }
    }
}

// Appends a cleaned folder unless it is empty, missing or already listed
// (compared without regard to case).
void appendDriverPath(QStringList& list, const QString& folder)
{
    const QString cleaned = QDir::cleanPath(folder);
    if (cleaned.isEmpty() || !QDir(cleaned).exists() || list.contains(cleaned, Qt::CaseInsensitive))
        return;
    list.append(cleaned);
}

// GDAL searches its own plug-in folder (beside libgdal) only while
// GDAL_DRIVER_PATH is unset; once the option is set, that folder must be
// listed explicitly or distribution plug-ins stop loading.
QStringList gdalDefaultPluginFolders()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&GDALAllRegister), &info) == 0 || !info.dli_fname)
        return {};
    // Canonical, so the folder reads as GDAL's own (/usr/lib/..., not /lib/...).
    const QString library = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
    if (library.isEmpty())
        return {};
    const QString libraryFolder = QFileInfo(library).absolutePath();
    const QString plugins = QDir(libraryFolder).filePath(QStringLiteral("gdalplugins"));
    const QString versioned
        = QDir(plugins).filePath(QStringLiteral("%1.%2").arg(GDAL_VERSION_MAJOR).arg(GDAL_VERSION_MINOR));
    return { versioned, plugins };
}

void configureGdalDriverPath()
{
    QStringList list;
    const QString current = configOption("GDAL_DRIVER_PATH");
    // GDAL's documented way to switch plug-in loading off; appending folders
    // would turn it into a folder name and load plug-ins after all.
    if (current.compare(QLatin1String("disable"), Qt::CaseInsensitive) == 0)
        return;
    if (!current.isEmpty())
        list = current.split(QLatin1Char(':'), Qt::SkipEmptyParts);

    const QString application = applicationFolder();
    if (!application.isEmpty()) {
        for (const char* relative : { "dependencies/gdalplugins", "gdalplugins", "dependencies" })
            appendDriverPath(list, QDir(application).filePath(QString::fromLatin1(relative)));
        appendDriverPath(list, application);
    }
    for (const QString& folder : gdalDefaultPluginFolders())
        appendDriverPath(list, folder);

    if (!list.isEmpty())
        setConfigOption("GDAL_DRIVER_PATH", list.join(QLatin1Char(':')));
}

// Points GDAL's OSM driver at an "osmconf.ini" (its rules for turning tags
// into layers and fields) shipped beside the application or in a development
// tree, unless OSM_CONFIG_FILE already names an existing file. When the
// option is set here and GDAL_DATA is unset, GDAL_DATA becomes the folder of
// that file. Without a file in any candidate folder both options stay as they
// were, and GDAL falls back to the file in its own data folder.
void configureOsmDriverData()
{
    const char* current = CPLGetConfigOption("OSM_CONFIG_FILE", nullptr);
    if (current && QFileInfo::exists(QString::fromLocal8Bit(current)))
        return;

    const QString application = applicationFolder();
    const QString working = QDir::currentPath();
    const std::pair<const QString*, const char*> candidates[] = {
        { &application, "" },
        { &application, "gdal" },
        { &application, "gdal-data" },
        { &application, "dependencies/gdal-data" },
        { &application, "share/gdal" },
        { &application, "../../../packages/gdal-install/share/gdal" },
        { &application, "../../../packages/osgearth-dependencies/x64-windows-static-md/share/gdal" },
        { &working, "packages/gdal-install/share/gdal" },
        { &working, "packages/osgearth-dependencies/x64-windows-static-md/share/gdal" },
    };
    for (const auto& [base, relative] : candidates) {
        // Without a known base the candidate would silently turn into a path
        // relative to whatever the working folder is.
        if (base->isEmpty())
            continue;
        const QString folder = *relative ? QDir(*base).absoluteFilePath(QString::fromLatin1(relative))
                                         : QDir(*base).absolutePath();
        const QString file = QDir(folder).absoluteFilePath(QStringLiteral("osmconf.ini"));
        if (!QFileInfo::exists(file))
            continue;
        setConfigOption("OSM_CONFIG_FILE", QDir::cleanPath(file));
        if (!isConfigOptionSet("GDAL_DATA"))
            setConfigOption("GDAL_DATA", QFileInfo(file).absolutePath());
        return;
    }
}

std::once_flag builtInDriversOnce;
std::once_flag driversOnce;
std::once_flag dataOnce;

} // namespace

void registerGdalVectorDrivers()
{
    std::call_once(driversOnce, [] {
        // SQLite keeps process-wide memory statistics under one global lock
        // taken on every allocation, which serialises render threads reading
        // GeoPackages side by side. Nothing here reads the statistics. The
        // setting only takes before SQLite's first use; later it is refused
        // and changes nothing.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        configureGdalDriverPath();
        configureOsmDriverData();
        registerBuiltInGdalDrivers();
        // Plug-ins in the folders set above, also when the built-in drivers
        // were registered before they were set.
        GetGDALDriverManager()->AutoLoadDrivers();
    });
}

void registerBuiltInGdalDrivers()
{
    std::call_once(builtInDriversOnce, [] { GDALAllRegister(); });
}

void configureGdalEnvironment()
{
    std::call_once(dataOnce, [] {
        configureGdalDataPath();
        configureProjDataPath();
    });
    registerGdalVectorDrivers();
}

} // namespace Quillmere::Formats::Common::Gdal
