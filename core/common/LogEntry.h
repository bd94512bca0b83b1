#pragma once

#include "core/common/LogField.h"
#include "core/common/LogLevel.h"

#include <QList>
#include <QString>

namespace Quillmere::Core::Common {

// One row to be written by Logger::write. An empty event is inferred from the
// fields or the channel; a negative elapsedMs is inferred from the fields.
struct LogEntry
{
    QString channel;
    QString event;
    LogLevel level = LogLevel::Info;
    qint64 elapsedMs = -1; // -1: not given
    QList<LogField> fields; // in the order they are to appear in the row
};

} // namespace Quillmere::Core::Common
