// The shell's own operations that a page may call through `shell(operation, args)`, and the
// rule that admits a call: the configuration must grant the operation to the calling window for
// the local page, and the opener's operations must find their argument inside a granted scope.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"

namespace shell {

struct OperationInfo {
  std::string_view name;
  // Part of the shell's default set, which a program grants as one family.
  bool default_set;
};

std::span<const OperationInfo> operation_catalogue();
const OperationInfo* find_operation(std::string_view name);
// The default set's operations granted to one window.
std::vector<Grant> default_set_grants(std::string_view window);

// What the scopes are resolved against.
struct ScopeContext {
  std::optional<std::filesystem::path> resource_folder;
};

// Admits `operation` for `window`; `argument` is the path or address of the opener's operations.
// Fails with the shell's refusal text.
std::expected<void, std::string> admit_operation(std::span<const Grant> grants,
                                                 std::string_view window,
                                                 std::string_view operation,
                                                 std::optional<std::string_view> argument,
                                                 const ScopeContext& context);

// True when `path` lies strictly inside the folder of `pattern` ("<folder>/*", "$RESOURCE/..."),
// both taken after `..` and symbolic links are resolved. A path that does not exist is outside.
bool path_in_scope(std::string_view pattern, const std::filesystem::path& path,
                   const ScopeContext& context);
// True when `url` has the scheme, host and port of `pattern` and its path, with dot segments
// removed, starts with the pattern's path up to its closing "*". An address holding a backslash,
// a blank or a control character is outside: a browser resolves those differently.
bool url_in_scope(std::string_view pattern, std::string_view url);

// The schemes a link in the page may open with the desktop's default handler.
bool is_link_scheme(std::string_view url);

}  // namespace shell
