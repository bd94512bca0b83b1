#pragma once

#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace Quillmere::Core::Common {

// Runs work(first, last) over [0, count) in contiguous chunks: the calling
// thread takes the first, threads of their own the others. There are at
// most as many chunks as processors the process may run on (eight at most),
// none smaller than minimumChunk: below twice that the calling thread does
// it all. For large tables built while the user waits (a host's style of a
// hundred thousand categories), whose cost is mostly memory touched for the
// first time. Returns once every chunk is done; an exception of a chunk is
// thrown again here once all are done. Where no thread can be started, the
// calling thread runs the chunks itself.
template <typename Work>
void forEachChunk(qsizetype count, qsizetype minimumChunk, const Work& work)
{
    const qsizetype processors = std::clamp(QThread::idealThreadCount(), 1, 8);
    const qsizetype chunks
        = std::clamp<qsizetype>(count / std::max<qsizetype>(1, minimumChunk), 1, processors);
    if (chunks <= 1) {
        work(qsizetype(0), count);
        return;
    }
    const auto bound = [count, chunks](qsizetype chunk) { return count * chunk / chunks; };
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(chunks));
    const auto run = [&](qsizetype chunk) {
        try {
            work(bound(chunk), bound(chunk + 1));
        } catch (...) {
            failures[static_cast<std::size_t>(chunk)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(chunks - 1));
    qsizetype started = 1;
    try {
        for (; started < chunks; ++started)
            threads.emplace_back(run, started);
    } catch (...) {
        // Chunks without a thread of their own run below.
    }
    run(0);
    for (qsizetype chunk = started; chunk < chunks; ++chunk)
        run(chunk);
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace Quillmere::Core::Common
