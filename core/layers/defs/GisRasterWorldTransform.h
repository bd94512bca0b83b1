#pragma once

namespace Quillmere::Core::Layers::Defs {

// Pixel-to-map transform with the six coefficients in the order of the lines
// of a world file (A, D, B, E, C, F). Unlike a GDAL geotransform, the origin is
// the CENTRE of pixel (0, 0): a pixel position (col, row) counted from that
// centre maps to
//   x = pixelSizeX * col + rotationX * row + originX
//   y = rotationY * col + pixelSizeY * row + originY
struct GisRasterWorldTransform
{
    double pixelSizeX = 0.0; // A: change of map x per pixel column
    double rotationY = 0.0; // D: change of map y per pixel column
    double rotationX = 0.0; // B: change of map x per pixel row
    double pixelSizeY = 0.0; // E: change of map y per pixel row (negative for north-up)
    double originX = 0.0; // C: map x of the centre of pixel (0, 0)
    double originY = 0.0; // F: map y of the centre of pixel (0, 0)
};

} // namespace Quillmere::Core::Layers::Defs
