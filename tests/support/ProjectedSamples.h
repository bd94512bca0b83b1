#pragma once

// The North Carolina sample (tests/data/vector/nc.shp, NAD27) rewritten
// through GDAL in other formats and coordinate systems, as a user's own data
// comes: a GeoPackage in Web Mercator, a FlatGeobuf in UTM, a GeoTIFF whose
// projection GDAL names by WKT alone. GDAL itself is the oracle of which
// system each file declares.

#include "core/coordinate_systems/CoordinateSystem.h"
#include "support/TestData.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <array>
#include <optional>
#include <vector>

namespace Quillmere::Tests {

// One way of writing vector data: a GDAL driver with its options.
struct VectorSampleFormat
{
    const char* name;
    const char* driver;
    const char* suffix;
    // Further ogr2ogr arguments (layer creation options ...).
    QStringList arguments;
};

// The formats a user's projected data comes in. GeoJSON is written twice: in
// the old form, which names its system in a "crs" member, and as RFC 7946
// wants it, in WGS 84 with no "crs" member at all (GDAL reprojects it).
inline const QList<VectorSampleFormat>& vectorSampleFormats()
{
    static const QList<VectorSampleFormat> formats = {
        { "GeoPackage", "GPKG", "gpkg", { "-nlt", "PROMOTE_TO_MULTI" } },
        { "SQLite", "SQLite", "sqlite", { "-nlt", "PROMOTE_TO_MULTI" } },
        { "FlatGeobuf", "FlatGeobuf", "fgb", { "-nlt", "PROMOTE_TO_MULTI" } },
        { "GeoJSONWithCrs", "GeoJSON", "geojson", { "-lco", "RFC7946=NO" } },
        { "GeoJSONWithoutCrs", "GeoJSON", "json", { "-lco", "RFC7946=YES" } },
        { "Shapefile", "ESRI Shapefile", "shp", {} },
    };
    return formats;
}

// The systems each sample is written in: geographic, Web Mercator, UTM 17N.
inline const std::array<int, 3>& sampleEpsgCodes()
{
    static const std::array<int, 3> codes = { 4326, 3857, 32617 };
    return codes;
}

// Copies the source's layers into a new dataset of the format in the system
// of the EPSG code (reprojected), as ogr2ogr -t_srs does; false (with a
// failure recorded) when GDAL refuses.
inline bool translateVector(const QString& source, const QString& target, const VectorSampleFormat& format,
    int epsg, const QStringList& more = {})
{
    GDALAllRegister();
    GDALDatasetUniquePtr input(GDALDataset::Open(source.toUtf8().constData(), GDAL_OF_VECTOR));
    EXPECT_TRUE(input) << source.toStdString();
    if (!input)
        return false;
    CPLStringList arguments;
    arguments.AddString("-f");
    arguments.AddString(format.driver);
    arguments.AddString("-t_srs");
    arguments.AddString(QStringLiteral("EPSG:%1").arg(epsg).toUtf8().constData());
    for (const QString& argument : format.arguments + more)
        arguments.AddString(argument.toUtf8().constData());
    GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(arguments.List(), nullptr);
    GDALDatasetH handle = GDALDataset::ToHandle(input.get());
    int usageError = 0;
    GDALDatasetH written
        = GDALVectorTranslate(target.toUtf8().constData(), nullptr, 1, &handle, options, &usageError);
    GDALVectorTranslateOptionsFree(options);
    const bool ok = written != nullptr && usageError == 0;
    if (written != nullptr)
        GDALClose(written);
    EXPECT_TRUE(ok) << format.name << " in EPSG:" << epsg << " at " << target.toStdString();
    return ok;
}

// The North Carolina counties in the folder as a file of the format in the
// system of the EPSG code; empty (with a failure recorded) when GDAL refuses.
inline QString writeNcSample(const QString& folder, const VectorSampleFormat& format, int epsg)
{
    const QString target = QStringLiteral("%1/nc_%2_%3.%4")
                               .arg(folder, QString::fromLatin1(format.name))
                               .arg(epsg)
                               .arg(QString::fromLatin1(format.suffix));
    return translateVector(testDataPath(QStringLiteral("vector/nc.shp")), target, format, epsg) ? target
                                                                                                : QString();
}

// A transverse Mercator on WGS 84 that no authority lists: GDAL names it by
// its WKT alone.
inline QString customTransverseMercatorWkt()
{
    OGRSpatialReference reference;
    reference.SetWellKnownGeogCS("WGS84");
    reference.SetProjCS("Carolina test grid");
    reference.SetTM(0.0, -79.25, 0.99985, 250000.0, -3500000.0);
    char* wkt = nullptr;
    reference.exportToWkt(&wkt);
    const QString text = QString::fromUtf8(wkt);
    CPLFree(wkt);
    return text;
}

// The WKT of an EPSG system with every authority code taken out, as some
// writers leave it.
inline QString wktWithoutAuthority(int epsg)
{
    OGRSpatialReference reference;
    if (reference.importFromEPSG(epsg) != OGRERR_NONE)
        return {};
    reference.GetRoot()->StripNodes("AUTHORITY");
    char* wkt = nullptr;
    reference.exportToWkt(&wkt);
    const QString text = QString::fromUtf8(wkt);
    CPLFree(wkt);
    return text;
}

// The spatial reference of the dataset's layer (vector) or of its raster, as
// GDAL reports it; nothing when it reports none.
inline std::optional<OGRSpatialReference> gdalReportedSystem(const QString& path, int layerIndex = 0)
{
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_RASTER | GDAL_OF_READONLY));
    EXPECT_TRUE(dataset) << path.toStdString();
    if (!dataset)
        return std::nullopt;
    const OGRSpatialReference* reference = nullptr;
    if (dataset->GetLayerCount() > layerIndex)
        reference = dataset->GetLayer(layerIndex)->GetSpatialRef();
    else if (dataset->GetRasterCount() > 0)
        reference = dataset->GetSpatialRef();
    if (reference == nullptr || reference->IsEmpty())
        return std::nullopt;
    OGRSpatialReference copy(*reference);
    copy.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return copy;
}

// The EPSG code GDAL's own identification gives the reference, 0 for none.
inline int gdalIdentifiedEpsg(const OGRSpatialReference& reference)
{
    OGRSpatialReference copy(reference);
    (void)copy.AutoIdentifyEPSG();
    const char* authority = copy.GetAuthorityName(nullptr);
    const char* code = copy.GetAuthorityCode(nullptr);
    return authority != nullptr && code != nullptr && EQUAL(authority, "EPSG") ? atoi(code) : 0;
}

// The system a layer reports is the one GDAL reports for its data: the same
// system (names and the axis order of geographic systems aside: the library
// works in longitude, latitude order throughout), of the same kind, under
// the EPSG code GDAL identifies for it where it identifies one.
inline void expectSystemAsGdalReports(
    const Core::CoordinateSystems::CoordinateSystem* actual, const OGRSpatialReference& gdal)
{
    ASSERT_NE(actual, nullptr);
    OGRSpatialReference reported;
    ASSERT_EQ(reported.SetFromUserInput(actual->definition().toUtf8().constData()), OGRERR_NONE)
        << actual->definition().toStdString();
    reported.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const char* const sameSystem[] = { "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr };
    EXPECT_TRUE(reported.IsSame(&gdal, sameSystem))
        << "reported: " << actual->name().toStdString() << ", GDAL: " << gdal.GetName();
    EXPECT_EQ(actual->isGeographic(), gdal.IsGeographic() != 0);
    if (const int code = gdalIdentifiedEpsg(gdal))
        EXPECT_EQ(actual->epsgCode(), code) << gdal.GetName();
}

// A transformation between two EPSG systems, set up as GDAL's documentation
// shows, in longitude, latitude order on both sides; the independent answer
// of where a point lies in another system.
class OgrPointTransform
{
public:
    OgrPointTransform(const OGRSpatialReference& source, const OGRSpatialReference& target)
        : m_source(source)
        , m_target(target)
    {
        m_source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        m_target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        m_transformation.reset(OGRCreateCoordinateTransformation(&m_source, &m_target));
        EXPECT_TRUE(m_transformation);
    }

    std::optional<std::array<double, 2>> operator()(double x, double y) const
    {
        if (!m_transformation || !m_transformation->Transform(1, &x, &y))
            return std::nullopt;
        return std::array<double, 2> { x, y };
    }

    OGRCoordinateTransformation* get() const { return m_transformation.get(); }

private:
    OGRSpatialReference m_source;
    OGRSpatialReference m_target;
    std::unique_ptr<OGRCoordinateTransformation> m_transformation;
};

inline OGRSpatialReference epsgReference(int code)
{
    OGRSpatialReference reference;
    EXPECT_EQ(reference.importFromEPSG(code), OGRERR_NONE) << code;
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return reference;
}

} // namespace Quillmere::Tests
