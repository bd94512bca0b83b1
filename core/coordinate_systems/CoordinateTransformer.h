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

    // Transforms `count` points in place, x[i] and y[i], through as few GDAL
    // calls as the count allows: one call costs GDAL and PROJ a set-up (and
    // a lock that all threads share) that a point alone pays in full. Each
    // point gives the same numbers transform() gives it. A point that cannot
    // be transformed (outside the target's domain, or not a number) becomes
    // NaN, NaN, and success[i] is false for it, true for the others; success
    // may be null. Answers how many points were transformed. Never throws,
    // and a failed point is an ordinary answer: nothing goes to GDAL's error
    // handler, whose default writes a line per point to the standard error.
    std::size_t transform(double* x, double* y, std::size_t count, bool* success = nullptr) const;

    // The points either form of transform() could not convert so far.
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
