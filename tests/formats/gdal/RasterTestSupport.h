#pragma once

// Rasters written through GDAL for the raster tests, and GDAL itself as the
// oracle for what a read must deliver.

#include "formats/gdal/GdalEnvironment.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quillmere::Tests::Raster {

// A value per band (1-based) and pixel that varies from pixel to pixel in no
// regular way, so that averaging, bilinear and nearest reads all differ.
inline double noisyValue(int band, int x, int y)
{
    std::uint32_t h
        = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(band) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return double(h % 256u);
}

struct RasterSpec
{
    int width = 64;
    int height = 48;
    int bands = 3;
    GDALDataType type = GDT_Byte;
    const char* driver = "GTiff";
    std::function<double(int band, int x, int y)> value = noisyValue;
    std::optional<std::array<double, 6>> geoTransform;
    int epsg = 0;
    // The projection as WKT, when no EPSG code is given.
    QString projectionWkt;
    std::optional<double> noData;
    // A colour table on band 1 with this many entries.
    int paletteEntries = 0;
    QStringList creationOptions;
};

inline RasterSpec sized(int width, int height, int bands = 1)
{
    RasterSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bands = bands;
    return spec;
}

// Entry i of the test colour tables: every fourth entry fully transparent,
// the others with alpha varying from entry to entry.
inline GDALColorEntry paletteEntry(int i)
{
    return { short(i), short(255 - i), short((i * 3) % 256), short(i % 4 == 0 ? 0 : 60 + (i * 7) % 196) };
}

// Writes the raster through GDAL: built in memory, then copied with the
// driver (so drivers without Create, such as PNG or DTED, work too).
inline bool writeRaster(const QString& path, const RasterSpec& spec)
{
    Formats::Common::Gdal::configureGdalEnvironment();
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(spec.driver);
    if (!memory || !driver)
        return false;
    std::unique_ptr<GDALDataset> source(
        memory->Create("", spec.width, spec.height, spec.bands, spec.type, nullptr));
    if (!source)
        return false;
    std::vector<double> values(size_t(spec.width) * size_t(spec.height));
    for (int band = 1; band <= spec.bands; ++band) {
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x)
                values[size_t(y) * spec.width + x] = spec.value(band, x, y);
        }
        GDALRasterBand* target = source->GetRasterBand(band);
        if (target->RasterIO(GF_Write, 0, 0, spec.width, spec.height, values.data(), spec.width, spec.height,
                GDT_Float64, 0, 0, nullptr)
            != CE_None)
            return false;
        if (spec.noData)
            target->SetNoDataValue(*spec.noData);
    }
    if (spec.geoTransform) {
        std::array<double, 6> transform = *spec.geoTransform;
        source->SetGeoTransform(transform.data());
    }
    if (spec.epsg > 0) {
        OGRSpatialReference reference;
        reference.importFromEPSG(spec.epsg);
        source->SetSpatialRef(&reference);
    } else if (!spec.projectionWkt.isEmpty()) {
        source->SetProjection(spec.projectionWkt.toUtf8().constData());
    }
    if (spec.paletteEntries > 0) {
        GDALColorTable table;
        for (int i = 0; i < spec.paletteEntries; ++i) {
            const GDALColorEntry entry = paletteEntry(i);
            table.SetColorEntry(i, &entry);
        }
        source->GetRasterBand(1)->SetColorTable(&table);
        source->GetRasterBand(1)->SetColorInterpretation(GCI_PaletteIndex);
    }
    CPLStringList options;
    for (const QString& option : spec.creationOptions)
        options.AddString(option.toUtf8().constData());
    GDALDataset* copy = driver->CreateCopy(
        path.toLocal8Bit().constData(), source.get(), FALSE, options.List(), nullptr, nullptr);
    if (!copy)
        return false;
    GDALClose(GDALDataset::ToHandle(copy));
    return true;
}

// Builds overviews with GDAL: inside the file when `internal`, else in
// "<path>.ovr" (the dataset is then opened read-only).
inline bool addOverviews(
    const QString& path, std::vector<int> factors, bool internal, const char* resampling = "AVERAGE")
{
    GDALDatasetH dataset = GDALOpen(path.toLocal8Bit().constData(), internal ? GA_Update : GA_ReadOnly);
    if (!dataset)
        return false;
    const CPLErr result = GDALBuildOverviews(
        dataset, resampling, int(factors.size()), factors.data(), 0, nullptr, nullptr, nullptr);
    GDALClose(dataset);
    return result == CE_None;
}

// One read as GDAL is asked for it: the integer window on the level read,
// the output size, the fractional window (if any) and the resampling.
struct OracleRead
{
    int level = -1;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int outWidth = 0;
    int outHeight = 0;
    GDALRIOResampleAlg resampling = GRIORA_NearestNeighbour;
    std::optional<std::array<double, 4>> floatingWindow; // x, y, width, height
};

// What the raster provider must deliver for the read, computed band by band
// with GDAL: bands 1 to 4 as red, green, blue and alpha (255 where a band is
// missing), a single band through its colour table or as gray, premultiplied.
inline QImage oracleImage(const QString& path, const OracleRead& read)
{
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::FromHandle(GDALOpen(path.toLocal8Bit().constData(), GA_ReadOnly)));
    if (!dataset || dataset->GetRasterCount() < 1)
        return {};
    GDALRasterIOExtraArg options;
    INIT_RASTERIO_EXTRA_ARG(options);
    options.eResampleAlg = read.resampling;
    if (read.floatingWindow) {
        options.bFloatingPointWindowValidity = TRUE;
        options.dfXOff = (*read.floatingWindow)[0];
        options.dfYOff = (*read.floatingWindow)[1];
        options.dfXSize = (*read.floatingWindow)[2];
        options.dfYSize = (*read.floatingWindow)[3];
    }
    const int bandCount = dataset->GetRasterCount();
    const int n = std::min(bandCount, 4);
    const size_t pixels = size_t(read.outWidth) * size_t(read.outHeight);
    std::vector<std::vector<GByte>> planes(4, std::vector<GByte>(pixels, 255));
    for (int k = 0; k < n; ++k) {
        GDALRasterBand* band = dataset->GetRasterBand(k + 1);
        if (read.level >= 0)
            band = band->GetOverview(read.level);
        if (!band
            || band->RasterIO(GF_Read, read.x, read.y, read.width, read.height, planes[k].data(),
                   read.outWidth, read.outHeight, GDT_Byte, 0, 0, &options)
                != CE_None)
            return {};
    }
    const GDALColorTable* table = nullptr;
    if (bandCount == 1) {
        GDALRasterBand* band = dataset->GetRasterBand(1);
        table = (read.level >= 0 ? band->GetOverview(read.level) : band)->GetColorTable();
    }
    QImage image(read.outWidth, read.outHeight, QImage::Format_ARGB32_Premultiplied);
    for (size_t i = 0; i < pixels; ++i) {
        QRgb straight;
        if (bandCount == 1) {
            const GByte value = planes[0][i];
            const GDALColorEntry* entry = table ? table->GetColorEntry(value) : nullptr;
            straight
                = entry ? qRgba(entry->c1, entry->c2, entry->c3, entry->c4) : qRgba(value, value, value, 255);
        } else {
            straight = qRgba(planes[0][i], planes[1][i], planes[2][i], planes[3][i]);
        }
        image.setPixel(
            int(i % size_t(read.outWidth)), int(i / size_t(read.outWidth)), qPremultiply(straight));
    }
    return image;
}

// Equal format, size and pixels; names the first differing pixel otherwise.
inline ::testing::AssertionResult sameImage(const QImage& actual, const QImage& expected)
{
    if (actual.isNull() || expected.isNull())
        return ::testing::AssertionFailure()
            << "null image (actual " << actual.isNull() << ", expected " << expected.isNull() << ")";
    if (actual.format() != expected.format() || actual.size() != expected.size())
        return ::testing::AssertionFailure()
            << "format or size differ: " << actual.width() << "x" << actual.height() << " against "
            << expected.width() << "x" << expected.height();
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return ::testing::AssertionFailure()
                    << "pixel (" << x << ", " << y << ") is " << std::hex << actual.pixel(x, y)
                    << ", GDAL gives " << expected.pixel(x, y);
        }
    }
    return ::testing::AssertionSuccess();
}

// GDAL's own error output, quietened for tests that feed it bad files on
// purpose.
class QuietGdalErrors
{
public:
    QuietGdalErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdalErrors() { CPLPopErrorHandler(); }
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
};

} // namespace Quillmere::Tests::Raster
