#include "core/coordinate_systems/CoordinateTransformer.h"

#include "core/coordinate_systems/SpatialReferenceInput.h"

#include <ogr_spatialref.h>

#include <stdexcept>

namespace Quillmere::Core::CoordinateSystems {

// Members are destroyed in reverse order: the transformation first, then the
// target reference, then the source reference.
struct CoordinateTransformer::State
{
    OGRSpatialReference sourceReference;
    OGRSpatialReference targetReference;
    OGRCoordinateTransformation* transformation = nullptr;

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
    OGRErr result = OGRERR_FAILURE;
    if (!crs.definition().trimmed().isEmpty())
        result = Detail::setFromDefinition(reference, crs.definition());
    else if (crs.epsgCode() >= 1)
        result = reference.importFromEPSG(crs.epsgCode());
    if (result != OGRERR_NONE) {
        throw std::runtime_error(QStringLiteral("Unable to initialize CRS '%1' (EPSG:%2) with GDAL/PROJ.")
                                     .arg(crs.name(), QString::number(crs.epsgCode()))
                                     .toStdString());
    }
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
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
}

CoordinateTransformer::~CoordinateTransformer() = default;

Shapes::GisShapePoint CoordinateTransformer::transform(const Shapes::GisShapePoint& point) const
{
    double x = point.x();
    double y = point.y();
    double z = 0.0;
    if (!m_state->transformation->Transform(1, &x, &y, &z, nullptr))
        throw std::runtime_error("GDAL/PROJ coordinate transformation failed.");
    return Shapes::GisShapePoint(x, y);
}

} // namespace Quillmere::Core::CoordinateSystems
