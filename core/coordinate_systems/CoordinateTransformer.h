#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/shapes/GisShapePoint.h"

#include <cstddef>
#include <functional>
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
    // Throws std::runtime_error when GDAL cannot transform the point (one
    // outside the target's domain, such as a pole in Web Mercator); the
    // transformer stays usable for other points. GDAL prints nothing for such
    // a point: what becomes of it is the caller's to decide and report.
    Shapes::GisShapePoint transform(const Shapes::GisShapePoint& point) const;

    // The points transform() could not convert so far.
    std::size_t failedPoints() const;
    // Called once, as the transformer goes, with failedPoints() when that is
    // above 0, so that the user of a transformer for many points (a drawing
    // pass) reports the points it lost in one place. An exception it throws
    // is dropped.
    void setFailureReport(std::function<void(std::size_t failedPoints)> report);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Quillmere::Core::CoordinateSystems
