#include "formats/web/XyzTileGeometry.h"

#include <cmath>

namespace Quillmere::Formats::Raster::Xyz {

namespace {

// Written as literals, not derived at run time, so that every URL of every
// build carries the same digits.
constexpr double kHalfSide = 20037508.342789244;
constexpr double kFullSide = 40075016.68557849;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Tiles per axis at zoom z: a 32-bit shift inside the scheme. Outside it the
// shift would be undefined, so the same power of two is formed in floating
// point instead.
double tileCount(int z)
{
    if (z >= 0 && z <= 30)
        return static_cast<double>(1 << z);
    return std::ldexp(1.0, z);
}

double rowLatitudeDegrees(double n, double y)
{
    return std::atan(std::sinh(kPi - y * kTwoPi / n)) * 180.0 / kPi;
}

QString joinedBox(double a, double b, double c, double d)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(formatCoordinate(a), formatCoordinate(b), formatCoordinate(c), formatCoordinate(d));
}

struct GeographicBox
{
    double lonMin;
    double latMin;
    double lonMax;
    double latMax;
};

GeographicBox geographicBox(int z, int x, int y)
{
    const double n = tileCount(z);
    // x + 1 and y + 1 are formed in double so that the last column or row of
    // an int never overflows; for every tile of the scheme this is exact.
    const double column = static_cast<double>(x);
    const double row = static_cast<double>(y);
    return { column / n * 360.0 - 180.0, rowLatitudeDegrees(n, row + 1.0), (column + 1.0) / n * 360.0 - 180.0,
        rowLatitudeDegrees(n, row) };
}

} // namespace

QString formatCoordinate(double value)
{
    return QString::number(value, 'f', 8);
}

double tileLatitudeDegrees(int z, int y)
{
    return rowLatitudeDegrees(tileCount(z), static_cast<double>(y));
}

QString tileBboxWebMercator(int z, int x, int y)
{
    const double n = tileCount(z);
    const double column = static_cast<double>(x);
    const double row = static_cast<double>(y);
    // Multiply first, then divide: the order fixes the last digit printed.
    const double xMin = column * kFullSide / n - kHalfSide;
    const double xMax = (column + 1.0) * kFullSide / n - kHalfSide;
    const double yMin = kHalfSide - (row + 1.0) * kFullSide / n;
    const double yMax = kHalfSide - row * kFullSide / n;
    return joinedBox(xMin, yMin, xMax, yMax);
}

QString tileBboxGeographicLonLat(int z, int x, int y)
{
    const GeographicBox box = geographicBox(z, x, y);
    return joinedBox(box.lonMin, box.latMin, box.lonMax, box.latMax);
}

QString tileBboxGeographicLatLon(int z, int x, int y)
{
    const GeographicBox box = geographicBox(z, x, y);
    return joinedBox(box.latMin, box.lonMin, box.latMax, box.lonMax);
}

} // namespace Quillmere::Formats::Raster::Xyz
