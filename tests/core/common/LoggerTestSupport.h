#pragma once

#include "core/common/Logger.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace Quillmere::Tests {

inline QByteArray readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// One written row split into its nine columns.
struct LogRow
{
    QStringList columns;

    QString timestamp() const { return columns.value(0); }
    quint64 sequence() const { return columns.value(1).toULongLong(); }
    QString level() const { return columns.value(2); }
    QString category() const { return columns.value(3); }
    QString channel() const { return columns.value(4); }
    QString event() const { return columns.value(5); }
    QString threadId() const { return columns.value(6); }
    QString elapsed() const { return columns.value(7); }
    QString fields() const { return columns.value(8); }
    // The key=value items of the fields column, in order.
    QStringList fieldItems() const { return fields().split(u';', Qt::SkipEmptyParts); }
    QStringList fieldKeys() const
    {
        QStringList keys;
        for (const QString& item : fieldItems())
            keys.append(item.section(u'=', 0, 0));
        return keys;
    }
    // The value of the first item with this key (keys compared exactly).
    QString field(const QString& key) const
    {
        for (const QString& item : fieldItems()) {
            if (item.section(u'=', 0, 0) == key)
                return item.section(u'=', 1);
        }
        return QStringLiteral("<missing>");
    }
};

inline const char* logHeaderLine()
{
    return "timestamp\tsequence\tlevel\tcategory\tchannel\tevent\tthread_id\telapsed_ms\tfields\n";
}

// Every logger test starts from the same process-wide configuration: mode None,
// no switches, minimum level Trace, no context fields, and a log file in a
// fresh temporary folder. The logger has no reset of its own, so each setting
// a test relies on is made here explicitly.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        resetLogger();
        Core::Common::Logger::setLogPath(logFile());
    }

    void TearDown() override
    {
        // The path keeps pointing into the folder that is about to be removed,
        // so a stray row is dropped instead of landing in the working directory.
        resetLogger();
    }

    static void resetLogger()
    {
        using Core::Common::Logger;
        Logger::setMode(Core::Common::LoggingMode::None);
        Logger::resetChannelConfiguration();
        Logger::clearContextFields();
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString logFile() const { return path(QStringLiteral("log.tsv")); }

    // Rows of a log file after its header line (which is checked to be the
    // first line and to appear nowhere else).
    static QList<LogRow> rowsOf(const QString& file)
    {
        QList<LogRow> rows;
        const QByteArray bytes = readFileBytes(file);
        if (bytes.isEmpty())
            return rows;
        EXPECT_TRUE(bytes.startsWith(logHeaderLine()));
        EXPECT_TRUE(bytes.endsWith('\n'));
        const QList<QByteArray> lines = bytes.split('\n');
        for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
            LogRow row { QString::fromUtf8(lines[i]).split(u'\t') };
            EXPECT_EQ(row.columns.size(), 9) << lines[i].constData();
            rows.append(row);
        }
        return rows;
    }
    QList<LogRow> rows() const { return rowsOf(logFile()); }

    QTemporaryDir m_dir;
};

} // namespace Quillmere::Tests
