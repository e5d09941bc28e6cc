#pragma once

#include "shell/assets.hpp"

namespace app {

// The embedded page, generated from the page's build output.
const shell::AssetTable& page_assets();

}  // namespace app
