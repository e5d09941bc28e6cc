// Files the build leaves for a test program. The Linux build names them by absolute paths; the
// Windows build names them relative to the folder of the running program, since a path of the
// machine that built it need not mean anything to the Windows (or Wine) that runs it.
#pragma once

#include <filesystem>
#include <string_view>

#ifdef _WIN32
#include <string>

#include "tovrin_windows.h"
#endif

namespace tovrin::testing {

#ifdef _WIN32
inline std::filesystem::path program_folder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    // A name that filled the buffer may have been cut short.
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}

// With Windows separators throughout, so the path reads as Windows itself would write it.
inline std::filesystem::path program_file(std::string_view relative) {
  return (program_folder() / relative).make_preferred();
}
#else
inline std::filesystem::path program_file(std::string_view absolute) {
  return absolute;
}
#endif

}  // namespace tovrin::testing
