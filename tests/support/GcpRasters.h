#pragma once

// Rasters georeferenced by ground control points alone, as georeferencing
// tools leave them (gdal_translate -gcp ... -a_srs ...), and gdalwarp as the
// oracle of where they lie.

#include <QImage>
#include <QString>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace Quillmere::Tests {

// One GCP: a pixel-edge position on the raster (pixel 0.5, line 0.5 is the
// centre of the first pixel) and the map point it is tied to.
struct ControlPoint
{
    double pixel = 0.0;
    double line = 0.0;
    double x = 0.0;
    double y = 0.0;
};

struct GcpSet
{
    const char* name;
    // The GCPs' system; 0 for none.
    int epsg;
    int width;
    int height;
    std::vector<ControlPoint> points;
};

// The size of the sample elev.tif, which the sets below georeference.
constexpr int gcpRasterWidth = 95;
constexpr int gcpRasterHeight = 90;

// Four GCPs of an affine fit in EPSG:4326: the image spans -80 to -79.05 E
// and 35.1 to 36 N, 0.01 degrees a pixel.
inline GcpSet affineGeographicGcps()
{
    return { "four affine points in EPSG:4326", 4326, gcpRasterWidth, gcpRasterHeight,
        { { 0, 0, -80.0, 36.0 }, { 95, 0, -79.05, 36.0 }, { 0, 90, -80.0, 35.1 },
            { 95, 90, -79.05, 35.1 } } };
}

// Six GCPs in UTM 17N, 30 m pixels, each a few metres (about a tenth to a
// fifth of a pixel) off the affine grid, as hand-picked points are. GDAL's
// polynomial of six points is of second order and passes through each: it
// bends the raster by about a pixel. (Six points near one conic section,
// such as the corners, the centre and a point near a diagonal, would make
// that fit ill-conditioned, and gdalwarp's output several times too large.)
inline GcpSet residualUtmGcps()
{
    const auto at = [](double pixel, double line, double dx, double dy) {
        return ControlPoint { pixel, line, 590000.0 + 30.0 * pixel + dx, 3950000.0 - 30.0 * line + dy };
    };
    return { "six points with residuals in UTM 17N", 32617, gcpRasterWidth, gcpRasterHeight,
        { at(4, 6, 4.0, -3.0), at(90, 3, -5.0, 4.0), at(6, 86, 3.0, 5.0), at(91, 84, -4.0, -2.0),
            at(70, 50, 2.0, -5.0), at(35, 20, -3.0, 3.0) } };
}

// Four GCPs of a grid turned by 25 degrees, 30 m pixels in UTM 17N.
inline GcpSet rotatedUtmGcps()
{
    const double angle = 25.0 * M_PI / 180.0;
    const auto at = [angle](double pixel, double line) {
        return ControlPoint { pixel, line,
            600000.0 + 30.0 * (pixel * std::cos(angle) + line * std::sin(angle)),
            3960000.0 + 30.0 * (pixel * std::sin(angle) - line * std::cos(angle)) };
    };
    return { "four points of a turned grid in UTM 17N", 32617, gcpRasterWidth, gcpRasterHeight,
        { at(0, 0), at(95, 0), at(0, 90), at(95, 90) } };
}

// Twelve GCPs of a bent scan: the map bows by about six pixels across the
// raster, so that no affine map comes near GDAL's polynomial of them.
inline GcpSet bentUtmGcps()
{
    std::vector<ControlPoint> points;
    for (const double line : { 0.0, 45.0, 90.0 }) {
        for (const double pixel : { 0.0, 30.0, 65.0, 95.0 }) {
            const double bow = 0.02 * (pixel - 47.5) * (pixel - 47.5);
            points.push_back(
                { pixel, line, 610000.0 + 30.0 * pixel + 0.5 * line, 3970000.0 - 30.0 * line + bow });
        }
    }
    return { "twelve points of a bent scan in UTM 17N", 32617, gcpRasterWidth, gcpRasterHeight, points };
}

// Writes a GeoTIFF of `bands` byte bands whose pixels `value(band, x, y)`
// gives, georeferenced by the set's GCPs alone (no geotransform).
inline bool writeGcpRaster(const QString& path, const GcpSet& set, int bands,
    const std::function<int(int band, int x, int y)>& value)
{
    GDALAllRegister();
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!memory || !gtiff)
        return false;
    std::unique_ptr<GDALDataset> source(memory->Create("", set.width, set.height, bands, GDT_Byte, nullptr));
    if (!source)
        return false;
    std::vector<GByte> pixels(static_cast<size_t>(set.width) * static_cast<size_t>(set.height));
    for (int band = 1; band <= bands; ++band) {
        for (int y = 0; y < set.height; ++y)
            for (int x = 0; x < set.width; ++x)
                pixels[static_cast<size_t>(y) * set.width + x] = static_cast<GByte>(value(band, x, y));
        if (source->GetRasterBand(band)->RasterIO(GF_Write, 0, 0, set.width, set.height, pixels.data(),
                set.width, set.height, GDT_Byte, 0, 0, nullptr)
            != CE_None)
            return false;
    }
    std::vector<GDAL_GCP> gcps(set.points.size());
    GDALInitGCPs(static_cast<int>(gcps.size()), gcps.data());
    for (size_t i = 0; i < gcps.size(); ++i) {
        gcps[i].dfGCPPixel = set.points[i].pixel;
        gcps[i].dfGCPLine = set.points[i].line;
        gcps[i].dfGCPX = set.points[i].x;
        gcps[i].dfGCPY = set.points[i].y;
    }
    OGRSpatialReference system;
    if (set.epsg > 0)
        system.importFromEPSG(set.epsg);
    const bool placed
        = source->SetGCPs(static_cast<int>(gcps.size()), gcps.data(), set.epsg > 0 ? &system : nullptr)
        == CE_None;
    GDALDeinitGCPs(static_cast<int>(gcps.size()), gcps.data());
    if (!placed)
        return false;
    GDALDataset* copy
        = gtiff->CreateCopy(path.toLocal8Bit().constData(), source.get(), FALSE, nullptr, nullptr, nullptr);
    if (!copy)
        return false;
    GDALClose(GDALDataset::ToHandle(copy));
    return true;
}

// What gdalwarp makes of a raster with its defaults: the grid of its output
// (GDAL's corner-based geotransform and size).
struct GdalwarpGrid
{
    std::array<double, 6> geoTransform {};
    int width = 0;
    int height = 0;

    double xMin() const { return geoTransform[0]; }
    double xMax() const { return geoTransform[0] + width * geoTransform[1]; }
    double yMax() const { return geoTransform[3]; }
    double yMin() const { return geoTransform[3] + height * geoTransform[5]; }
};

inline std::optional<GdalwarpGrid> gdalwarpGrid(const QString& path)
{
    GDALDatasetH input = GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly);
    if (input == nullptr)
        return std::nullopt;
    const char* arguments[] = { "-of", "MEM", nullptr };
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(arguments), nullptr);
    int usageError = 0;
    GDALDatasetH output = GDALWarp("", nullptr, 1, &input, options, &usageError);
    GDALWarpAppOptionsFree(options);
    GDALClose(input);
    if (output == nullptr)
        return std::nullopt;
    GdalwarpGrid grid;
    grid.width = GDALGetRasterXSize(output);
    grid.height = GDALGetRasterYSize(output);
    const bool placed = GDALGetGeoTransform(output, grid.geoTransform.data()) == CE_None;
    GDALClose(output);
    return placed ? std::optional(grid) : std::nullopt;
}

// gdalwarp's output of a raster of three bands with its defaults and an
// alpha band, as a premultiplied image: transparent outside the footprint.
inline QImage gdalwarpImage(const QString& path)
{
    GDALDatasetH input = GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly);
    if (input == nullptr)
        return {};
    const char* arguments[] = { "-of", "MEM", "-dstalpha", nullptr };
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(arguments), nullptr);
    int usageError = 0;
    GDALDatasetH output = GDALWarp("", nullptr, 1, &input, options, &usageError);
    GDALWarpAppOptionsFree(options);
    GDALClose(input);
    if (output == nullptr || GDALGetRasterCount(output) != 4) {
        if (output != nullptr)
            GDALClose(output);
        return {};
    }
    const int width = GDALGetRasterXSize(output);
    const int height = GDALGetRasterYSize(output);
    std::vector<GByte> planes[4];
    bool read = true;
    for (int band = 0; band < 4; ++band) {
        planes[band].resize(static_cast<size_t>(width) * height);
        read = read
            && GDALRasterIO(GDALGetRasterBand(output, band + 1), GF_Read, 0, 0, width, height,
                   planes[band].data(), width, height, GDT_Byte, 0, 0)
                == CE_None;
    }
    GDALClose(output);
    if (!read)
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            image.setPixel(x, y, qPremultiply(qRgba(planes[0][i], planes[1][i], planes[2][i], planes[3][i])));
        }
    }
    return image;
}

} // namespace Quillmere::Tests
