/*
 * Stress test for the process-wide logger: eight writer threads append rows while a ninth keeps
 * changing switches and context fields. The threads meet at a shared start flag, and a shared
 * finished counter tells the configurator when to stop. Once all of them are joined, the log file
 * is read back whole and checked line by line.
 */
#include "core/common/Logger.h"
#include "tests/core/common/LoggerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Quillmere::Core::Common;
using Quillmere::Tests::LoggerTest;
using Quillmere::Tests::readFileBytes;

// Eight writers at once, while another thread keeps changing the switches and
// the context: every row arrives whole on its own line, the sequence numbers
// rise by one in file order, and each writer's rows keep their order.
TEST_F(LoggerTest, ConcurrentWritersAppendWholeRowsInSequenceOrder)
{
    constexpr int kThreads = 8;
    constexpr int kRowsPerThread = 10'000;
    Logger::setMode(LoggingMode::Verbose);
    Logger::setContextField(QStringLiteral("phase"), QStringLiteral("0"));

    // Both atomics are captured by reference, so the threads must be joined before this scope
    // ends. The assertions that can return early therefore come after the joins.
    std::atomic<bool> start { false };
    std::atomic<int> finished { 0 };
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &start, &finished] {
            const QString thread = QString::number(t);
            const QString padding(48, u'x');
            while (!start.load())
                std::this_thread::yield();
            for (int i = 0; i < kRowsPerThread; ++i) {
                // The loop index is also passed as the elapsed value, so the elapsed column and
                // the index field of a row can be checked against each other.
                Logger::writeEvent(QStringLiteral("test.writer"), QStringLiteral("row"), LogLevel::Info, i,
                    { { QStringLiteral("writer"), thread }, { QStringLiteral("index"), QString::number(i) },
                        { QStringLiteral("pad"), padding } });
            }
            finished.fetch_add(1);
        });
    }
    std::thread configurator([&start, &finished] {
        while (!start.load())
            std::this_thread::yield();
        for (int i = 0; finished.load() < kThreads; ++i) {
            Logger::setEnabled(QStringLiteral("test.other"), i % 2 == 0);
            Logger::setContextField(QStringLiteral("phase"), QString::number(i));
            (void)Logger::disabledChannels();
            std::this_thread::yield();
        }
    });
    start.store(true);
    for (std::thread& writer : writers)
        writer.join();
    configurator.join();

    const QByteArray bytes = readFileBytes(logFile());
    ASSERT_TRUE(bytes.startsWith(Quillmere::Tests::logHeaderLine()));
    ASSERT_TRUE(bytes.endsWith('\n'));
    const QList<QByteArray> lines = bytes.split('\n');
    // 8 * 10,000 rows plus two makes 80,002 pieces.
    ASSERT_EQ(lines.size(), kThreads * kRowsPerThread + 2); // header, rows, empty tail

    quint64 expectedSequence = 0;
    std::vector<int> nextIndex(kThreads, 0);
    std::vector<QByteArray> threadIds(kThreads);
    for (qsizetype n = 1; n + 1 < lines.size(); ++n) {
        const QList<QByteArray> columns = lines[n].split('\t');
        ASSERT_EQ(columns.size(), 9) << "line " << n << ": " << lines[n].constData();
        const quint64 sequence = columns[1].toULongLong();
        // The first row sets the base, so the check does not depend on the number the logger has
        // reached by now.
        if (n == 1)
            expectedSequence = sequence;
        ASSERT_EQ(sequence, expectedSequence) << "line " << n;
        ++expectedSequence;

        // The context field comes first, followed by the three fields of the call in the order
        // given.
        const QList<QByteArray> items = columns[8].split(';');
        ASSERT_EQ(items.size(), 4) << lines[n].constData();
        ASSERT_TRUE(items[0].startsWith("phase="));
        // sizeof counts the terminating null, so subtracting one skips exactly the seven
        // characters of "writer=".
        const int writer = items[1].mid(static_cast<qsizetype>(sizeof("writer=") - 1)).toInt();
        ASSERT_TRUE(writer >= 0 && writer < kThreads) << lines[n].constData();
        const int index = items[2].mid(static_cast<qsizetype>(sizeof("index=") - 1)).toInt();
        ASSERT_EQ(index, nextIndex[static_cast<size_t>(writer)]) << "writer " << writer;
        ++nextIndex[static_cast<size_t>(writer)];
        ASSERT_EQ(columns[7].toInt(), index);
        ASSERT_EQ(items[3], "pad=" + QByteArray(48, 'x'));

        QByteArray& threadId = threadIds[static_cast<size_t>(writer)];
        if (threadId.isEmpty())
            threadId = columns[6];
        ASSERT_EQ(columns[6], threadId);
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(nextIndex[static_cast<size_t>(t)], kRowsPerThread);
        // All writers exist before the start flag is set, so a finished thread's id cannot pass to
        // a later writer.
        for (int u = t + 1; u < kThreads; ++u)
            EXPECT_NE(threadIds[static_cast<size_t>(t)], threadIds[static_cast<size_t>(u)]);
    }
}
