#include "formats/gdal/GdalVectorDatasetOpening.h"

#include "formats/gdal/GdalEnvironment.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"

#include <QFileInfo>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogrsf_frmts.h>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// The options that have GDAL's CSV driver type the columns and build point
// geometry from a WKT column or from an X/Y column pair; an empty list (a
// null List()) for any other suffix.
CPLStringList createVectorOpenOptions(const QString& datasetPath)
{
    CPLStringList options;
    if (!isCsvVectorPath(datasetPath))
        return options;
    options.SetNameValue("AUTODETECT_TYPE", "YES");
    options.SetNameValue("GEOM_POSSIBLE_NAMES", "WKT,wkt,geometry,geom,the_geom,mygeom,*geometry,*geom*");
    options.SetNameValue(
        "X_POSSIBLE_NAMES", "x,X,lon,Lon,LON,longitude,Longitude,LONGITUDE,coordx,CoordX,POINT_X,POINT_X*");
    options.SetNameValue(
        "Y_POSSIBLE_NAMES", "y,Y,lat,Lat,LAT,latitude,Latitude,LATITUDE,coordy,CoordY,POINT_Y,POINT_Y*");
    options.SetNameValue("KEEP_GEOM_COLUMNS", "YES");
    return options;
}

} // namespace

bool isCsvVectorPath(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
}

OGRLayer* firstLayer(GDALDataset* dataset)
{
    if (dataset == nullptr || dataset->GetLayerCount() <= 0)
        return nullptr;
    return dataset->GetLayer(0);
}

QString gdalVectorDatasetPath(const QString& path)
{
    using Vector::Gtfs::GisLayerGTFS;
    using Vector::Spreadsheet::GisLayerSpreadsheet;
    if (GisLayerSpreadsheet::isSpreadsheetPath(path))
        return GisLayerSpreadsheet::virtualDatasetPath(path);
    if (GisLayerGTFS::isGtfsPath(path))
        return GisLayerGTFS::gdalDatasetPath(path);
    return path;
}

GDALDatasetUniquePtr openGdalVectorDataset(const QString& path)
{
    registerGdalVectorDrivers();
    return openTranslatedGdalVectorDataset(gdalVectorDatasetPath(path));
}

GDALDatasetUniquePtr openTranslatedGdalVectorDataset(const QString& datasetPath)
{
    registerGdalVectorDrivers();
    CPLStringList options = createVectorOpenOptions(datasetPath);
    CPLErrorReset();
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(
        GDALOpenEx(datasetPath.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, options.List(), nullptr)));
}

} // namespace Quillmere::Formats::Common::Gdal
