// The user's three settings, kept in `preferences.json` in the settings folder.
//
// The file is read anew at every use and written only by a save; nothing is cached. Callers run
// on the main thread (the commands and the setup step), so two saves never overlap and no lock
// is needed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "capture/json_writer.hpp"

namespace sessions {

inline constexpr std::string_view kPreferencesFileName = "preferences.json";

inline constexpr std::string_view kUnknownGame = "unknown";

struct Preferences {
  std::string game{kUnknownGame};
  bool autoUpdateCheck = true;
  bool gameChosen = false;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The argument of a save: each value present replaces the stored one.
struct Changes {
  std::optional<std::string> game;
  std::optional<bool> autoUpdateCheck;
  std::optional<bool> gameChosen;
};

// `game` kept when it is exactly "cs2", "valorant" or "unknown", otherwise "unknown".
Preferences normalize_game(Preferences preferences);

// The stored preferences, normalised; the defaults when the file is missing, unreadable, not
// UTF-8 or malformed in any way. Never writes the file.
Preferences load_preferences(const std::filesystem::path& folder);

// Loads, applies the changes, normalises and replaces the file whole (creating the folder).
// Answers the merged preferences, or "Settings could not be saved: " and the system's text.
std::expected<Preferences, std::string> save_preferences(const std::filesystem::path& folder,
                                                         const Changes& changes);

// The file's reader: one JSON value, either an object (`game` required and a string, the two
// flags optional booleans, other keys ignored) or an array of one to three values in that
// order. A key given twice and a byte-order mark are errors. The result is not normalised.
std::expected<Preferences, std::string> read_preferences(std::string_view text);

// The file form: pretty, two-space indent, no final line break.
std::string preferences_file_text(const Preferences& preferences);

// The answer form (compact, same key order), through capture::to_json_text.
void write_json(capture::JsonWriter& w, const Preferences& p);

// The reader of the command argument, a value already parsed: an object whose three keys may
// be missing or null. A value of another kind names "struct Changes"; a key of the wrong type
// names the key.
std::expected<Changes, std::string> read_changes(const nlohmann::json& value);

}  // namespace sessions
