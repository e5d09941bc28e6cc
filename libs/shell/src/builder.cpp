/*
 * Builder setters record options and return the builder for chaining; services_for turns them into
 * the Services an App gets, making a service only when its option was given; build_headless makes
 * such an App with queued dialogs in place of desktop ones and hands it, with the setup step and
 * command handler, to a HeadlessShell.
 */
#include "shell/shell.hpp"

namespace shell {

// ---- the builder ----

Builder& Builder::opener(bool handle_links) {
  opener_links_ = handle_links;
  return *this;
}
Builder& Builder::opener_launcher(Opener::Launcher launcher) {
  launcher_ = std::move(launcher);
  return *this;
}
Builder& Builder::dialogs(std::shared_ptr<Dialogs> replacement) {
  // Dialogs are switched on even when `replacement` is null; services_for then asks for the
  // desktop's dialogs.
  dialogs_ = true;
  dialogs_replacement_ = std::move(replacement);
  return *this;
}
Builder& Builder::autostart(std::vector<std::string> extra_args) {
  autostart_args_ = std::move(extra_args);
  return *this;
}
Builder& Builder::updater(UpdaterOptions options) {
  updater_ = std::move(options);
  return *this;
}
Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}
Builder& Builder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::folders(Folders folders) {
  folders_ = std::move(folders);
  return *this;
}
Builder& Builder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

Services Builder::services_for(
    const Config& config, const std::function<std::shared_ptr<Dialogs>()>& desktop_dialogs) const {
  Services services;
  if (opener_links_) services.opener = std::make_shared<Opener>(*opener_links_, launcher_);
  if (dialogs_) {
    // `desktop_dialogs` is called only when no replacement was given.
    services.dialogs = dialogs_replacement_ ? dialogs_replacement_ : desktop_dialogs();
  }
  if (autostart_args_) {
    services.autostart = std::make_shared<Autostart>(
        config.identity.identifier, config.identity.product_name, *autostart_args_);
  }
  if (updater_) services.updater = std::make_shared<UpdaterService>(*updater_);
  return services;
}

std::unique_ptr<HeadlessShell> Builder::build_headless(Config config) {
  // Without a desktop, a dialog nobody answered is cancelled.
  Services services = services_for(config, [] { return std::make_shared<QueuedDialogs>(); });
  // `folders_` is copied into the App and stays set in the builder.
  auto app = std::make_unique<App>(std::move(config), folders_, std::move(services));
  return std::make_unique<HeadlessShell>(std::move(app), setup_, handler_);
}

}  // namespace shell
