/*
 * Reads, checks and writes the user's preferences file. Text is parsed with duplicate keys refused
 * and is accepted in two forms. One is an object with a required "game" and optional booleans; the
 * other is an array of one to three values in that same order. load_preferences falls back to
 * defaults on any failure and maps unlisted games to the unknown game. save_preferences loads the
 * current file, applies the fields set in a Changes, normalises, and rewrites the file as pretty
 * JSON.
 */
#include "sessions/preferences.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "fileio/fileio.hpp"
#include "sessions/file_bounds.hpp"
#include "sessions/json_reading.hpp"
#include "unicode_text.hpp"

namespace sessions {
namespace {

using nlohmann::json;

// The only names normalize_game keeps; the comparison is exact, so "CS2" is replaced.
constexpr std::array<std::string_view, 3> kKnownGames = {"cs2", "valorant", "unknown"};
constexpr std::string_view kSaveFailed = "Settings could not be saved: ";

// Produces, for example: invalid type for `game`: expected a string, found a whole number.
std::string wrong_type(std::string_view key, std::string_view expected, const json& found) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected) +
         ", found " + std::string(json_kind(found));
}

// Only "game" is required; a missing flag keeps the default-constructed value, and members other
// than these three are ignored.
std::expected<Preferences, std::string> from_object(const json& v) {
  Preferences p;
  const auto game = v.find("game");
  if (game == v.end()) return std::unexpected("missing field `game`");
  if (!game->is_string()) return std::unexpected(wrong_type("game", "a string", *game));
  p.game = game->get<std::string>();
  for (auto [key, flag] :
       {std::pair{"autoUpdateCheck", &p.autoUpdateCheck}, std::pair{"gameChosen", &p.gameChosen}}) {
    const auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_boolean()) return std::unexpected(wrong_type(key, "a boolean", *it));
    *flag = it->get<bool>();
  }
  return p;
}

// Positional form: element 0 is the game, 1 autoUpdateCheck, 2 gameChosen. ["cs2", true] sets the
// first two and leaves gameChosen at its default, while [] or four elements are refused.
std::expected<Preferences, std::string> from_array(const json& v) {
  if (v.empty() || v.size() > 3)
    return std::unexpected("invalid length " + std::to_string(v.size()) +
                           ", expected struct Preferences with 1 to 3 elements");
  Preferences p;
  if (!v[0].is_string()) return std::unexpected(wrong_type("game", "a string", v[0]));
  p.game = v[0].get<std::string>();
  bool* flags[] = {&p.autoUpdateCheck, &p.gameChosen};
  const char* names[] = {"autoUpdateCheck", "gameChosen"};
  for (std::size_t i = 1; i < v.size(); ++i) {
    // Flags start at element 1, hence the i - 1 index into both tables.
    if (!v[i].is_boolean()) return std::unexpected(wrong_type(names[i - 1], "a boolean", v[i]));
    *flags[i - 1] = v[i].get<bool>();
  }
  return p;
}

}  // namespace

Preferences normalize_game(Preferences preferences) {
  bool known = false;
  for (auto g : kKnownGames) known = known || preferences.game == g;
  if (!known) preferences.game = std::string(kUnknownGame);
  return preferences;
}

// A top-level value that is neither object nor array, such as a number, is refused with its kind
// named.
std::expected<Preferences, std::string> read_preferences(std::string_view text) {
  auto value = parse_json(text, DuplicateKeys::Refuse);
  if (!value) return std::unexpected(value.error());
  if (value->is_object()) return from_object(*value);
  if (value->is_array()) return from_array(*value);
  return std::unexpected("invalid type: " + std::string(json_kind(*value)) +
                         ", expected struct Preferences");
}

// Never fails: an unreadable or non-UTF-8 file gives a default-constructed Preferences, and
// invalid content gives defaults that are then normalised.
Preferences load_preferences(const std::filesystem::path& folder) {
  const auto bytes = fileio::read_whole_file(folder / kPreferencesFileName, kSettingsFileLimit);
  if (!bytes || !is_valid_utf8(*bytes)) return Preferences{};
  return normalize_game(read_preferences(*bytes).value_or(Preferences{}));
}

std::string preferences_file_text(const Preferences& preferences) {
  return capture::to_json_text(preferences, capture::JsonWriter::Style::Pretty);
}

// All three fields are always written in object form, so a saved file is read back by from_object.
void write_json(capture::JsonWriter& w, const Preferences& p) {
  w.begin_object();
  w.field("game", p.game);
  w.field("autoUpdateCheck", p.autoUpdateCheck);
  w.field("gameChosen", p.gameChosen);
  w.end_object();
}

// Changes apply over whatever load_preferences returns, so a damaged file is replaced by defaults
// plus the changes.
std::expected<Preferences, std::string> save_preferences(const std::filesystem::path& folder,
                                                         const Changes& changes) {
  Preferences p = load_preferences(folder);
  if (changes.game) p.game = *changes.game;
  if (changes.autoUpdateCheck) p.autoUpdateCheck = *changes.autoUpdateCheck;
  if (changes.gameChosen) p.gameChosen = *changes.gameChosen;
  p = normalize_game(std::move(p));

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(std::string(kSaveFailed) + fileio::os_error_text(ec));
  // The text cannot fail to encode: the game is one of three words once normalised.
  if (auto r = fileio::replace_file(folder / kPreferencesFileName, preferences_file_text(p)); !r)
    return std::unexpected(std::string(kSaveFailed) + r.error());
  // The normalised value is returned, so a requested unlisted game comes back as kUnknownGame.
  return p;
}

// An absent or null member leaves its option empty, meaning no change. Members are checked game
// first, and the first one with a wrong type ends the read with its error.
std::expected<Changes, std::string> read_changes(const json& value) {
  if (!value.is_object())
    return std::unexpected("invalid type: " + std::string(json_kind(value)) +
                           ", expected struct Changes");
  Changes c;
  if (const auto it = value.find("game"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(wrong_type("game", "a string", *it));
    c.game = it->get<std::string>();
  }
  for (auto [key, flag] :
       {std::pair{"autoUpdateCheck", &c.autoUpdateCheck}, std::pair{"gameChosen", &c.gameChosen}}) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::unexpected(wrong_type(key, "a boolean", *it));
    *flag = it->get<bool>();
  }
  return c;
}

}  // namespace sessions
