#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/LabelPlacementMode.h"

#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

namespace Quillmere::Core::Layers {

// How one layer, or one feature of it, is drawn and labelled. A plain value:
// copies are independent and share only what Qt shares implicitly (strings,
// and the label settings until one copy changes them).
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
    const QString& labelField() const { return labels().labelField; }
    void setLabelField(const QString& value) { labelsToChange().labelField = value; }
    const QString& labelColor() const { return labels().labelColor; }
    void setLabelColor(const QString& value) { labelsToChange().labelColor = value; }
    float labelFontSize() const { return labels().labelFontSize; }
    void setLabelFontSize(float value) { labelsToChange().labelFontSize = value; }
    bool labelHaloEnabled() const { return labels().labelHaloEnabled; }
    void setLabelHaloEnabled(bool value) { labelsToChange().labelHaloEnabled = value; }
    const QString& labelHaloColor() const { return labels().labelHaloColor; }
    void setLabelHaloColor(const QString& value) { labelsToChange().labelHaloColor = value; }
    float labelHaloWidth() const { return labels().labelHaloWidth; }
    void setLabelHaloWidth(float value) { labelsToChange().labelHaloWidth = value; }
    const QString& labelFontFamily() const { return labels().labelFontFamily; }
    void setLabelFontFamily(const QString& value) { labelsToChange().labelFontFamily = value; }
    bool labelBold() const { return labels().labelBold; }
    void setLabelBold(bool value) { labelsToChange().labelBold = value; }
    bool labelItalic() const { return labels().labelItalic; }
    void setLabelItalic(bool value) { labelsToChange().labelItalic = value; }

    double labelMinVisibleScale() const { return labels().labelMinVisibleScale; }
    // NaN and ±infinity store 0 (no bound); negative values store 0.
    void setLabelMinVisibleScale(double value);
    double labelMaxVisibleScale() const { return labels().labelMaxVisibleScale; }
    // As setLabelMinVisibleScale.
    void setLabelMaxVisibleScale(double value);

    bool labelAllowOverlap() const { return labels().labelAllowOverlap; }
    void setLabelAllowOverlap(bool value) { labelsToChange().labelAllowOverlap = value; }
    int labelPriority() const { return labels().labelPriority; }
    void setLabelPriority(int value) { labelsToChange().labelPriority = value; }
    // Name of an attribute that supplies a per-feature priority.
    const QString& labelPriorityField() const { return labels().labelPriorityField; }
    void setLabelPriorityField(const QString& value) { labelsToChange().labelPriorityField = value; }
    bool labelAvoidObstacles() const { return labels().labelAvoidObstacles; }
    void setLabelAvoidObstacles(bool value) { labelsToChange().labelAvoidObstacles = value; }

    double labelObstacleWeight() const { return labels().labelObstacleWeight; }
    // Negative values and NaN store 0; +infinity is kept.
    void setLabelObstacleWeight(double value);
    int labelMaxCandidatesPerFeature() const { return labels().labelMaxCandidatesPerFeature; }
    // Clamped to 1..16.
    void setLabelMaxCandidatesPerFeature(int value);

    // Values outside the enumerators are kept as given.
    LabelPlacementMode labelPlacementMode() const { return labels().labelPlacementMode; }
    void setLabelPlacementMode(LabelPlacementMode value) { labelsToChange().labelPlacementMode = value; }
    float labelOffsetX() const { return labels().labelOffsetX; }
    void setLabelOffsetX(float value) { labelsToChange().labelOffsetX = value; }
    float labelOffsetY() const { return labels().labelOffsetY; }
    void setLabelOffsetY(float value) { labelsToChange().labelOffsetY = value; }
    // Degrees.
    float labelRotationDegrees() const { return labels().labelRotationDegrees; }
    void setLabelRotationDegrees(float value) { labelsToChange().labelRotationDegrees = value; }

    double labelRepeatDistance() const { return labels().labelRepeatDistance; }
    // Negative values and NaN store 0; +infinity is kept.
    void setLabelRepeatDistance(double value);

private:
    // The label settings, which styles seldom set: held apart, shared by
    // copies until one of them changes a label setting, and absent (the
    // defaults) until then, so that a renderer's many styles each hold only
    // what they draw with.
    struct Labels : public QSharedData
    {
        QString labelField;
        QString labelColor = QStringLiteral("#253238");
        float labelFontSize = 8.0f;
        bool labelHaloEnabled = true;
        QString labelHaloColor = QStringLiteral("#FFFFFF");
        float labelHaloWidth = 2.0f;
        QString labelFontFamily = QStringLiteral("Arial");
        bool labelBold = false;
        bool labelItalic = false;
        double labelMinVisibleScale = 0.0;
        double labelMaxVisibleScale = 0.0;
        bool labelAllowOverlap = false;
        int labelPriority = 0;
        QString labelPriorityField;
        bool labelAvoidObstacles = true;
        double labelObstacleWeight = 1.0;
        int labelMaxCandidatesPerFeature = 9;
        LabelPlacementMode labelPlacementMode = LabelPlacementMode::Automatic;
        float labelOffsetX = 0.0f;
        float labelOffsetY = 0.0f;
        float labelRotationDegrees = 0.0f;
        double labelRepeatDistance = 0.0;
    };
    static const Labels& defaultLabels();
    const Labels& labels() const { return m_labels.constData() ? *m_labels.constData() : defaultLabels(); }
    Labels& labelsToChange();

    QString m_fillColor = QStringLiteral("#C8D6D2");
    int m_fillOpacity = 215;
    QString m_lineColor = QStringLiteral("#6F8380");
    float m_lineWidth = 0.9f;
    QString m_pointColor = QStringLiteral("#2F80C2");
    float m_pointSize = 8.0f;
    QString m_selectedLineColor = QStringLiteral("#F59E0B");
    float m_selectedLineWidth = 3.0f;
    bool m_showLabels = false;
    QSharedDataPointer<Labels> m_labels;
};

} // namespace Quillmere::Core::Layers
