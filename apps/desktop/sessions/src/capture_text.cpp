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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

#ifdef TOVRIN_SESSIONS_SIMDJSON
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kLookBeyond = 4096;

// Appends the values of the lines of `file` that start in [from, to), comma-separated after the
// `count` values appended so far. A line starts at the file's start or after a line break, so
// pieces of a file that meet end to end give each line once. Read a block of whole lines at a
// time, which stays in the processor's cache from the read through the UTF-8 check to the
// parse; a line longer than a block grows the buffer. A line break is never part of a UTF-8
// sequence, so checking each block checks the lines. False when the file cannot be read, the
// lines are not UTF-8, or the file has grown past `limit` bytes since it was opened.
bool append_lines_in(std::string& out, const fileio::ReadableFile& file, std::uint64_t from,
                     std::uint64_t to, std::uint64_t limit, simdjson::dom::parser& parser,
                     std::vector<char>& buffer, std::size_t& count) {
  if (buffer.empty()) buffer.resize(kBlockBytes + simdjson::SIMDJSON_PADDING);
  // A piece after the first starts with the line break before it, or inside a line that
  // belongs to the piece before.
  std::uint64_t at = from > 0 ? from - 1 : 0;  // where in the file the buffer starts
  bool at_line_start = from == 0;
  std::size_t held = 0;
  for (;;) {
    // Read on to the block's end, or a little past the piece's end, where its last line ends.
    // A last line that goes on is read in steps that double with what was read past the end:
    // each step scans what is held for the line's end, so steps of one size would take time
    // growing with the square of a long line's length (a damaged stream can hold a line of a
    // hundred megabytes).
    const std::size_t capacity = buffer.size() - simdjson::SIMDJSON_PADDING;
    const std::uint64_t short_of_end = at + held < to ? to - (at + held) : 0;
    const std::uint64_t past_end = at + held > to ? at + held - to : 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
        capacity - held,
        std::min(short_of_end, capacity) + std::max<std::uint64_t>(kLookBeyond, past_end)));
    const auto got = file.read_at(buffer.data() + held, wanted, at + held);
    if (!got) return false;
    held += *got;
    if (at + held > limit) return false;
    const bool end = *got == 0;
    if (!end && held < capacity && at + held <= to) continue;
    const std::string_view text(buffer.data(), held);
    if (!at_line_start) {
      const auto first = text.find('\n');
      if (first == std::string_view::npos) {
        // No line starts in this piece: it lies inside a line of the piece before.
        if (end || at + held >= to) return true;
        at += held;
        held = 0;
        continue;
      }
      at_line_start = true;
      at += first + 1;
      if (at >= to) return true;
      held -= first + 1;
      std::memmove(buffer.data(), buffer.data() + first + 1, held);
      continue;
    }
    // The piece's last line holds the byte before `to`, and ends at the first break from there.
    std::size_t whole = 0;  // bytes at the buffer's start in whole lines of this piece
    bool last = end;
    if (to - at <= held) {
      const auto cut = text.find('\n', static_cast<std::size_t>(to - at - 1));
      if (cut != std::string_view::npos) {
        whole = cut + 1;
        last = true;
      }
    }
    if (whole == 0) {
      const auto cut = text.rfind('\n');
      whole = end ? held : (cut == std::string_view::npos ? 0 : cut + 1);
    }
    if (whole == 0 && !last) {
      if (held == capacity) buffer.resize(2 * buffer.size());  // a line longer than the buffer
      continue;
    }
    if (!append_line_values(out, text.substr(0, whole), parser, count)) return false;
    if (last) return true;
    at += whole;
    held -= whole;
    std::memmove(buffer.data(), buffer.data() + whole, held);
  }
}

// Reads stream files in pieces on several threads, and appends each file's values to the
// answer in file order. The calling thread appends the pieces as they are done, and reads the
// next one itself when no other thread has taken it, so a reader without threads to spare
// still reads everything. The other threads keep only a few pieces ahead of it, so the pieces
// waiting to be appended hold little memory beside the answer.
class StreamsReader {
 public:
  StreamsReader(const std::vector<std::filesystem::path>& files, const StreamReading& reading)
      : file_limit_(reading.file_limit) {
    const std::size_t piece_bytes = std::max<std::size_t>(reading.piece_bytes, 1);
    for (const auto& path : files) {
      Stream& stream = streams_.emplace_back();
      stream.first_piece = pieces_.size();
      auto opened = fileio::ReadableFile::open(path);
      if (opened && opened->size() <= file_limit_) {
        bytes_ += opened->size();
        stream.file.emplace(std::move(*opened));
        // The last piece reads on to the file's end, wherever that is by then.
        const std::uint64_t size = stream.file->size();
        for (std::uint64_t from = 0; from == 0 || from < size; from += piece_bytes) {
          const bool last = size - from <= piece_bytes;
          Piece& piece = pieces_.emplace_back();
          piece.stream = streams_.size() - 1;
          piece.from = from;
          piece.to = last ? std::numeric_limits<std::uint64_t>::max() : from + piece_bytes;
          if (last) break;
        }
      }
      stream.end_piece = pieces_.size();
    }
    std::size_t threads = reading.threads != 0
                              ? reading.threads
                              : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    threads = std::min(threads, pieces_.size());
    ahead_ = 2 * threads;
    for (std::size_t i = 1; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // no thread to spare: fewer read ahead
      }
    }
  }

  ~StreamsReader() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  StreamsReader(const StreamsReader&) = delete;
  StreamsReader& operator=(const StreamsReader&) = delete;

  // The length of the files to be read, as they were opened.
  std::uint64_t bytes() const { return bytes_; }

  // Appends the next file's values, comma-separated, and answers how many; a file that cannot
  // be read, or is not UTF-8 throughout, gives none.
  std::size_t append_next(std::string& out) {
    const Stream& stream = streams_.at(next_stream_++);
    const std::size_t mark = out.size();
    std::size_t count = 0;
    bool readable = stream.file.has_value();
    for (std::size_t k = stream.first_piece; k < stream.end_piece; ++k) {
      Piece& piece = pieces_[k];
      {
        std::unique_lock lock(mutex_);
        if (claimed_ == k) {
          ++claimed_;
          lock.unlock();
          read(piece, parser_, buffer_);
          lock.lock();
        }
        changed_.wait(lock, [&] { return piece.done; });
      }
      if (piece.error) std::rethrow_exception(piece.error);
      if (readable && piece.readable) {
        if (piece.count > 0) {
          if (count > 0) out.push_back(',');
          out.append(piece.text);
          count += piece.count;
        }
      } else {
        readable = false;
      }
      std::string().swap(piece.text);
      {
        const std::lock_guard lock(mutex_);
        ++appended_;
      }
      changed_.notify_all();
    }
    if (readable) return count;
    out.resize(mark);
    return 0;
  }

 private:
  struct Stream {
    std::optional<fileio::ReadableFile> file;
    std::size_t first_piece = 0;
    std::size_t end_piece = 0;
  };

  struct Piece {
    std::size_t stream = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::string text;
    std::size_t count = 0;
    bool readable = true;
    bool done = false;  // under the lock
    std::exception_ptr error;
  };

  void read(Piece& piece, simdjson::dom::parser& parser, std::vector<char>& buffer) {
    try {
      const fileio::ReadableFile& file = *streams_[piece.stream].file;
      const std::uint64_t size = file.size();
      if (piece.from < size) {
        piece.text.reserve(std::min(piece.to, size) - piece.from + 4096);
      }
      piece.readable = append_lines_in(piece.text, file, piece.from, piece.to, file_limit_, parser,
                                       buffer, piece.count);
    } catch (...) {
      piece.error = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      piece.done = true;
    }
    changed_.notify_all();
  }

  void work() {
    simdjson::dom::parser parser;
    std::vector<char> buffer;
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || claimed_ == pieces_.size() || claimed_ < appended_ + ahead_;
      });
      if (stopping_ || claimed_ == pieces_.size()) return;
      Piece& piece = pieces_[claimed_++];
      lock.unlock();
      read(piece, parser, buffer);
    }
  }

  std::uint64_t file_limit_;
  std::uint64_t bytes_ = 0;
  std::vector<Stream> streams_;
  std::vector<Piece> pieces_;
  std::size_t next_stream_ = 0;
  std::size_t ahead_ = 2;
  simdjson::dom::parser parser_;  // the calling thread's
  std::vector<char> buffer_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t claimed_ = 0;   // pieces taken by a thread, always in order
  std::size_t appended_ = 0;  // pieces appended to the answer
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // last, so they are joined before the rest goes
};
#else
// Appends each stream file's values in turn, comma-separated, and answers how many; a file
// that cannot be read gives none.
class StreamsReader {
 public:
  StreamsReader(std::vector<std::filesystem::path> files, const StreamReading& reading)
      : files_(std::move(files)), file_limit_(reading.file_limit) {}

  // The length of the files within the bound, as they are now.
  std::uint64_t bytes() const {
    std::uint64_t total = 0;
    for (const auto& path : files_) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (!ec && size <= file_limit_) total += size;
    }
    return total;
  }

  std::size_t append_next(std::string& out) {
    const auto text = fileio::read_whole_file(files_.at(next_++), file_limit_);
    if (!text) return 0;
    std::size_t count = 0;
    for_each_ndjson_value(*text, [&](nlohmann::json&& value) {
      if (count++ > 0) out.push_back(',');
      out.append(value.dump());
    });
    return count;
  }

 private:
  std::vector<std::filesystem::path> files_;
  std::size_t file_limit_;
  std::size_t next_ = 0;
};
#endif

}  // namespace

std::expected<std::string, std::string> read_capture_text(const std::filesystem::path& captures_dir,
                                                          std::string_view id) {
  return read_capture_text(captures_dir, id, StreamReading{});
}

std::expected<std::string, std::string> read_capture_text(const std::filesystem::path& captures_dir,
                                                          std::string_view id,
                                                          const StreamReading& reading) {
  if (!is_capture_id(id)) return std::unexpected(std::string(kNotACapture));
  const auto manifest = read_session_manifest(captures_dir, id);
  if (!manifest) return std::unexpected(std::string(kCaptureUnreadable));
  const ManifestParts parts = manifest_parts(*manifest);
  const CaptureFiles files = capture_files(captures_dir, id);

  StreamsReader streams({files.analog, files.events}, reading);
  std::string out;
  // The answer is about as long as the two streams, so it is sized once for both, with room for
  // the working space a line's writing takes beyond its text. The streams' bound keeps that
  // within reach.
  out.reserve(static_cast<std::size_t>(streams.bytes()) + 65'536);
  prefer_huge_pages(out);

  // "analog" sorts first, and whether it is null depends on the samples: write it, then take it
  // back if no sample line was read.
  out.append("{\"analog\":");
  const std::size_t analog_at = out.size();
  out.append("{\"diagnostics\":").append(parts.analog_diagnostics.dump()).append(",\"samples\":[");
  const std::size_t samples = streams.append_next(out);
  if (samples == 0) {
    out.resize(analog_at);
    out.append("null");
  } else {
    out.append("],\"unit\":\"").append(kAnalogUnit).append("\"}");
  }
  out.append(",\"diagnostics\":").append(parts.diagnostics.dump());
  out.append(",\"durationUs\":").append(parts.duration_us.dump());
  out.append(",\"events\":[");
  streams.append_next(out);
  out.append("],\"game\":").append(parts.game.dump());
  out.append(",\"summary\":").append(parts.summary.dump());
  out.append(",\"transitionIntervals\":").append(parts.transition_intervals.dump());
  out.push_back('}');
  return out;
}

}  // namespace sessions
