#pragma once

namespace Quillmere::Core::Common {

// Severity of a diagnostic row. Stored as int: a value outside 0..4 is kept as
// given, compared numerically against the minimum level and written as "info".
enum class LogLevel : int
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
};

} // namespace Quillmere::Core::Common
