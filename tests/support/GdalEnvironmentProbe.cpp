// Runs the GDAL environment set-up of the formats library once, the way a host
// process would, and prints the resulting options. The environment tests copy
// this program into temporary application folders and start it with a
// controlled environment and working folder, because the set-up runs once per
// process and reads process-wide state.
//
// Arguments: "full" runs configureGdalEnvironment, anything else only
// registerGdalVectorDrivers; "app" creates a QCoreApplication first.
// Output: one line "NAME<TAB>value" per option, "NAME<TAB>(unset)" when it is
// not set, "DRIVER<TAB>yes|no" for the test plug-in driver, and
// "STABLE<TAB>yes|no": whether the second call left every option's storage
// as the first call did (setting an option again frees the text GDAL handed
// out before, even for the same value).

#include "formats/gdal/GdalEnvironment.h"

#include <QCoreApplication>
#include <cpl_conv.h>
#include <gdal.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

int main(int argc, char** argv)
{
    bool full = false;
    bool withApplication = false;
    for (int i = 1; i < argc; ++i) {
        full = full || std::strcmp(argv[i], "full") == 0;
        withApplication = withApplication || std::strcmp(argv[i], "app") == 0;
    }
    std::unique_ptr<QCoreApplication> application;
    if (withApplication)
        application = std::make_unique<QCoreApplication>(argc, argv);

    using namespace Quillmere::Formats::Common::Gdal;
    const char* const names[]
        = { "GDAL_DATA", "PROJ_DATA", "PROJ_LIB", "GDAL_DRIVER_PATH", "OSM_CONFIG_FILE" };
    const char* first[std::size(names)] = {};
    // Twice: the second call must change nothing.
    for (int round = 0; round < 2; ++round) {
        if (full)
            configureGdalEnvironment();
        else
            registerGdalVectorDrivers();
        if (round == 0) {
            for (std::size_t i = 0; i < std::size(names); ++i)
                first[i] = CPLGetConfigOption(names[i], nullptr);
        }
    }

    bool stable = true;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const char* value = CPLGetConfigOption(names[i], nullptr);
        stable = stable && value == first[i];
        std::printf("%s\t%s\n", names[i], value ? value : "(unset)");
    }
    std::printf("STABLE\t%s\n", stable ? "yes" : "no");
    std::printf("DRIVER\t%s\n", GDALGetDriverByName("QuillmereProbe") ? "yes" : "no");
    GDALDestroyDriverManager();
    return 0;
}
