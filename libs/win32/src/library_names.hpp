// How a Windows library name becomes a file name for dlopen, and the libraries loaded so far.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.hpp"

namespace win32::detail {

// "name" and "name.dll" become "libname.so"; a name with a '/' or '\\' stays as it is.
std::string library_file_name(std::string_view name);
// An already loaded library by its Windows name (GetModuleHandleW), or null.
HMODULE loaded_module(std::string_view name);

}  // namespace win32::detail
