#include "formats/web/GeographicTileRows.h"

#include <algorithm>
#include <cmath>

namespace Quillmere::Formats::Raster::Xyz {

namespace {

constexpr double kPi = 3.141592653589793;

// Latitude in degrees at the fractional row `row` of the grid of n × n tiles
// (0 at the northern limit, n at the southern one).
double gridLatitudeDegrees(double n, double row)
{
    return std::atan(std::sinh(kPi * (1.0 - 2.0 * row / n))) * 180.0 / kPi;
}

// One channel byte of a blend of two pixels, weights out of 256.
inline quint32 blendChannel(quint32 a, quint32 b, quint32 weightB, int shift)
{
    const quint32 ca = (a >> shift) & 0xffu;
    const quint32 cb = (b >> shift) & 0xffu;
    return ((ca * (256u - weightB) + cb * weightB + 128u) >> 8) << shift;
}

} // namespace

bool templateHasGeographicRows(const QString& urlTemplate)
{
    // "{bbox-epsg-4326}" and its "-lonlat" and "-latlon" forms.
    return urlTemplate.contains(QLatin1String("{bbox-epsg-4326"));
}

QImage geographicTileToMercatorRows(const QImage& tile, int z, int y)
{
    const int height = tile.height();
    if (tile.isNull() || height < 2)
        return tile;
    const double n = std::ldexp(1.0, z);
    const double top = static_cast<double>(y);
    const double latNorth = gridLatitudeDegrees(n, top);
    const double latSouth = gridLatitudeDegrees(n, top + 1.0);
    const double span = latNorth - latSouth;
    if (!std::isfinite(span) || !(span > 0.0))
        return tile;

    // Premultiplied, so that a blend of an opaque and a transparent row does
    // not carry the transparent pixels' colour; both formats are one 32-bit
    // word per pixel, which the blend below works on byte by byte.
    const QImage::Format format
        = tile.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const QImage source = tile.convertToFormat(format);
    QImage result(source.width(), height, format);
    if (result.isNull())
        return tile;
    result.setDotsPerMeterX(source.dotsPerMeterX());
    result.setDotsPerMeterY(source.dotsPerMeterY());
    const int width = source.width();
    for (int row = 0; row < height; ++row) {
        // The server's rows are evenly spaced in latitude, their centres at
        // half-row offsets.
        const double latitude = gridLatitudeDegrees(n, top + (row + 0.5) / height);
        const double sourceRow = std::clamp((latNorth - latitude) / span * height - 0.5, 0.0, height - 1.0);
        const int upper = static_cast<int>(sourceRow);
        const int lower = std::min(upper + 1, height - 1);
        const auto weight = static_cast<quint32>(std::lround((sourceRow - upper) * 256.0));
        const auto* a = reinterpret_cast<const quint32*>(source.constScanLine(upper));
        const auto* b = reinterpret_cast<const quint32*>(source.constScanLine(lower));
        auto* out = reinterpret_cast<quint32*>(result.scanLine(row));
        if (weight == 0u) {
            std::copy(a, a + width, out);
        } else if (weight == 256u) {
            std::copy(b, b + width, out);
        } else {
            for (int column = 0; column < width; ++column) {
                out[column] = blendChannel(a[column], b[column], weight, 24)
                    | blendChannel(a[column], b[column], weight, 16)
                    | blendChannel(a[column], b[column], weight, 8)
                    | blendChannel(a[column], b[column], weight, 0);
            }
        }
    }
    return result;
}

} // namespace Quillmere::Formats::Raster::Xyz
