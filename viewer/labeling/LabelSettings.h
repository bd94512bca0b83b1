#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/labeling/LabelPlacementMode.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace Quillmere::Viewer::Labeling {

// The label options of one layer for one render. A plain value: the setters
// clamp what they store, so every reader sees values in range. Scales are
// render scales, pixels per map unit (a larger scale is a closer view);
// distances and widths are screen pixels.
class QUILLMERE_VIEWER_EXPORT LabelSettings
{
public:
    LabelSettings();

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // Name of the attribute that holds the label text.
    QString fieldName() const { return m_fieldName; }
    void setFieldName(const QString& fieldName);

    QFont font() const { return m_font; }
    void setFont(const QFont& font);

    // Text colour.
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    bool haloEnabled() const { return m_haloEnabled; }
    void setHaloEnabled(bool haloEnabled);

    QColor haloColor() const { return m_haloColor; }
    void setHaloColor(const QColor& haloColor);

    // Pixels on each side of the text. Negative and NaN store 0; widths
    // above kMaximumHaloWidth store that bound, since a halo is stroked
    // with a pen twice its width and the stroke's work grows with it.
    static constexpr double kMaximumHaloWidth = 20.0;
    double haloWidth() const { return m_haloWidth; }
    void setHaloWidth(double haloWidth);

    // Clamped to 0..1000; higher is placed first.
    int priority() const { return m_priority; }
    void setPriority(int priority);

    // Name of the attribute that holds a per-feature priority.
    QString priorityFieldName() const { return m_priorityFieldName; }
    void setPriorityFieldName(const QString& priorityFieldName);

    // Scale bounds; 0 means no bound. Negative and NaN store 0.
    double minimumScale() const { return m_minimumScale; }
    void setMinimumScale(double minimumScale);
    double maximumScale() const { return m_maximumScale; }
    void setMaximumScale(double maximumScale);

    LabelPlacementMode placementMode() const { return m_placementMode; }
    void setPlacementMode(LabelPlacementMode placementMode);

    // Pixels between labels of equal text of one layer; 0 switches the test
    // off. Negative and NaN store 0.
    double repeatDistance() const { return m_repeatDistance; }
    void setRepeatDistance(double repeatDistance);

    // Storing true into one of the two overlap flags stores false into the
    // other; storing false leaves the other alone, so both may be false (the
    // labels may then overlap).
    bool showAllLabels() const { return m_showAllLabels; }
    void setShowAllLabels(bool showAllLabels);
    bool avoidLabelOverlap() const { return m_avoidLabelOverlap; }
    void setAvoidLabelOverlap(bool avoidLabelOverlap);

    bool avoidObstacles() const { return m_avoidObstacles; }
    void setAvoidObstacles(bool avoidObstacles);

    // Negative and NaN store 0.
    double obstacleWeight() const { return m_obstacleWeight; }
    void setObstacleWeight(double obstacleWeight);

    // Clamped to 1..16.
    int maxCandidatesPerFeature() const { return m_maxCandidatesPerFeature; }
    void setMaxCandidatesPerFeature(int maxCandidatesPerFeature);

    bool hasScaleRange() const;
    // False when labels are disabled; otherwise true for a scale <= 0 (a
    // render without a known scale) and for a scale inside the bounds.
    bool isVisibleAtScale(double scale) const;

private:
    bool m_enabled = false;
    QString m_fieldName;
    QFont m_font;
    QColor m_color;
    bool m_haloEnabled = false;
    QColor m_haloColor;
    double m_haloWidth = 1.5;
    int m_priority = 0;
    QString m_priorityFieldName;
    double m_minimumScale = 0.0;
    double m_maximumScale = 0.0;
    LabelPlacementMode m_placementMode = LabelPlacementMode::Automatic;
    double m_repeatDistance = 0.0;
    bool m_showAllLabels = false;
    bool m_avoidLabelOverlap = true;
    bool m_avoidObstacles = true;
    double m_obstacleWeight = 1.0;
    int m_maxCandidatesPerFeature = 9;
};

} // namespace Quillmere::Viewer::Labeling
