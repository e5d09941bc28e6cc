/*
 * Builds and reads the timeline file, a JSON object whose "kind", "session" and "version" members
 * wrap one captured session. Export takes the outcome of the file dialog, encodes the session and
 * writes it in place, then answers the chosen path as text. Import reads the file within
 * kTimelineFileLimit and rejects bytes that are not UTF-8, naming their offset. It then parses the
 * text, keeping the last of any duplicate keys, and checks kind, version and session in that
 * order. Both answer an empty optional when nothing was chosen, and an error text when the dialog
 * or any step fails.
 */
#include "sessions/timeline_file.hpp"

#include "capture/json_writer.hpp"
#include "fileio/fileio.hpp"
#include "sessions/file_bounds.hpp"
#include "sessions/json_reading.hpp"
#include "unicode_text.hpp"

namespace sessions {
namespace {

using nlohmann::json;

// Shared by export and import when the dialog itself failed; the dialog's own message follows this
// prefix.
constexpr std::string_view kDialogFailed = "The file dialog could not be opened: ";

}  // namespace

// nlohmann::json keeps object keys in sorted order, so the text always lists "kind", "session",
// "version" whatever order they are assigned in.
std::expected<std::string, std::string> timeline_text(const json& session) {
  json document = json::object();
  document["kind"] = kTimelineKind;
  document["session"] = session;
  document["version"] = kTimelineVersion;
  try {
    return document.dump();
  } catch (const json::exception& e) {
    // A string that is not valid UTF-8 cannot be written as JSON text.
    return std::unexpected("The capture could not be encoded: " + json_error_message(e));
  }
}

// The outcome holds an error text when the dialog failed; otherwise it holds an optional path that
// is empty when the user chose nothing.
std::expected<std::optional<std::string>, std::string> export_timeline(const DialogOutcome& chosen,
                                                                       const json& session) {
  if (!chosen) return std::unexpected(std::string(kDialogFailed) + chosen.error());
  if (!chosen->has_value()) return std::optional<std::string>();
  const std::filesystem::path& path = **chosen;
  auto text = timeline_text(session);
  if (!text) return std::unexpected(text.error());
  if (auto r = fileio::write_file_in_place(path, *text); !r)
    return std::unexpected("The file could not be written: " + r.error());
  return capture::valid_utf8(path.string());
}

std::expected<json, std::string> check_timeline(const json& document) {
  // find is used only on an object; any other value gets end, so the test fails without looking
  // inside.
  const auto kind = document.is_object() ? document.find("kind") : document.end();
  if (!document.is_object() || kind == document.end() || !kind->is_string() ||
      kind->get_ref<const std::string&>() != kTimelineKind)
    return std::unexpected(std::string(kNotATimeline));
  const auto version = document.find("version");
  // An integer only: 1.0 and "1" are other versions. A signed or unsigned 1 are the same.
  if (version == document.end() || !version->is_number_integer() ||
      *version != json(kTimelineVersion))
    return std::unexpected(std::string(kOtherTimelineVersion));
  // A session that is present but not an object, such as an array, gets the same text as a missing
  // one.
  const auto session = document.find("session");
  if (session == document.end() || !session->is_object())
    return std::unexpected(std::string(kTimelineWithoutCapture));
  // Answers a copy of the wrapped session only, without kind and version.
  return *session;
}

std::expected<json, std::string> read_timeline(std::string_view text) {
  // With KeepLast, {"kind":"x","kind":...} is judged by its second kind.
  auto document = parse_json(text, DuplicateKeys::KeepLast);
  if (!document)
    return std::unexpected("This is not a readable timeline file: " + document.error());
  return check_timeline(*document);
}

std::expected<std::optional<json>, std::string> import_timeline(const DialogOutcome& chosen) {
  if (!chosen) return std::unexpected(std::string(kDialogFailed) + chosen.error());
  if (!chosen->has_value()) return std::optional<json>();
  auto bytes = fileio::read_whole_file(**chosen, kTimelineFileLimit);
  if (!bytes) return std::unexpected("The file could not be read: " + bytes.error());
  // UTF-8 is checked before parsing so the message can name where the first bad byte is; the
  // number is a zero-based offset.
  if (const auto bad = first_invalid_utf8(*bytes))
    return std::unexpected("The file could not be read: the text is not valid UTF-8 (byte " +
                           std::to_string(*bad) + " of the file)");
  auto session = read_timeline(*bytes);
  if (!session) return std::unexpected(session.error());
  return std::optional<json>(std::move(*session));
}

}  // namespace sessions
