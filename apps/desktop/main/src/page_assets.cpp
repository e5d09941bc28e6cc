/*
 * Returns the generated kPageAssets table by const reference, so callers share it without copying.
 */
#include "page_assets.hpp"

#include "desktop_page_assets.hpp"

namespace app {

const shell::AssetTable& page_assets() {
  return kPageAssets;
}

}  // namespace app
