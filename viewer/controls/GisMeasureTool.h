#pragma once

#include "core/shapes/GisShapePoint.h"
#include "viewer/QuillmereViewerExport.h"
#include "viewer/controls/GisMeasureMode.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPainter;

namespace Quillmere::Viewer {
class GisViewer;
}

namespace Quillmere::Viewer::Controls::Measure {

// A transparent overlay laid exactly over one viewer, on which the user
// clicks a path (distance) or a polygon (area). Points are kept in the
// view's world coordinates, so a measurement stays on the map while the
// viewer pans and zooms underneath; events the tool does not handle (wheel,
// releases) go on to the viewer. Lengths are metres (areas square metres)
// when the view's coordinate system says how, else map units.
//
// A plain widget without signals; GUI thread only. The viewer becomes its
// Qt parent and deletes it with itself.
class QUILLMERE_VIEWER_EXPORT GisMeasureTool : public QWidget
{
public:
    using GisShapePoint = Core::Shapes::GisShapePoint;

    explicit GisMeasureTool(QWidget* parent = nullptr);
    ~GisMeasureTool() override;

    GisMeasureTool(const GisMeasureTool&) = delete;
    GisMeasureTool& operator=(const GisMeasureTool&) = delete;

    void setViewer(GisViewer* viewer);
    GisViewer* viewer() const;

    // Shows the tool and takes mouse input (cross cursor, keyboard focus);
    // the points survive deactivation.
    void setActive(bool active);
    bool active() const;
    // Another mode clears the measurement; the same mode keeps it.
    void setMode(GisMeasureMode mode);
    GisMeasureMode mode() const;
    void startDistance();
    void startArea();
    void finish();
    void clear();

    QList<GisShapePoint> points() const;
    // Of the committed points only, never the point under the cursor.
    double totalDistance() const;
    double area() const;
    // The label, which does include the point under the cursor.
    QString resultText() const;

    QColor lineColor() const;
    void setLineColor(const QColor& color);
    QColor fillColor() const;
    void setFillColor(const QColor& color);
    QColor textColor() const;
    void setTextColor(const QColor& color);
    QColor labelBackgroundColor() const;
    void setLabelBackgroundColor(const QColor& color);

    // Positions are widget pixels, which are the viewer's pixels.
    void updatePreviewPoint(const QPointF& position);
    void addPoint(const QPointF& position);
    void updateOverlayGeometry();
    // The committed points, then the preview point while one is shown.
    QList<GisShapePoint> displayPoints() const;
    QList<QPointF> screenPoints(const QList<GisShapePoint>& points) const;

    // metric, when given, tells whether the length is in metres.
    double segmentDistance(const GisShapePoint& a, const GisShapePoint& b, bool* metric = nullptr) const;
    double projectedDistance(const GisShapePoint& a, const GisShapePoint& b, double metersPerUnit) const;
    // Haversine on a sphere of the WGS 84 semi-major axis; x is the
    // longitude and y the latitude in degrees.
    double geographicDistance(const GisShapePoint& a, const GisShapePoint& b) const;
    // Closed by a segment back to the start in area mode.
    double pathDistance(const QList<GisShapePoint>& points) const;
    double rawArea(const QList<GisShapePoint>& points) const;
    double projectedArea(const QList<GisShapePoint>& points, double squareFactor) const;
    // Square metres on the sphere of geographicDistance: the area of the
    // region whose edges run straight in longitude and latitude, as drawn on
    // a geographic view, whatever points lie along them. Longitudes are
    // taken as given (not unwrapped across ±180°).
    double geographicArea(const QList<GisShapePoint>& points) const;
    double polygonArea(const QList<GisShapePoint>& points) const;
    // Whether the texts name metres: a projected system without a unit
    // length still names them, while it measures in map units.
    bool usesMetricDistance() const;
    bool usesMetricArea() const;
    QString formatDistance(double value) const;
    QString formatArea(double value) const;

    QPointF labelAnchor(const QList<QPointF>& points) const;
    void drawDistance(QPainter& painter, const QList<QPointF>& points) const;
    void drawArea(QPainter& painter, const QList<QPointF>& points) const;
    void drawVertices(QPainter& painter, const QList<QPointF>& points) const;
    void drawLabel(QPainter& painter, const QPointF& anchor, const QString& text) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A projected system's metres per unit, when it has a usable one.
    bool projectedFactor(double& factor) const;
    bool geographicView() const;

    QPointer<GisViewer> m_viewer;
    QList<GisShapePoint> m_points;
    GisShapePoint m_previewPoint;
    bool m_previewValid = false;
    bool m_active = false;
    bool m_finished = false;
    GisMeasureMode m_mode = GisMeasureMode::Distance;
    QColor m_lineColor { 14, 116, 144, 255 };
    QColor m_fillColor { 14, 116, 144, 38 };
    QColor m_vertexFillColor { 255, 255, 255, 255 };
    QColor m_textColor { 37, 50, 56, 255 };
    QColor m_labelBackgroundColor { 250, 251, 250, 230 };
};

} // namespace Quillmere::Viewer::Controls::Measure
