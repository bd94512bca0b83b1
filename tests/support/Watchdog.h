#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Quillmere::Tests {

// Ends the binary with a message when a test has not finished in time: the
// faults such tests look for are waits that never end, which would otherwise
// stall the whole run silently. Disarmed when it goes out of scope.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : m_thread([this, limit, what] {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, limit, [this] { return m_disarmed; })) {
                std::fprintf(stderr, "%s still waiting after %llds\n", what, static_cast<long long>(limit.count()));
                std::abort();
            }
        })
    {
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_disarmed = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_disarmed = false;
    std::thread m_thread;
};

} // namespace Quillmere::Tests
