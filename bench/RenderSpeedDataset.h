#pragma once

// The data set of bench_RenderSpeedBench: a million small polygons that
// overlap about six times over, written once through OGR into a GeoPackage
// and a shapefile with the same records in the same order, and the views the
// benchmark draws them in.
//
// Each polygon is a ring of 12 vertices at jittered angles and radii around
// its centre, about 1.5 to 4.5 pixels across in the full view; the centres
// are uniform over a 1,000 km square in EPSG:3857 and come in random order,
// so neighbours on the map are far apart in the file. Fields: the integer
// `cls`, uniform in 0..9 (ten classes); the double `val`, uniform in
// [0, 1000) and so different for every feature (as an area or a density
// is); the text `name`, one of 100,000 categories "c000000" .. "c099999",
// uniform. The seed is fixed: every run draws the same file.
//
// The files go to "<QUILLMERE_BENCH_DIR or the temporary folder>/
// quillmere-render-speed" as polygons-v1-<count>.gpkg and .shp (with their
// .shx, .dbf and .prj), and are reused as long as the marker
// polygons-v1-<count>.ready beside them names the same layout. The marker is
// written last, so a generation that was cut short is made again.
// QUILLMERE_RENDER_SPEED_FEATURES sets another polygon count (a few
// thousand for a quick run).
//
// The same GeoPackage converted to EPSG:4326 (what `ogr2ogr -t_srs
// EPSG:4326` writes: every vertex reprojected, the layer's system given by
// its EPSG code) is written beside it on first use, as
// polygons-v<layout>-<count>-4326.gpkg with its own marker: the data a host
// keeps in WGS 84 and shows on a Web Mercator map, drawn in the same view.
//
// Beside them, made from them on first use through GDAL's own SQL (so that
// the table's spatial index follows each FID, as a user's UPDATE does), two
// copies of the GeoPackage with the same rows whose FIDs are not a dense
// run: polygons-v<N>-<count>-far.gpkg, the last FID moved to 2,000,000,000,
// and -spread.gpkg, every FID multiplied by 1,000 and the file then
// compacted (VACUUM). And North Carolina's 100 counties (the test data's
// nc.shp) in three GeoPackages: nc-counties-dense.gpkg (FIDs 1..100),
// -far.gpkg (the last moved to 2,000,000,000) and -big.gpkg (the last ten at
// 3,000,000,000 and on, past 2^31). Each is written under another name and
// renamed when done, so a copy that was cut short is made again.

#include "core/shapes/GisExtent.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Quillmere::Bench::RenderSpeed {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDefaultFeatureCount = 1000000;
// Side of the square the centres are spread over, in metres of EPSG:3857.
constexpr double kSquareSide = 1.0e6;
constexpr int kVertices = 12;
// Size across, in pixels of the full view; the radius of each vertex is
// jittered by up to 10 % and its angle by up to 30 % of a step.
constexpr double kMinAcrossPixels = 1.5;
constexpr double kMaxAcrossPixels = 4.5;
constexpr double kRadiusJitter = 0.1;
constexpr double kAngleJitter = 0.3;
constexpr int kClassCount = 10;
constexpr std::uint64_t kSeed = 20260415;
constexpr const char* kLayerName = "polygons";
constexpr const char* kClassField = "cls";
constexpr const char* kValueField = "val";
constexpr double kValueRange = 1000.0;
constexpr const char* kNameField = "name";
constexpr int kNameCategories = 100000;
// Features per transaction of the GeoPackage writer.
constexpr int kTransactionSize = 100000;
// Bump when the layout changes, so older files are not taken for new ones.
constexpr int kLayoutVersion = 2;
// The table of North Carolina's counties.
constexpr const char* kCountiesLayer = "counties";

// Map units per pixel of the full view: the square's side spans the
// frame's height (the wider side is grown to 16:9).
constexpr double kUnitsPerPixel = kSquareSide / kHeight;

[[noreturn]] inline void fail(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(2);
}

inline int featureCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("QUILLMERE_RENDER_SPEED_FEATURES", &ok);
    return ok && count > 0 ? count : kDefaultFeatureCount;
}

inline QDir cacheFolder()
{
    const QString base = qEnvironmentVariableIsSet("QUILLMERE_BENCH_DIR")
        ? qEnvironmentVariable("QUILLMERE_BENCH_DIR")
        : QDir::tempPath();
    const QDir folder(QDir(base).filePath(QStringLiteral("quillmere-render-speed")));
    if (!QDir().mkpath(folder.path()))
        fail(QStringLiteral("cannot create %1").arg(folder.path()));
    return folder;
}

// What a generation left behind, read back from its marker.
struct Dataset
{
    int count = 0;
    QString geoPackage;
    QString shapefile;
    // Union of the polygons' bounds, in EPSG:3857.
    Core::Shapes::GisExtent layerExtent;
    // Mean polygon area in pixels of the full view, and the sum of all areas
    // over the square's area: how many times over the polygons cover it.
    double meanAreaPixels = 0.0;
    double overdraw = 0.0;

    // The shapefile's layer as OGR and Mapnik name it.
    QString shapefileLayerName() const { return QFileInfo(shapefile).completeBaseName(); }
};

// The EPSG code of the projected copy's system.
constexpr int kGeographicEpsg = 4326;

// The extent grown on its shorter side, about its centre, to the frame's
// 16:9, as the viewer fits a view to its widget.
inline Core::Shapes::GisExtent fullView(const Core::Shapes::GisExtent& layerExtent)
{
    const double aspect = double(kWidth) / kHeight;
    double w = layerExtent.width();
    double h = layerExtent.height();
    if (w / h < aspect)
        w = h * aspect;
    else
        h = w / aspect;
    const double cx = (layerExtent.xMin() + layerExtent.xMax()) / 2.0;
    const double cy = (layerExtent.yMin() + layerExtent.yMax()) / 2.0;
    return Core::Shapes::GisExtent(cx - w / 2.0, cy - h / 2.0, cx + w / 2.0, cy + h / 2.0);
}

// The view moved by a tenth of its width (the map slides left).
inline Core::Shapes::GisExtent pannedView(const Core::Shapes::GisExtent& view)
{
    const double dx = 0.1 * view.width();
    return Core::Shapes::GisExtent(view.xMin() + dx, view.yMin(), view.xMax() + dx, view.yMax());
}

// The view zoomed in twice about its centre.
inline Core::Shapes::GisExtent zoomedView(const Core::Shapes::GisExtent& view)
{
    const double cx = (view.xMin() + view.xMax()) / 2.0;
    const double cy = (view.yMin() + view.yMax()) / 2.0;
    const double w = view.width() / 4.0;
    const double h = view.height() / 4.0;
    return Core::Shapes::GisExtent(cx - w, cy - h, cx + w, cy + h);
}

// The text of category `index` of the `name` field.
inline std::string categoryName(int index)
{
    char text[16];
    std::snprintf(text, sizeof text, "c%06d", index);
    return text;
}

namespace Detail {

inline QString baseName(int count)
{
    return QStringLiteral("polygons-v%1-%2").arg(kLayoutVersion).arg(count);
}

inline QJsonObject layoutDescription(int count)
{
    return QJsonObject { { QStringLiteral("version"), kLayoutVersion }, { QStringLiteral("count"), count },
        { QStringLiteral("seed"), QString::number(kSeed) }, { QStringLiteral("vertices"), kVertices },
        { QStringLiteral("square"), kSquareSide }, { QStringLiteral("minAcross"), kMinAcrossPixels },
        { QStringLiteral("maxAcross"), kMaxAcrossPixels },
        { QStringLiteral("fields"), QStringLiteral("cls,val,name") } };
}

inline std::optional<Dataset> readMarker(const QDir& folder, int count)
{
    QFile marker(folder.filePath(baseName(count) + QStringLiteral(".ready")));
    if (!marker.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(marker.readAll()).object();
    if (object.value(QStringLiteral("layout")).toObject() != layoutDescription(count))
        return std::nullopt;
    const QJsonArray extent = object.value(QStringLiteral("extent")).toArray();
    if (extent.size() != 4)
        return std::nullopt;
    Dataset dataset;
    dataset.count = count;
    dataset.geoPackage = folder.filePath(baseName(count) + QStringLiteral(".gpkg"));
    dataset.shapefile = folder.filePath(baseName(count) + QStringLiteral(".shp"));
    dataset.layerExtent = Core::Shapes::GisExtent(
        extent.at(0).toDouble(), extent.at(1).toDouble(), extent.at(2).toDouble(), extent.at(3).toDouble());
    dataset.meanAreaPixels = object.value(QStringLiteral("meanAreaPixels")).toDouble();
    dataset.overdraw = object.value(QStringLiteral("overdraw")).toDouble();
    if (!QFile::exists(dataset.geoPackage) || !QFile::exists(dataset.shapefile))
        return std::nullopt;
    return dataset;
}

// The suffixes of the shapefile's own files and of what readers leave beside
// it (the viewer's index cache, OGR's spatial index).
inline const QStringList& shapefileSuffixes()
{
    static const QStringList suffixes
        = { QStringLiteral(".shp"), QStringLiteral(".shx"), QStringLiteral(".dbf"), QStringLiteral(".prj"),
              QStringLiteral(".cpg"), QStringLiteral(".qix"), QStringLiteral(".nqidx") };
    return suffixes;
}

inline void removeFiles(const QDir& folder, const QString& base)
{
    QFile::remove(folder.filePath(base + QStringLiteral(".gpkg")));
    QFile::remove(folder.filePath(base + QStringLiteral(".ready")));
    for (const QString& suffix : shapefileSuffixes())
        QFile::remove(folder.filePath(base + suffix));
}

struct Writer
{
    GDALDatasetUniquePtr dataset;
    OGRLayer* layer = nullptr;

    Writer(const char* driverName, const QString& path, const QString& layerName)
    {
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
        if (driver == nullptr)
            fail(QStringLiteral("GDAL has no %1 driver").arg(QLatin1String(driverName)));
        dataset.reset(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
        if (!dataset)
            fail(QStringLiteral("cannot create %1").arg(path));
        OGRSpatialReference mercator;
        mercator.importFromEPSG(3857);
        mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        layer = dataset->CreateLayer(layerName.toUtf8().constData(), &mercator, wkbPolygon, nullptr);
        if (layer == nullptr)
            fail(QStringLiteral("cannot create the layer of %1").arg(path));
        OGRFieldDefn classField(kClassField, OFTInteger);
        OGRFieldDefn valueField(kValueField, OFTReal);
        OGRFieldDefn nameField(kNameField, OFTString);
        nameField.SetWidth(7);
        for (OGRFieldDefn* field : { &classField, &valueField, &nameField }) {
            if (layer->CreateField(field) != OGRERR_NONE)
                fail(QStringLiteral("cannot create the fields of %1").arg(path));
        }
    }
};

inline void generate(const QDir& folder, int count)
{
    const QString base = baseName(count);
    removeFiles(folder, base);
    // Written under other names first, so no reader takes half a file.
    const QString partial = base + QStringLiteral("-partial");
    removeFiles(folder, partial);
    std::fprintf(stderr, "writing %d polygons to %s.{gpkg,shp}\n", count, qPrintable(folder.filePath(base)));

    Writer geoPackage("GPKG", folder.filePath(partial + QStringLiteral(".gpkg")), QLatin1String(kLayerName));
    Writer shapefile("ESRI Shapefile", folder.filePath(partial + QStringLiteral(".shp")), partial);

    std::mt19937_64 random(kSeed);
    std::uniform_real_distribution<double> centre(0.0, kSquareSide);
    std::uniform_real_distribution<double> across(kMinAcrossPixels, kMaxAcrossPixels);
    std::uniform_real_distribution<double> radiusJitter(1.0 - kRadiusJitter, 1.0 + kRadiusJitter);
    std::uniform_real_distribution<double> angleJitter(-kAngleJitter, kAngleJitter);
    std::uniform_int_distribution<int> classes(0, kClassCount - 1);
    std::uniform_real_distribution<double> values(0.0, kValueRange);
    std::uniform_int_distribution<int> names(0, kNameCategories - 1);

    Core::Shapes::GisExtent extent;
    double areaPixels = 0.0;
    for (int i = 0; i < count; ++i) {
        if (i % kTransactionSize == 0) {
            if (i > 0 && geoPackage.layer->CommitTransaction() != OGRERR_NONE)
                fail(QStringLiteral("cannot write the GeoPackage"));
            if (geoPackage.layer->StartTransaction() != OGRERR_NONE)
                fail(QStringLiteral("cannot write the GeoPackage"));
        }
        const double cx = centre(random);
        const double cy = centre(random);
        const double radius = across(random) / 2.0 * kUnitsPerPixel;
        auto ring = std::make_unique<OGRLinearRing>();
        double twiceArea = 0.0;
        double px = 0.0;
        double py = 0.0;
        for (int v = 0; v < kVertices; ++v) {
            const double angle = 2.0 * std::numbers::pi * (v + angleJitter(random)) / kVertices;
            const double r = radius * radiusJitter(random);
            const double x = cx + r * std::cos(angle);
            const double y = cy + r * std::sin(angle);
            if (v > 0)
                twiceArea += px * y - x * py;
            px = x;
            py = y;
            ring->addPoint(x, y);
        }
        twiceArea += px * ring->getY(0) - ring->getX(0) * py;
        ring->closeRings();
        areaPixels += std::abs(twiceArea) / 2.0 / (kUnitsPerPixel * kUnitsPerPixel);
        OGREnvelope envelope;
        ring->getEnvelope(&envelope);
        const Core::Shapes::GisExtent bounds(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY);
        extent = i == 0 ? bounds : extent.expand(bounds);

        OGRPolygon polygon;
        polygon.addRingDirectly(ring.release());
        const int value = classes(random);
        // Rounded to what a shapefile's number field keeps, so that both
        // files hold the same values.
        const double number = std::round(values(random) * 1e9) / 1e9;
        const std::string name = categoryName(names(random));
        for (Writer* writer : { &geoPackage, &shapefile }) {
            OGRFeature feature(writer->layer->GetLayerDefn());
            feature.SetField(0, value);
            feature.SetField(1, number);
            feature.SetField(2, name.c_str());
            feature.SetGeometry(&polygon);
            if (writer->layer->CreateFeature(&feature) != OGRERR_NONE)
                fail(QStringLiteral("cannot write polygon %1").arg(i));
        }
    }
    if (count > 0 && geoPackage.layer->CommitTransaction() != OGRERR_NONE)
        fail(QStringLiteral("cannot write the GeoPackage"));
    // Closing builds the GeoPackage's R-tree and flushes the shapefile.
    geoPackage.dataset.reset();
    shapefile.dataset.reset();

    if (!QFile::rename(folder.filePath(partial + QStringLiteral(".gpkg")),
            folder.filePath(base + QStringLiteral(".gpkg"))))
        fail(QStringLiteral("cannot rename the GeoPackage"));
    for (const QString& suffix : shapefileSuffixes()) {
        const QString from = folder.filePath(partial + suffix);
        if (QFile::exists(from) && !QFile::rename(from, folder.filePath(base + suffix)))
            fail(QStringLiteral("cannot rename %1").arg(from));
    }

    const double squarePixels = (kSquareSide / kUnitsPerPixel) * (kSquareSide / kUnitsPerPixel);
    QJsonObject marker { { QStringLiteral("layout"), layoutDescription(count) },
        { QStringLiteral("extent"),
            QJsonArray { extent.xMin(), extent.yMin(), extent.xMax(), extent.yMax() } },
        { QStringLiteral("meanAreaPixels"), count > 0 ? areaPixels / count : 0.0 },
        { QStringLiteral("overdraw"), areaPixels / squarePixels } };
    QFile file(folder.filePath(base + QStringLiteral(".ready")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(QJsonDocument(marker).toJson()) < 0)
        fail(QStringLiteral("cannot write %1").arg(file.fileName()));
}

inline QString geographicBaseName(int count)
{
    return baseName(count) + QStringLiteral("-%1").arg(kGeographicEpsg);
}

// The GeoPackage converted as ogr2ogr converts it (GDALVectorTranslate with
// the same arguments), under another name first and renamed when done; the
// marker, written last, names the file it was made from.
inline void generateGeographic(const QDir& folder, const QString& source, int count)
{
    const QString base = geographicBaseName(count);
    const QString target = folder.filePath(base + QStringLiteral(".gpkg"));
    const QString partial = folder.filePath(base + QStringLiteral("-partial.gpkg"));
    QFile::remove(target);
    QFile::remove(folder.filePath(base + QStringLiteral(".ready")));
    QFile::remove(partial);
    std::fprintf(
        stderr, "converting %s to EPSG:%d in %s\n", qPrintable(source), kGeographicEpsg, qPrintable(target));
    GDALDatasetH input = GDALOpenEx(
        source.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (input == nullptr)
        fail(QStringLiteral("cannot open %1").arg(source));
    const QByteArray system = QByteArrayLiteral("EPSG:") + QByteArray::number(kGeographicEpsg);
    const char* arguments[] = { "-f", "GPKG", "-t_srs", system.constData(), nullptr };
    GDALVectorTranslateOptions* options
        = GDALVectorTranslateOptionsNew(const_cast<char**>(arguments), nullptr);
    int usageError = 0;
    GDALDatasetH output
        = GDALVectorTranslate(partial.toUtf8().constData(), nullptr, 1, &input, options, &usageError);
    GDALVectorTranslateOptionsFree(options);
    const bool written = output != nullptr && usageError == 0;
    if (output != nullptr)
        GDALClose(output);
    GDALClose(input);
    if (!written || !QFile::rename(partial, target))
        fail(QStringLiteral("cannot convert %1 to EPSG:%2").arg(source).arg(kGeographicEpsg));
    QFile file(folder.filePath(base + QStringLiteral(".ready")));
    const QJsonObject marker { { QStringLiteral("layout"), layoutDescription(count) },
        { QStringLiteral("epsg"), kGeographicEpsg } };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(QJsonDocument(marker).toJson()) < 0)
        fail(QStringLiteral("cannot write %1").arg(file.fileName()));
}

// Runs the statements on the GeoPackage, in order; false when one fails.
inline bool runSql(const QString& path, const std::vector<std::string>& statements)
{
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
    if (!dataset)
        return false;
    for (const std::string& statement : statements) {
        CPLErrorReset();
        OGRLayer* result = dataset->ExecuteSQL(statement.c_str(), nullptr, nullptr);
        if (result != nullptr)
            dataset->ReleaseResultSet(result);
        if (CPLGetLastErrorType() >= CE_Failure)
            return false;
    }
    return true;
}

// `target`, made when missing from a copy of `from` changed by the
// statements.
inline QString changedCopy(
    const QString& from, const QString& target, const std::vector<std::string>& statements)
{
    if (QFile::exists(target))
        return target;
    const QString partial = target.chopped(5) + QStringLiteral("-partial.gpkg");
    QFile::remove(partial);
    std::fprintf(stderr, "writing %s\n", qPrintable(target));
    if (!QFile::copy(from, partial) || !runSql(partial, statements) || !QFile::rename(partial, target))
        fail(QStringLiteral("cannot write %1").arg(target));
    return target;
}

// The counties of the test data's shapefile in a GeoPackage table "counties"
// (FIDs 1..100 in the shapefile's order), with their fields.
inline void writeCounties(const QString& path)
{
    const QString shapefile = QStringLiteral(QUILLMERE_TEST_DATA_DIR "/vector/nc.shp");
    GDALDatasetUniquePtr source(GDALDataset::FromHandle(GDALOpenEx(
        shapefile.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (!source || driver == nullptr)
        fail(QStringLiteral("OGR does not open %1 or has no GeoPackage driver").arg(shapefile));
    OGRLayer* from = source->GetLayer(0);
    GDALDatasetUniquePtr target(driver->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* to = target
        ? target->CreateLayer(kCountiesLayer, from->GetSpatialRef(), wkbMultiPolygon, nullptr)
        : nullptr;
    if (to == nullptr)
        fail(QStringLiteral("cannot create %1").arg(path));
    for (int i = 0; i < from->GetLayerDefn()->GetFieldCount(); ++i) {
        if (to->CreateField(from->GetLayerDefn()->GetFieldDefn(i)) != OGRERR_NONE)
            fail(QStringLiteral("cannot create the fields of %1").arg(path));
    }
    if (to->StartTransaction() != OGRERR_NONE)
        fail(QStringLiteral("cannot write %1").arg(path));
    for (auto& feature : *from) {
        OGRFeature county(to->GetLayerDefn());
        county.SetFrom(feature.get());
        county.SetGeometryDirectly(OGRGeometryFactory::forceToMultiPolygon(feature->StealGeometry()));
        if (to->CreateFeature(&county) != OGRERR_NONE)
            fail(QStringLiteral("cannot write the counties of %1").arg(path));
    }
    if (to->CommitTransaction() != OGRERR_NONE)
        fail(QStringLiteral("cannot write %1").arg(path));
}

} // namespace Detail

// The data set's GeoPackage converted to EPSG:4326, written on first use.
inline QString geographicGeoPackage(const Dataset& data)
{
    const QDir folder = QFileInfo(data.geoPackage).dir();
    const QString base = Detail::geographicBaseName(data.count);
    const QString path = folder.filePath(base + QStringLiteral(".gpkg"));
    QFile marker(folder.filePath(base + QStringLiteral(".ready")));
    const bool ready = marker.open(QIODevice::ReadOnly)
        && QJsonDocument::fromJson(marker.readAll()).object()
            == QJsonObject { { QStringLiteral("layout"), Detail::layoutDescription(data.count) },
                   { QStringLiteral("epsg"), kGeographicEpsg } };
    if (!ready || !QFile::exists(path))
        Detail::generateGeographic(folder, data.geoPackage, data.count);
    return path;
}

// A GeoPackage table whose FIDs are not a dense run, next to the data set.
enum class SparseFids
{
    // The last FID moved to 2,000,000,000.
    OneFar,
    // Every FID multiplied by 1,000, then the file compacted.
    TimesThousand,
};

inline QString sparseGeoPackage(const Dataset& data, SparseFids layout)
{
    const QString base = data.geoPackage.chopped(5);
    if (layout == SparseFids::OneFar)
        return Detail::changedCopy(data.geoPackage, base + QStringLiteral("-far.gpkg"),
            { "UPDATE " + std::string(kLayerName)
                + " SET fid = 2000000000 WHERE fid = " + std::to_string(data.count) });
    const std::string table(kLayerName);
    return Detail::changedCopy(data.geoPackage, base + QStringLiteral("-spread.gpkg"),
        { "UPDATE " + table + " SET fid = -fid", "UPDATE " + table + " SET fid = -fid * 1000", "VACUUM" });
}

// The data set's GeoPackage with FIDs users keep: one FID moved past 2^31
// (as `UPDATE ... SET fid = 3000000000 WHERE fid = <last>`, then VACUUM), or
// every FID a large id (5,000,000,000 + 37 x FID, as a table keyed by its
// source's ids).
enum class IdFids
{
    OnePastInt32,
    LargeIds,
};

inline QString idGeoPackage(const Dataset& data, IdFids layout)
{
    const QString base = data.geoPackage.chopped(5);
    const std::string table(kLayerName);
    if (layout == IdFids::OnePastInt32)
        return Detail::changedCopy(data.geoPackage, base + QStringLiteral("-far-big.gpkg"),
            { "UPDATE " + table + " SET fid = 3000000000 WHERE fid = " + std::to_string(data.count),
                "VACUUM" });
    return Detail::changedCopy(data.geoPackage, base + QStringLiteral("-ids.gpkg"),
        { "UPDATE " + table + " SET fid = -fid", "UPDATE " + table + " SET fid = 5000000000 - 37 * fid",
            "VACUUM" });
}

// A point layer as ogr2ogr makes one from a grid: EPSG:4326, points 0.01
// degrees apart, 500 to a row, in a GeoPackage table "points" with FIDs
// 1..count; and its copies whose FIDs are -2 .. -(count + 1) (as an editor
// numbers new features) or 5,000,000,000 + 37 x FID (a source's ids).
enum class PointFids
{
    Dense,
    Negative,
    LargeIds,
};

constexpr const char* kPointsLayer = "points";

inline QString pointsGeoPackage(int count, PointFids layout)
{
    const QDir folder = cacheFolder();
    const QString base = QStringLiteral("points-%1").arg(count);
    const QString dense = folder.filePath(base + QStringLiteral(".gpkg"));
    if (!QFile::exists(dense)) {
        const QString partial = folder.filePath(base + QStringLiteral("-partial.gpkg"));
        QFile::remove(partial);
        std::fprintf(stderr, "writing %s\n", qPrintable(dense));
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
        GDALDatasetUniquePtr target(
            driver ? driver->Create(partial.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
        OGRSpatialReference wgs84;
        wgs84.importFromEPSG(4326);
        OGRLayer* layer = target ? target->CreateLayer(kPointsLayer, &wgs84, wkbPoint, nullptr) : nullptr;
        OGRFieldDefn id("id", OFTInteger);
        if (layer == nullptr || layer->CreateField(&id) != OGRERR_NONE
            || layer->StartTransaction() != OGRERR_NONE)
            fail(QStringLiteral("cannot create %1").arg(partial));
        for (int i = 0; i < count; ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, i);
            OGRPoint point(5.0 + 0.01 * (i % 500), 45.0 + 0.01 * (i / 500));
            feature.SetGeometry(&point);
            if (layer->CreateFeature(&feature) != OGRERR_NONE)
                fail(QStringLiteral("cannot write %1").arg(partial));
        }
        if (layer->CommitTransaction() != OGRERR_NONE)
            fail(QStringLiteral("cannot write %1").arg(partial));
        target.reset();
        if (!QFile::rename(partial, dense))
            fail(QStringLiteral("cannot write %1").arg(dense));
    }
    const std::string table(kPointsLayer);
    switch (layout) {
    case PointFids::Dense:
        return dense;
    case PointFids::Negative:
        return Detail::changedCopy(dense, folder.filePath(base + QStringLiteral("-negative.gpkg")),
            { "UPDATE " + table + " SET fid = -fid - 1", "VACUUM" });
    case PointFids::LargeIds:
        return Detail::changedCopy(dense, folder.filePath(base + QStringLiteral("-ids.gpkg")),
            { "UPDATE " + table + " SET fid = -fid", "UPDATE " + table + " SET fid = 5000000000 - 37 * fid",
                "VACUUM" });
    }
    return dense;
}

// North Carolina's counties in a GeoPackage.
enum class Counties
{
    // FIDs 1..100.
    Dense,
    // FIDs 1..99 and 2,000,000,000.
    OneFar,
    // FIDs 1..90 and 3,000,000,000 .. 3,000,000,009.
    PastInt32,
};

constexpr int kCountyCount = 100;

inline QString countiesGeoPackage(Counties layout)
{
    const QDir folder = cacheFolder();
    const QString dense = folder.filePath(QStringLiteral("nc-counties-dense.gpkg"));
    if (!QFile::exists(dense)) {
        const QString partial = folder.filePath(QStringLiteral("nc-counties-dense-partial.gpkg"));
        QFile::remove(partial);
        Detail::writeCounties(partial);
        if (!QFile::rename(partial, dense))
            fail(QStringLiteral("cannot write %1").arg(dense));
    }
    switch (layout) {
    case Counties::Dense:
        return dense;
    case Counties::OneFar:
        return Detail::changedCopy(dense, folder.filePath(QStringLiteral("nc-counties-far.gpkg")),
            { "UPDATE counties SET fid = 2000000000 WHERE fid = 100" });
    case Counties::PastInt32:
        return Detail::changedCopy(dense, folder.filePath(QStringLiteral("nc-counties-big.gpkg")),
            { "UPDATE counties SET fid = fid - 91 + 3000000000 WHERE fid > 90" });
    }
    return dense;
}

// The union of the bounds of a file's features, as OGR gives it.
inline Core::Shapes::GisExtent layerExtentOf(const QString& path)
{
    GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    OGREnvelope envelope;
    if (!dataset || dataset->GetLayer(0)->GetExtent(&envelope, TRUE) != OGRERR_NONE)
        fail(QStringLiteral("no extent of %1").arg(path));
    return Core::Shapes::GisExtent(envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY);
}

// The data set of the configured size, written on first use. GDAL's vector
// drivers must be registered first.
inline Dataset dataset()
{
    const QDir folder = cacheFolder();
    const int count = featureCount();
    if (const std::optional<Dataset> ready = Detail::readMarker(folder, count))
        return *ready;
    Detail::generate(folder, count);
    const std::optional<Dataset> ready = Detail::readMarker(folder, count);
    if (!ready)
        fail(QStringLiteral("the data set in %1 cannot be read back").arg(folder.path()));
    return *ready;
}

} // namespace Quillmere::Bench::RenderSpeed
