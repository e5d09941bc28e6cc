// Loading shared libraries at run time, and the thread's error mode.
#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "failure_injection.hpp"
#include "library_names.hpp"
#include "utf16.hpp"
#include "win32/errors.hpp"
#include "win32/libraries.hpp"

namespace win32::detail {
namespace {

constexpr std::string_view kWindowsSuffix = ".dll";
constexpr DWORD kErrorModeFlags =
    SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

// dlopen handles this layer gave out, with how often each is loaded: FreeLibrary on anything
// else must fail rather than crash in dlclose.
struct Loaded {
  std::mutex mutex;
  std::map<void*, std::size_t> counts;
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

thread_local DWORD error_mode = 0;

bool has_path(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string library_file_name(std::string_view name) {
  if (has_path(name)) return std::string(name);
  if (ends_with_ignoring_case(name, kWindowsSuffix)) name.remove_suffix(kWindowsSuffix.size());
  return "lib" + std::string(name) + ".so";
}

HMODULE loaded_module(std::string_view name) {
  void* handle = dlopen(library_file_name(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  dlclose(handle);  // RTLD_NOLOAD took a reference of its own
  return static_cast<HMODULE>(handle);
}

}  // namespace win32::detail

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (win32::detail::injected_failure("LoadLibraryExW")) return nullptr;
  if (lpLibFileName == nullptr || hFile != nullptr || dwFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string file = win32::detail::library_file_name(win32::detail::to_utf8(lpLibFileName));
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const bool exists = win32::detail::has_path(file) && access(file.c_str(), F_OK) == 0;
    SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto& all = win32::detail::loaded();
  std::lock_guard lock(all.mutex);
  ++all.counts[handle];
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (win32::detail::injected_failure("GetProcAddress")) return nullptr;
  {
    auto& all = win32::detail::loaded();
    std::lock_guard lock(all.mutex);
    if (!all.counts.contains(hModule)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // Names only: a pointer value below 0x10000 is an ordinal on Windows.
  constexpr UINT_PTR kOrdinalLimit = 0x10000;
  if (reinterpret_cast<UINT_PTR>(lpProcName) < kOrdinalLimit) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(hModule, lpProcName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (win32::detail::injected_failure("FreeLibrary")) return FALSE;
  auto& all = win32::detail::loaded();
  std::lock_guard lock(all.mutex);
  auto it = all.counts.find(hLibModule);
  if (it == all.counts.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second == 0) all.counts.erase(it);
  dlclose(hLibModule);
  return TRUE;
}

BOOL SetThreadErrorMode(DWORD dwNewMode, LPDWORD lpOldMode) {
  if (win32::detail::injected_failure("SetThreadErrorMode")) return FALSE;
  if ((dwNewMode & ~win32::detail::kErrorModeFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpOldMode != nullptr) *lpOldMode = win32::detail::error_mode;
  win32::detail::error_mode = dwNewMode;
  return TRUE;
}
