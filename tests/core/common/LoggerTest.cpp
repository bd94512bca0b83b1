/*
 * Drives the static Logger interface and checks the tab-separated rows it leaves on disk. A test
 * sets up mode, channel switches, minimum level, path or context, writes rows, then reads the file
 * back as parsed rows or raw bytes. Those settings are shared by the whole process and affect one
 * another: switching a channel on also makes the mode verbose, and switching "*" off sets it to
 * None, so the order of the setter calls is part of each scenario. The table-driven tests write
 * one row per case and match rows to cases by position or by file. The last test runs its body in
 * a child process whose open files are limited.
 */
#include "core/common/Logger.h"

#include "support/OpenFileLimitChild.h"
#include "tests/core/common/LoggerTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Core::Common;
using Quillmere::Tests::LoggerTest;
using Quillmere::Tests::LogRow;
using Quillmere::Tests::readFileBytes;
using Quillmere::Tests::writeFileBytes;

namespace {

// Gives the thread id as lower-case hex without a "0x" prefix, the form the thread column uses. It
// describes the calling thread, so it matches only rows written from that same thread.
QString currentThreadHex()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
}

// The empty event and the elapsed value -1 leave both columns to be inferred from the fields, or
// for the event from the channel. Info rows are subject to mode and switches, so a caller that
// expects a row needs verbose mode first.
void writeInfo(const QString& channel, const QList<LogField>& fields = {})
{
    Logger::writeEvent(channel, QString(), LogLevel::Info, -1, fields);
}

} // namespace

TEST_F(LoggerTest, HeaderAndRowsAreWrittenByteForByte)
{
    // The second row is Debug, which mode None would drop.
    Logger::setMode(LoggingMode::Verbose);
    Logger::writeEvent(QStringLiteral("render.frame"), QStringLiteral("draw"), LogLevel::Info, 12,
        { { QStringLiteral("tiles"), QStringLiteral("4") }, { QStringLiteral("zoom"), QString() } });
    // With no fields the row still ends in a tab after the elapsed column, so the column count
    // stays the same.
    Logger::write(LogEntry { QStringLiteral("edit"), QStringLiteral("commit"), LogLevel::Debug, -1, {} });

    const QByteArray bytes = readFileBytes(logFile());
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 4) << bytes.constData(); // header, two rows, nothing after the last line feed
    EXPECT_EQ(lines[0] + '\n', QByteArray(Quillmere::Tests::logHeaderLine()));
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_FALSE(bytes.contains('\r'));

    const QString thread = currentThreadHex();
    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 2);
    // The starting number is read from the row and not assumed to be 1. Only the step to the next
    // row, first + 1, is fixed.
    const quint64 first = written[0].sequence();
    EXPECT_GE(first, 1u);
    // The timestamp differs from run to run, so the line is compared from behind its first tab.
    // The category "render" is the channel up to its first dot, and a field with an empty value is
    // still written, as "zoom=".
    EXPECT_EQ(lines[1].mid(lines[1].indexOf('\t') + 1),
        QStringLiteral("%1\tinfo\trender\trender.frame\tdraw\t%2\t12\ttiles=4;zoom=")
            .arg(first)
            .arg(thread)
            .toUtf8());
    EXPECT_EQ(lines[2].mid(lines[2].indexOf('\t') + 1),
        QStringLiteral("%1\tdebug\tedit\tedit\tcommit\t%2\t-1\t").arg(first + 1).arg(thread).toUtf8());

    // The timestamp is local time exactly as Qt's ISODateWithMs writes it.
    const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
    for (const LogRow& row : written) {
        EXPECT_TRUE(form.match(row.timestamp()).hasMatch()) << row.timestamp().toStdString();
        const QDateTime stamp = QDateTime::fromString(row.timestamp(), Qt::ISODateWithMs);
        ASSERT_TRUE(stamp.isValid());
        EXPECT_EQ(stamp.toString(Qt::ISODateWithMs), row.timestamp());
        // Ten seconds either way tolerates a slow run, yet a stamp in UTC would still fail on a
        // machine whose local time is an hour off.
        EXPECT_LE(std::abs(stamp.msecsTo(QDateTime::currentDateTime())), 10'000);
    }
}

TEST_F(LoggerTest, HeaderOnlyForMissingOrEmptyFile)
{
    Logger::setMode(LoggingMode::Verbose);

    // An existing file with data never gets a header, whatever it holds.
    const QString existing = path(QStringLiteral("existing.tsv"));
    ASSERT_TRUE(writeFileBytes(existing, "not a log\n"));
    Logger::setLogPath(existing);
    writeInfo(QStringLiteral("a"));
    QByteArray bytes = readFileBytes(existing);
    EXPECT_TRUE(bytes.startsWith("not a log\n"));
    EXPECT_FALSE(bytes.contains("timestamp\t"));
    // One line feed belongs to the old content and one to the new row.
    EXPECT_EQ(bytes.count('\n'), 2);

    // An empty file gets one, before its first row only.
    const QString empty = path(QStringLiteral("empty.tsv"));
    ASSERT_TRUE(writeFileBytes(empty, QByteArray()));
    Logger::setLogPath(empty);
    writeInfo(QStringLiteral("a"));
    writeInfo(QStringLiteral("a"));
    bytes = readFileBytes(empty);
    EXPECT_TRUE(bytes.startsWith(Quillmere::Tests::logHeaderLine()));
    EXPECT_EQ(bytes.count("timestamp\t"), 1);
    // The header and two rows make three line feeds.
    EXPECT_EQ(bytes.count('\n'), 3);

    // A log removed between rows is recreated, with a header, by the next row.
    ASSERT_TRUE(QFile::remove(empty));
    // The path is not set again after the removal, so the logger itself has to find out that the
    // file is gone.
    writeInfo(QStringLiteral("a"));
    bytes = readFileBytes(empty);
    EXPECT_TRUE(bytes.startsWith(Quillmere::Tests::logHeaderLine()));
    EXPECT_EQ(bytes.count('\n'), 2);
}

// Which rows the mode, the channel switches and the minimum level let through.
TEST_F(LoggerTest, RowFilterTable)
{
    // One row with the given channel and level is written after configure has run on a freshly
    // reset logger. The last member says whether that row must reach the file.
    struct Case
    {
        const char* name;
        std::function<void()> configure;
        const char* channel;
        LogLevel level;
        bool written;
    };
    const auto verbose = [] { Logger::setMode(LoggingMode::Verbose); };
    // Two overlapping prefix switches. Channel a.b.c matches both and the longer one wins, so it
    // is on. Channel a.b matches only "a.*", because "a.b.*" asks for something after the second
    // dot, so it is off.
    const auto nearest = [] {
        Logger::setMode(LoggingMode::Verbose);
        Logger::setEnabled(QStringLiteral("a.*"), false);
        Logger::setEnabled(QStringLiteral("a.b.*"), true);
    };
    const Case cases[] = {
        { "mode None drops info", [] {}, "x", LogLevel::Info, false },
        { "mode None drops trace", [] {}, "x", LogLevel::Trace, false },
        { "mode None drops debug", [] {}, "x", LogLevel::Debug, false },
        { "mode None writes warning", [] {}, "x", LogLevel::Warning, true },
        { "mode None writes error", [] {}, "x", LogLevel::Error, true },
        { "mode None writes an out-of-range high level", [] {}, "x", static_cast<LogLevel>(7), true },
        { "mode None drops a negative level", [] {}, "x", static_cast<LogLevel>(-1), false },
        { "an unknown mode value is not verbose", [] { Logger::setMode(static_cast<LoggingMode>(2)); }, "x",
            LogLevel::Info, false },
        { "verbose writes trace", verbose, "x", LogLevel::Trace, true },
        { "verbose writes info", verbose, "x", LogLevel::Info, true },
        { "nearest prefix a.b.* wins over a.*", nearest, "a.b.c", LogLevel::Info, true },
        { "prefix a.* governs a.x", nearest, "a.x", LogLevel::Info, false },
        { "prefix a.* does not govern its stem a", nearest, "a", LogLevel::Info, true },
        { "prefix a.b.* does not govern a.b, a.* does", nearest, "a.b", LogLevel::Info, false },
        { "exact switch a governs a",
            [] {
                Logger::setMode(LoggingMode::Verbose);
                Logger::setEnabled(QStringLiteral("a"), false);
            },
            "a", LogLevel::Info, false },
        { "exact switch on beats prefix off",
            [] {
                Logger::setEnabled(QStringLiteral("a.b.*"), false);
                // No setMode call is needed here, since switching a channel on makes the mode
                // verbose by itself.
                Logger::setEnabled(QStringLiteral("a.b.c"), true);
            },
            "a.b.c", LogLevel::Info, true },
        { "exact switch off beats prefix on",
            [] {
                Logger::setEnabled(QStringLiteral("a.b.*"), true);
                Logger::setEnabled(QStringLiteral("a.b.c"), false);
            },
            "a.b.c", LogLevel::Info, false },
        { "switches match case-sensitively",
            [] {
                Logger::setMode(LoggingMode::Verbose);
                Logger::setEnabled(QStringLiteral("A.*"), false);
            },
            "a.x", LogLevel::Info, true },
        { "switch lookup uses the trimmed channel",
            [] {
                Logger::setMode(LoggingMode::Verbose);
                // The switch key and the channel carry different blanks, and both have to be
                // trimmed to "a.b" for the switch to take effect.
                Logger::setEnabled(QStringLiteral(" a.b "), false);
            },
            "  a.b\t", LogLevel::Info, false },
        { "* off suppresses info even when verbose",
            [] {
                Logger::setEnabled(QStringLiteral("*"), false);
                // This must follow the switch, because switching "*" off sets the mode to None.
                // Without it the mode would drop the row and the case would show nothing about
                // "*".
                Logger::setMode(LoggingMode::Verbose);
            },
            "any.channel", LogLevel::Info, false },
        { "* off still lets warning through",
            [] {
                Logger::setEnabled(QStringLiteral("*"), false);
                Logger::setMode(LoggingMode::Verbose);
            },
            "any.channel", LogLevel::Warning, true },
        { "prefix on beats * off",
            [] {
                Logger::setEnabled(QStringLiteral("*"), false);
                // Switching "*" off has just set mode None, and this call brings verbose mode
                // back, so the Info row depends on the prefix switch alone.
                Logger::setEnabled(QStringLiteral("a.*"), true);
            },
            "a.x", LogLevel::Info, true },
        { "a leading-dot channel is governed by its exact key or * only",
            [] {
                Logger::setMode(LoggingMode::Verbose);
                // The key ".*" is a prefix with an empty stem. The row still being written shows
                // that it is not consulted for ".x".
                Logger::setEnabled(QStringLiteral(".*"), false);
            },
            ".x", LogLevel::Info, true },
        { "switched-off channel still writes error",
            [] {
                Logger::setMode(LoggingMode::Verbose);
                Logger::setEnabled(QStringLiteral("a.x"), false);
            },
            "a.x", LogLevel::Error, true },
        { "minimum level drops lower warnings", [] { Logger::setMinimumLevel(LogLevel::Error); }, "x",
            LogLevel::Warning, false },
        { "minimum level keeps its own level", [] { Logger::setMinimumLevel(LogLevel::Error); }, "x",
            LogLevel::Error, true },
        { "minimum level applies in verbose mode",
            [] {
                Logger::setMode(LoggingMode::Verbose);
                Logger::setMinimumLevel(LogLevel::Warning);
            },
            "x", LogLevel::Info, false },
        { "reset restores minimum level Trace and keeps the mode",
            [] {
                Logger::setMode(LoggingMode::Verbose);
                Logger::setMinimumLevel(LogLevel::Error);
                Logger::setEnabled(QStringLiteral("x"), false);
                // Both the minimum level Error and the switch on x would stop the Debug row, and
                // so would mode None. It appears only if the reset clears the first two and leaves
                // verbose mode alone.
                Logger::resetChannelConfiguration();
            },
            "x", LogLevel::Debug, true },
    };

    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case configured, since the settings outlive a loop pass. It has
        // to come before the path and configure calls, or it could wipe them out.
        resetLogger();
        // Each case gets a file of its own. With a shared one, the existence check below would see
        // the file made by an earlier case.
        const QString file = path(QStringLiteral("case%1.tsv").arg(index++));
        Logger::setLogPath(file);
        c.configure();
        const QString channel = QString::fromUtf8(c.channel);
        Logger::writeEvent(channel, QStringLiteral("e"), c.level, -1, {});
        const QList<LogRow> written = rowsOf(file);
        EXPECT_EQ(written.size(), c.written ? 1 : 0);
        EXPECT_EQ(QFile::exists(file), c.written); // a filtered row never touches the file
        // isEnabled answers the same question for routine rows.
        if (c.level == LogLevel::Info && Logger::minimumLevel() <= LogLevel::Info)
            EXPECT_EQ(Logger::isEnabled(channel), c.written);
    }
}

TEST_F(LoggerTest, SwitchingChannelsSetsTheMode)
{
    // "general" stands for the mode itself: on gives Verbose and off gives None.
    Logger::setEnabled(QStringLiteral("general"), true);
    EXPECT_TRUE(Logger::isVerbose());
    Logger::setEnabled(QStringLiteral("general"), false);
    EXPECT_EQ(Logger::mode(), LoggingMode::None);
    EXPECT_TRUE(Logger::disabledChannels().isEmpty()); // "general" stores no switch

    Logger::setEnabled(QStringLiteral("  "), true); // a blank channel acts on "general"
    EXPECT_TRUE(Logger::isVerbose());
    // Returns to None so that the next check really shows that switching a channel off does not
    // alter the mode.
    Logger::setMode(LoggingMode::None);

    Logger::setEnabled(QStringLiteral("x.z"), false); // switching off leaves the mode
    EXPECT_EQ(Logger::mode(), LoggingMode::None);
    // No switch names x.y, so only the mode can be the reason it is not enabled.
    EXPECT_FALSE(Logger::isEnabled(QStringLiteral("x.y"))); // nothing is enabled in mode None
    Logger::setEnabled(QStringLiteral("x.y"), true); // switching one channel on makes the process verbose
    EXPECT_TRUE(Logger::isVerbose());
    EXPECT_TRUE(Logger::isEnabled(QStringLiteral("other")));
    EXPECT_FALSE(Logger::isEnabled(QStringLiteral("x.z")));

    Logger::setEnabled(QStringLiteral("*"), false);
    // Switching off "*" does change the mode, unlike switching off a single channel such as x.z
    // above. The switch is stored as well, as the list below shows.
    EXPECT_EQ(Logger::mode(), LoggingMode::None);
    Logger::setEnabled(QStringLiteral("b"), false);
    Logger::setEnabled(QStringLiteral("B.*"), false);
    Logger::setEnabled(QStringLiteral("a.b.*"), false);
    Logger::setEnabled(QStringLiteral("on"), true);
    // The list is sorted by character code, so "*" comes before "B.*" and upper case before lower
    // case. x.z is still there from the earlier call, while "on" and x.y are absent because their
    // switches are on.
    EXPECT_EQ(Logger::disabledChannels(),
        QStringList({ QStringLiteral("*"), QStringLiteral("B.*"), QStringLiteral("a.b.*"),
            QStringLiteral("b"), QStringLiteral("x.z") }));

    Logger::setEnabled(QStringLiteral("*"), true);
    EXPECT_TRUE(Logger::isVerbose());
    EXPECT_TRUE(Logger::isEnabled(QStringLiteral("unswitched")));

    Logger::setMinimumLevel(LogLevel::Error);
    // Clears the switches and the minimum level in one call but leaves the mode, which the "*"
    // call above had made verbose.
    Logger::resetChannelConfiguration();
    EXPECT_TRUE(Logger::disabledChannels().isEmpty());
    EXPECT_EQ(Logger::minimumLevel(), LogLevel::Trace);
    EXPECT_TRUE(Logger::isVerbose());
}

TEST_F(LoggerTest, ContextFields)
{
    Logger::setContextField(QStringLiteral(" run "), QStringLiteral("1"));
    Logger::setContextField(QStringLiteral("RUN"), QStringLiteral("2")); // replaces, keeps the stored key
    // A key that is blank after trimming adds nothing, which is why two fields and not three are
    // counted below.
    Logger::setContextField(QStringLiteral("   "), QStringLiteral("ignored"));
    Logger::setContextField(QStringLiteral("host"), QStringLiteral("h"));
    QList<LogField> context = Logger::contextFields();
    ASSERT_EQ(context.size(), 2);
    EXPECT_EQ(context[0].key, QStringLiteral("run"));
    EXPECT_EQ(context[0].value, QStringLiteral("2"));
    EXPECT_EQ(context[1].key, QStringLiteral("host"));

    // Replaces the whole set, so "host" is gone afterwards. Keys are trimmed and blank ones
    // dropped, but values keep their blanks, as " v " shows.
    Logger::setContextFields({ { QStringLiteral(" a "), QStringLiteral(" v ") },
        { QStringLiteral(" "), QStringLiteral("dropped") }, { QStringLiteral("run"), QStringLiteral("7") } });
    context = Logger::contextFields();
    ASSERT_EQ(context.size(), 2);
    EXPECT_EQ(context[0].key, QStringLiteral("a"));
    EXPECT_EQ(context[0].value, QStringLiteral(" v "));

    // Context fields come first; an entry field of the same key with a value
    // displaces the context field, one with an empty value does not.
    Logger::setMode(LoggingMode::Verbose);
    writeInfo(QStringLiteral("c"), { { QStringLiteral("RUN"), QStringLiteral("8") } });
    writeInfo(QStringLiteral("c"), { { QStringLiteral("RUN"), QString() } });
    // Affects only rows written from here on. The two rows above already carry the context.
    Logger::clearContextFields();
    EXPECT_TRUE(Logger::contextFields().isEmpty());
    writeInfo(QStringLiteral("c"), { { QStringLiteral("x"), QStringLiteral("1") } });

    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 3);
    // Keys are matched without regard to case, so RUN=8 removes run=7 and stands in the entry's
    // own place after the context. In the next row RUN is empty, so run=7 stays and both are
    // written.
    EXPECT_EQ(written[0].fields(), QStringLiteral("a= v ;RUN=8"));
    EXPECT_EQ(written[1].fields(), QStringLiteral("a= v ;run=7;RUN="));
    EXPECT_EQ(written[2].fields(), QStringLiteral("x=1"));
}

TEST_F(LoggerTest, TextIsWrittenOnOneLineAndLiterally)
{
    // Tab, carriage return and line feed each become one space, so CR LF gives two. Semicolon,
    // equals sign and percent sign are left as they are.
    EXPECT_EQ(Logger::tsvSafe(QStringLiteral("a\tb\rc\nd;e=f%1")), QStringLiteral("a b c d;e=f%1"));
    // A level outside the enumeration is named "info", although the filter treats a high one like
    // an error and lets it through in mode None.
    EXPECT_EQ(Logger::logLevelText(static_cast<LogLevel>(9)), QStringLiteral("info"));
    EXPECT_EQ(Logger::logLevelText(LogLevel::Warning), QStringLiteral("warning"));

    Logger::setMode(LoggingMode::Verbose);
    // Texts such as %1 and %2 would be altered if the row were put together by chained
    // QString::arg calls, since a later call also replaces markers that an earlier argument
    // brought in.
    Logger::setContextField(QStringLiteral("ctx%2"), QStringLiteral("line\none"));
    Logger::writeEvent(QStringLiteral("cat\tone.ch\rann\nel"), QStringLiteral("ev\tent"), LogLevel::Info, -1,
        { { QStringLiteral("  k%2  "), QStringLiteral("%1 and %2") },
            { QStringLiteral("tab\tkey"), QStringLiteral(" a\tb\r\nc ") },
            { QStringLiteral("sep"), QStringLiteral("x;y=z") },
            { QStringLiteral("   "), QStringLiteral("blank key is left out") },
            { QStringLiteral("utf"), QStringLiteral("Zürich ✓") } });

    const QByteArray bytes = readFileBytes(logFile());
    // Counted on the raw bytes, so a line feed that slipped through from any of the texts would
    // show up as an extra line.
    EXPECT_EQ(bytes.count('\n'), 2); // header and one row
    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].category(), QStringLiteral("cat one"));
    EXPECT_EQ(written[0].channel(), QStringLiteral("cat one.ch ann el"));
    EXPECT_EQ(written[0].event(), QStringLiteral("ev ent"));
    // Keys lose their outer blanks and values do not: "  k%2  " becomes "k%2", while " a\tb\r\nc "
    // becomes " a b  c " with two spaces for CR LF. The separators inside "x;y=z" are not escaped,
    // so the column is compared as a whole.
    EXPECT_EQ(written[0].fields(),
        QStringLiteral("ctx%2=line one;k%2=%1 and %2;tab key= a b  c ;sep=x;y=z;utf=Zürich ✓"));
}

TEST_F(LoggerTest, ChannelEventAndElapsedAreNormalized)
{
    // The first members are passed to writeEvent, and the last four are the columns expected in
    // the resulting row.
    struct Case
    {
        const char* name;
        QString channel;
        QString event;
        // A negative value means that no time was given and the fields may supply one. Zero is a
        // real time and is kept.
        qint64 elapsed;
        QList<LogField> fields;
        const char* category;
        const char* writtenChannel;
        const char* writtenEvent;
        const char* writtenElapsed;
    };
    const auto field = [](const char* key, const char* value) {
        return LogField { QString::fromUtf8(key), QString::fromUtf8(value) };
    };
    // The event falls back to the fields event, step and action in that order, whatever order the
    // entry has: step=s before EVENT=e gives "e". After those comes the text behind the channel's
    // last dot; "a." has none, so its full name is used. A dot in first position does not split
    // off a category, so ".x" stays whole. For elapsed, duration_ms=9 wins over elapsed=4, and
    // "abc" does not count because it is no number.
    const Case cases[] = {
        { "empty channel", QString(), QString(), -1, {}, "general", "general", "general", "-1" },
        { "blank channel and event", QStringLiteral(" \t"), QStringLiteral("  "), -1, {}, "general",
            "general", "general", "-1" },
        { "channel and event trimmed", QStringLiteral("  a.b  "), QStringLiteral(" go "), 3, {}, "a", "a.b",
            "go", "3" },
        { "leading dot", QStringLiteral(".x"), QString(), -1, {}, ".x", ".x", "x", "-1" },
        { "trailing only dot", QStringLiteral("a."), QString(), -1, {}, "a", "a.", "a.", "-1" },
        { "event from the last channel part", QStringLiteral("a.b.c"), QString(), -1, {}, "a", "a.b.c", "c",
            "-1" },
        { "event field before step", QStringLiteral("a.b"), QString(), -1,
            { field("step", "s"), field("EVENT", "e") }, "a", "a.b", "e", "-1" },
        { "empty event field falls through to step", QStringLiteral("a.b"), QString(), -1,
            { field("event", ""), field("step", "load") }, "a", "a.b", "load", "-1" },
        { "action as the last resort", QStringLiteral("a.b"), QString(), -1, { field("action", "open") }, "a",
            "a.b", "open", "-1" },
        { "inferred event is not trimmed", QStringLiteral("a.b"), QString(), -1, { field("event", " x ") },
            "a", "a.b", " x ", "-1" },
        { "elapsed from total_ms", QStringLiteral("a"), QStringLiteral("e"), -1, { field("total_ms", "120") },
            "a", "a", "e", "120" },
        { "elapsed keys in order, unparsable skipped", QStringLiteral("a"), QStringLiteral("e"), -7,
            { field("duration_ms", "9"), field("elapsed_ms", "abc"), field("elapsed", "4") }, "a", "a", "e",
            "9" },
        { "negative field value is taken", QStringLiteral("a"), QStringLiteral("e"), -1,
            { field("elapsed", "-5") }, "a", "a", "e", "-5" },
        { "given elapsed beats fields", QStringLiteral("a"), QStringLiteral("e"), 0,
            { field("total_ms", "120") }, "a", "a", "e", "0" },
    };
    Logger::setMode(LoggingMode::Verbose);
    for (const Case& c : cases)
        Logger::writeEvent(c.channel, c.event, LogLevel::Info, c.elapsed, c.fields);

    const QList<LogRow> written = rows();
    // Rows are matched to cases by index, so one missing row would shift all later comparisons.
    // The assertion stops the test before that and before an index out of range.
    ASSERT_EQ(written.size(), static_cast<qsizetype>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const LogRow& row = written[static_cast<qsizetype>(i)];
        EXPECT_EQ(row.category(), QString::fromUtf8(cases[i].category));
        EXPECT_EQ(row.channel(), QString::fromUtf8(cases[i].writtenChannel));
        EXPECT_EQ(row.event(), QString::fromUtf8(cases[i].writtenEvent));
        EXPECT_EQ(row.elapsed(), QString::fromUtf8(cases[i].writtenElapsed));
    }
}

TEST_F(LoggerTest, UnwritableRowIsDroppedWithoutConsumingASequenceNumber)
{
    Logger::setMode(LoggingMode::Verbose);
    writeInfo(QStringLiteral("a"));

    // The parent directories do not exist, and the logger is expected not to create them.
    Logger::setLogPath(path(QStringLiteral("missing/dir/log.tsv")));
    // EDOM belongs to maths functions and is not what a failed open reports, so finding it
    // unchanged shows that the failure inside did not leak out.
    errno = EDOM;
    writeInfo(QStringLiteral("a"));
    EXPECT_EQ(errno, EDOM); // the caller's errno is left alone
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("missing"))));
    // An Error row passes the mode, so here only the failed open of a directory can be the reason
    // it is lost.
    Logger::setLogPath(m_dir.path()); // a directory
    Logger::writeEvent(QStringLiteral("a"), QStringLiteral("e"), LogLevel::Error, -1, {});

    Logger::setLogPath(logFile());
    writeInfo(QStringLiteral("a"));
    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 2);
    // Two rows were lost in between, yet the numbers follow each other directly. A gap in the
    // sequence therefore does not come from a row that could not be opened for writing.
    EXPECT_EQ(written[1].sequence(), written[0].sequence() + 1);
}

TEST_F(LoggerTest, OneLogPathForAllChannels)
{
    const QString first = path(QStringLiteral("first.tsv"));
    const QString second = path(QStringLiteral("second.tsv"));
    // The overload with a channel name sets the same single path, so the second call replaces the
    // first for both channels.
    Logger::setLogPath(QStringLiteral("formats.shp"), first);
    Logger::setLogPath(QStringLiteral("formats.gpkg"), second);
    EXPECT_EQ(Logger::logPath(), second);

    Logger::setMode(LoggingMode::Verbose);
    writeInfo(QStringLiteral("formats.shp"));
    writeInfo(QStringLiteral("formats.gpkg"));
    // Setting a path does not create the file; it appears with the first row written to it.
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(rowsOf(second).size(), 2);

    // A path is stored as given, untrimmed.
    Logger::setLogPath(QStringLiteral(" x "));
    EXPECT_EQ(Logger::logPath(), QStringLiteral(" x "));

    // An empty path selects the default: the current directory without an
    // application object, the application's directory with one.
    Logger::setLogPath(QString());
    EXPECT_EQ(Logger::logPath(), QStringLiteral("quillmere_log.tsv"));
    {
        int argc = 1;
        char name[] = "logger_test";
        char* argv[] = { name, nullptr };
        // The application object refers to argc and argv, so they are declared before it and
        // outlive it. The block ends its life early, because the default path depends on whether
        // one exists.
        QCoreApplication app(argc, argv);
        // The path was not set again since the check above, so the default is worked out when
        // logPath is called and not when the empty path is stored.
        EXPECT_EQ(Logger::logPath(),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quillmere_log.tsv")));
    }
    Logger::setLogPath(logFile());
}

// Levels that header/value rows derive from their fields and event.
TEST_F(LoggerTest, HeaderValueRowLevels)
{
    // Headers and values are paired by index. The level is the one writeTsv must derive, as the
    // caller passes none.
    struct Case
    {
        const char* name;
        QStringList headers;
        QStringList values;
        const char* channel;
        const char* level;
    };
    const auto list = [](std::initializer_list<const char*> items) {
        QStringList out;
        for (const char* item : items)
            out.append(QString::fromUtf8(item));
        return out;
    };
    // Keys and status words match trimmed and without regard to case, and the event counts by what
    // it contains: "x.errors" yields the event "errors", hence an error. Fields are taken in order
    // and the first of a key decides. With detail first, "status=missing" fills the key before
    // "ok" arrives and gives a warning; with status=ok first, "status=failed" in the detail is
    // skipped and the row stays info.
    const Case cases[] = {
        { "plain row", list({ "a" }), list({ "1" }), "x.load", "info" },
        { "status Failed", list({ "status" }), list({ " Failed " }), "x.load", "error" },
        { "status error", list({ "Status" }), list({ "error" }), "x.load", "error" },
        { "non-blank error text", list({ " error " }), list({ "disk" }), "x.load", "error" },
        { "blank error text", list({ "error" }), list({ "   " }), "x.load", "info" },
        { "event naming a failure", list({ "event" }), list({ "open.FAILED" }), "x.load", "error" },
        { "channel tail naming an error", list({ "a" }), list({ "1" }), "x.errors", "error" },
        { "status cancelled", list({ "status" }), list({ "cancelled" }), "x.load", "warning" },
        { "status missing", list({ "status" }), list({ "Missing" }), "x.load", "warning" },
        { "event naming a fallback", list({ "step" }), list({ "cache.fallback" }), "x.load", "warning" },
        { "error beats warning", list({ "status", "error" }), list({ "cancelled", "x" }), "x.load", "error" },
        { "first field of a key counts", list({ "status", "STATUS" }), list({ "", "failed" }), "x.load",
            "info" },
        { "status from detail", list({ "detail" }), list({ "status=failed; slow" }), "x.load", "error" },
        { "detail part after a plain field of that key is skipped", list({ "status", "detail" }),
            list({ "ok", "status=failed" }), "x.load", "info" },
        { "detail part fills a key only given later", list({ "detail", "status" }),
            list({ "status=missing", "ok" }), "x.load", "warning" },
        { "event from detail", list({ "detail" }), list({ "event=job.cancelled" }), "x.load", "warning" },
        { "pairs beyond the shorter list are ignored", list({ "a", "status" }), list({ "1" }), "x.load",
            "info" },
    };
    // Rows derived as info would be dropped in mode None, and the comparison by index needs a row
    // for every case.
    Logger::setMode(LoggingMode::Verbose);
    for (const Case& c : cases)
        Logger::writeTsv(QString::fromUtf8(c.channel), c.headers, c.values);

    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), static_cast<qsizetype>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(written[static_cast<qsizetype>(i)].level(), QString::fromUtf8(cases[i].level));
    }

    // In mode None only the warning and error rows among them are written.
    const QString quiet = path(QStringLiteral("quiet.tsv"));
    Logger::setLogPath(quiet);
    // The filter has to act on the derived level. If it ran before the derivation, the warning and
    // error rows would be lost together with the info ones.
    Logger::setMode(LoggingMode::None);
    for (const Case& c : cases)
        Logger::writeTsv(QString::fromUtf8(c.channel), c.headers, c.values);
    QStringList expected;
    for (const Case& c : cases) {
        // qstrcmp returns 0 for equal strings, so this keeps the warning and error cases, in the
        // order they were written.
        if (qstrcmp(c.level, "info") != 0)
            expected.append(QString::fromUtf8(c.level));
    }
    QStringList levels;
    for (const LogRow& row : rowsOf(quiet))
        levels.append(row.level());
    EXPECT_EQ(levels, expected);
}

TEST_F(LoggerTest, HeaderValueRowFields)
{
    Logger::setMode(LoggingMode::Verbose);
    // The detail "tiles=4; slow" is split at the semicolon: tiles=4 becomes a field of its own and
    // "slow" remains as the detail. The step also supplies the event and elapsed_ms the elapsed
    // column, and both stay in the fields.
    Logger::writeTsv(QStringLiteral("viewer.render.step"),
        { QStringLiteral(" generation "), QStringLiteral("step"), QStringLiteral("elapsed_ms"),
            QStringLiteral("detail") },
        { QStringLiteral("12"), QStringLiteral("job.commit"), QStringLiteral("40"),
            QStringLiteral("tiles=4; slow") });
    // Every detail part names a key that already has a value: the pair stays.
    Logger::writeTsv(QStringLiteral("a.b"), { QStringLiteral("k"), QStringLiteral("Detail") },
        { QStringLiteral("v"), QStringLiteral("K=1;; k = 2") });
    // Parts without a key ("=x" included) are joined into one detail field.
    Logger::writeTsv(
        QStringLiteral("a.b"), { QStringLiteral("detail") }, { QStringLiteral("one; =x;two ;  =y; a = b ") });
    // An existing detail value keeps the plain items out.
    Logger::writeTsv(QStringLiteral("a.b"), { QStringLiteral("detail"), QStringLiteral("detail") },
        { QStringLiteral("first"), QStringLiteral("second;k=v") });
    // An empty header is kept as a field here and left out of the row.
    Logger::writeTsv(QStringLiteral("a.b"),
        { QStringLiteral(" "), QStringLiteral("x"), QStringLiteral("extra") },
        { QStringLiteral("v"), QStringLiteral("1") });

    const QList<LogRow> written = rows();
    ASSERT_EQ(written.size(), 5);
    EXPECT_EQ(written[0].fields(),
        QStringLiteral("generation=12;step=job.commit;elapsed_ms=40;tiles=4;detail=slow"));
    EXPECT_EQ(written[0].event(), QStringLiteral("job.commit"));
    EXPECT_EQ(written[0].elapsed(), QStringLiteral("40"));
    EXPECT_EQ(written[0].level(), QStringLiteral("info"));
    // K and k both match the existing key k, so nothing can be taken out and the detail keeps its
    // exact text, including the empty part between the two semicolons.
    EXPECT_EQ(written[1].fields(), QStringLiteral("k=v;Detail=K=1;; k = 2"));
    EXPECT_EQ(written[1].event(), QStringLiteral("b"));
    // "a = b" is trimmed on both sides and moves ahead of the detail. What is left, "one", "=x",
    // "two" and "=y", is trimmed part by part and joined again with "; ".
    EXPECT_EQ(written[2].fields(), QStringLiteral("a=b;detail=one; =x; two; =y"));
    // From the second detail only k=v is used. Its plain item "second" is dropped because detail
    // already holds "first".
    EXPECT_EQ(written[3].fields(), QStringLiteral("detail=first;k=v"));
    // The blank header takes its value with it, and "extra" has no value to pair with, so just x=1
    // is written.
    EXPECT_EQ(written[4].fields(), QStringLiteral("x=1"));
}

// A thread remembers channels it found switched off; every change of the
// switches must still reach the next row.
TEST_F(LoggerTest, SwitchChangesReachChannelsDroppedBefore)
{
    Logger::setMode(LoggingMode::Verbose);
    // The last name is 82 characters long, so a long channel goes through the same changes as the
    // short ones.
    const QStringList channels { QStringLiteral("a.one"), QStringLiteral("a.two"), QStringLiteral("a.three"),
        QStringLiteral("a.") + QString(80, u'x') };
    Logger::setEnabled(QStringLiteral("a.*"), false);
    // The first round finds the channels switched off. The later rounds meet them again when the
    // thread may already remember the answer, and must still write nothing.
    for (int round = 0; round < 3; ++round) {
        for (const QString& channel : channels)
            writeInfo(channel);
    }
    EXPECT_TRUE(rows().isEmpty());

    // The exact switch overrides "a.*" for this channel alone, so one of the four writes below
    // gets through.
    Logger::setEnabled(QStringLiteral("a.two"), true);
    for (const QString& channel : channels)
        writeInfo(channel);
    // Removes the prefix switch and keeps verbose mode, so all four channels must be written
    // again.
    Logger::resetChannelConfiguration();
    for (const QString& channel : channels)
        writeInfo(channel);
    Logger::setEnabled(QStringLiteral("*"), false);
    // Switching "*" off has set mode None. Verbose is restored so that the switch, and not the
    // mode, drops the next row.
    Logger::setMode(LoggingMode::Verbose);
    writeInfo(QStringLiteral("a.one"));
    Logger::setEnabled(QStringLiteral("*"), true);
    writeInfo(QStringLiteral("a.one"));

    QStringList written;
    for (const LogRow& row : rows())
        written.append(row.channel());
    // Six rows in all: a.two after its own switch, the four channels after the reset, and a.one
    // after "*" is on again. The twelve writes of the first rounds and the one under "*" off leave
    // none.
    QStringList expected { QStringLiteral("a.two") };
    expected += channels;
    expected += QStringLiteral("a.one");
    EXPECT_EQ(written, expected);
}

namespace {

// A row written while the process has no descriptor left, before any other
// row and after one: it was lost with the open of the log's file that failed
// for want of one, and with it the only word of why a load failed.
TEST_F(LoggerTest, ARowIsWrittenWhenTheProcessHasNoDescriptorLeft)
{
    if (!Quillmere::Tests::isOpenFileLimitChild()) {
        // Outside the child, the test only starts itself again under the limit and checks the
        // result. The string has to be this test's own suite and name, so it must change whenever
        // they do. A separate process keeps the shortage away from the other tests.
        EXPECT_EQ(Quillmere::Tests::runWithOpenFileLimit(
                      "LoggerTest.ARowIsWrittenWhenTheProcessHasNoDescriptorLeft"),
            0);
        return;
    }
    // The first pass has written nothing to its path when descriptors run out. The second has
    // already written one row there.
    for (const bool rowBefore : { false, true }) {
        SCOPED_TRACE(rowBefore);
        const QString file = path(rowBefore ? QStringLiteral("after.tsv") : QStringLiteral("first.tsv"));
        Logger::setLogPath(file);
        if (rowBefore)
            Logger::writeEvent(
                QStringLiteral("layer.load"), QStringLiteral("before"), LogLevel::Error, -1, {});
        std::vector<int> filled;
        int openError = 0;
        // Opens files until the call fails, which leaves the process without a free descriptor for
        // the logger to use.
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                // Saved at once, because later calls may overwrite errno before it is checked.
                openError = errno;
                break;
            }
            filled.push_back(fd);
        }
        // Written as an Error so that it passes the filter without verbose mode.
        Logger::writeEvent(QStringLiteral("layer.load"), QStringLiteral("exhausted"), LogLevel::Error, -1,
            { { QStringLiteral("error"), QStringLiteral("too many open files") } });
        // The descriptors are released before any assertion, since a failing ASSERT returns at
        // once and would leave them open. Reading the file back below needs a free one too.
        for (const int fd : filled)
            ::close(fd);
        // EMFILE is the limit of this process. If open had failed for another reason, the shortage
        // under test would not have been set up.
        ASSERT_EQ(openError, EMFILE);
        const QList<LogRow> rows = rowsOf(file);
        ASSERT_EQ(rows.size(), rowBefore ? 2 : 1);
        EXPECT_EQ(rows.back().event(), QStringLiteral("exhausted"));
    }
}

} // namespace
