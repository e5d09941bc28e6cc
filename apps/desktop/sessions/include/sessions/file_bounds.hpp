// The most the program reads of each kind of file it keeps or is handed. A file states its own
// length, and a sparse or damaged file can claim any length on no disk at all; a file past its
// bound counts as unreadable, as its reader words that, instead of asking memory for it.
//
// The largest capture a recording can make (45 minutes at most: 250,000 events and 1,000,000
// depth samples, the recorders' capacities) writes streams of about 30 MB and 70 MB and a
// manifest of a few kilobytes; each bound leaves room for several times that.
#pragma once

#include <cstddef>

namespace sessions {

inline constexpr std::size_t kMiB = std::size_t(1) << 20;

// preferences.json, analysis-timings.json and installation-id: a few hundred bytes each.
inline constexpr std::size_t kSettingsFileLimit = 1 * kMiB;

// A capture's session.json: its summary and diagnostics.
inline constexpr std::size_t kManifestFileLimit = 16 * kMiB;

// A capture's events.ndjson and analog.ndjson, each.
inline constexpr std::size_t kStreamFileLimit = 256 * kMiB;

// A timeline file carries one capture: a file exported from any capture the library opens
// reads back.
inline constexpr std::size_t kTimelineFileLimit = 2 * kStreamFileLimit + kManifestFileLimit;

}  // namespace sessions
