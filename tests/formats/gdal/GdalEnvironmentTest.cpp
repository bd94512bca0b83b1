// The GDAL environment set-up runs once per process and reads process-wide
// state (environment, application folder, working folder), so each case runs
// a small probe program in a child process: the probe is copied into a
// temporary application folder, started in a chosen working folder with a
// chosen environment, and prints the options it ended with.

#include "formats/gdal/GdalEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <dlfcn.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Quillmere::Formats::Common::Gdal;

using Options = QMap<QString, QString>;

// GDAL's own plug-in folder as this system installs it (beside libgdal), which
// the set-up must keep in the list once it sets GDAL_DRIVER_PATH.
QString gdalDefaultPluginSuffix()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&GDALAllRegister), &info) == 0 || !info.dli_fname)
        return {};
    const QString library = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
    const QString plugins = QFileInfo(library).absolutePath() + "/gdalplugins";
    QString suffix;
    for (const QString& folder :
        { plugins + QStringLiteral("/%1.%2").arg(GDAL_VERSION_MAJOR).arg(GDAL_VERSION_MINOR), plugins }) {
        if (QFileInfo(folder).isDir())
            suffix += ":" + folder;
    }
    return suffix;
}

struct Probe
{
    QTemporaryDir root;
    QString app;
    QString work;

    Probe()
    {
        const QString base = QFileInfo(root.path()).canonicalFilePath();
        app = base + "/app";
        work = base + "/work";
        QDir().mkpath(app);
        QDir().mkpath(work);
        EXPECT_TRUE(QFile::copy(QStringLiteral(QUILLMERE_GDAL_ENVIRONMENT_PROBE), app + "/probe"));
    }

    QString expand(QString text) const
    {
        text.replace("{APP}", app.toUpper());
        text.replace("{app}", app);
        text.replace("{work}", work);
        text.replace("{root}", QFileInfo(work).path());
        text.replace("{default}", gdalDefaultPluginSuffix());
        return text;
    }

    void makeFolder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(expand(relative))); }
    void makeFile(const QString& relative) const
    {
        QFile file(expand(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void addPlugin(const QString& folder) const
    {
        makeFolder(folder);
        ASSERT_TRUE(QFile::copy(
            QStringLiteral(QUILLMERE_GDAL_PROBE_PLUGIN), expand(folder) + "/gdal_QuillmereProbe.so"));
    }

    Options run(const QList<QPair<QString, QString>>& environment, bool inApplicationFolder,
        const QStringList& arguments) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
            { "GDAL_DATA", "PROJ_DATA", "PROJ_LIB", "GDAL_DRIVER_PATH", "OSM_CONFIG_FILE" })
            env.remove(QString::fromLatin1(name));
        for (const auto& [name, value] : environment)
            env.insert(name, expand(value));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(inApplicationFolder ? app : work);
        process.start(app + "/probe", arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        Options options;
        for (const QString& line :
            QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            const qsizetype tab = line.indexOf('\t');
            if (tab > 0)
                options.insert(line.left(tab), line.mid(tab + 1));
        }
        return options;
    }
};

struct EnvironmentCase
{
    const char* name;
    QStringList folders; // created before the run ({app}/..., {work}/..., {root}/...)
    QStringList files;
    QStringList pluginFolders; // receive a copy of the probe plug-in driver
    QList<QPair<QString, QString>> environment;
    bool workInApplicationFolder;
    QStringList arguments; // "full" for the whole set-up, "app" for a QCoreApplication
    Options expected; // "(unset)" for an option that must stay unset
};

void PrintTo(const EnvironmentCase& row, std::ostream* out)
{
    *out << row.name;
}

class GdalEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase>
{
};

TEST_P(GdalEnvironmentTest, ChildProcessEndsWithExpectedOptions)
{
    const EnvironmentCase& row = GetParam();
    Probe probe;
    for (const QString& folder : row.folders)
        probe.makeFolder(folder);
    for (const QString& file : row.files)
        probe.makeFile(file);
    for (const QString& folder : row.pluginFolders)
        probe.addPlugin(folder);

    const Options options = probe.run(row.environment, row.workInApplicationFolder, row.arguments);
    for (auto it = row.expected.begin(); it != row.expected.end(); ++it)
        EXPECT_EQ(options.value(it.key(), "(missing)").toStdString(), probe.expand(it.value()).toStdString())
            << it.key().toStdString();
}

const EnvironmentCase kEnvironmentCases[] = {
    { "EmptyGdalDataCountsAsSet", { "{app}/gdal-data" }, {}, {}, { { "GDAL_DATA", "" } }, false, { "full" },
        { { "GDAL_DATA", "" } } },
    { "GdalDataBesideApplicationFirst", { "{app}/share/gdal", "{work}/gdal-data" }, {}, {}, {}, false,
        { "full" }, { { "GDAL_DATA", "{app}/share/gdal" } } },
    { "GdalDataCandidateOrder", { "{app}/gdal-data", "{app}/dependencies/gdal-data" }, {}, {}, {}, false,
        { "full" }, { { "GDAL_DATA", "{app}/dependencies/gdal-data" } } },
    { "GdalDataFromWorkingFolder", { "{work}/share/gdal" }, {}, {}, {}, false, { "full" },
        { { "GDAL_DATA", "{work}/share/gdal" } } },
    { "NoDataFolderLeavesOptionsUnset", {}, {}, {}, {}, false, { "full" },
        { { "GDAL_DATA", "(unset)" }, { "PROJ_DATA", "(unset)" }, { "PROJ_LIB", "(unset)" } } },
    { "OnlyProjLibSetChangesNeither", { "{app}/proj-data" }, { "{app}/proj-data/proj.db" }, {},
        { { "PROJ_LIB", "/elsewhere/proj" } }, false, { "full" },
        { { "PROJ_DATA", "(unset)" }, { "PROJ_LIB", "/elsewhere/proj" } } },
    { "ProjFolderWithoutDatabaseSkipped", { "{app}/share/proj", "{work}/proj-data" },
        { "{work}/proj-data/proj.db" }, {}, {}, false, { "full" },
        { { "PROJ_DATA", "{work}/proj-data" }, { "PROJ_LIB", "{work}/proj-data" } } },
    { "ProjBesideApplicationSetsBoth", { "{app}/dependencies/share/proj" },
        { "{app}/dependencies/share/proj/proj.db" }, {}, {}, false, { "full" },
        { { "PROJ_DATA", "{app}/dependencies/share/proj" },
            { "PROJ_LIB", "{app}/dependencies/share/proj" } } },
    { "VectorRegistrationLeavesDataOptions", { "{app}/gdal-data", "{app}/proj-data" },
        { "{app}/proj-data/proj.db" }, {}, {}, false, {},
        { { "GDAL_DATA", "(unset)" }, { "PROJ_DATA", "(unset)" } } },
    { "DriverPathDropsEmptyEntries", { "{root}/ext1", "{root}/ext2", "{app}/gdalplugins" }, {}, {},
        { { "GDAL_DRIVER_PATH", "{root}/ext1::{root}/ext2" } }, false, {},
        { { "GDAL_DRIVER_PATH", "{root}/ext1:{root}/ext2:{app}/gdalplugins:{app}{default}" } } },
    { "DriverPathCandidateOrder",
        { "{app}/dependencies", "{app}/gdalplugins", "{app}/dependencies/gdalplugins" }, {}, {}, {}, false,
        {},
        { { "GDAL_DRIVER_PATH",
            "{app}/dependencies/gdalplugins:{app}/gdalplugins:{app}/dependencies:{app}{default}" } } },
    { "DriverPathCaseDuplicateNotAdded", { "{app}/gdalplugins" }, {}, {},
        { { "GDAL_DRIVER_PATH", "{APP}/GDALPLUGINS" } }, false, {},
        { { "GDAL_DRIVER_PATH", "{APP}/GDALPLUGINS:{app}{default}" } } },
    { "DriverPathNeverEmpty", {}, {}, {}, {}, false, {}, { { "GDAL_DRIVER_PATH", "{app}{default}" } } },
    { "PluginBesideApplicationLoads", {}, {}, { "{app}/gdalplugins" }, {}, false, {},
        { { "GDAL_DRIVER_PATH", "{app}/gdalplugins:{app}{default}" }, { "DRIVER", "yes" } } },
    { "WorkingFolderNeverSearchedForPlugins", { "{work}/dependencies" }, {},
        { "{work}/gdalplugins", "{work}" }, {}, false, { "full" },
        { { "GDAL_DRIVER_PATH", "{app}{default}" }, { "DRIVER", "no" } } },
    { "SameApplicationAndWorkingFolderListedOnce", {}, {}, { "{app}/gdalplugins" }, {}, true, { "full" },
        { { "GDAL_DRIVER_PATH", "{app}/gdalplugins:{app}{default}" }, { "DRIVER", "yes" } } },
    { "ApplicationFolderFromQtApplication", { "{app}/dependencies/gdalplugins" }, {}, {}, {}, false,
        { "app", "full" },
        { { "GDAL_DRIVER_PATH", "{app}/dependencies/gdalplugins:{app}/dependencies:{app}{default}" } } },
    { "DisabledPluginLoadingStaysDisabled", {}, {}, { "{app}/gdalplugins" },
        { { "GDAL_DRIVER_PATH", "disable" } }, false, {},
        { { "GDAL_DRIVER_PATH", "disable" }, { "DRIVER", "no" } } },
    // The OSM driver's configuration file. The probe calls the set-up twice;
    // the second call must set nothing (STABLE).
    { "OsmConfigInApplicationFolderWinsAndSetsGdalData", { "{app}/gdal-data" },
        { "{app}/osmconf.ini", "{app}/gdal-data/osmconf.ini" }, {}, {}, false, {},
        { { "OSM_CONFIG_FILE", "{app}/osmconf.ini" }, { "GDAL_DATA", "{app}" }, { "STABLE", "yes" } } },
    { "OsmConfigNamingExistingFileKept", {}, { "{root}/mine.ini", "{app}/osmconf.ini" }, {},
        { { "OSM_CONFIG_FILE", "{root}/mine.ini" } }, false, {},
        { { "OSM_CONFIG_FILE", "{root}/mine.ini" }, { "GDAL_DATA", "(unset)" }, { "STABLE", "yes" } } },
    { "OsmConfigNamingMissingFileReplaced", { "{app}/share/gdal" }, { "{app}/share/gdal/osmconf.ini" }, {},
        { { "OSM_CONFIG_FILE", "{root}/gone.ini" } }, false, {},
        { { "OSM_CONFIG_FILE", "{app}/share/gdal/osmconf.ini" }, { "GDAL_DATA", "{app}/share/gdal" },
            { "STABLE", "yes" } } },
    { "OsmConfigKeepsSetGdalData", { "{app}/gdal" }, { "{app}/gdal/osmconf.ini" }, {},
        { { "GDAL_DATA", "/elsewhere/gdal" } }, false, {},
        { { "OSM_CONFIG_FILE", "{app}/gdal/osmconf.ini" }, { "GDAL_DATA", "/elsewhere/gdal" } } },
    { "OsmConfigApplicationTreeBeforeWorkingFolder",
        { "{app}/dependencies/gdal-data", "{work}/packages/gdal-install/share/gdal" },
        { "{app}/dependencies/gdal-data/osmconf.ini", "{work}/packages/gdal-install/share/gdal/osmconf.ini" },
        {}, {}, false, {}, { { "OSM_CONFIG_FILE", "{app}/dependencies/gdal-data/osmconf.ini" } } },
    { "OsmConfigFromWorkingFolderPackages",
        { "{work}/packages/osgearth-dependencies/x64-windows-static-md/share/gdal" },
        { "{work}/packages/osgearth-dependencies/x64-windows-static-md/share/gdal/osmconf.ini" }, {}, {},
        false, {},
        { { "OSM_CONFIG_FILE",
              "{work}/packages/osgearth-dependencies/x64-windows-static-md/share/gdal/osmconf.ini" },
            { "GDAL_DATA", "{work}/packages/osgearth-dependencies/x64-windows-static-md/share/gdal" } } },
    { "NoOsmConfigLeavesBothOptions", { "{app}/gdal-data" }, {}, {},
        { { "OSM_CONFIG_FILE", "{root}/gone.ini" } }, false, {},
        { { "OSM_CONFIG_FILE", "{root}/gone.ini" }, { "GDAL_DATA", "(unset)" }, { "STABLE", "yes" } } },
    // The full set-up finds GDAL's data folder first; the OSM search then
    // leaves it.
    { "OsmConfigAfterDataSearch", { "{app}/gdal-data", "{app}/share/gdal" },
        { "{app}/share/gdal/osmconf.ini" }, {}, {}, false, { "full" },
        { { "OSM_CONFIG_FILE", "{app}/share/gdal/osmconf.ini" }, { "GDAL_DATA", "{app}/gdal-data" },
            { "STABLE", "yes" } } },
};

INSTANTIATE_TEST_SUITE_P(Cases, GdalEnvironmentTest, ::testing::ValuesIn(kEnvironmentCases),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return std::string(info.param.name); });

// A second process started with the first one's result keeps it as it is.
TEST(GdalEnvironmentRerun, DriverPathIsStableAcrossRuns)
{
    Probe probe;
    probe.makeFolder("{root}/ext1");
    probe.makeFolder("{app}/gdalplugins");
    const QString first
        = probe.run({ { "GDAL_DRIVER_PATH", "{root}/ext1::" } }, false, {}).value("GDAL_DRIVER_PATH");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(probe.run({ { "GDAL_DRIVER_PATH", first } }, false, {}).value("GDAL_DRIVER_PATH"), first);
}

// Render workers open datasets (and so call the set-up) while others read
// GDAL's options. GDAL hands out pointers into its option table, so setting an
// option again, even to the same value, frees memory another thread is
// reading. After the first call, no call may set anything: the pointers GDAL
// hands out stay the same.
TEST(GdalEnvironmentThreads, ConcurrentCallersNeverResetOptions)
{
    configureGdalEnvironment();
    const char* const driverPath = CPLGetConfigOption("GDAL_DRIVER_PATH", nullptr);
    ASSERT_NE(driverPath, nullptr);
    const std::string expected = driverPath;

    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                registerGdalVectorDrivers();
                configureGdalEnvironment();
                const char* value = CPLGetConfigOption("GDAL_DRIVER_PATH", nullptr);
                if (value != driverPath || expected != value)
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_NE(GDALGetDriverByName("ESRI Shapefile"), nullptr);
}

} // namespace

namespace {

// GeoPackages are read through SQLite from several render threads at once;
// SQLite's memory statistics would take one process-wide lock on every
// allocation of every one of them. The set-up switches them off before
// SQLite's first use (ctest runs each case in a process of its own).
TEST(GdalEnvironmentSqlite, KeepsNoMemoryStatistics)
{
    registerGdalVectorDrivers();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    GDALDriverH driver = GDALGetDriverByName("GPKG");
    ASSERT_NE(driver, nullptr);
    const QByteArray path = folder.filePath(QStringLiteral("statistics.gpkg")).toUtf8();
    GDALDatasetH dataset = GDALCreate(driver, path.constData(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(dataset, nullptr);
    ASSERT_NE(GDALDatasetCreateLayer(dataset, "parcels", nullptr, wkbPolygon, nullptr), nullptr);
    EXPECT_EQ(sqlite3_memory_used(), 0);
    GDALClose(dataset);
}

} // namespace
