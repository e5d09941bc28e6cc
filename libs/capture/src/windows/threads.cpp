#include "threads.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include "platform.hpp"

namespace capture {

namespace {

// Names the calling thread so debuggers and system tools show which engine thread it is.
void set_current_thread_name(const char* name) {
  std::vector<WCHAR> wide(name, name + std::char_traits<char>::length(name));
  wide.push_back(0);
  SetThreadDescription(GetCurrentThread(), wide.data());
}

}  // namespace

std::expected<std::thread, std::string> start_named_thread(const char* name,
                                                           std::move_only_function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)]() mutable {
      set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
}

}  // namespace capture
