// Runs from a folder without GDAL plug-ins beside it, as an installation
// without the ECW and MrSID runtimes would: the format classes then refuse to
// open with their own texts, before touching the file.

#include "formats/gdal/GdalEnvironment.h"
#include "formats/gdal/GisLayerECW.h"
#include "formats/gdal/GisLayerMrSID.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quillmere::Formats::Common::Gdal::GisLayerGdalRaster;
using Quillmere::Formats::Raster::Ecw::GisLayerECW;
using Quillmere::Formats::Raster::MrSid::GisLayerMrSID;

// The test compares these texts whole with what open() throws, so any change of wording in the
// classes has to be made here too. The ECW and JP2ECW texts differ only in the driver they name;
// both point to the same plug-in DLL.
const std::string ecwMessage = "Cannot open raster because the GDAL ECW driver is not available. "
                               "Package gdal_ECW_JP2ECW.dll and the ECW runtime DLLs.";
const std::string jp2Message = "Cannot open raster because the GDAL JP2ECW driver is not available. "
                               "Package gdal_ECW_JP2ECW.dll and the ECW runtime DLLs.";
const std::string sidMessage = "Cannot open MrSID raster because the GDAL MrSID driver is not available. "
                               "Package gdal_MrSID.dll and the MrSID runtime DLLs.";

TEST(GisLayerMissingPluginDriver, NoPluginDriversAreRegistered)
{
    Quillmere::Formats::Common::Gdal::configureGdalEnvironment();
    for (const char* driver : { "ECW", "JP2ECW", "MrSID" })
        EXPECT_EQ(GDALGetDriverByName(driver), nullptr) << driver;
}

TEST(GisLayerMissingPluginDriver, OpenNamesTheMissingDriver)
{
    struct Case
    {
        const char* path;
        bool mrSid;
        // Refers to the strings at namespace scope, which outlive the table.
        const std::string& message;
    };
    // GisLayerECW picks its text by suffix, ignoring case: .jp2, .JP2, .j2k, .j2c and .jpc give
    // the JP2ECW text. Anything else, such as .jpeg2000 or no suffix at all, falls back to the ECW
    // text.
    const Case cases[] = {
        { "/nowhere/mosaic.ecw", false, ecwMessage },
        { "/nowhere/mosaic.jp2", false, jp2Message },
        { "/nowhere/mosaic.JP2", false, jp2Message },
        { "/nowhere/mosaic.j2k", false, jp2Message },
        { "/nowhere/mosaic.j2c", false, jp2Message },
        { "/nowhere/mosaic.jpc", false, jp2Message },
        { "/nowhere/mosaic.jpeg2000", false, ecwMessage },
        { "/nowhere/mosaic", false, ecwMessage },
        { "/nowhere/mosaic.sid", true, sidMessage },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromLatin1(c.path);
        std::unique_ptr<GisLayerGdalRaster> layer;
        if (c.mrSid)
            layer = std::make_unique<GisLayerMrSID>(path);
        else
            layer = std::make_unique<GisLayerECW>(path);
        std::vector<int> progress;
        // The same layer is opened twice, so a refused open must leave it able to refuse again
        // with the same text.
        for (const bool withProgress : { true, false }) {
            try {
                if (withProgress)
                    layer->open([&](int p) { progress.push_back(p); });
                else
                    layer->open();
                // ADD_FAILURE records the failure without throwing, so the handler below does not
                // catch it and the remaining cases still run.
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
        // Only the pass with a callback can fill this list; empty means the refusal came before
        // even a first progress value.
        EXPECT_TRUE(progress.empty());
        EXPECT_FALSE(layer->isOpen());
    }
}

} // namespace
