#pragma once

#include "formats/QuillmereFormatsExport.h"

namespace Quillmere::Formats::Common::Gdal {

// Points GDAL at its plug-in folders and at the OSM driver's configuration
// file, and registers every built-in and plug-in driver, so that GDALOpenEx
// and GDALGetDriverByName find them afterwards. Does not touch the PROJ
// options, nor GDAL_DATA unless the OSM search below sets it.
//
// The search runs once per process, on the first call; later calls return at
// once. GDAL's configuration options are process-wide and GDAL reads them
// without a lock, so setting them again while render workers open datasets
// would race with those reads. Call this (or configureGdalEnvironment) before
// any worker thread opens a dataset; concurrent first callers wait for the one
// that runs the search.
//
// GDAL_DRIVER_PATH keeps its existing entries first, then gains the plug-in
// folders beside the application ("dependencies/gdalplugins", "gdalplugins",
// "dependencies", the application folder itself) and GDAL's own default
// plug-in folder. The working folder is never searched for plug-ins: GDAL
// loads every gdal_*/ogr_* library it finds in these folders. A host that set
// GDAL_DRIVER_PATH to "disable" (GDAL's switch for no plug-ins) keeps it.
//
// OSM_CONFIG_FILE is set when it is unset or names a missing file, to the
// first "osmconf.ini" found in the application folder itself, its "gdal",
// "gdal-data", "dependencies/gdal-data" and "share/gdal" folders, two
// development trees three levels up ("packages/gdal-install/share/gdal",
// "packages/osgearth-dependencies/x64-windows-static-md/share/gdal"), then
// the same two trees under the working folder. GDAL_DATA, when unset, then
// becomes the folder holding that file. Once set, the option is not looked at
// again for the rest of the process.
QUILLMERE_FORMATS_EXPORT void registerGdalVectorDrivers();

// GDAL's built-in drivers (GDALAllRegister), registered once per process.
// GDAL finds a driver by its name in upper case, made with the C library's
// case rules of the moment: registered again after the host's locale changed
// to one that does not pair i with I (Turkish), "ESRI Shapefile" and every
// other name with an i is taken for a new driver, and GDAL's driver list
// breaks (the next registration crashes in it).
QUILLMERE_FORMATS_EXPORT void registerBuiltInGdalDrivers();

// The full set-up of the raster and elevation providers: GDAL_DATA and
// PROJ_DATA/PROJ_LIB from folders beside the application or, failing that, in
// the working folder (only when not already set; an empty value counts as
// set), then registerGdalVectorDrivers(). Runs once per process.
QUILLMERE_FORMATS_EXPORT void configureGdalEnvironment();

} // namespace Quillmere::Formats::Common::Gdal
