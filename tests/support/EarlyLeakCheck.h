#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_TEST_LEAK_CHECK 1
#include <sanitizer/lsan_interface.h>
#endif
#endif

namespace Quillmere::Tests {

// Runs the leak check right after the tests, while Qt's helper threads (the
// D-Bus connection thread of a shown window, the network threads) idle,
// rather than at exit, where it can meet one of them being torn down by a
// global destructor and crash in its own thread tracer. What the tests leaked
// is unreachable either way; the check at exit is then skipped.
inline void checkForLeaksNow()
{
#ifdef QUILLMERE_TEST_LEAK_CHECK
    __lsan_do_leak_check();
#endif
}

} // namespace Quillmere::Tests
