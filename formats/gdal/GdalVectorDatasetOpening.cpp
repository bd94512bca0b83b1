#include "formats/gdal/GdalVectorDatasetOpening.h"

#include "formats/gdal/GdalDatasetStaging.h"
#include "formats/gdal/GdalEnvironment.h"
#include "formats/vector/gtfs/GisLayerGTFS.h"
#include "formats/vector/spreadsheet/GisLayerSpreadsheet.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogrsf_frmts.h>

#include <atomic>
#include <cstring>

namespace Quillmere::Formats::Common::Gdal {

namespace {

std::atomic<qint64> g_vectorDatasetOpens { 0 };

// A comma-separated list of possible column names, each followed by its other
// spellings of the letters i and I. GDAL's CSV driver compares a column's
// name with these through the C library's case rules, which in a Turkish or
// Azerbaijani locale do not pair i with I (their pairs there are İ and ı): a
// host running in tr_TR would find no "point_x" for "POINT_X" and load a CSV
// of points without its points. With every spelling of those two letters
// listed, any locale pairs the same names as the C locale; all other letters
// pair alike in every locale.
QByteArray inEveryCaseOfI(const char* names)
{
    QList<QByteArray> spellings;
    for (const QByteArray& name : QByteArray(names).split(',')) {
        QList<qsizetype> positions;
        for (qsizetype i = 0; i < name.size(); ++i) {
            if (name[i] == 'i' || name[i] == 'I')
                positions.append(i);
        }
        // The name as given first; a handful of letters at most, so a
        // handful of spellings.
        const qsizetype count = qsizetype(1) << positions.size();
        for (qsizetype mask = 0; mask < count; ++mask) {
            QByteArray spelling = name;
            for (qsizetype bit = 0; bit < positions.size(); ++bit) {
                if (mask & (qsizetype(1) << bit))
                    spelling[positions[bit]] = spelling[positions[bit]] == 'i' ? 'I' : 'i';
            }
            if (!spellings.contains(spelling))
                spellings.append(spelling);
        }
    }
    return spellings.join(',');
}

// The options that have GDAL's CSV driver type the columns and build point
// geometry from a WKT column or from an X/Y column pair; an empty list (a
// null List()) for any other suffix.
CPLStringList createVectorOpenOptions(const QString& datasetPath)
{
    CPLStringList options;
    if (!isCsvVectorPath(datasetPath))
        return options;
    static const QByteArray geometryNames
        = inEveryCaseOfI("WKT,wkt,geometry,geom,the_geom,mygeom,*geometry,*geom*");
    static const QByteArray xNames
        = inEveryCaseOfI("x,X,lon,Lon,LON,longitude,Longitude,LONGITUDE,coordx,CoordX,POINT_X,POINT_X*");
    static const QByteArray yNames
        = inEveryCaseOfI("y,Y,lat,Lat,LAT,latitude,Latitude,LATITUDE,coordy,CoordY,POINT_Y,POINT_Y*");
    options.SetNameValue("AUTODETECT_TYPE", "YES");
    options.SetNameValue("GEOM_POSSIBLE_NAMES", geometryNames.constData());
    options.SetNameValue("X_POSSIBLE_NAMES", xNames.constData());
    options.SetNameValue("Y_POSSIBLE_NAMES", yNames.constData());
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

// False, with GDAL's error state saying why, for a path at which GDAL would
// open the main file without its companions (GdalDatasetStaging::
// gdalCanNameFilesOf): a shapefile read there has no coordinate system.
bool gdalCanNameFilesOfVectorDataset(const QString& path)
{
    CPLErrorReset();
    if (GdalDatasetStaging::gdalCanNameFilesOf(path))
        return true;
    CPLError(CE_Failure, CPLE_OpenFailed, "Vector dataset path is too long for GDAL to name its files");
    return false;
}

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

qint64 gdalVectorDatasetOpens()
{
    return g_vectorDatasetOpens.load(std::memory_order_relaxed);
}

GDALDatasetUniquePtr openGdalVectorDataset(const QString& path)
{
    registerGdalVectorDrivers();
    // Checked before the translation, which reads a workbook through GDAL.
    if (!gdalCanNameFilesOfVectorDataset(path))
        return nullptr;
    return openTranslatedGdalVectorDataset(gdalVectorDatasetPath(path));
}

GDALDatasetUniquePtr openTranslatedGdalVectorDataset(const QString& datasetPath)
{
    registerGdalVectorDrivers();
    if (!gdalCanNameFilesOfVectorDataset(datasetPath))
        return nullptr;
    CPLStringList options = createVectorOpenOptions(datasetPath);
    if (opensWithGdalOsmNodeIndex(datasetPath))
        options.SetNameValue("USE_CUSTOM_INDEXING", "NO");
    CPLErrorReset();
    g_vectorDatasetOpens.fetch_add(1, std::memory_order_relaxed);
    return GDALDatasetUniquePtr(GDALDataset::FromHandle(
        GDALOpenEx(datasetPath.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, options.List(), nullptr)));
}

} // namespace Quillmere::Formats::Common::Gdal
