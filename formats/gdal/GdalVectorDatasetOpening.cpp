#include "formats/gdal/GdalVectorDatasetOpening.h"

#include "formats/gdal/GdalEnvironment.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogrsf_frmts.h>

#include <cstring>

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

// The datasets noted by useGdalOsmNodeIndex, for the life of the process
// (one entry per unsorted file opened).
struct OsmNodeIndexNotes
{
    QMutex mutex;
    QSet<QString> datasets;
};

OsmNodeIndexNotes& osmNodeIndexNotes()
{
    static OsmNodeIndexNotes notes;
    return notes;
}

// Every report of the driver's own node index that giving up is the remedy
// ("Non increasing node id", an id too large for it, no memory for it) ends
// in this advice.
constexpr const char* kOsmNodeIndexAdvice = "Use OSM_USE_CUSTOM_INDEXING=NO";

} // namespace

void useGdalOsmNodeIndex(const QString& datasetName)
{
    OsmNodeIndexNotes& notes = osmNodeIndexNotes();
    const QMutexLocker lock(&notes.mutex);
    notes.datasets.insert(datasetName);
}

bool opensWithGdalOsmNodeIndex(const QString& datasetName)
{
    OsmNodeIndexNotes& notes = osmNodeIndexNotes();
    const QMutexLocker lock(&notes.mutex);
    return notes.datasets.contains(datasetName);
}

GdalOsmNodeIndexWatch::GdalOsmNodeIndexWatch()
{
    // The handler stack is the thread's own in GDAL, so watches on other
    // threads see nothing of this one.
    CPLPushErrorHandlerEx(&GdalOsmNodeIndexWatch::handleError, this);
}

GdalOsmNodeIndexWatch::~GdalOsmNodeIndexWatch()
{
    CPLPopErrorHandler();
}

void CPL_STDCALL GdalOsmNodeIndexWatch::handleError(CPLErr errorClass, CPLErrorNum, const char* message)
{
    auto* watch = static_cast<GdalOsmNodeIndexWatch*>(CPLGetErrorHandlerUserData());
    if (watch != nullptr && errorClass >= CE_Failure && message != nullptr
        && std::strstr(message, kOsmNodeIndexAdvice) != nullptr)
        watch->m_failed = true;
}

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
    if (opensWithGdalOsmNodeIndex(datasetPath))
        options.SetNameValue("USE_CUSTOM_INDEXING", "NO");
    CPLErrorReset();
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(
        GDALOpenEx(datasetPath.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, options.List(), nullptr)));
}

} // namespace Quillmere::Formats::Common::Gdal
