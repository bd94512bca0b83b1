#include "viewer/controls/GisScaleBar.h"

#include "core/coordinate_systems/CoordinateSystemFactory.h"
#include "core/coordinate_systems/CoordinateTransformer.h"
#include "viewer/GisViewer.h"
#include "viewer/controls/AnchoredPlacement.h"

#include <QEvent>
#include <QPainter>
#include <QPen>
#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

namespace Quillmere::Viewer::Controls::ScaleBar {

namespace {

using Core::CoordinateSystems::CoordinateSystem;
using Core::CoordinateSystems::CoordinateSystemFactory;
using Core::CoordinateSystems::CoordinateTransformer;

// The length of a degree of longitude at the equator on a sphere of the
// WGS 84 semi-major axis (6378137 m × π / 180).
constexpr double metresPerDegreeAtEquator = 111319.49079327357;
constexpr double pi = 3.141592653589793;
// The bar and its label keep 12 px from the panel's sides, and the bar
// takes at most this share of the room between them.
constexpr int sidePadding = 12;
constexpr double barShare = 0.58;
constexpr double labelPointSize = 8.5;

const QColor panelBorderColor(111, 131, 128, 120);

// What the ground of a projected system is: its ellipsoid (a sphere has no
// eccentricity), and the way from its coordinates to longitude and latitude
// on it.
struct Ground
{
    double semiMajorAxis = 0.0;
    double eccentricitySquared = 0.0;
    std::unique_ptr<CoordinateTransformer> toDegrees;
};

// Empty when GDAL cannot set the system up, or finds no ellipsoid in it.
std::optional<Ground> groundOf(const CoordinateSystem& system)
{
    OGRSpatialReference projected;
    if (!CoordinateSystemFactory::toSpatialReference(system, projected))
        return std::nullopt;
    OGRErr error = OGRERR_NONE;
    Ground ground;
    ground.semiMajorAxis = projected.GetSemiMajor(&error);
    if (error != OGRERR_NONE || !(ground.semiMajorAxis > 0.0) || !std::isfinite(ground.semiMajorAxis))
        return std::nullopt;
    // An inverse flattening of 0 marks a sphere.
    const double inverseFlattening = projected.GetInvFlattening(&error);
    if (error == OGRERR_NONE && inverseFlattening > 1.0 && std::isfinite(inverseFlattening)) {
        const double flattening = 1.0 / inverseFlattening;
        ground.eccentricitySquared = flattening * (2.0 - flattening);
    }
    OGRSpatialReference geographic;
    if (geographic.CopyGeogCSFrom(&projected) != OGRERR_NONE)
        return std::nullopt;
    char* wkt = nullptr;
    const bool exported = geographic.exportToWkt(&wkt) == OGRERR_NONE && wkt != nullptr;
    const QString definition = exported ? QString::fromUtf8(wkt) : QString();
    CPLFree(wkt);
    if (!exported)
        return std::nullopt;
    try {
        const CoordinateSystem degrees(0, QString(), true, definition, std::nullopt);
        ground.toDegrees = std::make_unique<CoordinateTransformer>(system, degrees);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return ground;
}

// A place on the ellipsoid's surface (longitude and latitude in degrees) in
// metres from its centre.
std::array<double, 3> surfacePoint(const Ground& ground, double longitude, double latitude)
{
    const double lambda = longitude * pi / 180.0;
    const double phi = latitude * pi / 180.0;
    const double sinPhi = std::sin(phi);
    const double normal
        = ground.semiMajorAxis / std::sqrt(1.0 - ground.eccentricitySquared * sinPhi * sinPhi);
    return { normal * std::cos(phi) * std::cos(lambda), normal * std::cos(phi) * std::sin(lambda),
        normal * (1.0 - ground.eccentricitySquared) * sinPhi };
}

// Ground metres per pixel of a projected view at its centre: the length on
// the ellipsoid of the pixel-wide span that the centre halves, through the
// system's inverse projection, so that a system whose scale varies from
// place to place (Web Mercator, Lambert, polar ones) is measured where the
// view is. The span is the chord between its ends through the ellipsoid, as
// an arc of a circle of the semi-major axis: for a span of a pixel that is
// the ground length to far better than a scale bar shows, and it holds at a
// pole and across the antimeridian alike. Empty when GDAL cannot set the
// system up; NaN when the centre is off the ellipsoid (beyond Web Mercator's
// world, or its projection's domain).
std::optional<double> groundMetresPerPixel(
    const CoordinateSystem& system, const Core::Shapes::GisExtent& extent, double unitsPerPixel)
{
    const std::optional<Ground> ground = groundOf(system);
    if (!ground)
        return std::nullopt;
    const double centreX = (extent.xMin() + extent.xMax()) / 2.0;
    const double centreY = (extent.yMin() + extent.yMax()) / 2.0;
    std::array<double, 2> x { centreX - unitsPerPixel / 2.0, centreX + unitsPerPixel / 2.0 };
    std::array<double, 2> y { centreY, centreY };
    if (ground->toDegrees->transform(x.data(), y.data(), 2) != 2)
        return std::numeric_limits<double>::quiet_NaN();
    const std::array<double, 3> a = surfacePoint(*ground, x[0], y[0]);
    const std::array<double, 3> b = surfacePoint(*ground, x[1], y[1]);
    const double chord = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    const double radius = ground->semiMajorAxis;
    return 2.0 * radius * std::asin(std::min(1.0, chord / (2.0 * radius)));
}

} // namespace

GisScaleBar::GisScaleBar(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(minimumSizeHint());
    setAutoFillBackground(false);
    if (parent)
        parent->installEventFilter(this);
}

GisScaleBar::~GisScaleBar() = default;

QSize GisScaleBar::sizeHint() const
{
    return { 180, 52 };
}

QSize GisScaleBar::minimumSizeHint() const
{
    return { 120, 44 };
}

void GisScaleBar::setViewer(GisViewer* viewer)
{
    if (m_viewer && m_viewer == viewer)
        return;
    if (m_viewer)
        QObject::disconnect(m_viewer, nullptr, this, nullptr);
    m_viewer = viewer;
    if (viewer) {
        QObject::connect(viewer, &GisViewer::visibleExtentChanged, this, [this] { update(); });
        QObject::connect(viewer, &GisViewer::viewChanged, this, [this] { update(); });
    }
    update();
}

GisViewer* GisScaleBar::viewer() const
{
    return m_viewer.data();
}

QColor GisScaleBar::mapBackgroundColor() const
{
    return m_mapBackgroundColor;
}

void GisScaleBar::setMapBackgroundColor(const QColor& color)
{
    if (color == m_mapBackgroundColor)
        return;
    m_mapBackgroundColor = color;
    update();
}

QColor GisScaleBar::lineColor() const
{
    return m_lineColor;
}

void GisScaleBar::setLineColor(const QColor& color)
{
    if (color == m_lineColor)
        return;
    m_lineColor = color;
    update();
}

QColor GisScaleBar::textColor() const
{
    return m_textColor;
}

void GisScaleBar::setTextColor(const QColor& color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    update();
}

GisScaleBarAnchor GisScaleBar::anchor() const
{
    return m_anchor;
}

void GisScaleBar::setAnchor(GisScaleBarAnchor anchor)
{
    if (anchor == m_anchor)
        return;
    m_anchor = anchor;
    updateAnchoredGeometry();
}

QMargins GisScaleBar::anchorMargins() const
{
    return m_anchorMargins;
}

void GisScaleBar::setAnchorMargins(const QMargins& margins)
{
    if (margins == m_anchorMargins)
        return;
    m_anchorMargins = margins;
    updateAnchoredGeometry();
}

void GisScaleBar::updateAnchoredGeometry()
{
    QWidget* parent = parentWidget();
    if (!parent || m_anchor == GisScaleBarAnchor::None)
        return;
    move(anchoredPosition(int(m_anchor), parent->size(), size(), m_anchorMargins, pos()));
}

double GisScaleBar::metersPerPixel() const
{
    constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
    if (!m_viewer)
        return unknown;
    const auto extent = m_viewer->viewExtent();
    if (extent.isEmpty() || m_viewer->width() < 1)
        return unknown;
    const double unitsPerPixel = extent.width() / m_viewer->width();
    if (!(unitsPerPixel > 0.0) || !std::isfinite(unitsPerPixel))
        return unknown;
    const auto* system = m_viewer->coordinateSystem();
    if (!system)
        return unknown;
    double metresPerUnit = unknown;
    if (system->isProjected()) {
        if (!system->metersPerUnit())
            return unknown;
        // A system GDAL cannot set up is measured by its unit's length.
        const std::optional<double> ground = groundMetresPerPixel(*system, extent, unitsPerPixel);
        if (ground)
            return *ground > 0.0 && std::isfinite(*ground) ? *ground : unknown;
        metresPerUnit = *system->metersPerUnit();
    } else if (system->isGeographic()) {
        metresPerUnit
            = metresPerDegreeAtEquator * std::cos((extent.yMin() + extent.yMax()) / 2.0 * pi / 180.0);
    }
    if (!(metresPerUnit > 0.0) || !std::isfinite(metresPerUnit))
        return unknown;
    return unitsPerPixel * metresPerUnit;
}

double GisScaleBar::niceDistance(double meters)
{
    if (!(meters > 0.0) || !std::isfinite(meters))
        return 0.0;
    const double power = std::pow(10.0, std::floor(std::log10(meters)));
    const double ratio = meters / power;
    if (ratio >= 5.0)
        return 5.0 * power;
    if (ratio >= 2.0)
        return 2.0 * power;
    return power;
}

QString GisScaleBar::formatDistance(double meters)
{
    if (meters >= 1000.0) {
        const double k = meters / 1000.0;
        return QStringLiteral("%1 km").arg(k, 0, k < 10.0 ? 'g' : 'f', k < 10.0 ? 2 : 0);
    }
    return QStringLiteral("%1 m").arg(meters, 0, 'f', meters < 10.0 ? 1 : 0);
}

ScaleBarMetrics GisScaleBar::calculateMetrics() const
{
    ScaleBarMetrics metrics;
    const double m = metersPerPixel();
    if (!(m > 0.0) || !std::isfinite(m))
        return metrics;
    const double available = std::max(1, width() - 2 * sidePadding);
    const double d = niceDistance(barShare * available * m);
    if (!(d > 0.0))
        return metrics;
    const double bar = d / m;
    if (!(bar > 0.0) || bar > available)
        return metrics;
    metrics.valid = true;
    metrics.distanceMeters = d;
    metrics.barWidthPixels = bar;
    metrics.label = formatDistance(d);
    return metrics;
}

bool GisScaleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        updateAnchoredGeometry();
    return QWidget::eventFilter(watched, event);
}

void GisScaleBar::paintEvent(QPaintEvent*)
{
    const ScaleBarMetrics metrics = calculateMetrics();
    // No background is filled: an unknown scale leaves the widget clear.
    if (!metrics.valid)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(panelBorderColor, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(m_mapBackgroundColor);
    painter.drawRoundedRect(QRectF(0, 0, width() - 1, height() - 1), 3.0, 3.0, Qt::AbsoluteSize);

    const double y = height() - 16;
    const double left = sidePadding;
    const double right = sidePadding + metrics.barWidthPixels;
    QPen pen(m_lineColor, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawLine(QPointF(left, y), QPointF(right, y));
    painter.drawLine(QPointF(left, y - 8), QPointF(left, y + 1));
    painter.drawLine(QPointF(right, y - 8), QPointF(right, y + 1));

    QFont font = painter.font();
    font.setPointSizeF(labelPointSize);
    painter.setFont(font);
    painter.setPen(m_textColor);
    painter.drawText(QRectF(sidePadding, 7, width() - 2 * sidePadding, 18), Qt::AlignLeft | Qt::AlignVCenter,
        metrics.label);
}

void GisScaleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateAnchoredGeometry();
}

} // namespace Quillmere::Viewer::Controls::ScaleBar
