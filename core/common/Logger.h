#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/common/LoadMetric.h"
#include "core/common/LogEntry.h"
#include "core/common/LogField.h"
#include "core/common/LogLevel.h"
#include "core/common/LogSummary.h"
#include "core/common/LoggingMode.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Quillmere::Core::Common {

// The process-wide diagnostic log: one tab-separated UTF-8 file with a header
// line, appended to row by row from any thread.
//
// Diagnostics never change the caller's behaviour: nothing here throws or
// reports an error, and a row that cannot be written is dropped. Trace, debug
// and info rows are written only in verbose mode and on channels that are not
// switched off; warning and error rows are written in either mode on every
// channel. Rows below the minimum level are always dropped.
//
// A row that the filter drops costs no formatting, allocation or file access,
// so render workers may log every frame. A row that passes opens, appends to
// and closes the file under one process-wide lock; callers building costly
// rows should ask isVerbose() first.
class QUILLMERE_CORE_EXPORT Logger
{
public:
    Logger() = delete;

    static LoggingMode mode();
    static void setMode(LoggingMode mode);
    static bool isVerbose();

    static LogLevel minimumLevel();
    static void setMinimumLevel(LogLevel level);

    // The path is stored as given; an empty path selects the default again:
    // "quillmere_log.tsv" in the application's directory, or in the current
    // directory when there is no application object.
    static void setLogPath(const QString& path);
    // There is one file for all channels: the channel selects nothing.
    static void setLogPath(const QString& channel, const QString& path);
    static QString logPath();

    // Switches a channel ("a.b.c"), a dotted prefix ("a.b.*", nearest prefix
    // wins) or every channel ("*"). "general" (also an empty channel) and "*"
    // set the mode; switching any other channel on makes the process verbose.
    static void setEnabled(const QString& channel, bool enabled);
    // False whenever the mode is not verbose.
    static bool isEnabled(const QString& channel);
    // Keys of the switches that are off, sorted case-sensitively.
    static QStringList disabledChannels();
    // Removes every switch and restores the minimum level Trace; keeps the mode,
    // the path and the context fields.
    static void resetChannelConfiguration();

    // Context fields are added to every row of every channel. Keys are trimmed
    // and matched without regard to case; an empty key is ignored.
    static void setContextField(const QString& key, const QString& value);
    static void setContextFields(const QList<LogField>& fields);
    static void clearContextFields();
    static QList<LogField> contextFields();

    // Replaces each tab, carriage return and line feed by one space.
    static QString tsvSafe(const QString& text);
    static QString logLevelText(LogLevel level);

    static void write(const LogEntry& entry);
    static void writeEvent(const QString& channel, const QString& event, LogLevel level, qint64 elapsedMs,
        const QList<LogField>& fields);
    // Header/value pairs (the shorter list decides how many). A "detail" value of
    // "k=v; text" items is expanded into fields. Event, elapsed time and level
    // are derived from the fields: an error text, a status failed/error or an
    // event naming a failure make an error row, a status cancelled/missing or an
    // event naming a cancellation or fallback a warning row.
    static void writeTsv(const QString& channel, const QStringList& headers, const QStringList& values);

    // One row per metric through writeTsv, so the level follows its status and
    // error text and an info-level metric appears only in verbose mode.
    static void writeLoadMetrics(const QString& channel, const QList<LoadMetric>& metrics);
    static void writeLoadMetric(const QString& channel, const LoadMetric& metric);

    // Reads a render log back (without taking the logger's lock). Blank
    // scenario and backend filters accept every row.
    static LogSummary summarizeLogFile(const QString& path, const QString& scenario, const QString& backend);
    // Writes the summary as one "baseline.summary" row on "diagnostics.baseline"
    // (a warning row when the summary is not valid) and returns its validity.
    static bool writeLogSummary(
        const QString& path, const QString& label, const QString& scenario, const QString& backend);
    // Writes one "baseline.compare" row with both summaries and their deltas;
    // true when both logs gave a valid summary.
    static bool writeLogComparison(const QString& baselinePath, const QString& candidatePath,
        const QString& label, const QString& scenario, const QString& backend);
};

} // namespace Quillmere::Core::Common
