#include "sessions/json_reading.hpp"

#include <algorithm>
#include <vector>

#include "unicode_text.hpp"

namespace sessions {
namespace {

using nlohmann::json;

// Line and column of a byte offset, counted as the parser counts them: lines from 1, the
// column being the number of bytes read on that line.
std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto before = text.substr(0, offset);
  const auto lines = std::count(before.begin(), before.end(), '\n');
  const auto line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return "line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
}

// Where the text first opens its (kMaxNesting + 1)th level, as the number of bytes read up to
// and including that bracket. Called only once the parser stopped there, so the text before it
// is valid JSON and only strings need skipping.
std::size_t too_deep_offset(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// Builds the value from the parser's events. Its own builder (instead of json::parse) so that
// a key given twice can be refused and every failure carries its position.
class ValueBuilder : public nlohmann::json_sax<json> {
 public:
  ValueBuilder(std::string_view text, DuplicateKeys duplicates, MembersWithRepeatedKeys* repeated)
      : text_(text), duplicates_(duplicates), repeated_(repeated) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool b) override { return put(b); }
  bool number_integer(number_integer_t n) override { return put(n); }
  bool number_unsigned(number_unsigned_t n) override { return put(n); }
  bool number_float(number_float_t x, const string_t&) override { return put(x); }
  bool string(string_t& s) override { return put(std::move(s)); }
  bool binary(binary_t& b) override { return put(json::binary(std::move(b))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    const bool at_top = open_.size() == 1;
    const bool watched = repeated_ != nullptr && root_.is_object();
    if (duplicates_ == DuplicateKeys::Refuse || (watched && !at_top)) {
      if (open_.back()->contains(k)) {
        std::string message = "the key \"" + k + "\" is given twice in one object";
        if (duplicates_ == DuplicateKeys::Refuse) {
          error_ = std::move(message);
          return false;
        }
        repeated_->emplace(member_, std::move(message));
      }
    }
    if (watched && at_top) {
      // A member given again replaces its value, and with it what was found in the old one.
      repeated_->erase(k);
      member_ = k;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = json_error_message(ex);
    // Syntax errors name their place; a number out of range does not.
    if (error_.find(" at line ") == std::string::npos)
      error_ += " at " + position_text(text_, position);
    return false;
  }

  std::expected<json, std::string> result() && {
    if (too_deep_)
      return std::unexpected("parse error at " + position_text(text_, too_deep_offset(text_)) +
                             ": arrays and objects are nested deeper than " +
                             std::to_string(kMaxNesting) + " levels");
    if (!error_.empty()) return std::unexpected(std::move(error_));
    return std::move(root_);
  }

 private:
  // Where the next value goes: the root, the end of the open array, or the open object under
  // the last key. Pointers into the open containers stay valid, since a container only grows
  // while it is the innermost one.
  template <class V>
  json* place(V&& v) {
    if (open_.empty()) {
      root_ = std::forward<V>(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<V>(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::forward<V>(v);
    return &slot;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(json container) {
    if (open_.size() == kMaxNesting) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  DuplicateKeys duplicates_;
  MembersWithRepeatedKeys* repeated_;
  // The top-level member being read, while `repeated_` is watched.
  std::string member_;
  json root_;
  std::vector<json*> open_;
  std::string key_;
  std::string error_;
  bool too_deep_ = false;
};

}  // namespace

std::expected<json, std::string> parse_json(std::string_view text, DuplicateKeys duplicates,
                                            MembersWithRepeatedKeys* repeated) {
  if (text.starts_with(kByteOrderMark))
    return std::unexpected(
        "parse error at line 1, column 1: a byte-order mark is not part of JSON text");
  if (repeated != nullptr) repeated->clear();
  ValueBuilder builder(text, duplicates, repeated);
  json::sax_parse(text.begin(), text.end(), &builder);
  auto value = std::move(builder).result();
  // The parser takes a NUL byte for the end of the text. A NUL inside a value is an error to
  // it already (a string refuses control characters, anywhere else the value is cut short), so
  // in a text that parsed the first NUL follows the value.
  if (const auto nul = text.find('\0'); value && nul != std::string_view::npos) {
    if (repeated != nullptr) repeated->clear();
    return std::unexpected("parse error at " + position_text(text, nul + 1) +
                           ": syntax error while parsing value - a NUL byte follows the value; "
                           "expected end of input");
  }
  return value;
}

std::string json_error_message(const nlohmann::json::exception& error) {
  std::string_view what = error.what();
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos)
      what.remove_prefix(end + 2);
  }
  // The parser quotes the last bytes it read, and the quote can end inside a character or hold
  // bytes that are no UTF-8 at all: those bytes are written as \xHH, so that the message is
  // text the page can show and a JSON string can hold.
  std::string message;
  message.reserve(what.size());
  while (const auto bad = first_invalid_utf8(what)) {
    constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(what[*bad]);
    message.append(what.substr(0, *bad)).append("\\x");
    message.push_back(kHex[byte >> 4]);
    message.push_back(kHex[byte & 0xF]);
    what.remove_prefix(*bad + 1);
  }
  message.append(what);
  return message;
}

std::string_view json_kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "a whole number";
    case json::value_t::number_float:
      return "a number with a fraction or exponent";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

}  // namespace sessions
