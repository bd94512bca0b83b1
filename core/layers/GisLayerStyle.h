#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/LabelPlacementMode.h"

#include <QString>

namespace Quillmere::Core::Layers {

// How one layer, or one feature of it, is drawn and labelled. A plain value:
// copies are independent and share only Qt's implicitly shared strings.
//
// Colours are "#RRGGBB" texts stored unchecked; the drawing code parses them.
// Every setter stores its argument as given, except the five label setters
// documented below, which clamp. The label scale bounds use the same zoom
// measure as a layer's visible scale range (larger is closer; 0 means no bound).
class QUILLMERE_CORE_EXPORT GisLayerStyle
{
public:
    GisLayerStyle() = default;

    const QString& fillColor() const { return m_fillColor; }
    void setFillColor(const QString& value) { m_fillColor = value; }
    // Used as the fill alpha; the drawing code clamps it to 0..255, the style
    // does not.
    int fillOpacity() const { return m_fillOpacity; }
    void setFillOpacity(int value) { m_fillOpacity = value; }
    const QString& lineColor() const { return m_lineColor; }
    void setLineColor(const QString& value) { m_lineColor = value; }
    float lineWidth() const { return m_lineWidth; }
    void setLineWidth(float value) { m_lineWidth = value; }
    const QString& pointColor() const { return m_pointColor; }
    void setPointColor(const QString& value) { m_pointColor = value; }
    float pointSize() const { return m_pointSize; }
    void setPointSize(float value) { m_pointSize = value; }
    const QString& selectedLineColor() const { return m_selectedLineColor; }
    void setSelectedLineColor(const QString& value) { m_selectedLineColor = value; }
    float selectedLineWidth() const { return m_selectedLineWidth; }
    void setSelectedLineWidth(float value) { m_selectedLineWidth = value; }

    bool showLabels() const { return m_showLabels; }
    void setShowLabels(bool value) { m_showLabels = value; }
    // Name of the attribute whose value is the label text.
    const QString& labelField() const { return m_labelField; }
    void setLabelField(const QString& value) { m_labelField = value; }
    const QString& labelColor() const { return m_labelColor; }
    void setLabelColor(const QString& value) { m_labelColor = value; }
    float labelFontSize() const { return m_labelFontSize; }
    void setLabelFontSize(float value) { m_labelFontSize = value; }
    bool labelHaloEnabled() const { return m_labelHaloEnabled; }
    void setLabelHaloEnabled(bool value) { m_labelHaloEnabled = value; }
    const QString& labelHaloColor() const { return m_labelHaloColor; }
    void setLabelHaloColor(const QString& value) { m_labelHaloColor = value; }
    float labelHaloWidth() const { return m_labelHaloWidth; }
    void setLabelHaloWidth(float value) { m_labelHaloWidth = value; }
    const QString& labelFontFamily() const { return m_labelFontFamily; }
    void setLabelFontFamily(const QString& value) { m_labelFontFamily = value; }
    bool labelBold() const { return m_labelBold; }
    void setLabelBold(bool value) { m_labelBold = value; }
    bool labelItalic() const { return m_labelItalic; }
    void setLabelItalic(bool value) { m_labelItalic = value; }

    double labelMinVisibleScale() const { return m_labelMinVisibleScale; }
    // NaN and ±infinity store 0 (no bound); negative values store 0.
    void setLabelMinVisibleScale(double value);
    double labelMaxVisibleScale() const { return m_labelMaxVisibleScale; }
    // As setLabelMinVisibleScale.
    void setLabelMaxVisibleScale(double value);

    bool labelAllowOverlap() const { return m_labelAllowOverlap; }
    void setLabelAllowOverlap(bool value) { m_labelAllowOverlap = value; }
    int labelPriority() const { return m_labelPriority; }
    void setLabelPriority(int value) { m_labelPriority = value; }
    // Name of an attribute that supplies a per-feature priority.
    const QString& labelPriorityField() const { return m_labelPriorityField; }
    void setLabelPriorityField(const QString& value) { m_labelPriorityField = value; }
    bool labelAvoidObstacles() const { return m_labelAvoidObstacles; }
    void setLabelAvoidObstacles(bool value) { m_labelAvoidObstacles = value; }

    double labelObstacleWeight() const { return m_labelObstacleWeight; }
    // Negative values and NaN store 0; +infinity is kept.
    void setLabelObstacleWeight(double value);
    int labelMaxCandidatesPerFeature() const { return m_labelMaxCandidatesPerFeature; }
    // Clamped to 1..16.
    void setLabelMaxCandidatesPerFeature(int value);

    // Values outside the enumerators are kept as given.
    LabelPlacementMode labelPlacementMode() const { return m_labelPlacementMode; }
    void setLabelPlacementMode(LabelPlacementMode value) { m_labelPlacementMode = value; }
    float labelOffsetX() const { return m_labelOffsetX; }
    void setLabelOffsetX(float value) { m_labelOffsetX = value; }
    float labelOffsetY() const { return m_labelOffsetY; }
    void setLabelOffsetY(float value) { m_labelOffsetY = value; }
    // Degrees.
    float labelRotationDegrees() const { return m_labelRotationDegrees; }
    void setLabelRotationDegrees(float value) { m_labelRotationDegrees = value; }

    double labelRepeatDistance() const { return m_labelRepeatDistance; }
    // Negative values and NaN store 0; +infinity is kept.
    void setLabelRepeatDistance(double value);

private:
    QString m_fillColor = QStringLiteral("#C8D6D2");
    int m_fillOpacity = 215;
    QString m_lineColor = QStringLiteral("#6F8380");
    float m_lineWidth = 0.9f;
    QString m_pointColor = QStringLiteral("#2F80C2");
    float m_pointSize = 8.0f;
    QString m_selectedLineColor = QStringLiteral("#F59E0B");
    float m_selectedLineWidth = 3.0f;
    bool m_showLabels = false;
    QString m_labelField;
    QString m_labelColor = QStringLiteral("#253238");
    float m_labelFontSize = 8.0f;
    bool m_labelHaloEnabled = true;
    QString m_labelHaloColor = QStringLiteral("#FFFFFF");
    float m_labelHaloWidth = 2.0f;
    QString m_labelFontFamily = QStringLiteral("Arial");
    bool m_labelBold = false;
    bool m_labelItalic = false;
    double m_labelMinVisibleScale = 0.0;
    double m_labelMaxVisibleScale = 0.0;
    bool m_labelAllowOverlap = false;
    int m_labelPriority = 0;
    QString m_labelPriorityField;
    bool m_labelAvoidObstacles = true;
    double m_labelObstacleWeight = 1.0;
    int m_labelMaxCandidatesPerFeature = 9;
    LabelPlacementMode m_labelPlacementMode = LabelPlacementMode::Automatic;
    float m_labelOffsetX = 0.0f;
    float m_labelOffsetY = 0.0f;
    float m_labelRotationDegrees = 0.0f;
    double m_labelRepeatDistance = 0.0;
};

} // namespace Quillmere::Core::Layers
