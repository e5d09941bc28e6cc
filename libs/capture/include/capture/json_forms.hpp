// Both JSON forms of a record from one description of its fields, so the two cannot disagree on
// a key, its order in the text form or its null rule.
//
// A record is described by a function template in namespace capture, next to its writers:
//
//   template <class Out>
//   void describe(Out& out, const AnalogSample& s) {
//     out.field("timestampUs", s.timestampUs);
//     ...
//   }
//
// listing its fields in the order the text form writes them. `write_described` writes them as
// they come (the text form: declared order, absent optionals as null); `described_value`
// gathers them into a generic object (the value form: keys in ascending byte order, 32-bit
// floats widened to double). A field whose value is itself a record goes through that record's
// own `write_json` or `serialize`, so every description stays in the file of its record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/json_writer.hpp"

namespace capture {

// The text form: straight into the writer, in the order described.
class TextSink {
 public:
  explicit TextSink(JsonWriter& w) : w_(w) {}

  template <class T>
  void field(std::string_view name, const T& v) {
    w_.key(name);
    put(v);
  }
  // A field of the text form only: the value form leaves it out (the events and samples, which
  // the session object leaves to the NDJSON streams).
  template <class T>
  void text_only_field(std::string_view name, const T& v) {
    field(name, v);
  }

  void put(std::uint64_t n) { w_.value(n); }
  void put(std::uint32_t n) { w_.value(n); }
  void put(bool b) { w_.value(b); }
  void put(float f) { w_.value(f); }
  void put(std::string_view s) { w_.value(s); }
  void put(const std::string& s) { w_.value(s); }

  template <class T>
  void put(const std::optional<T>& v) {
    if (v)
      put(*v);
    else
      w_.null();
  }

  template <class T>
  void put(const std::vector<T>& list) {
    w_.begin_array();
    for (const T& e : list) put(e);
    w_.end_array();
  }

  // A record or an enumeration with a text writer of its own.
  template <class T>
  void put(const T& v) {
    write_json(w_, v);
  }

 private:
  JsonWriter& w_;
};

// The value form: a generic object, whose keys sort themselves.
class ValueSink {
 public:
  template <class T>
  void field(std::string_view name, const T& v) {
    object_[std::string(name)] = value_of(v);
  }
  template <class T>
  void text_only_field(std::string_view, const T&) {}

  nlohmann::json take() { return std::move(object_); }

  static nlohmann::json value_of(std::uint64_t n) { return n; }
  static nlohmann::json value_of(std::uint32_t n) { return n; }
  static nlohmann::json value_of(bool b) { return b; }
  static nlohmann::json value_of(float f) { return json_float_value(f); }
  static nlohmann::json value_of(std::string_view s) { return std::string(s); }
  static nlohmann::json value_of(const std::string& s) { return s; }

  template <class T>
  static nlohmann::json value_of(const std::optional<T>& v) {
    return v ? value_of(*v) : nlohmann::json(nullptr);
  }

  template <class T>
  static nlohmann::json value_of(const std::vector<T>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const T& e : list) array.push_back(value_of(e));
    return array;
  }

  // A record or an enumeration with a value builder of its own.
  template <class T>
  static nlohmann::json value_of(const T& v) {
    return serialize(v);
  }

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

// The text form of a described record: an object of its fields, in the order described.
template <class R>
void write_described(JsonWriter& w, const R& record) {
  TextSink sink(w);
  w.begin_object();
  describe(sink, record);
  w.end_object();
}

// The value form of a described record.
template <class R>
nlohmann::json described_value(const R& record) {
  ValueSink sink;
  describe(sink, record);
  return sink.take();
}

}  // namespace capture
