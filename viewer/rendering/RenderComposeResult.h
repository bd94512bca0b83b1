#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QtGlobal>

namespace Quillmere::Viewer::Rendering {

// The result of one compose job.
struct RenderComposeResult
{
    int tileIndex = -1;
    // Empty, (0, 0, -1, -1), until copied from the compose job.
    QRect tileRect;
    QImage image;
    qint64 elapsedMs = -1;
    // Every composed input had its external resources.
    bool externalComplete = true;
    // The tile image was produced from at least one layer image, or the job
    // had no inputs.
    bool composed = false;
    // Text of the composition, beginning "state=".
    QString diagnostic;
};

} // namespace Quillmere::Viewer::Rendering
