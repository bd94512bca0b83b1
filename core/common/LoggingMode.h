#pragma once

namespace Quillmere::Core::Common {

// Process-wide logging mode. Any int value is stored unchanged; only Verbose
// (1) lets trace, debug and info rows through.
enum class LoggingMode : int
{
    None = 0, // only warning and error rows are written (the state at start)
    Verbose = 1, // rows of every level, subject to the channel switches
};

} // namespace Quillmere::Core::Common
