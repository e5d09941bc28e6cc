#pragma once

#include <memory>

#include "shell/services.hpp"

namespace shell {

// The desktop's file chooser (GtkFileChooserNative), shown on the main thread while the calling
// blocking-pool thread waits for the choice.
std::shared_ptr<Dialogs> make_gtk_dialogs();

}  // namespace shell
