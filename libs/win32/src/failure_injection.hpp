// Injected failures: the next N calls of a named function fail with a chosen error code.
//
// Has its own mutex, taken after the layer mutex when both are held; a call with nothing armed
// costs one atomic load.
#pragma once

#include <cstdint>
#include <string_view>

#include "win32/types.hpp"

namespace win32::detail {

// True when this call of `function` is to fail; its error code is then the last error.
bool injected_failure(std::string_view function);
// Whether a failure of `function` is armed, without using it up.
bool failure_armed(std::string_view function);
// std::invalid_argument for a name that is not one of the layer's functions.
void arm_failure(std::string_view function, std::uint32_t count, DWORD error);
void clear_failures();

}  // namespace win32::detail
