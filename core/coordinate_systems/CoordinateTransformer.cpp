#include "core/coordinate_systems/CoordinateTransformer.h"

#include "core/common/ThreadScratch.h"
#include "core/coordinate_systems/CoordinateSystemFactory.h"

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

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
    bool transformed = false;
    transform(&x, &y, 1, &transformed);
    if (!transformed)
        throw std::runtime_error("GDAL/PROJ coordinate transformation failed.");
    return Shapes::GisShapePoint(x, y);
}

std::size_t CoordinateTransformer::transform(double* x, double* y, std::size_t count, bool* success) const
{
    if (count == 0)
        return 0;
    // GDAL reports each failed point to the thread's error handler (PROJ's
    // message, then its own): the caller learns of it here, and the thread's
    // last error stays what it was before the call.
    const CPLErrorStateBackuper errorState;
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    // Per point whether it was transformed; kept per thread, so that a
    // stream of batches allocates nothing.
    thread_local Common::ThreadScratch<int> flags;
    const Common::ThreadScratch<int>::Use use(flags);
    std::vector<int>& transformed = *use;
    constexpr std::size_t MaxCall = std::size_t(INT_MAX);
    std::size_t done = 0;
    for (std::size_t first = 0; first < count; first += MaxCall) {
        const std::size_t n = std::min(count - first, MaxCall);
        transformed.assign(n, 0);
        // Its answer is false as soon as any point fails: each point's own
        // flag is what counts.
        m_state->transformation->Transform(
            int(n), x + first, y + first, nullptr, nullptr, transformed.data());
        for (std::size_t i = 0; i < n; ++i) {
            const bool ok = transformed[i] != 0 && std::isfinite(x[first + i]) && std::isfinite(y[first + i]);
            if (ok) {
                ++done;
            } else {
                ++m_state->failedPoints;
                x[first + i] = std::numeric_limits<double>::quiet_NaN();
                y[first + i] = std::numeric_limits<double>::quiet_NaN();
            }
            if (success != nullptr)
                success[first + i] = ok;
        }
    }
    return done;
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
