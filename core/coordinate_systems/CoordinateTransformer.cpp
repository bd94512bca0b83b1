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
    // coordinateLimit() of the source, in its units.
    double sourceLimit = 0.0;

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

// The guard's bounds (see coordinateLimit()): a geographic system's in its
// angular unit, a projected one's in metres.
constexpr double geographicLimit = 1e6;
constexpr double projectedLimitMetres = 1e12;

double limitFor(bool geographic, double metresPerUnit)
{
    if (geographic)
        return geographicLimit;
    if (!(metresPerUnit > 0.0) || !std::isfinite(metresPerUnit))
        metresPerUnit = 1.0;
    return projectedLimitMetres / metresPerUnit;
}

bool withinLimit(double limit, double x, double y)
{
    // False for NaN as well.
    return std::abs(x) <= limit && std::abs(y) <= limit;
}

// The one guard in front of GDAL: a point beyond the limit, or not finite,
// becomes HUGE_VAL on both axes, which is how GDAL marks a point it failed
// and which it passes over at once (where minus infinity would never end).
// Answers how many points were refused.
std::size_t refuseBeyondLimit(double limit, std::size_t count, double* x, double* y)
{
    std::size_t refused = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (withinLimit(limit, x[i], y[i]))
            continue;
        x[i] = HUGE_VAL;
        y[i] = HUGE_VAL;
        ++refused;
    }
    return refused;
}

double sourceLimitOf(OGRCoordinateTransformation& transformation)
{
    const OGRSpatialReference* source = transformation.GetSourceCS();
    return source != nullptr ? CoordinateTransformer::coordinateLimit(*source) : projectedLimitMetres;
}

// A GDAL transformation behind the guard, for code that hands GDAL whole
// geometries (OGRGeometry::transform) or bounds.
class GuardedTransformation final : public OGRCoordinateTransformation
{
public:
    explicit GuardedTransformation(std::unique_ptr<OGRCoordinateTransformation> inner)
        : m_inner(std::move(inner))
        , m_limit(sourceLimitOf(*m_inner))
    {
    }

    OGRSpatialReference* GetSourceCS() override { return m_inner->GetSourceCS(); }
    OGRSpatialReference* GetTargetCS() override { return m_inner->GetTargetCS(); }
    bool GetEmitErrors() const override { return m_inner->GetEmitErrors(); }
    void SetEmitErrors(bool emitErrors) override { m_inner->SetEmitErrors(emitErrors); }

    using OGRCoordinateTransformation::Transform;
    int Transform(int count, double* x, double* y, double* z, double* t, int* success) override
    {
        if (count > 0)
            refuseBeyondLimit(m_limit, std::size_t(count), x, y);
        return m_inner->Transform(count, x, y, z, t, success);
    }

    int TransformWithErrorCodes(int count, double* x, double* y, double* z, double* t, int* errors) override
    {
        if (count > 0)
            refuseBeyondLimit(m_limit, std::size_t(count), x, y);
        return m_inner->TransformWithErrorCodes(count, x, y, z, t, errors);
    }

    // GDAL follows the edges between the corners, so corners within the
    // limit keep every point it samples within it.
    int TransformBounds(double xMin, double yMin, double xMax, double yMax, double* outXMin, double* outYMin,
        double* outXMax, double* outYMax, int densifyPoints) override
    {
        if (!withinLimit(m_limit, xMin, yMin) || !withinLimit(m_limit, xMax, yMax)) {
            *outXMin = HUGE_VAL;
            *outYMin = HUGE_VAL;
            *outXMax = HUGE_VAL;
            *outYMax = HUGE_VAL;
            return FALSE;
        }
        return m_inner->TransformBounds(
            xMin, yMin, xMax, yMax, outXMin, outYMin, outXMax, outYMax, densifyPoints);
    }

    OGRCoordinateTransformation* Clone() const override { return wrap(m_inner->Clone()); }
    OGRCoordinateTransformation* GetInverse() const override { return wrap(m_inner->GetInverse()); }

private:
    static OGRCoordinateTransformation* wrap(OGRCoordinateTransformation* made)
    {
        if (made == nullptr)
            return nullptr;
        return new GuardedTransformation(std::unique_ptr<OGRCoordinateTransformation>(made));
    }

    std::unique_ptr<OGRCoordinateTransformation> m_inner;
    double m_limit;
};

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
    m_state->sourceLimit = coordinateLimit(m_state->sourceReference);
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
        // flag is what counts. A batch of refused points alone is not
        // worth GDAL's set-up.
        if (refuseBeyondLimit(m_state->sourceLimit, n, x + first, y + first) < n)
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

double CoordinateTransformer::coordinateLimit(const CoordinateSystem& system)
{
    return limitFor(system.isGeographic(), system.metersPerUnit().value_or(1.0));
}

double CoordinateTransformer::coordinateLimit(const OGRSpatialReference& reference)
{
    if (reference.IsGeographic())
        return limitFor(true, 1.0);
    // A question, not an error for the caller: GDAL's last error stays as
    // it was.
    const CPLErrorStateBackuper errorState;
    const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    return limitFor(false, reference.GetLinearUnits());
}

double CoordinateTransformer::sourceLimit() const
{
    return m_state->sourceLimit;
}

std::unique_ptr<OGRCoordinateTransformation> CoordinateTransformer::guarded(
    std::unique_ptr<OGRCoordinateTransformation> transformation)
{
    if (!transformation)
        return nullptr;
    return std::make_unique<GuardedTransformation>(std::move(transformation));
}

} // namespace Quillmere::Core::CoordinateSystems
