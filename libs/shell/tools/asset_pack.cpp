// asset-pack: turns a folder of page files into a C++ source that defines one shell::AssetTable.
//
//   asset-pack --name NAME --output SOURCE [--depfile DEPFILE] FOLDER [URLPATH=FILE ...]
//
// Every regular file below FOLDER becomes the asset at its path relative to FOLDER (with a leading
// '/'); each URLPATH=FILE adds one file from elsewhere. Each is stored as a Brotli stream at the
// highest quality, the table sorted by path. /index.html must be among them: its inline script
// gets the script-source hash the page's content security policy needs. NAME is the C++ name of
// the table, namespaces allowed ("app::page_assets"). The depfile lists every file and folder
// read, so the build reruns the tool when a file is changed, added or removed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexPath = "/index.html";
constexpr int kBrotliQuality = BROTLI_MAX_QUALITY;
constexpr int kBrotliWindowBits = BROTLI_DEFAULT_WINDOW;
// Characters of escapes per line of a byte literal: short lines keep the file easy on editors,
// and GCC reads one long literal made of many pieces quickly.
constexpr std::size_t kLiteralLineChars = 96;
constexpr std::string_view kScriptTag = "script";
constexpr std::string_view kScriptEnd = "</script";

struct Options {
  std::string name;
  fs::path output;
  std::optional<fs::path> depfile;
  fs::path folder;
  std::vector<std::string> extra_files;
};

struct Source {
  std::string url_path;
  fs::path file;
};

struct PackedAsset {
  std::string url_path;
  std::vector<std::uint8_t> brotli;
  std::size_t size = 0;
};

template <typename T>
using Result = std::expected<T, std::string>;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix) {
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_ignoring_case(text, at, needle)) return at;
  }
  return std::string_view::npos;
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_identifier(std::string_view part) {
  if (part.empty() || (part[0] >= '0' && part[0] <= '9')) return false;
  return std::ranges::all_of(part, [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A C++ name, possibly qualified: "page_assets", "app::page_assets".
bool is_cpp_name(std::string_view name) {
  for (;;) {
    const std::size_t colons = name.find("::");
    if (!is_identifier(name.substr(0, colons))) return false;
    if (colons == std::string_view::npos) return true;
    name.remove_prefix(colons + 2);
  }
}

// Reads the attributes of a start tag from just after its name; answers the position after the
// closing '>' and whether a `src` attribute is present.
Result<std::pair<std::size_t, bool>> read_script_attributes(std::string_view html, std::size_t at) {
  bool has_src = false;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') return std::pair{at + 1, has_src};
    if (is_html_space(c) || c == '/') {
      ++at;
      continue;
    }
    const std::size_t name_start = at;
    while (at < html.size() && !is_html_space(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/') {
      ++at;
    }
    const std::string_view name = html.substr(name_start, at - name_start);
    if (name.size() == 3 && starts_with_ignoring_case(name, 0, "src")) has_src = true;
    while (at < html.size() && is_html_space(html[at])) ++at;
    if (at >= html.size() || html[at] != '=') continue;
    ++at;
    while (at < html.size() && is_html_space(html[at])) ++at;
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
      const std::size_t close = html.find(html[at], at + 1);
      if (close == std::string_view::npos) break;
      at = close + 1;
    } else {
      while (at < html.size() && !is_html_space(html[at]) && html[at] != '>') ++at;
    }
  }
  return std::unexpected("A script tag of /index.html is not closed.");
}

// The text of every inline script (a script element without `src`), as the browser hashes it:
// the bytes between the start tag and the end tag. Scripts inside comments do not run.
Result<std::vector<std::string_view>> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at).starts_with("<!--")) {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const std::size_t after_name = at + 1 + kScriptTag.size();
    if (!starts_with_ignoring_case(html, at + 1, kScriptTag) || after_name >= html.size() ||
        !(is_html_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
      ++at;
      continue;
    }
    auto tag = read_script_attributes(html, after_name);
    if (!tag) return std::unexpected(tag.error());
    const auto [content_start, has_src] = *tag;
    const std::size_t end = find_ignoring_case(html, kScriptEnd, content_start);
    if (end == std::string_view::npos) {
      return std::unexpected("A script of /index.html has no end tag.");
    }
    if (!has_src) scripts.push_back(html.substr(content_start, end - content_start));
    at = end + kScriptEnd.size();
  }
  return scripts;
}

// The quoted hash source a content security policy names an inline script by.
std::string script_hash_source(std::string_view script) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()),
                     script.size());
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      base64{};
  sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64.data()) + "'";
}

Result<std::string> page_script_hash(std::string_view html) {
  auto scripts = inline_scripts(html);
  if (!scripts) return std::unexpected(scripts.error());
  if (scripts->size() > 1) {
    return std::unexpected("/index.html holds " + std::to_string(scripts->size()) +
                           " inline scripts, but its policy allows one script hash.");
  }
  return script_hash_source(scripts->empty() ? std::string_view() : scripts->front());
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Cannot open " + path.string() + " for reading.");
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("Cannot read " + path.string() + ".");
  return content;
}

Result<std::vector<std::uint8_t>> compress(std::string_view content, const std::string& url_path) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
  std::size_t out_size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t*>(content.data()), &out_size,
                             out.data())) {
    return std::unexpected("Brotli could not compress " + url_path + ".");
  }
  out.resize(out_size);
  return out;
}

// Every regular file below the folder, and every folder visited (for the depfile).
Result<std::vector<Source>> folder_sources(const fs::path& folder, std::vector<fs::path>& folders) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return std::unexpected("The asset folder " + folder.string() + " does not exist.");
  }
  folders.push_back(folder);
  std::vector<Source> sources;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error)) {
      folders.push_back(it->path());
    } else if (it->is_regular_file(error)) {
      sources.push_back({"/" + it->path().lexically_relative(folder).generic_string(), it->path()});
    }
  }
  if (error) {
    return std::unexpected("Cannot list the asset folder " + folder.string() + ": " +
                           error.message() + ".");
  }
  return sources;
}

Result<Source> extra_source(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  if (equals == std::string_view::npos || equals == 0 || argument[0] != '/' ||
      equals + 1 == argument.size()) {
    return std::unexpected("The extra file \"" + std::string(argument) +
                           "\" is not of the form /URLPATH=FILE.");
  }
  return Source{std::string(argument.substr(0, equals)), fs::path(argument.substr(equals + 1))};
}

// A byte of a string literal: printable characters as they are, the rest as three-digit octal
// escapes (never absorbing a following digit). '?' is escaped so no pair forms a trigraph.
void append_literal_byte(std::string& out, std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
    out.push_back(static_cast<char>(byte));
    return;
  }
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + (byte >> 6)));
  out.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
  out.push_back(static_cast<char>('0' + (byte & 7)));
}

std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) append_literal_byte(out, static_cast<std::uint8_t>(c));
  return out + "\"";
}

// The stream as an unsigned char array initialised by a string literal: GCC compiles this form
// several times faster than a list of integers. The array holds the literal's closing NUL too.
void append_byte_array(std::string& out, std::size_t index, std::span<const std::uint8_t> bytes) {
  out += "constexpr std::uint8_t kAsset" + std::to_string(index) + "[" +
         std::to_string(bytes.size() + 1) + "] =\n";
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    append_literal_byte(line, bytes[i]);
    if (line.size() >= kLiteralLineChars || i + 1 == bytes.size()) {
      out += "    \"" + line + "\"\n";
      line.clear();
    }
  }
  if (bytes.empty()) out += "    \"\"\n";
  out += "    ;\n\n";
}

std::string generated_source(const Options& options, const std::vector<PackedAsset>& assets,
                             const std::string& index_hash) {
  std::string out = "// Generated by asset-pack from " + options.folder.generic_string() +
                    "; edits are lost at the next build.\n"
                    "#include <cstdint>\n\n#include \"shell/assets.hpp\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) append_byte_array(out, i, assets[i].brotli);
  out += "constexpr shell::EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out += "    {" + string_literal(assets[i].url_path) + ", {kAsset" + std::to_string(i) + ", " +
           std::to_string(assets[i].brotli.size()) + "}, " + std::to_string(assets[i].size) +
           "},\n";
  }
  out += "};\n\nconstexpr shell::ScriptHash kScriptHashes[] = {\n    {" +
         string_literal(kIndexPath) + ", " + string_literal(index_hash) +
         "},\n};\n\n}  // namespace\n\n";

  std::string_view name = options.name;
  const std::size_t last_colons = name.rfind("::");
  const bool qualified = last_colons != std::string_view::npos;
  if (qualified) out += "namespace " + std::string(name.substr(0, last_colons)) + " {\n\n";
  const std::string local_name(qualified ? name.substr(last_colons + 2) : name);
  out += "extern const shell::AssetTable " + local_name + ";\nconstinit const shell::AssetTable " +
         local_name + "{kAssets, kScriptHashes};\n";
  if (qualified) out += "\n}  // namespace " + std::string(name.substr(0, last_colons)) + "\n";
  return out;
}

// Make's depfile form: spaces, '#' and '$' escaped.
std::string depfile_path(const fs::path& path) {
  std::string out;
  for (const char c : fs::absolute(path).generic_string()) {
    if (c == ' ' || c == '#') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

// Replaces the file whole, so an interrupted run never leaves half a source behind.
Result<void> write_file(const fs::path& path, std::string_view content) {
  // An unchanged source keeps its time, so the build (which restats the output) skips compiling it.
  if (auto existing = read_file(path); existing && *existing == content) return {};
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) return std::unexpected("Cannot write " + temporary.string() + ".");
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    return std::unexpected("Cannot rename " + temporary.string() + " to " + path.string() + ": " +
                           error.message() + ".");
  }
  return {};
}

Result<Options> parse_options(std::span<char*> args) {
  Options options;
  bool have_folder = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--name" && has_value) {
      options.name = args[++i];
    } else if (arg == "--output" && has_value) {
      options.output = args[++i];
    } else if (arg == "--depfile" && has_value) {
      options.depfile = fs::path(args[++i]);
    } else if (arg.starts_with("--")) {
      return std::unexpected("Unknown or incomplete option " + std::string(arg) + ".");
    } else if (!have_folder) {
      options.folder = arg;
      have_folder = true;
    } else {
      options.extra_files.emplace_back(arg);
    }
  }
  if (options.name.empty() || options.output.empty() || !have_folder) {
    return std::unexpected(
        "Usage: asset-pack --name NAME --output SOURCE [--depfile DEPFILE] FOLDER "
        "[URLPATH=FILE ...]");
  }
  if (!is_cpp_name(options.name)) {
    return std::unexpected("The table name " + options.name + " is not a C++ name.");
  }
  return options;
}

Result<void> run(const Options& options) {
  std::vector<fs::path> folders;
  auto sources = folder_sources(options.folder, folders);
  if (!sources) return std::unexpected(sources.error());
  for (const std::string& extra : options.extra_files) {
    auto source = extra_source(extra);
    if (!source) return std::unexpected(source.error());
    sources->push_back(std::move(*source));
  }
  std::ranges::sort(*sources, {}, &Source::url_path);
  const auto duplicate = std::ranges::adjacent_find(*sources, {}, &Source::url_path);
  if (duplicate != sources->end()) {
    return std::unexpected("Two files would be served as " + duplicate->url_path + ".");
  }

  std::vector<PackedAsset> assets;
  std::optional<std::string> index_hash;
  for (const Source& source : *sources) {
    auto content = read_file(source.file);
    if (!content) return std::unexpected(content.error());
    if (source.url_path == kIndexPath) {
      auto hash = page_script_hash(*content);
      if (!hash) return std::unexpected(hash.error());
      index_hash = std::move(*hash);
    }
    auto stream = compress(*content, source.url_path);
    if (!stream) return std::unexpected(stream.error());
    assets.push_back({source.url_path, std::move(*stream), content->size()});
  }
  if (!index_hash) {
    return std::unexpected("The assets hold no " + std::string(kIndexPath) + ".");
  }

  if (auto written = write_file(options.output, generated_source(options, assets, *index_hash));
      !written) {
    return written;
  }
  if (options.depfile) {
    std::string deps = depfile_path(options.output) + ":";
    for (const fs::path& folder : folders) deps += " \\\n  " + depfile_path(folder);
    for (const Source& source : *sources) deps += " \\\n  " + depfile_path(source.file);
    deps += "\n";
    if (auto written = write_file(*options.depfile, deps); !written) return written;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fputs("asset-pack: libsodium could not be initialised.\n", stderr);
    return 1;
  }
  auto options = parse_options(std::span(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!options) {
    std::fprintf(stderr, "asset-pack: %s\n", options.error().c_str());
    return 2;
  }
  if (auto done = run(*options); !done) {
    std::fprintf(stderr, "asset-pack: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
