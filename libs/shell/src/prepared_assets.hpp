// The start page's assets, decompressed on a thread of their own while WebKit starts its
// processes, so that the scheme handler sends the page's script as soon as it is asked for
// instead of decompressing it on the main thread first.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/assets.hpp"

namespace shell {

class PreparedAssets {
 public:
  // Starts decompressing `paths` of `table`, in that order; a path the table lacks, or whose
  // stream does not decompress, is left out. The table outlives this object.
  PreparedAssets(const AssetTable& table, std::vector<std::string> paths);

  PreparedAssets(const PreparedAssets&) = delete;
  PreparedAssets& operator=(const PreparedAssets&) = delete;

  // The content of `path` if it is ready: handed out once, after which the caller decompresses
  // it itself, as for every asset that was not prepared. Never waits for the thread.
  std::optional<std::string> take(std::string_view path);

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, std::string, std::less<>> ready_;
  // Last, so that it is stopped and joined before the members it writes go.
  std::jthread worker_;
};

// The assets a page's first load asks for: its document, scripts, stylesheets and WOFF2 faces
// (the WOFF fallbacks and the licence texts are read only on demand).
std::vector<std::string> start_page_assets(const AssetTable& table);

}  // namespace shell
