#include "formats/gdal/GdalGcpPlacement.h"

#include <cpl_error.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gdalwarper.h>

#include <cmath>
#include <memory>
#include <optional>

namespace Quillmere::Formats::Common::Gdal {

namespace {

// How far, in source pixels, an affine map may stray from GDAL's warp and
// still stand in for it: the rounding GDAL itself allows when it turns GCPs
// into a geotransform.
constexpr double affineTolerancePixels = 0.25;
// The affine map is compared with GDAL's warp on this many intervals along
// each side of the raster: a polynomial of second order bends most at the
// corners and edges, which the grid holds.
constexpr int affineCheckSteps = 8;
// gdalwarp's default error threshold for its approximating transformer, in
// pixels.
constexpr double warpMaximumErrorPixels = 0.125;

bool allFinite(const GDAL_GCP* gcps, int count)
{
    for (int i = 0; i < count; ++i) {
        const GDAL_GCP& gcp = gcps[i];
        if (!std::isfinite(gcp.dfGCPPixel) || !std::isfinite(gcp.dfGCPLine) || !std::isfinite(gcp.dfGCPX)
            || !std::isfinite(gcp.dfGCPY))
            return false;
    }
    return true;
}

QString lastGdalMessage()
{
    return QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
}

// GDAL's transformer from the raster's pixels to its GCPs' system, as
// gdalwarp builds it by default; destroyed with the object.
class GcpTransformer
{
public:
    explicit GcpTransformer(GDALDataset& dataset)
        : m_handle(GDALCreateGenImgProjTransformer2(GDALDataset::ToHandle(&dataset), nullptr, nullptr))
    {
    }
    ~GcpTransformer()
    {
        if (m_handle)
            GDALDestroyGenImgProjTransformer(m_handle);
    }
    GcpTransformer(const GcpTransformer&) = delete;
    GcpTransformer& operator=(const GcpTransformer&) = delete;

    explicit operator bool() const { return m_handle != nullptr; }

    // Pixel-edge coordinates to map coordinates, or back when `inverse`.
    std::optional<std::pair<double, double>> transform(double x, double y, bool inverse) const
    {
        double z = 0.0;
        int success = FALSE;
        if (!GDALGenImgProjTransform(m_handle, inverse ? TRUE : FALSE, 1, &x, &y, &z, &success) || !success)
            return std::nullopt;
        return std::pair { x, y };
    }

private:
    void* m_handle = nullptr;
};

// Whether the affine geotransform puts every pixel where GDAL's warp does,
// both ways: the map point GDAL gives a pixel comes back to that pixel
// through the geotransform, and the pixel GDAL's warp reads for the map
// point the geotransform gives is that pixel.
bool affineStandsInForWarp(const GcpTransformer& warp, const std::array<double, 6>& g, int width, int height)
{
    std::array<double, 6> geoTransform = g;
    std::array<double, 6> inverse {};
    if (!GDALInvGeoTransform(geoTransform.data(), inverse.data()))
        return false;
    const auto near = [](double a, double b) { return std::abs(a - b) <= affineTolerancePixels; };
    for (int j = 0; j <= affineCheckSteps; ++j) {
        const double v = double(height) * j / affineCheckSteps;
        for (int i = 0; i <= affineCheckSteps; ++i) {
            const double u = double(width) * i / affineCheckSteps;
            const auto mapped = warp.transform(u, v, false);
            if (!mapped)
                return false;
            const auto [x, y] = *mapped;
            if (!near(inverse[0] + x * inverse[1] + y * inverse[2], u)
                || !near(inverse[3] + x * inverse[4] + y * inverse[5], v))
                return false;
            const auto read = warp.transform(g[0] + u * g[1] + v * g[2], g[3] + u * g[4] + v * g[5], true);
            if (!read || !near(read->first, u) || !near(read->second, v))
                return false;
        }
    }
    return true;
}

} // namespace

GdalGcpPlacement GdalGcpPlacement::of(GDALDataset& dataset)
{
    GdalGcpPlacement placement;
    const int count = dataset.GetGCPCount();
    const GDAL_GCP* gcps = dataset.GetGCPs();
    if (count < 1 || gcps == nullptr) {
        placement.m_problem = QStringLiteral("The raster has no ground control points.");
        return placement;
    }
    // Checked before GDAL fits its polynomial, which would carry a NaN into
    // every coefficient without a word.
    if (!allFinite(gcps, count)) {
        placement.m_problem
            = QStringLiteral("The raster's ground control points are not all finite numbers.");
        return placement;
    }
    if (count < 3) {
        placement.m_problem = QStringLiteral(
            "GDAL places a raster by three ground control points or more, and the raster has %1.")
                                  .arg(count);
        return placement;
    }

    // The messages of a failed fit go into the problem, not to standard
    // error.
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    const GcpTransformer warp(dataset);
    if (!warp) {
        const QString message = lastGdalMessage();
        placement.m_problem = message.isEmpty()
            ? QStringLiteral("GDAL cannot place the raster by its ground control points.")
            : QStringLiteral("GDAL cannot place the raster by its ground control points: %1").arg(message);
        return placement;
    }

    std::array<double, 6> geoTransform {};
    if (GDALGCPsToGeoTransform(count, gcps, geoTransform.data(), TRUE)
        && affineStandsInForWarp(warp, geoTransform, dataset.GetRasterXSize(), dataset.GetRasterYSize())) {
        placement.m_kind = Kind::Affine;
        placement.m_geoTransform = geoTransform;
    } else {
        placement.m_kind = Kind::Warp;
    }
    return placement;
}

GdalRasterDatasetPool::DatasetPtr GdalGcpPlacement::warp(
    GdalRasterDatasetPool::DatasetPtr& source, bool quiet, QString* problem)
{
    const auto fail = [problem](const QString& message) {
        if (problem)
            *problem = message;
        return GdalRasterDatasetPool::DatasetPtr();
    };
    if (!source)
        return fail(QStringLiteral("GDAL cannot warp a raster that is not open."));
    const int bands = source->GetRasterCount();
    if (bands < 1)
        return fail(QStringLiteral("GDAL cannot warp a raster without bands."));

    std::optional<CPLErrorHandlerPusher> silence;
    if (quiet)
        silence.emplace(CPLQuietErrorHandler);
    CPLErrorReset();
    // The GCPs' system on both sides: the warp places the raster without
    // reprojecting it.
    const char* wkt = source->GetGCPProjection();
    const char* system = wkt != nullptr && *wkt != '\0' ? wkt : nullptr;
    // Nearest neighbour, as gdalwarp samples by default; the alpha band
    // after the source's own tells the footprint from the corners around it.
    const std::unique_ptr<GDALWarpOptions, void (*)(GDALWarpOptions*)> options(
        GDALCreateWarpOptions(), GDALDestroyWarpOptions);
    options->nDstAlphaBand = bands + 1;
    GdalRasterDatasetPool::DatasetPtr warped(
        GDALDataset::FromHandle(GDALAutoCreateWarpedVRTEx(GDALDataset::ToHandle(source.get()), system, system,
            GRA_NearestNeighbour, warpMaximumErrorPixels, options.get(), nullptr)));
    const QString message = lastGdalMessage();
    std::array<double, 6> geoTransform {};
    const bool usable = warped && warped->GetRasterXSize() > 0 && warped->GetRasterYSize() > 0
        && warped->GetRasterCount() == bands + 1 && warped->GetGeoTransform(geoTransform.data()) == CE_None
        && std::isfinite(geoTransform[0]) && std::isfinite(geoTransform[3])
        && std::isfinite(geoTransform[1] * geoTransform[5] - geoTransform[2] * geoTransform[4])
        && geoTransform[1] * geoTransform[5] - geoTransform[2] * geoTransform[4] != 0.0;
    if (!usable) {
        // The warp holds a reference of the source; closing it gives it back.
        warped.reset();
        return fail(message.isEmpty()
                ? QStringLiteral("GDAL cannot warp the raster by its ground control points.")
                : QStringLiteral("GDAL cannot warp the raster by its ground control points: %1")
                      .arg(message));
    }
    // The warp took a reference of the source; ours goes, and the source
    // closes with the warp.
    GDALReleaseDataset(GDALDataset::ToHandle(source.release()));
    return warped;
}

} // namespace Quillmere::Formats::Common::Gdal
