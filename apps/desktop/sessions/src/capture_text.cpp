// The opened capture written straight from the files. Each stream line is parsed with simdjson
// and written back at once with the keys of every object in ascending byte order, in exactly
// the text nlohmann would write for the same value, so the answer never holds a million generic
// values. A line simdjson refuses goes through the generic parser, which decides for it (a
// whole number beyond 64 bits, for example, is a double there). A build without simdjson (the
// Windows build) parses every line with the generic parser and writes it out before the next.
#ifdef TOVRIN_SESSIONS_SIMDJSON
#include <simdjson.h>

#include "stream_text.hpp"
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <vector>

#include "fileio/fileio.hpp"
#include "opened_capture.hpp"
#include "sessions/capture_library.hpp"
#include "sessions/json_reading.hpp"
#include "unicode_text.hpp"

namespace sessions {
namespace {

#ifdef TOVRIN_SESSIONS_SIMDJSON
using simdjson::dom::element;
using simdjson::dom::element_type;

struct Field {
  std::string_view key;
  element value;
};

class ValueWriter {
 public:
  explicit ValueWriter(std::string& out) : out_(out) {}

  void write(element e, std::size_t depth = 0) {
    switch (e.type()) {
      case element_type::ARRAY: {
        out_.push_back('[');
        bool first = true;
        // Held by value: value_unsafe() hands out a reference into the temporary result.
        const simdjson::dom::array array = e.get_array().value_unsafe();
        for (element child : array) {
          if (!first) out_.push_back(',');
          first = false;
          write(child, depth + 1);
        }
        out_.push_back(']');
        break;
      }
      case element_type::OBJECT:
        write_object(e, depth);
        break;
      case element_type::INT64:
        append_integer(e.get_int64().value_unsafe());
        break;
      case element_type::UINT64:
        append_integer(e.get_uint64().value_unsafe());
        break;
      case element_type::DOUBLE:
        append_double(e.get_double().value_unsafe());
        break;
      case element_type::STRING:
        append_string(e.get_string().value_unsafe());
        break;
      case element_type::BOOL:
        out_.append(e.get_bool().value_unsafe() ? "true" : "false");
        break;
      case element_type::NULL_VALUE:
        out_.append("null");
        break;
    }
  }

 private:
  void write_object(element e, std::size_t depth) {
    // One field list per depth, reused for every object at that depth. A deque, so that a
    // deeper object adding its list leaves this one in place.
    if (fields_.size() <= depth) fields_.resize(depth + 1);
    std::vector<Field>& fields = fields_[depth];
    fields.clear();
    const simdjson::dom::object object = e.get_object().value_unsafe();
    for (auto field : object) fields.push_back({field.key, field.value});
    // Stable, so that of a key given twice the last one given stays last, as a generic
    // object keeps it.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.key < b.key; });
    out_.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i + 1 < fields.size() && fields[i + 1].key == fields[i].key) continue;
      if (!first) out_.push_back(',');
      first = false;
      append_string(fields[i].key);
      out_.push_back(':');
      write(fields[i].value, depth + 1);
    }
    out_.push_back('}');
  }

  template <class Int>
  void append_integer(Int n) {
    std::array<char, 24> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    out_.append(buf.data(), r.ptr);
  }

  void append_double(double d) {
    if (!std::isfinite(d)) {
      out_.append("null");
      return;
    }
    // nlohmann's own formatter, the one its dump() calls, so the digits match it exactly.
    std::array<char, 64> buf;
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), d);
    out_.append(buf.data(), end);
  }

  // Escapes as nlohmann does for valid UTF-8: the two-character forms, \u00xx (lower-case)
  // for the other control characters, everything else as it stands.
  void append_string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.substr(plain, i - plain));
      plain = i + 1;
      switch (c) {
        case '"':
          out_.append("\\\"");
          break;
        case '\\':
          out_.append("\\\\");
          break;
        case '\b':
          out_.append("\\b");
          break;
        case '\f':
          out_.append("\\f");
          break;
        case '\n':
          out_.append("\\n");
          break;
        case '\r':
          out_.append("\\r");
          break;
        case '\t':
          out_.append("\\t");
          break;
        default:
          out_.append("\\u00");
          out_.push_back(kHex[c >> 4]);
          out_.push_back(kHex[c & 0xF]);
      }
    }
    out_.append(s.substr(plain));
    out_.push_back('"');
  }

  std::string& out_;
  std::deque<std::vector<Field>> fields_;
};

// The file's bytes followed by simdjson's padding, which its parser may read past the end of
// the text, and the length of the text alone; none when the file cannot be read.
struct PaddedText {
  std::string bytes;
  std::size_t size = 0;
  std::string_view text() const { return std::string_view(bytes).substr(0, size); }
};

std::optional<PaddedText> load_stream(const std::filesystem::path& path) {
  auto loaded = fileio::read_whole_file(path, simdjson::SIMDJSON_PADDING);
  if (!loaded) return std::nullopt;
  PaddedText padded{std::move(*loaded), 0};
  padded.size = padded.bytes.size();
  // Within the capacity reserved for it, so the text is not copied.
  padded.bytes.resize(padded.size + simdjson::SIMDJSON_PADDING);
  return padded;
}

#endif

std::size_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

}  // namespace

#ifdef TOVRIN_SESSIONS_SIMDJSON
std::size_t append_stream_values(std::string& out, std::string_view text,
                                 simdjson::dom::parser& parser) {
  // The text must be followed by simdjson's padding, which load_stream and padded_string give.
  if (!simdjson::validate_utf8(text.data(), text.size())) return 0;
  ValueWriter writer(out);
  std::size_t count = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Both parsers agree on every line with a byte-order mark: it is refused.
    if (line.empty() || line.starts_with(kByteOrderMark)) continue;
    const std::size_t mark = out.size();
    if (count > 0) out.push_back(',');
    auto parsed = parser.parse(line.data(), line.size(), false);
    if (!parsed.error()) {
      writer.write(parsed.value_unsafe());
    } else if (auto v = parse_json(line, DuplicateKeys::KeepLast)) {
      out.append(v->dump());
    } else {
      out.resize(mark);
      continue;
    }
    ++count;
  }
  return count;
}
#endif

namespace {

// Appends one stream file's values, comma-separated, and answers how many; a file that cannot
// be read gives none.
class StreamAppender {
 public:
#ifdef TOVRIN_SESSIONS_SIMDJSON
  std::size_t append(std::string& out, const std::filesystem::path& file) {
    const auto padded = load_stream(file);
    return padded ? append_stream_values(out, padded->text(), parser_) : 0;
  }

 private:
  simdjson::dom::parser parser_;
#else
  std::size_t append(std::string& out, const std::filesystem::path& file) {
    const auto text = fileio::read_whole_file(file);
    if (!text) return 0;
    std::size_t count = 0;
    for_each_ndjson_value(*text, [&](nlohmann::json&& value) {
      if (count++ > 0) out.push_back(',');
      out.append(value.dump());
    });
    return count;
  }
#endif
};

}  // namespace

std::expected<std::string, std::string> read_capture_text(const std::filesystem::path& captures_dir,
                                                          std::string_view id) {
  if (!is_capture_id(id)) return std::unexpected(std::string(kNotACapture));
  const auto manifest = read_session_manifest(captures_dir, id);
  if (!manifest) return std::unexpected(std::string(kCaptureUnreadable));
  const ManifestParts parts = manifest_parts(*manifest);
  const CaptureFiles files = capture_files(captures_dir, id);

  std::string out;
  // The answer is about as long as the two streams, so it is sized once for both.
  out.reserve(file_size_or_zero(files.analog) + file_size_or_zero(files.events) + 4'096);
  StreamAppender streams;

  // "analog" sorts first, and whether it is null depends on the samples: write it, then take it
  // back if no sample line was read. One stream is held in memory at a time.
  out.append("{\"analog\":");
  const std::size_t analog_at = out.size();
  out.append("{\"diagnostics\":").append(parts.analog_diagnostics.dump()).append(",\"samples\":[");
  const std::size_t samples = streams.append(out, files.analog);
  if (samples == 0) {
    out.resize(analog_at);
    out.append("null");
  } else {
    out.append("],\"unit\":\"").append(kAnalogUnit).append("\"}");
  }
  out.append(",\"diagnostics\":").append(parts.diagnostics.dump());
  out.append(",\"durationUs\":").append(parts.duration_us.dump());
  out.append(",\"events\":[");
  streams.append(out, files.events);
  out.append("],\"game\":").append(parts.game.dump());
  out.append(",\"summary\":").append(parts.summary.dump());
  out.append(",\"transitionIntervals\":").append(parts.transition_intervals.dump());
  out.push_back('}');
  return out;
}

}  // namespace sessions
