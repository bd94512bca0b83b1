#include "viewer/GisViewer.h"

#include <QPainter>

namespace Quillmere::Viewer {

void GisViewer::updateFpsCounter()
{
    ++fpsFrameCount;
    const qint64 elapsed = fpsTimer.elapsed();
    if (elapsed >= 500) {
        fps = fpsFrameCount * 1000.0 / static_cast<double>(elapsed);
        fpsFrameCount = 0;
        fpsTimer.restart();
    }
}

// The three diagnostic boxes over the map come with the render metrics;
// until then nothing is drawn over the frame.
void GisViewer::drawFpsOverlay(QPainter&) const { }

void GisViewer::drawExtraInfoOverlay(QPainter&) const { }

void GisViewer::drawMetricsOverlay(QPainter&) const { }

} // namespace Quillmere::Viewer
