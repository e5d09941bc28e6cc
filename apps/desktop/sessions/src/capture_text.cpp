// The opened capture written straight from the files. Each stream line is written back at once
// with the keys of every object in ascending byte order, in exactly the text nlohmann would
// write for the same value, so the answer never holds a million generic values. A line in the
// session writer's own form (one flat object) is read by hand, its members only reordered; any
// other line is parsed with simdjson, and a line simdjson refuses goes through the generic
// parser, which decides for it (a whole number beyond 64 bits, for example, is a double there).
// A build without simdjson (the Windows build) parses every line with the generic parser and
// writes it out before the next.
#ifdef TOVRIN_SESSIONS_SIMDJSON
#include <simdjson.h>

#include "stream_text.hpp"
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "fileio/fileio.hpp"
#ifdef __linux__
#include <sys/mman.h>
#endif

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

// As nlohmann writes a double: null when not finite, else its own formatter's digits, the ones
// its dump() gives.
void append_json_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  std::array<char, 64> buf;
  char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), d);
  out.append(buf.data(), end);
}

// A line in the form the session writer gives every record: one object without white space
// whose keys have no escapes and whose values are strings without escapes, literals or numbers.
// Such a member's value is written as it stands, except a number with a fraction or an
// exponent, which is read as the double simdjson would give and written as nlohmann writes it.
// Anything else (nesting, escapes, a key given twice, a number whose kind or value would change
// in the parsers) is left to the parsers: write() answers false and appends nothing. The line
// must be followed by simdjson's padding.
class FlatLineWriter {
 public:
  bool write(std::string& out, std::string_view line) {
    if (!read(line)) return false;
    // Insertion sort: a record has a handful of members.
    for (std::size_t i = 1; i < count_; ++i) {
      const Member m = members_[i];
      std::size_t j = i;
      for (; j > 0 && m.key < members_[j - 1].key; --j) members_[j] = members_[j - 1];
      members_[j] = m;
    }
    for (std::size_t i = 1; i < count_; ++i)
      if (members_[i].key == members_[i - 1].key) return false;
    // Written in place: each member is copied whole from the line, its key and value as they
    // stand, in pieces of a fixed size that need no call. The line's padding covers what the
    // last piece of a member reads beyond it, and the room asked for here what it writes.
    const std::size_t room = line.size() + 2 + count_ * (kPiece + kDoubleRoom);
    const std::size_t at = out.size();
    out.resize(at + room);
    char* const data = out.data();
    char* to = data + at;
    *to++ = '{';
    for (std::size_t i = 0; i < count_; ++i) {
      const Member& m = members_[i];
      if (i > 0) *to++ = ',';
      if (!m.is_double) {
        to = copy_pieces(to, m.text);
        continue;
      }
      to = copy_pieces(to, m.text.substr(0, m.key.size() + 3));  // "key":
      to = nlohmann::detail::to_chars(to, to + kDoubleRoom, m.number);
    }
    *to++ = '}';
    out.resize(static_cast<std::size_t>(to - data));
    return true;
  }

 private:
  static constexpr std::size_t kPiece = 16;
  static constexpr std::size_t kDoubleRoom = 64;

  static char* copy_pieces(char* to, std::string_view text) {
    for (std::size_t at = 0; at < text.size(); at += kPiece)
      std::memcpy(to + at, text.data() + at, kPiece);
    return to + text.size();
  }

 private:
  struct Member {
    std::string_view key;
    std::string_view text;  // "key":value as the line has it
    double number = 0;      // the value, when is_double
    bool is_double = false;
  };

  bool read(std::string_view line) {
    text_ = line;
    at_ = 0;
    count_ = 0;
    if (!take('{')) return false;
    if (take('}')) return at_ == text_.size();
    for (;;) {
      if (count_ == members_.size()) return false;
      Member& m = members_[count_];
      const std::size_t key_at = at_;
      if (!skip_string()) return false;
      m.key = text_.substr(key_at + 1, at_ - key_at - 2);
      if (!take(':') || !read_value(m)) return false;
      m.text = text_.substr(key_at, at_ - key_at);
      ++count_;
      if (take(',')) continue;
      return take('}') && at_ == text_.size();
    }
  }

  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  // A string without escapes or control characters, its quotes included.
  bool skip_string() {
    if (!take('"')) return false;
    for (; at_ < text_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }

  bool take_literal(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }

  std::size_t skip_digits() {
    const std::size_t from = at_;
    while (peek() >= '0' && peek() <= '9') ++at_;
    return at_ - from;
  }

  bool read_value(Member& m) {
    m.is_double = false;
    switch (peek()) {
      case '"':
        return skip_string();
      case 't':
        return take_literal("true");
      case 'f':
        return take_literal("false");
      case 'n':
        return take_literal("null");
      default:
        return read_number(m);
    }
  }

  // A number as JSON writes one. A whole number is written as it stands when both parsers keep
  // it as the same 64-bit integer: up to 19 digits, or 18 after a minus sign (negative zero is
  // left to the parsers); other whole numbers are left to them.
  bool read_number(Member& m) {
    const std::size_t from = at_;
    const bool negative = take('-');
    const std::size_t integer_at = at_;
    const std::size_t digits = skip_digits();
    if (digits == 0 || (digits > 1 && text_[integer_at] == '0')) return false;
    bool whole = true;
    if (take('.')) {
      if (skip_digits() == 0) return false;
      whole = false;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (skip_digits() == 0) return false;
      whole = false;
    }
    if (whole) {
      if (negative) return digits <= 18 && text_[integer_at] != '0';
      return digits <= 19;
    }
    m.is_double = read_double(text_.substr(from, at_ - from), m.number);
    return m.is_double;
  }

  // Correctly rounded, as simdjson reads it; out of range (overflow or underflow) is left to
  // the parsers.
  static bool read_double(std::string_view text, double& number) {
#ifdef __cpp_lib_to_chars
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
#else
    // A standard library without it (the fuzz build's): simdjson's own reader, for the values
    // nowhere near the edges of the range.
    number = simdjson::internal::from_chars(text.data(), text.data() + text.size());
    return std::isnormal(number);
#endif
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t count_ = 0;
  std::array<Member, 16> members_;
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

  void append_double(double d) { append_json_double(out_, d); }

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

// The values of whole lines, appended after the `count` values a stream has given so far;
// false, with some appended, when the text is not UTF-8. The text must be followed by simdjson's
// padding.
bool append_line_values(std::string& out, std::string_view text, simdjson::dom::parser& parser,
                        std::size_t& count) {
  if (!simdjson::validate_utf8(text.data(), text.size())) return false;
  ValueWriter writer(out);
  FlatLineWriter flat;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Both parsers agree on every line with a byte-order mark: it is refused.
    if (line.empty() || line.starts_with(kByteOrderMark)) continue;
    const std::size_t mark = out.size();
    if (count > 0) out.push_back(',');
    if (flat.write(out, line)) {
      ++count;
      continue;
    }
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
  return true;
}

#endif

#ifdef __linux__
// Asks for a large answer's memory in huge pages. The answer of a long capture is a hundred
// megabytes written once from start to end; in small pages, the system's work to hand out its
// pages on the first writes costs several times the writing itself.
void prefer_huge_pages(std::string& text) {
  constexpr std::uintptr_t kHugePage = 2 << 20;
  if (text.capacity() < 2 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + text.capacity()) & ~(kHugePage - 1);
  // Only advice: where it is refused, the pages are small.
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
#else
void prefer_huge_pages(std::string&) {}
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
  const std::size_t mark = out.size();
  std::size_t count = 0;
  if (append_line_values(out, text, parser, count)) return count;
  out.resize(mark);
  return 0;
}
#endif

namespace {

// Appends one stream file's values, comma-separated, and answers how many; a file that cannot
// be read gives none.
class StreamAppender {
 public:
#ifdef TOVRIN_SESSIONS_SIMDJSON
  // Read a block of whole lines at a time, which stays in the processor's cache from the read
  // through the UTF-8 check to the parse. A line longer than a block grows the buffer. A line
  // break is never part of a UTF-8 sequence, so checking each block checks the file.
  std::size_t append(std::string& out, const std::filesystem::path& file) {
    auto opened = fileio::ReadableFile::open(file);
    if (!opened) return 0;
    const std::size_t mark = out.size();
    std::size_t count = 0;
    std::size_t held = 0;  // bytes at the buffer's start that belong to the next block
    if (buffer_.empty()) buffer_.resize(kBlockBytes + simdjson::SIMDJSON_PADDING);
    for (;;) {
      const std::size_t capacity = buffer_.size() - simdjson::SIMDJSON_PADDING;
      const auto got = opened->read(buffer_.data() + held, capacity - held);
      if (!got) break;
      held += *got;
      const std::string_view text(buffer_.data(), held);
      if (*got == 0) {
        if (!append_line_values(out, text, parser_, count)) break;
        return count;
      }
      if (held < capacity) continue;
      const std::size_t last = text.rfind('\n');
      if (last == std::string_view::npos) {
        buffer_.resize(2 * buffer_.size());
        continue;
      }
      if (!append_line_values(out, text.substr(0, last + 1), parser_, count)) break;
      held -= last + 1;
      std::memmove(buffer_.data(), buffer_.data() + last + 1, held);
    }
    out.resize(mark);
    return 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  simdjson::dom::parser parser_;
  std::vector<char> buffer_;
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
  // The answer is about as long as the two streams, so it is sized once for both, with room for
  // the working space a line's writing takes beyond its text.
  out.reserve(file_size_or_zero(files.analog) + file_size_or_zero(files.events) + 65'536);
  prefer_huge_pages(out);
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
