// The timeline file: one capture object carried outside the data folder, written by the export
// and read back by the import.
//
// The shell shows the file dialog (on its blocking pool) and hands its outcome to these
// functions, which then run in the command's task: a chosen path, none when the user
// cancelled, or the failure's text. A cancelled dialog is no failure: the answer is none.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sessions {

// The one filter both dialogs show.
inline constexpr std::string_view kTimelineFilterName = "tovrin timeline";
inline constexpr std::string_view kTimelineExtension = "json";

inline constexpr std::string_view kTimelineKind = "tovrin.timeline";
inline constexpr int kTimelineVersion = 1;

inline constexpr std::string_view kNotATimeline = "This file is not a tovrin timeline.";
inline constexpr std::string_view kOtherTimelineVersion =
    "This timeline was written by a different version of tovrin.";
inline constexpr std::string_view kTimelineWithoutCapture =
    "This timeline file carries no capture.";

using DialogOutcome = std::expected<std::optional<std::filesystem::path>, std::string>;

// The document's compact text: {"kind":"tovrin.timeline","session":...,"version":1} with the
// keys of every object in ascending byte order, or "The capture could not be encoded: " and the
// encoder's text.
std::expected<std::string, std::string> timeline_text(const nlohmann::json& session);

// Writes `session` (any value, as given) to the chosen path, creating or replacing the file.
// Answers the path as text (not valid Unicode replaced), none when cancelled, or a failure:
// "The file dialog could not be opened: ", "The capture could not be encoded: " or "The file
// could not be written: " and the cause.
std::expected<std::optional<std::string>, std::string> export_timeline(
    const DialogOutcome& chosen, const nlohmann::json& session);

// The capture object of the chosen file, none when cancelled, or a failure: "The file dialog
// could not be opened: ", "The file could not be read: ", "This is not a readable timeline
// file: " and the cause, or a text of check_timeline.
std::expected<std::optional<nlohmann::json>, std::string> import_timeline(
    const DialogOutcome& chosen);

// The file's text read: parsed (the parser's message names the line and column), then checked.
std::expected<nlohmann::json, std::string> read_timeline(std::string_view text);

// The document's "session" object, or the first failed check's text: the kind, then the
// version (the integer 1 exactly), then the session.
std::expected<nlohmann::json, std::string> check_timeline(const nlohmann::json& document);

}  // namespace sessions
