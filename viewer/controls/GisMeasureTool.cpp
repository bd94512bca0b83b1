/*
 * Lets the user click points over a map view and shows the length or the enclosed area beside
 * them. Mouse positions go through the viewer into world points in m_points and come back as
 * pixels at each paint, so a pan or zoom needs no more than a repaint. The measures ask the
 * viewer's coordinate system each time whether to work in projected, geographic or plain map
 * units. Drawing and label both start from displayPoints(), which adds the point under the cursor
 * until the measurement is finished. Clicks count once a viewer is set and the tool is active.
 */
#include "viewer/controls/GisMeasureTool.h"

#include "core/coordinate_systems/GreatCircle.h"
#include "viewer/GisViewer.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace Quillmere::Viewer::Controls::Measure {

namespace {

using Core::CoordinateSystems::GreatCircle;

// Pi / 180, for the sines in geographicArea(): 90 degrees becomes about 1.5708.
constexpr double radiansPerDegree = 0.017453292519943295;
constexpr double vertexDiameter = 8.0;
constexpr double labelPointSize = 8.5;

const QColor haloColor(255, 255, 255, 230);
const QColor labelBorderColor(111, 131, 128, 135);

// A cosmetic pen keeps its width in pixels whatever transform the painter carries.
QPen cosmeticPen(const QColor& color, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(color, width, Qt::SolidLine, cap, join);
    pen.setCosmetic(true);
    return pen;
}

} // namespace

GisMeasureTool::GisMeasureTool(QWidget* parent)
    : QWidget(parent)
{
    // These two attributes leave the pixels that paintEvent() does not touch transparent, so the
    // map shows through.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends move events only while a button is held, and the preview segment
    // could not follow the cursor between clicks.
    setAttribute(Qt::WA_MouseTracking);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    // An explicitly hidden child stays hidden when its parent is shown; setActive() is what brings
    // it up.
    hide();
    if (auto* viewer = qobject_cast<GisViewer*>(parent))
        setViewer(viewer);
    else if (parent)
        parent->installEventFilter(this);
}

GisMeasureTool::~GisMeasureTool() = default;

void GisMeasureTool::setViewer(GisViewer* viewer)
{
    // The QPointer turns null when the viewer is destroyed, so the early return needs a live
    // viewer as well as an equal one.
    if (m_viewer && m_viewer == viewer)
        return;
    if (m_viewer) {
        // Both ties to the old viewer are cut. Its signals would otherwise go on repainting this
        // tool, and coming back to it later would connect the lambdas a second time.
        m_viewer->removeEventFilter(this);
        QObject::disconnect(m_viewer, nullptr, this, nullptr);
    }
    if (!viewer) {
        m_viewer = nullptr;
        update();
        return;
    }
    m_viewer = viewer;
    // When the constructor passes its own parent in, the parent is already right and nothing is
    // reparented.
    if (parentWidget() != viewer) {
        // A new parent hides a widget; an active tool stays shown.
        setParent(viewer);
        setVisible(m_active);
    }
    viewer->installEventFilter(this);
    QObject::connect(viewer, &GisViewer::visibleExtentChanged, this, [this] { update(); });
    QObject::connect(viewer, &GisViewer::viewChanged, this, [this] { update(); });
    updateOverlayGeometry();
    raise();
    update();
}

GisViewer* GisMeasureTool::viewer() const
{
    return m_viewer.data();
}

void GisMeasureTool::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    setVisible(active);
    setCursor(active ? Qt::CrossCursor : Qt::ArrowCursor);
    if (active) {
        updateOverlayGeometry();
        // The overlay must lie above its siblings to get the mouse, and it needs the focus for
        // Escape, Backspace and Enter to reach keyPressEvent().
        raise();
        setFocus(Qt::OtherFocusReason);
    } else {
        // The cursor moves on unseen while the tool is inactive; a kept preview would draw a
        // segment to an outdated place on the next activation.
        m_previewValid = false;
    }
    update();
}

bool GisMeasureTool::active() const
{
    return m_active;
}

void GisMeasureTool::setMode(GisMeasureMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    clear();
}

GisMeasureMode GisMeasureTool::mode() const
{
    return m_mode;
}

void GisMeasureTool::startDistance()
{
    setMode(GisMeasureMode::Distance);
    // setMode() clears only when the mode changes, so this call is what empties the list when a
    // distance is started twice in a row.
    clear();
    setActive(true);
}

void GisMeasureTool::startArea()
{
    setMode(GisMeasureMode::Area);
    clear();
    setActive(true);
}

void GisMeasureTool::finish()
{
    // Freezes the measurement: updatePreviewPoint() ignores moves while m_finished is set, and the
    // next left press starts afresh. The committed points stay for display and for the getters.
    m_previewValid = false;
    m_finished = true;
    update();
}

void GisMeasureTool::clear()
{
    m_points.clear();
    m_previewValid = false;
    m_finished = false;
    update();
}

QList<GisMeasureTool::GisShapePoint> GisMeasureTool::points() const
{
    return m_points;
}

double GisMeasureTool::totalDistance() const
{
    // The mode matters here too: in area mode with three or more points this is the perimeter,
    // closing segment included.
    return pathDistance(m_points);
}

double GisMeasureTool::area() const
{
    return polygonArea(m_points);
}

QString GisMeasureTool::resultText() const
{
    const QList<GisShapePoint> shown = displayPoints();
    if (m_mode == GisMeasureMode::Area) {
        const double a = polygonArea(shown);
        // Written as a negation so that NaN gives an empty text as well as 0, the value for fewer
        // than three points.
        if (!(a > 0.0))
            return {};
        return QStringLiteral("%1\nPerimeter: %2").arg(formatArea(a), formatDistance(pathDistance(shown)));
    }
    const double d = pathDistance(shown);
    return d > 0.0 ? formatDistance(d) : QString();
}

QColor GisMeasureTool::lineColor() const
{
    return m_lineColor;
}

void GisMeasureTool::setLineColor(const QColor& color)
{
    if (color == m_lineColor)
        return;
    m_lineColor = color;
    update();
}

QColor GisMeasureTool::fillColor() const
{
    return m_fillColor;
}

void GisMeasureTool::setFillColor(const QColor& color)
{
    if (color == m_fillColor)
        return;
    m_fillColor = color;
    update();
}

QColor GisMeasureTool::textColor() const
{
    return m_textColor;
}

void GisMeasureTool::setTextColor(const QColor& color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    update();
}

QColor GisMeasureTool::labelBackgroundColor() const
{
    return m_labelBackgroundColor;
}

void GisMeasureTool::setLabelBackgroundColor(const QColor& color)
{
    if (color == m_labelBackgroundColor)
        return;
    m_labelBackgroundColor = color;
    update();
}

void GisMeasureTool::updatePreviewPoint(const QPointF& position)
{
    // The preview segment starts at the last committed point, so there is none before the first
    // click, nor after finish().
    if (!m_viewer || m_points.isEmpty() || m_finished)
        return;
    m_previewPoint = m_viewer->screenToWorld(position);
    m_previewValid = true;
    update();
}

void GisMeasureTool::addPoint(const QPointF& position)
{
    if (!m_viewer)
        return;
    // The pixel is converted at once, while the view it was clicked in still holds. Called
    // directly after finish(), this extends the old measurement; it is mousePressEvent() that
    // clears first.
    m_points.append(m_viewer->screenToWorld(position));
    m_previewValid = false;
    m_finished = false;
    update();
}

void GisMeasureTool::updateOverlayGeometry()
{
    if (!m_viewer)
        return;
    // The viewer is the Qt parent, so its top left corner is (0, 0) here. Covering it exactly is
    // what lets event positions go to screenToWorld() without an offset.
    setGeometry(QRect(QPoint(0, 0), m_viewer->size()));
    raise();
}

QList<GisMeasureTool::GisShapePoint> GisMeasureTool::displayPoints() const
{
    QList<GisShapePoint> shown = m_points;
    // The test for committed points matters after Backspace, which can empty the list while
    // m_previewValid is still set.
    if (m_previewValid && !m_finished && !m_points.isEmpty())
        shown.append(m_previewPoint);
    return shown;
}

QList<QPointF> GisMeasureTool::screenPoints(const QList<GisShapePoint>& points) const
{
    QList<QPointF> result;
    if (!m_viewer)
        return result;
    result.reserve(points.size());
    for (const GisShapePoint& point : points)
        result.append(m_viewer->worldToScreen(point));
    return result;
}

// Writes factor only when it returns true. A missing, zero, negative, infinite or NaN unit returns
// false, and the callers then go on to their next way of measuring.
bool GisMeasureTool::projectedFactor(double& factor) const
{
    const auto* system = m_viewer ? m_viewer->coordinateSystem() : nullptr;
    if (!system || !system->isProjected())
        return false;
    const std::optional<double> unit = system->metersPerUnit();
    if (!unit || !(*unit > 0.0) || !std::isfinite(*unit))
        return false;
    factor = *unit;
    return true;
}

bool GisMeasureTool::geographicView() const
{
    const auto* system = m_viewer ? m_viewer->coordinateSystem() : nullptr;
    return system && system->isGeographic();
}

double GisMeasureTool::segmentDistance(const GisShapePoint& a, const GisShapePoint& b, bool* metric) const
{
    if (metric)
        *metric = false;
    // The order is projected with a usable unit, then geographic, then plain map units, and metric
    // turns true only in the first two. With 0.3048 metres per unit, (0, 0) to (3, 4) is 5 units,
    // or 1.524 m.
    double factor = 0.0;
    if (projectedFactor(factor)) {
        if (metric)
            *metric = true;
        return projectedDistance(a, b, factor);
    }
    if (geographicView()) {
        if (metric)
            *metric = true;
        return geographicDistance(a, b);
    }
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}

double GisMeasureTool::projectedDistance(
    const GisShapePoint& a, const GisShapePoint& b, double metersPerUnit) const
{
    return std::hypot(b.x() - a.x(), b.y() - a.y()) * metersPerUnit;
}

double GisMeasureTool::geographicDistance(const GisShapePoint& a, const GisShapePoint& b) const
{
    return GreatCircle::distance(a.x(), a.y(), b.x(), b.y());
}

double GisMeasureTool::pathDistance(const QList<GisShapePoint>& points) const
{
    const qsizetype count = points.size();
    if (count < 2)
        return 0.0;
    double total = 0.0;
    for (qsizetype i = 1; i < count; ++i)
        total += segmentDistance(points.at(i - 1), points.at(i));
    // The closing segment needs a third point; with two it would run back along the only segment
    // and double the length. For (0, 0), (3, 0), (3, 4) the path is 3 + 4 = 7, and area mode adds
    // 5 to make 12.
    if (m_mode == GisMeasureMode::Area && count > 2)
        total += segmentDistance(points.constLast(), points.constFirst());
    return total;
}

double GisMeasureTool::rawArea(const QList<GisShapePoint>& points) const
{
    // The shoelace formula, closed implicitly.
    const qsizetype count = points.size();
    if (count < 3)
        return 0.0;
    // The rectangle (0, 0), (4, 0), (4, 3), (0, 3) adds 0 + 12 + 12 + 0 = 24, so its area is 12.
    // The sign depends on the direction the ring was clicked in, hence the absolute value at the
    // end.
    double twice = 0.0;
    for (qsizetype i = 0; i < count; ++i) {
        const GisShapePoint& a = points.at(i);
        const GisShapePoint& b = points.at((i + 1) % count);
        twice += a.x() * b.y() - b.x() * a.y();
    }
    return std::abs(twice) / 2.0;
}

double GisMeasureTool::projectedArea(const QList<GisShapePoint>& points, double squareFactor) const
{
    return rawArea(points) * squareFactor;
}

double GisMeasureTool::geographicArea(const QList<GisShapePoint>& points) const
{
    const qsizetype count = points.size();
    if (count < 3)
        return 0.0;
    // The region drawn on a geographic view has edges that run straight in
    // longitude and latitude; its area on the sphere, R² ∬ cos φ dφ dλ, is by
    // Green's theorem R² |∮ sin φ dλ| round the ring. Along one edge, φ runs
    // linearly from φ1 to φ2 while λ runs over Δλ, so the edge adds Δλ times
    // the mean of sin φ over [φ1, φ2], sin(φm) × sin(h) / h with φm the middle
    // latitude and h half the span (1 for an edge along a parallel). The sum
    // is exact for each edge, so points added along an edge change nothing
    // but rounding. sin of the first latitude is taken off every term (the Δλ
    // of a closed ring sum to 0), which keeps a small ring's terms small.
    const double reference = std::sin(points.constFirst().y() * radiansPerDegree);
    double sum = 0.0;
    for (qsizetype i = 0; i < count; ++i) {
        const GisShapePoint& a = points.at(i);
        const GisShapePoint& b = points.at((i + 1) % count);
        const double half = (b.y() - a.y()) * radiansPerDegree / 2.0;
        const double middle = (a.y() + b.y()) * radiansPerDegree / 2.0;
        // The test for zero avoids 0 / 0 on an edge along a parallel, where sin(h) / h tends to 1.
        const double meanSine = half == 0.0 ? std::sin(middle) : std::sin(middle) * std::sin(half) / half;
        // Take the square from (0, 0) to (1, 1) degrees, begun on the equator, so reference is 0.
        // The equator edge adds 0, both meridian edges add 0 because their longitude does not
        // change, and the top edge adds -0.0174533 × 0.0174524, about -0.0003046. The result is
        // 0.0003046 R².
        sum += (b.x() - a.x()) * radiansPerDegree * (meanSine - reference);
    }
    return std::abs(sum) * GreatCircle::radius * GreatCircle::radius;
}

double GisMeasureTool::polygonArea(const QList<GisShapePoint>& points) const
{
    if (points.size() < 3)
        return 0.0;
    double factor = 0.0;
    // Same order of choice as segmentDistance(), so the area and the perimeter in one label rest
    // on the same system. The unit is squared for an area: 0.3048 metres per unit makes one square
    // unit about 0.0929 square metres.
    if (projectedFactor(factor))
        return projectedArea(points, factor * factor);
    if (geographicView())
        return geographicArea(points);
    return rawArea(points);
}

bool GisMeasureTool::usesMetricDistance() const
{
    const auto* system = m_viewer ? m_viewer->coordinateSystem() : nullptr;
    return system && (system->isProjected() || system->isGeographic());
}

bool GisMeasureTool::usesMetricArea() const
{
    return usesMetricDistance();
}

QString GisMeasureTool::formatDistance(double value) const
{
    // Two decimals below 10 and one from there on: 9.5 reads "9.50 map units" and 12.34 reads
    // "12.3 map units".
    if (!usesMetricDistance())
        return QStringLiteral("%1 map units").arg(value, 0, 'f', value < 10.0 ? 2 : 1);
    // Kilometres start at 1000 m. Below 10 km the 'g' format gives three significant digits and
    // drops trailing zeros, so 1234 reads "1.23 km" and 2000 reads "2 km"; above that one decimal
    // is fixed, so 12345 reads "12.3 km".
    if (value >= 1000.0) {
        const double k = value / 1000.0;
        return QStringLiteral("%1 km").arg(k, 0, k < 10.0 ? 'g' : 'f', k < 10.0 ? 3 : 1);
    }
    return QStringLiteral("%1 m").arg(value, 0, 'f', value < 10.0 ? 2 : 1);
}

QString GisMeasureTool::formatArea(double value) const
{
    if (!usesMetricArea())
        return QStringLiteral("%1 map units^2").arg(value, 0, 'f', value < 10.0 ? 2 : 1);
    // The step is a million because a square kilometre is 1000 m × 1000 m: 2500000 reads "2.5
    // km2".
    if (value >= 1000000.0) {
        const double k = value / 1000000.0;
        return QStringLiteral("%1 km2").arg(k, 0, k < 10.0 ? 'g' : 'f', k < 10.0 ? 3 : 1);
    }
    return QStringLiteral("%1 m2").arg(value, 0, 'f', value < 10.0 ? 2 : 1);
}

QPointF GisMeasureTool::labelAnchor(const QList<QPointF>& points) const
{
    if (points.isEmpty())
        return {};
    // While a preview is shown the last point is the cursor's, so a distance label travels with
    // the mouse. An area label sits at the middle of the shape's bounding box, which for a concave
    // polygon can fall outside the shape.
    if (m_mode != GisMeasureMode::Area)
        return points.constLast();
    return QPolygonF(points).boundingRect().center();
}

void GisMeasureTool::drawDistance(QPainter& painter, const QList<QPointF>& points) const
{
    if (points.size() < 2)
        return;
    const QPolygonF line(points);
    painter.setBrush(Qt::NoBrush);
    // The wide halo goes down first; the 2.4 px line over it leaves about 1.3 px of halo on each
    // side, which sets the line off from dark map content.
    painter.setPen(cosmeticPen(haloColor, 5.0, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(line);
    painter.setPen(cosmeticPen(m_lineColor, 2.4, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(line);
}

void GisMeasureTool::drawArea(QPainter& painter, const QList<QPointF>& points) const
{
    if (points.size() < 2)
        return;
    const QPolygonF outline(points);
    // Two points make no polygon yet and are drawn as an open line. From three on, the fill is
    // painted before the outline so that it does not tint the halo and the line.
    const bool closed = points.size() >= 3;
    if (closed) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fillColor);
        painter.drawPolygon(outline, Qt::OddEvenFill);
    }
    painter.setBrush(Qt::NoBrush);
    for (const QPen& pen : { cosmeticPen(haloColor, 5.0, Qt::SquareCap, Qt::RoundJoin),
             cosmeticPen(m_lineColor, 2.2, Qt::SquareCap, Qt::RoundJoin) }) {
        painter.setPen(pen);
        if (closed)
            painter.drawPolygon(outline);
        else
            painter.drawPolyline(outline);
    }
}

void GisMeasureTool::drawVertices(QPainter& painter, const QList<QPointF>& points) const
{
    // darker(130) divides the colour's brightness by 1.3, so the rings stand out from the line
    // they sit on.
    painter.setPen(cosmeticPen(m_lineColor.darker(130), 1.3, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(m_vertexFillColor);
    for (const QPointF& point : points)
        painter.drawEllipse(point, vertexDiameter / 2.0, vertexDiameter / 2.0);
}

void GisMeasureTool::drawLabel(QPainter& painter, const QPointF& anchor, const QString& text) const
{
    QFont font = painter.font();
    font.setPointSizeF(labelPointSize);
    painter.setFont(font);
    // The font is set on the painter beforehand because the metrics come from it. The line break
    // in the area text gives two lines, and the rectangle covers both.
    const QRect extent
        = painter.fontMetrics().boundingRect(QRect(0, 0, 260, 80), Qt::AlignLeft | Qt::AlignVCenter, text);
    // Room for 8 px of padding left and right and 5 px above and below; the text rectangle at the
    // end takes the same amounts off again.
    const int w = extent.width() + 16;
    const int h = extent.height() + 10;
    // Up and to the right of the anchor, kept 4 px inside wherever it fits.
    int x = qRound(anchor.x() + 12.0);
    int y = qRound(anchor.y() - h - 12.0);
    // With a widget 300 wide, a label 100 wide and an anchor at 250, x starts at 262 and is pulled
    // back to 300 - 100 - 4 = 196. If the label is wider than the widget, the inner maximum keeps
    // x at 4, so the start of the text stays visible.
    x = x < 4 ? 4 : std::min(x, std::max(4, width() - w - 4));
    y = y < 4 ? 4 : std::min(y, std::max(4, height() - h - 4));

    painter.setPen(QPen(labelBorderColor, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(m_labelBackgroundColor);
    painter.drawRoundedRect(QRectF(x, y, w, h), 4.0, 4.0, Qt::AbsoluteSize);
    painter.setPen(m_textColor);
    painter.drawText(QRect(x + 8, y + 5, w - 16, h - 10), Qt::AlignLeft | Qt::AlignVCenter, text);
}

bool GisMeasureTool::eventFilter(QObject* watched, QEvent* event)
{
    // The widget already has its new size when Qt delivers the resize event, so the overlay can
    // copy it here. The event is then passed on, and the viewer still handles it.
    if (m_viewer && watched == m_viewer.data() && event->type() == QEvent::Resize)
        updateOverlayGeometry();
    return QWidget::eventFilter(watched, event);
}

void GisMeasureTool::mousePressEvent(QMouseEvent* event)
{
    if (m_active && m_viewer) {
        if (event->button() == Qt::LeftButton) {
            // The old result stays on screen until this press, which both discards it and sets the
            // first point of the next measurement.
            if (m_finished)
                clear();
            addPoint(event->position());
            setFocus(Qt::MouseFocusReason);
            event->accept();
            return;
        }
        if (event->button() == Qt::RightButton) {
            finish();
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void GisMeasureTool::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the first click of a double click as an ordinary press, so its point is already
    // added. The second one arrives here instead of in mousePressEvent(), and therefore adds no
    // duplicate.
    if (m_active && event->button() == Qt::LeftButton) {
        finish();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void GisMeasureTool::mouseMoveEvent(QMouseEvent* event)
{
    if (m_active && m_viewer) {
        updatePreviewPoint(event->position());
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void GisMeasureTool::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        clear();
        event->accept();
        return;
    case Qt::Key_Backspace:
        // With nothing to remove, the key goes on to the base class. Otherwise the last point goes
        // and the measurement is open again, even after finish(), so the preview resumes with the
        // next mouse move.
        if (m_points.isEmpty())
            break;
        m_points.removeLast();
        m_finished = false;
        update();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finish();
        event->accept();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void GisMeasureTool::paintEvent(QPaintEvent*)
{
    if (!m_active || !m_viewer || m_points.isEmpty())
        return;
    // A single point is enough to get this far: the shape methods return early below two points
    // and the label text is empty, so just the vertex appears.
    const QList<QPointF> shown = screenPoints(displayPoints());
    if (shown.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_mode == GisMeasureMode::Area)
        drawArea(painter, shown);
    else
        drawDistance(painter, shown);
    // Vertices cover the line joints and the label covers both. resultText() builds its points
    // from the same state as the shape, so the figure matches what is drawn.
    drawVertices(painter, shown);
    const QString text = resultText();
    if (!text.isEmpty())
        drawLabel(painter, labelAnchor(shown), text);
}

} // namespace Quillmere::Viewer::Controls::Measure
