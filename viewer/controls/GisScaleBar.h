#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/controls/GisScaleBarAnchor.h"
#include "viewer/controls/ScaleBarMetrics.h"

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace Quillmere::Viewer {
class GisViewer;
}

namespace Quillmere::Viewer::Controls::ScaleBar {

// A panel in a corner of a viewer with a bar of a round ground length (1, 2
// or 5 times a power of ten metres), its end ticks and its label. It paints
// nothing at all, not even its panel, when the view's ground resolution
// cannot be worked out in metres. Mouse input goes on to the viewer.
//
// A plain widget without signals; GUI thread only.
class QUILLMERE_VIEWER_EXPORT GisScaleBar : public QWidget
{
public:
    explicit GisScaleBar(QWidget* parent = nullptr);
    ~GisScaleBar() override;

    GisScaleBar(const GisScaleBar&) = delete;
    GisScaleBar& operator=(const GisScaleBar&) = delete;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void setViewer(GisViewer* viewer);
    GisViewer* viewer() const;

    QColor mapBackgroundColor() const;
    void setMapBackgroundColor(const QColor& color);
    QColor lineColor() const;
    void setLineColor(const QColor& color);
    QColor textColor() const;
    void setTextColor(const QColor& color);

    GisScaleBarAnchor anchor() const;
    void setAnchor(GisScaleBarAnchor anchor);
    QMargins anchorMargins() const;
    void setAnchorMargins(const QMargins& margins);
    void updateAnchoredGeometry();

    // Ground metres per horizontal pixel at the view's centre: on the
    // ellipsoid through the inverse projection for a projected system (by
    // its unit's length when GDAL cannot set it up), on a sphere of the WGS 84
    // semi-major axis at the central latitude for a geographic one; NaN when
    // unknown.
    double metersPerPixel() const;
    // The largest 1, 2 or 5 × 10ⁿ not above the length; 0 for none.
    static double niceDistance(double meters);
    static QString formatDistance(double meters);
    ScaleBarMetrics calculateMetrics() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<GisViewer> m_viewer;
    QColor m_mapBackgroundColor { 250, 251, 250, 210 };
    QColor m_lineColor { 37, 50, 56, 255 };
    QColor m_textColor { 37, 50, 56, 255 };
    GisScaleBarAnchor m_anchor = GisScaleBarAnchor::None;
    QMargins m_anchorMargins { 16, 16, 16, 16 };
};

} // namespace Quillmere::Viewer::Controls::ScaleBar
