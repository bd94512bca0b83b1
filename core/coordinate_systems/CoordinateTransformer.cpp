#include "core/coordinate_systems/CoordinateTransformer.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <stdexcept>
#include <utility>

namespace Quillmere::Core::CoordinateSystems {

// Members are destroyed in reverse order: the transformation first, then the
// target reference, then the source reference.
struct CoordinateTransformer::State
{
    OGRSpatialReference sourceReference;
    OGRSpatialReference targetReference;
    OGRCoordinateTransformation* transformation = nullptr;
    // Changed by the const transform(): a transformer serves one thread.
    mutable std::size_t failedPoints = 0;
    std::function<void(std::size_t)> failureReport;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        if (transformation != nullptr)
            OGRCoordinateTransformation::DestroyCT(transformation);
    }
};

namespace {

// Sets a reference up from a CRS value, the definition first: a hand-made value
// whose WKT and code disagree is transformed as its WKT says.
void initializeSpatialReference(OGRSpatialReference& reference, const CoordinateSystem& crs)
{
    if (!CoordinateSystemFactory::toSpatialReference(crs, reference)) {
        throw std::runtime_error(QStringLiteral("Unable to initialize CRS '%1' (EPSG:%2) with GDAL/PROJ.")
                                     .arg(crs.name(), QString::number(crs.epsgCode()))
                                     .toStdString());
    }
}

} // namespace

CoordinateTransformer::CoordinateTransformer(const CoordinateSystem& source, const CoordinateSystem& target)
    : m_state(std::make_unique<State>())
{
    // Should anything below throw, m_state's destructor releases what was built.
    initializeSpatialReference(m_state->sourceReference, source);
    initializeSpatialReference(m_state->targetReference, target);
    m_state->transformation
        = OGRCreateCoordinateTransformation(&m_state->sourceReference, &m_state->targetReference);
    if (m_state->transformation == nullptr) {
        throw std::runtime_error(
            QStringLiteral("GDAL/PROJ could not create transformation from '%1' to '%2'.")
                .arg(source.name(), target.name())
                .toStdString());
    }
    // A point outside the target's domain fails on its own, and GDAL would
    // print a line for each such point on stderr (PROJ's "webmerc: Invalid
    // latitude", then GDAL's own), from whichever thread draws: thousands of
    // lines for one polygon around a pole. The caller learns of each failure
    // from transform() and reports them; errors in setting the
    // transformation up are reported above as before.
    m_state->transformation->SetEmitErrors(false);
}

CoordinateTransformer::~CoordinateTransformer()
{
    if (m_state->failureReport && m_state->failedPoints > 0) {
        try {
            m_state->failureReport(m_state->failedPoints);
        } catch (...) {
            // A report must not end the program from a destructor.
        }
    }
}

Shapes::GisShapePoint CoordinateTransformer::transform(const Shapes::GisShapePoint& point) const
{
    double x = point.x();
    double y = point.y();
    double z = 0.0;
    // PROJ reports the failure of a point through GDAL's error handler even
    // with the transformation's errors off; the handler stack is this
    // thread's own, so other threads' errors are still heard.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const bool transformed = m_state->transformation->Transform(1, &x, &y, &z, nullptr) != 0;
    CPLPopErrorHandler();
    if (!transformed) {
        // Told by the exception, not left behind as the thread's last GDAL
        // error for a later reader of that to take as its own.
        CPLErrorReset();
        ++m_state->failedPoints;
        throw std::runtime_error("GDAL/PROJ coordinate transformation failed.");
    }
    return Shapes::GisShapePoint(x, y);
}

std::size_t CoordinateTransformer::failedPoints() const
{
    return m_state->failedPoints;
}

void CoordinateTransformer::setFailureReport(std::function<void(std::size_t)> report)
{
    m_state->failureReport = std::move(report);
}

} // namespace Quillmere::Core::CoordinateSystems
