#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace Quillmere::Tests {

// The rows of one event in a diagnostic log file, joined by newlines; empty
// when the file cannot be read. A row names its event between tabs.
inline QString logRows(const QString& log, const QString& event)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList rows;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.contains('\t' + event + '\t'))
            rows.append(line);
    }
    return rows.join('\n');
}

} // namespace Quillmere::Tests
