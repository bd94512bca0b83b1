#pragma once

#include <QString>

namespace Quillmere::Core::Common {

// Outcome of one dataset load, written as one log row by Logger::writeLoadMetric.
struct LoadMetric
{
    QString format;
    QString component;
    QString path;
    QString status; // "failed"/"error" make an error row, "cancelled"/"missing" a warning row
    QString error; // any non-blank text makes an error row
    QString action; // becomes the row's event when not empty
    qint64 elapsedMs = 0;
    qint64 bytes = 0;
    qint64 featureCount = 0;
    bool rebuildIndex = false;
};

} // namespace Quillmere::Core::Common
