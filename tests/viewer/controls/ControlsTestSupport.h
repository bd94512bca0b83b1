#pragma once

// Pieces shared by the overlay controls' tests: a hidden viewer showing a
// known extent at one map unit per pixel, mouse input, and pixel probes.

#include "core/coordinate_systems/CoordinateSystem.h"
#include "core/shapes/GisExtent.h"
#include "viewer/GisViewer.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace Quillmere::Tests::Viewer::Controls {

using Core::CoordinateSystems::CoordinateSystem;

inline std::shared_ptr<CoordinateSystem> projectedSystem(std::optional<double> metersPerUnit)
{
    return std::make_shared<CoordinateSystem>(
        3857, QStringLiteral("projected"), false, QString(), metersPerUnit);
}

inline std::shared_ptr<CoordinateSystem> geographicSystem()
{
    return std::make_shared<CoordinateSystem>(
        4326, QStringLiteral("geographic"), true, QString(), std::nullopt);
}

// A hidden viewer of the size whose view is the extent (of the viewer's
// shape, so that one unit is one pixel when the extent has the viewer's
// size); no coordinate system when system is null.
inline std::unique_ptr<Quillmere::Viewer::GisViewer> viewerShowing(
    const QSize& size, std::shared_ptr<CoordinateSystem> system, const Core::Shapes::GisExtent& extent)
{
    auto viewer = std::make_unique<Quillmere::Viewer::GisViewer>();
    viewer->resize(size);
    if (system)
        viewer->setCoordinateSystem(std::move(system));
    viewer->setViewExtent(extent);
    return viewer;
}

inline void sendMouse(QWidget& widget, QEvent::Type type, const QPointF& position,
    Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent event(type, position, widget.mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

inline void sendKey(QWidget& widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// The widget drawn alone over a transparent image of its size.
inline QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline ::testing::AssertionResult colorNear(
    const QImage& image, int x, int y, const QColor& expected, int tolerance)
{
    const QColor actual = image.pixelColor(x, y);
    if (std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "pixel (" << x << ", " << y << ") is " << actual.name(QColor::HexArgb).toStdString()
        << ", expected " << expected.name(QColor::HexArgb).toStdString();
}

// The viewer's child of the control class, or null. The controls have no
// meta-object of their own, so findChild cannot tell them apart.
template <typename Control>
Control* overlayControlOf(QObject* viewer)
{
    for (QObject* child : viewer->children())
        if (auto* control = dynamic_cast<Control*>(child))
            return control;
    return nullptr;
}

inline bool isClear(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0)
                return false;
    return true;
}

} // namespace Quillmere::Tests::Viewer::Controls
