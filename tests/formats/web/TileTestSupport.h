#pragma once

#include "tests/core/common/LoggerTestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDeadlineTimer>
#include <QImage>
#include <QString>
#include <QThread>

namespace Quillmere::Tests {

// A square tile of one colour, encoded in the given format ("png", "webp",
// "jpg").
inline QByteArray encodedTile(int size, QColor colour, const char* format = "png")
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Polls the condition until it holds or the time is up; the condition's last
// answer.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 120000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QThread::msleep(5);
    }
    return true;
}

} // namespace Quillmere::Tests
