#pragma once

#include <stdexcept>
#include <string>

namespace Quillmere::Tests {

// The text of the std::runtime_error the call throws, or "(no exception)".
template <typename Call>
std::string runtimeErrorText(Call&& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace Quillmere::Tests
