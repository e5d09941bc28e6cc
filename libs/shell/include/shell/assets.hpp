// The embedded asset table: the page's files as Brotli streams inside the binary, and the lookups
// the `tovrin://localhost/` scheme handler serves from.
//
// A table is generated at build time by `tovrin_add_asset_table` (cmake/asset_table.cmake) and is
// constant for the life of the process, so every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct EmbeddedAsset {
  // The request path, with a leading '/' ("/index.html", "/assets/index-LnkeSLdu.js").
  std::string_view path;
  // One complete Brotli stream.
  std::span<const std::uint8_t> brotli;
  // The length of the decompressed content.
  std::size_t size;
};

// The script-source hash a page's content security policy must allow for its inline script.
struct ScriptHash {
  std::string_view page;
  // A quoted hash source, `'sha256-<44 Base64 characters>'`.
  std::string_view hash;
};

struct AssetTable {
  // Sorted by path in byte order, each path once; find() relies on it.
  std::span<const EmbeddedAsset> assets;
  std::span<const ScriptHash> script_hashes;

  // The asset served for a normalized request path, or null.
  const EmbeddedAsset* find(std::string_view path) const;
  std::optional<std::string_view> script_hash(std::string_view page) const;
};

// The asset's content. Fails on a stream that is corrupt, truncated, followed by stray bytes, or
// that does not decompress to exactly `size` bytes.
std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset);

// The Content-Type of an asset, chosen by the extension of its path.
std::string_view content_type_for(std::string_view path);

// The table path a request's URI path names: the query and fragment dropped, percent escapes
// decoded, "/" meaning "/index.html". Answers an empty string, which no asset has, for a path the
// handler must not serve: one with a ".." segment, a NUL, a malformed escape, or no leading '/'.
std::string normalize_request_path(std::string_view uri_path);

}  // namespace shell
