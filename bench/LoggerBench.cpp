// Cost of diagnostic rows: rows per second that reach the file from 1 and 8
// threads in verbose mode, and the cost of a row that the filter drops (mode,
// channel switch, minimum level). The raw-append cases are the floor of a
// design that opens the file for every row: open, one write and close of a row
// of the same size under one mutex, with no formatting at all.

#include "core/common/Logger.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

using namespace Quillmere::Core::Common;

QString benchLogPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("bench_log.tsv"));
}

const QList<LogField>& frameFields()
{
    static const QList<LogField> fields { { QStringLiteral("frame"), QStringLiteral("1842") },
        { QStringLiteral("tiles"), QStringLiteral("16") },
        { QStringLiteral("drawn_feature_count"), QStringLiteral("12345") },
        { QStringLiteral("backend"), QStringLiteral("raster") } };
    return fields;
}

const QStringList& stepHeaders()
{
    static const QStringList headers { QStringLiteral("generation"), QStringLiteral("step"),
        QStringLiteral("elapsed_ms"), QStringLiteral("detail") };
    return headers;
}

const QStringList& stepValues()
{
    static const QStringList values { QStringLiteral("12"), QStringLiteral("job.commit"),
        QStringLiteral("40"), QStringLiteral("tiles=4; slow") };
    return values;
}

// Thread 0 sets the configuration before the timed loop; Google Benchmark
// starts all threads' loops together.
void configure(const benchmark::State& state, LoggingMode mode)
{
    if (state.thread_index() != 0)
        return;
    Logger::resetChannelConfiguration();
    Logger::clearContextFields();
    Logger::setMode(mode);
    Logger::setLogPath(benchLogPath());
    QFile::remove(benchLogPath());
}

void finish(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        QFile::remove(benchLogPath());
}

void writeFrameRow()
{
    Logger::writeEvent(
        QStringLiteral("viewer.render.frame"), QStringLiteral("frame"), LogLevel::Info, 12, frameFields());
}

void BM_VerboseRow(benchmark::State& state)
{
    configure(state, LoggingMode::Verbose);
    if (state.thread_index() == 0)
        Logger::setContextField(QStringLiteral("run"), QStringLiteral("bench"));
    for (auto _ : state)
        writeFrameRow();
    finish(state);
}
BENCHMARK(BM_VerboseRow)->Threads(1)->Threads(8)->UseRealTime();

void BM_VerboseTsvRow(benchmark::State& state)
{
    configure(state, LoggingMode::Verbose);
    for (auto _ : state)
        Logger::writeTsv(QStringLiteral("viewer.render.step"), stepHeaders(), stepValues());
    finish(state);
}
BENCHMARK(BM_VerboseTsvRow)->Threads(1)->UseRealTime();

// The floor of one open/append/close per row, same row size, same locking.
void BM_RawAppendPerRow(benchmark::State& state)
{
    static std::mutex mutex;
    configure(state, LoggingMode::None);
    const QByteArray path = QFile::encodeName(benchLogPath());
    const std::string line
        = "2024-05-01T10:00:00.000\t1\tinfo\tviewer\tviewer.render.frame\tframe\t7f3b776d0780\t12\t"
          "run=bench;frame=1842;tiles=16;drawn_feature_count=12345;backend=raster\n";
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
            ::close(fd);
        }
    }
    finish(state);
}
BENCHMARK(BM_RawAppendPerRow)->Threads(1)->Threads(8)->UseRealTime();

// Rows the filter drops.

void BM_DroppedRow_ModeNone(benchmark::State& state)
{
    configure(state, LoggingMode::None);
    for (auto _ : state)
        writeFrameRow();
    finish(state);
}
BENCHMARK(BM_DroppedRow_ModeNone)->Threads(1)->Threads(8)->UseRealTime();

void BM_DroppedRow_BelowMinimumLevel(benchmark::State& state)
{
    configure(state, LoggingMode::Verbose);
    if (state.thread_index() == 0)
        Logger::setMinimumLevel(LogLevel::Warning);
    for (auto _ : state)
        writeFrameRow();
    finish(state);
}
BENCHMARK(BM_DroppedRow_BelowMinimumLevel)->Threads(1)->Threads(8)->UseRealTime();

void BM_DroppedRow_ChannelSwitchedOff(benchmark::State& state)
{
    configure(state, LoggingMode::Verbose);
    if (state.thread_index() == 0) {
        Logger::setEnabled(QStringLiteral("viewer.render.*"), false);
        Logger::setEnabled(QStringLiteral("formats.*"), true);
    }
    for (auto _ : state)
        writeFrameRow();
    finish(state);
}
BENCHMARK(BM_DroppedRow_ChannelSwitchedOff)->Threads(1)->Threads(8)->UseRealTime();

void BM_DroppedTsvRow_ModeNone(benchmark::State& state)
{
    configure(state, LoggingMode::None);
    for (auto _ : state)
        Logger::writeTsv(QStringLiteral("viewer.render.step"), stepHeaders(), stepValues());
    finish(state);
}
BENCHMARK(BM_DroppedTsvRow_ModeNone)->Threads(1)->UseRealTime();

void BM_IsVerbose(benchmark::State& state)
{
    configure(state, LoggingMode::None);
    for (auto _ : state)
        benchmark::DoNotOptimize(Logger::isVerbose());
    finish(state);
}
BENCHMARK(BM_IsVerbose)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
