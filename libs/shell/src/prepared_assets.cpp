/*
 * Decompresses a list of assets on a background jthread into a mutex-guarded map, which take
 * drains one entry at a time. It also chooses which assets of the start page go on that list. The
 * worker checks its stop token between assets, so destruction waits at most for the asset in
 * progress.
 */
#include "prepared_assets.hpp"

#include <array>
#include <utility>

namespace shell {

namespace {

constexpr std::array<std::string_view, 4> kStartPageExtensions{".html", ".js", ".css", ".woff2"};

}  // namespace

PreparedAssets::PreparedAssets(const AssetTable& table, std::vector<std::string> paths)
    : worker_([this, &table, paths = std::move(paths)](std::stop_token stop) {
        for (const std::string& path : paths) {
          if (stop.stop_requested()) return;
          const EmbeddedAsset* asset = table.find(path);
          if (asset == nullptr) continue;
          // Decompression runs outside the lock, so take is blocked only while an entry is
          // inserted.
          auto content = decompress(*asset);
          if (!content) continue;
          const std::lock_guard lock(mutex_);
          ready_.emplace(path, std::move(*content));
        }
      }) {}

std::optional<std::string> PreparedAssets::take(std::string_view path) {
  const std::lock_guard lock(mutex_);
  const auto found = ready_.find(path);
  if (found == ready_.end()) return std::nullopt;
  // The entry is moved out and erased, so a second take of the same path returns none.
  std::string content = std::move(found->second);
  ready_.erase(found);
  return content;
}

std::vector<std::string> start_page_assets(const AssetTable& table) {
  // The document first: it is asked for first, and names the rest.
  std::vector<std::string> paths;
  if (table.find("/index.html") != nullptr) paths.emplace_back("/index.html");
  for (const EmbeddedAsset& asset : table.assets) {
    if (asset.path == "/index.html") continue;
    for (std::string_view extension : kStartPageExtensions) {
      if (asset.path.ends_with(extension)) {
        paths.emplace_back(asset.path);
        break;
      }
    }
  }
  return paths;
}

}  // namespace shell
