// JSON text for records with a declared key order.
//
// Records that cross the command bridge or go to NDJSON streams and settings files keep their
// keys in the order their writers emit them, so they are written here by hand instead of
// through a generic JSON value (whose objects sort their keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace capture {

class JsonWriter {
 public:
  enum class Style { Compact, Pretty };

  // Appends to `out`; the writer never clears it, so one buffer can take many lines.
  explicit JsonWriter(std::string& out, Style style = Style::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void value(bool b);
  void value(std::uint64_t n);
  void value(std::uint32_t n) { value(static_cast<std::uint64_t>(n)); }
  void value(std::int64_t n);
  void value(std::int32_t n) { value(static_cast<std::int64_t>(n)); }
  // The fewest significant digits that read back as the same 32-bit float (append_json_float).
  void value(float f);
  void value(double d);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  // A value held generically, written with its own (sorted) key order.
  void value(const nlohmann::json& j);

  template <class T>
  void value(const std::optional<T>& v) {
    if (v)
      value(*v);
    else
      null();
  }

  // key() followed by value().
  template <class T>
  void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  void before_value();
  void newline();
  void close(char bracket);

  std::string& out_;
  Style style_;
  // One entry per open container: whether it holds an element yet. Bytes, not bits: this is
  // read and written before every value, and through a bit's proxy event lines encoded 30 % slower.
  std::vector<char> has_element_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal (quotes included). Invalid UTF-8 becomes U+FFFD so the
// text always parses.
void append_json_string(std::string& out, std::string_view s);

// `s` with every byte that does not belong to a valid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

// Appends the fewest significant digits that read back as the same float: in decimal notation
// from 1e-5 up to 1e16 ("0.00001", "100000.0": whole values end in ".0"), in exponent form
// outside it with the exponent unpadded ("1e-6", "3.4028235e38"); null for non-finite values.
void append_json_float(std::string& out, float f);

// The same for a 64-bit double: its fewest significant digits, laid out as append_json_float
// lays out a float's ("0.25", "1.0", "1e-7", "1e21").
void append_json_double(std::string& out, double d);

// The length of the well-formed UTF-8 sequence that starts at s[i] (1 for ASCII), or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// A 32-bit float as a generic JSON value: widened to double, null when not finite.
nlohmann::json json_float_value(float f);

// Writes `v` with write_json(JsonWriter&, const T&) into a fresh string.
template <class T>
std::string to_json_text(const T& v, JsonWriter::Style style = JsonWriter::Style::Compact) {
  std::string out;
  JsonWriter w(out, style);
  write_json(w, v);
  return out;
}

}  // namespace capture
