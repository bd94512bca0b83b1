#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/shapes/GisShapePoint.h"

#include <cstddef>
#include <functional>
#include <memory>

class OGRCoordinateTransformation;
class OGRSpatialReference;

namespace Quillmere::Core::CoordinateSystems {

// Transforms points from one CRS to another, in traditional GIS axis order (x
// easting or longitude, y northing or latitude) on both sides. It keeps one
// GDAL transformation for its whole life, so transforming many points costs one
// set-up. A transformer is used by one thread at a time; callers make their own
// for each task.
//
// Every point handed to GDAL passes one guard first: a point that is not
// finite, or that lies beyond coordinateLimit() of its system, fails as a
// point outside the target's domain does and never reaches GDAL. GDAL and
// PROJ bring a longitude into range by adding or taking away whole turns one
// at a time, so a far point costs them time in proportion to its distance
// (a fifth of a second at 1e16 m from Web Mercator, no end at -1e300 or
// minus infinity). Code that hands GDAL whole geometries takes its
// transformation through guarded().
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

    // The largest |x| and |y| of a point of the system that is handed to
    // GDAL: 1e6 of a geographic system's angular unit (degrees), or 1e12
    // metres in a projected system's unit. Far beyond any place on the
    // globe, and near enough that GDAL answers at once (PROJ's turn by
    // turn wrapping costs some 20 microseconds at 1e12 m).
    static double coordinateLimit(const CoordinateSystem& system);
    static double coordinateLimit(const OGRSpatialReference& reference);
    // coordinateLimit() of the source system.
    double sourceLimit() const;

    // The transformation, wrapped so that its points (and the bounds given
    // to TransformBounds) pass the guard above before GDAL sees them: a point
    // beyond the source's limit fails as GDAL fails a point (HUGE_VAL, its
    // flag false), its neighbours are transformed all the same. Its inverse
    // and clones are guarded too. Null for null.
    static std::unique_ptr<OGRCoordinateTransformation> guarded(
        std::unique_ptr<OGRCoordinateTransformation> transformation);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Quillmere::Core::CoordinateSystems
