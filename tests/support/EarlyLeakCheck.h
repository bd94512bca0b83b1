#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_TEST_LEAK_CHECK 1
#include <sanitizer/lsan_interface.h>
#endif
#endif

#ifdef QUILLMERE_TEST_LEAK_CHECK
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#endif

namespace Quillmere::Tests {

#ifdef QUILLMERE_TEST_LEAK_CHECK
// The threads of this process as the kernel lists them, or -1.
inline int runningThreadCount()
{
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? -1 : count;
}
#endif

// Runs the leak check right after the tests instead of at exit. A QThread
// (the pools of a viewer a test destroyed last) counts as finished before
// its system thread has torn down its thread-local storage, and the leak
// check's thread tracer can crash reading a half-freed block of it; so the
// check waits until no thread has ended for a little while (two seconds at
// most). What the tests leaked is unreachable either way; the check at exit
// is then skipped.
inline void checkForLeaksNow()
{
#ifdef QUILLMERE_TEST_LEAK_CHECK
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    int last = runningThreadCount();
    int steady = 0;
    while (steady < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        const int now = runningThreadCount();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    __lsan_do_leak_check();
#endif
}

} // namespace Quillmere::Tests
