/*
 * Serves the page's embedded files: finds a Brotli-compressed entry by path in a sorted table,
 * decompresses it in one decoder call into a buffer of its recorded size, picks a content type
 * from the file's extension, and turns a request's path into a table key. find matches paths
 * exactly, so a request's path is expected to pass through normalize_request_path first, which
 * yields keys such as "/index.html" for "/" or an empty string for a refused path.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <brotli/decode.h>

namespace shell {

namespace {

constexpr std::string_view kIndexPath = "/index.html";
constexpr std::string_view kDefaultContentType = "application/octet-stream";

// Extensions compared without regard to case; text types name their character set, since the
// page's files are UTF-8 and a browser would otherwise guess.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kContentTypes{{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript"},
    {"css", "text/css"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"txt", "text/plain; charset=utf-8"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"wasm", "application/wasm"},
    {"map", "application/json"},
}};

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string quoted(std::string_view path) {
  return "\"" + std::string(path) + "\"";
}

}  // namespace

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  // lower_bound by path needs `assets` sorted by path in ascending order; on an unsorted table an
  // entry can be missed.
  const auto it = std::ranges::lower_bound(assets, path, {}, &EmbeddedAsset::path);
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

// A linear scan; with two entries for one page, the first wins.
std::optional<std::string_view> AssetTable::script_hash(std::string_view page) const {
  for (const ScriptHash& entry : script_hashes) {
    if (entry.page == page) return entry.hash;
  }
  return std::nullopt;
}

// The whole input and an output of exactly `asset.size` bytes go in at once, so a single call must
// finish the stream; success alone is not enough, and the checks after the switch also demand the
// exact length and no input left over.
std::expected<std::string, std::string> decompress(const EmbeddedAsset& asset) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::unexpected("There is not enough memory to decompress the embedded asset " +
                           quoted(asset.path) + ".");
  }
  std::string content(asset.size, '\0');
  // The decoder reads no input byte when none is offered, but wants a valid pointer all the same.
  static constexpr std::uint8_t kNoInput = 0;
  const std::uint8_t* next_in = asset.brotli.empty() ? &kNoInput : asset.brotli.data();
  std::size_t available_in = asset.brotli.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(content.data());
  std::size_t available_out = content.size();
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return std::unexpected("The embedded asset " + quoted(asset.path) +
                             " ends before its Brotli stream does.");
    // The output buffer filled while the stream still had bytes to give, so the real content is
    // longer than `asset.size`.
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return std::unexpected("The embedded asset " + quoted(asset.path) +
                             " decompresses to more than its recorded " +
                             std::to_string(asset.size) + " bytes.");
    default:
      return std::unexpected("The embedded asset " + quoted(asset.path) +
                             " is not a valid Brotli stream.");
  }
  // For a recorded size of 100 and a stream of 90 bytes, 10 bytes stay free and the message reads
  // "decompresses to 90 bytes instead of its recorded 100."
  if (available_out != 0) {
    return std::unexpected("The embedded asset " + quoted(asset.path) + " decompresses to " +
                           std::to_string(asset.size - available_out) +
                           " bytes instead of its recorded " + std::to_string(asset.size) + ".");
  }
  if (available_in != 0) {
    return std::unexpected("The embedded asset " + quoted(asset.path) +
                           " has bytes after the end of its Brotli stream.");
  }
  return content;
}

// The extension is what follows the last dot of the last segment: "style.CSS" gives text/css,
// "a.tar.gz" looks up "gz" and falls back to the default, and "/v1.2/readme" has no dot in
// "readme", so it also gets the default.
std::string_view content_type_for(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kDefaultContentType;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& [known, type] : kContentTypes) {
    if (equal_ignoring_case(extension, known)) return type;
  }
  return kDefaultContentType;
}

std::string normalize_request_path(std::string_view uri_path) {
  // The query and fragment are dropped before anything else, so "/?x=1" still maps to the index.
  uri_path = uri_path.substr(0, uri_path.find_first_of("?#"));
  if (uri_path.empty() || uri_path == "/") return std::string(kIndexPath);
  // A path not starting with a slash is refused with an empty string, the same value every refusal
  // below returns.
  if (uri_path.front() != '/') return {};

  std::string path;
  path.reserve(uri_path.size());
  for (std::size_t i = 0; i < uri_path.size(); ++i) {
    char c = uri_path[i];
    if (c == '%') {
      // An escape needs two hex digits after the '%': "%41" becomes 'A', while "%4" at the end or
      // "%G1" is refused.
      const int high = i + 2 < uri_path.size() ? hex_value(uri_path[i + 1]) : -1;
      const int low = high >= 0 ? hex_value(uri_path[i + 2]) : -1;
      if (low < 0) return {};
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // A NUL is refused whether it came raw or as "%00".
    if (c == '\0') return {};
    path.push_back(c);
  }

  // Segments are checked after decoding, so an escaped dot or slash cannot hide one.
  for (std::size_t start = 1; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (std::string_view(path).substr(start, end - start) == "..") return {};
    start = end + 1;
  }
  return path;
}

}  // namespace shell
