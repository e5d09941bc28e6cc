/*
 * Shows the desktop file chooser for a caller that runs off the main thread. pick posts the
 * dialog's construction to the main loop and blocks on a promise, and show fulfils it with the
 * chosen path, or none when the user cancels. A call on the thread that owns the default main
 * context is refused, because that thread would wait on work only it could run.
 */
#include "gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>

#include "shell/runtime.hpp"

namespace shell {

namespace {

class GtkDialogs final : public Dialogs {
 public:
  DialogOutcome pick(const FileDialog& dialog) override {
    if (g_main_context_is_owner(g_main_context_default())) {
      return std::unexpected(std::string("A file dialog was asked for on the main thread."));
    }
    std::promise<DialogOutcome> chosen;
    auto answer = chosen.get_future();
    // The lambda captures by reference. This holds only because answer.get() below keeps this
    // frame alive until show has set the value, and set_value is show's last step.
    Runtime::post_main([&dialog, &chosen] { show(dialog, chosen); });
    return answer.get();
  }

 private:
  static void show(const FileDialog& dialog, std::promise<DialogOutcome>& chosen) {
    const bool save = dialog.kind == FileDialog::Kind::Save;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title.c_str(), nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
      if (!dialog.suggested_name.empty()) {
        gtk_file_chooser_set_current_name(files, dialog.suggested_name.c_str());
      }
    }
    for (const auto& filter : dialog.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(files, gtk_filter);
    }
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    std::optional<std::filesystem::path> path;
    // Cancelling or closing the dialog leaves path empty, so the caller gets an empty optional
    // rather than an error.
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(files)) {
        path = std::filesystem::path(name);
        g_free(name);
      }
    }
    g_object_unref(chooser);
    chosen.set_value(std::move(path));
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs() {
  return std::make_shared<GtkDialogs>();
}

}  // namespace shell
