#pragma once

#include "viewer/QuillmereViewerExport.h"
#include "viewer/labeling/LabelPlacementAlternative.h"
#include "viewer/labeling/LabelPlacementAnchor.h"
#include "viewer/labeling/LabelPlacementMode.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::Labeling {

// One label a feature asks for, with the placements the engine may choose
// from. Screen pixels of the render target, angles in degrees. anchorPoint,
// bounds, path, rotation, cost, anchorKind and alternativeIndex describe the
// placement now applied; the engine replaces them when it picks an
// alternative. A plain value; its strings, font and lists are implicitly
// shared, so copies are cheap.
struct QUILLMERE_VIEWER_EXPORT LabelCandidate
{
    QString text;
    // Layer name; with featureId it identifies the feature.
    QString layerKey;
    // Feature (row) index + 1.
    int featureId = -1;
    QPointF anchorPoint;
    // Label box of the current placement; every collision test uses it.
    QRectF bounds;
    // Screen box of the feature's extent.
    QRectF featureRect;
    QFont font;
    QColor color = QColor(Qt::yellow);
    bool haloEnabled = false;
    QColor haloColor = QColor(Qt::black);
    double haloWidth = 0.0;
    // Drawn without collision tests.
    bool allowOverlap = false;
    // 0..1000, higher is placed first.
    int priority = 0;
    double rotation = 0.0;
    double minimumScale = 0.0;
    double maximumScale = 0.0;
    double repeatDistance = 0.0;
    // Insertion order, given by the engine.
    qint64 sequence = 0;
    int alternativeIndex = 0;
    double cost = 0.0;
    LabelPlacementAnchor anchorKind = LabelPlacementAnchor::Center;
    LabelPlacementMode placementMode = LabelPlacementMode::Automatic;
    QList<QPointF> path;
    QList<LabelPlacementAlternative> alternatives;

    // Text not blank and a box of positive width and height.
    bool isValid() const;
    // True for a scale <= 0 and for a scale inside the candidate's bounds
    // (0 meaning no bound).
    bool isVisibleAtScale(double scale) const;
    bool hasPlacementAlternatives() const { return !alternatives.isEmpty(); }
    // Appends a valid alternative; an invalid one is dropped.
    void addPlacementAlternative(const LabelPlacementAlternative& alternative);
    // A copy placed at the alternative, with alternativeIndex set to index
    // (not to the alternative's own index); everything else, the sequence
    // and the alternatives included, is kept.
    LabelCandidate withPlacementAlternative(const LabelPlacementAlternative& alternative, int index) const;
};

} // namespace Quillmere::Viewer::Labeling
