// Saves the window around a viewer as a PNG. The C interface draws nothing
// to files, so the example host asks Qt for the widget behind the viewer's
// native window and grabs its top-level window, toolbar included.

#include "window_screenshot.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

bool quillmere_demo_save_window(uintptr_t viewerNativeHandle, const char* path)
{
    try {
        QWidget* viewer = QWidget::find(static_cast<WId>(viewerNativeHandle));
        if (!viewer || !path)
            return false;
        const QImage image = viewer->window()->grab().toImage();
        return !image.isNull() && image.save(QString::fromUtf8(path), "PNG");
    } catch (...) {
        return false;
    }
}
