#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/shapes/GisShapePoint.h"

#include <memory>

namespace Quillmere::Core::CoordinateSystems {

// Transforms points from one CRS to another, in traditional GIS axis order (x
// easting or longitude, y northing or latitude) on both sides. It keeps one
// GDAL transformation for its whole life, so transforming many points costs one
// set-up. A transformer is used by one thread at a time; callers make their own
// for each task.
class QUILLMERE_CORE_EXPORT CoordinateTransformer
{
public:
    // Throws std::runtime_error when either CRS or the transformation between
    // them cannot be set up; the source is checked before the target. A CRS's
    // WKT definition takes precedence over its EPSG code here.
    CoordinateTransformer(const CoordinateSystem& source, const CoordinateSystem& target);
    ~CoordinateTransformer();

    CoordinateTransformer(const CoordinateTransformer&) = delete;
    CoordinateTransformer& operator=(const CoordinateTransformer&) = delete;

    // A fresh point (id 0, no attributes) with the transformed coordinates.
    // Throws std::runtime_error when GDAL cannot transform the point; the
    // transformer stays usable for other points.
    Shapes::GisShapePoint transform(const Shapes::GisShapePoint& point) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Quillmere::Core::CoordinateSystems
