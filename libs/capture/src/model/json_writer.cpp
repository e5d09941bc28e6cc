#include "capture/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace capture {

namespace {

// A float is written in decimal notation from 1e-5 up to (not including) 1e16, and in exponent
// form outside: the range is given by where the decimal point falls among its shortest digits.
constexpr int kDecimalPointMin = -5;  // exclusive: 0.00000ddd is written d.dde-6
constexpr int kDecimalPointMax = 16;  // inclusive: 16 digits before the point

}  // namespace

JsonWriter::JsonWriter(std::string& out, Style style) : out_(out), style_(style) {}

void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(2 * has_element_.size(), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_element_.empty()) return;
  if (has_element_.back()) out_.push_back(',');
  has_element_.back() = true;
  if (style_ == Style::Pretty) newline();
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_element_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool had = has_element_.back();
  has_element_.pop_back();
  if (had && style_ == Style::Pretty) newline();
  out_.push_back(bracket);
}

void JsonWriter::end_object() {
  close('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_element_.push_back(false);
}

void JsonWriter::end_array() {
  close(']');
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.append(style_ == Style::Pretty ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::value(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void JsonWriter::value(std::uint64_t n) {
  before_value();
  std::array<char, 24> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out_.append(buf.data(), r.ptr);
}

void JsonWriter::value(std::int64_t n) {
  before_value();
  std::array<char, 24> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out_.append(buf.data(), r.ptr);
}

void JsonWriter::value(float f) {
  before_value();
  append_json_float(out_, f);
}

void JsonWriter::value(double d) {
  before_value();
  if (!std::isfinite(d)) {
    out_.append("null");
    return;
  }
  // nlohmann's double formatting is the one every generic value in the program uses.
  out_.append(nlohmann::json(d).dump());
}

void JsonWriter::value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::value(const nlohmann::json& j) {
  before_value();
  const auto replace = nlohmann::json::error_handler_t::replace;
  if (style_ == Style::Compact) {
    out_.append(j.dump(-1, ' ', false, replace));
    return;
  }
  // Pretty: the value's own lines, shifted to the current depth. A raw line break only occurs
  // between tokens, since strings escape theirs.
  const std::string text = j.dump(2, ' ', false, replace);
  const std::string indent(2 * has_element_.size(), ' ');
  for (char c : text) {
    out_.push_back(c);
    if (c == '\n') out_.append(indent);
  }
}

namespace {

template <class Floating>
void append_shortest(std::string& out, Floating f) {
  if (!std::isfinite(f)) {
    out.append("null");
    return;
  }
  // The scientific form gives the fewest significant digits that read back as the same value;
  // they are then laid out in decimal or exponent notation.
  std::array<char, 32> buf;
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::scientific);
  std::string_view text(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);

  const int count = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point > kDecimalPointMin && point <= kDecimalPointMax) {
    if (point >= count) {
      out.append(digits).append(static_cast<std::size_t>(point - count), '0').append(".0");
    } else if (point > 0) {
      out.append(digits, 0, static_cast<std::size_t>(point))
          .append(".")
          .append(digits, static_cast<std::size_t>(point));
    } else {
      out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) out.append(".").append(digits, 1);
  out.append("e").append(std::to_string(exponent));
}

}  // namespace

void append_json_float(std::string& out, float f) {
  append_shortest(out, f);
}

void append_json_double(std::string& out, double d) {
  append_shortest(out, d);
}

nlohmann::json json_float_value(float f) {
  if (!std::isfinite(f)) return nullptr;
  return static_cast<double>(f);
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

namespace {

// Appends the non-ASCII sequence at s[i], or U+FFFD for its first byte when it is not valid
// UTF-8, and answers where the next one starts.
std::size_t append_utf8_sequence(std::string& out, std::string_view s, std::size_t i) {
  const std::size_t len = utf8_sequence_length(s, i);
  if (len == 0) {
    out.append("\xEF\xBF\xBD");
    return i + 1;
  }
  out.append(s.substr(i, len));
  return i + len;
}

}  // namespace

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80)
      out.push_back(s[i++]);
    else
      i = append_utf8_sequence(out, s, i);
  }
  return out;
}

namespace {

// Printable ASCII other than the quote and the backslash: the bytes a JSON string carries as they
// are, copied a run at a time.
constexpr std::array<bool, 256> kPlainJsonByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  plain['"'] = false;
  plain['\\'] = false;
  return plain;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (;;) {
    std::size_t run = i;
    while (run < n && kPlainJsonByte[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      i = append_utf8_sequence(out, s, i);
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace capture
