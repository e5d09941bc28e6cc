#include "shell/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "restart.hpp"
#include "text.hpp"
#include "user_folders.hpp"

namespace shell {

namespace fs = std::filesystem;

struct Call::State {
  std::string name;
  std::string args;
  Finish finish;
  std::mutex mutex;
  bool answered = false;

  State(std::string n, std::string a, Finish f)
      : name(std::move(n)), args(std::move(a)), finish(std::move(f)) {}

  void settle(Outcome outcome) {
    // A failure is text for the page to show; an answer is JSON the program wrote as text.
    if (!outcome.ok) outcome.body = valid_utf8_text(outcome.body);
    Finish done;
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      done = std::move(finish);
    }
    // Finishing touches the web view, which lives on the main thread, so even an answer given
    // on the main thread goes through the queue; it also keeps the handler's stack short.
    Runtime::post_main([done = std::move(done), outcome = std::move(outcome)]() mutable {
      if (done) done(std::move(outcome));
    });
  }

  ~State() {
    if (!answered && finish) {
      Runtime::post_main([done = std::move(finish)] {
        done(Outcome{false, std::string(kNoAnswerError)});
      });
    }
  }
};

Call::Call(std::string name, std::string args, Runtime&, Finish finish)
    : state_(std::make_shared<State>(std::move(name), std::move(args), std::move(finish))) {}

const std::string& Call::name() const {
  return state_->name;
}
const std::string& Call::args() const {
  return state_->args;
}
void Call::answer(std::string json) {
  state_->settle(Outcome{true, std::move(json)});
}
void Call::fail(std::string text) {
  state_->settle(Outcome{false, std::move(text)});
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string valid_utf8_text(std::string_view text) {
  // ASCII is UTF-8 as it stands, and most texts are ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
    return std::string(text);
  return nlohmann::json::parse(json_string(text)).get<std::string>();
}

std::string unknown_command_error(std::string_view name) {
  return concat("Command ", name, " not found");
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reader_message) {
  return concat("invalid args `", key, "` for command `", command, "`: ", reader_message);
}

std::string operation_refused_error(std::string_view operation) {
  return concat(operation, " not allowed on window \"main\" for this page.");
}

std::string unreadable_answer_error(std::string_view parser_message) {
  return concat("The command's answer could not be read: ", parser_message, ".");
}

App::App(Config config, Folders folders, Services services)
    : config_(std::move(config)),
      folders_(std::move(folders)),
      services_(std::move(services)),
      runtime_(std::make_unique<Runtime>()) {}

// Tasks may still be using the managed states: the pools are joined before those go.
App::~App() {
  runtime_.reset();
}

std::optional<fs::path> App::data_folder() const {
  if (folders_.data) return *folders_.data;
  if (auto base = user_folder("XDG_DATA_HOME", ".local/share")) {
    return *base / config_.identity.identifier;
  }
  return std::nullopt;
}

std::optional<fs::path> App::executable_path() const {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<fs::path> App::executable_dir() const {
  if (folders_.executable_dir) return *folders_.executable_dir;
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<fs::path> App::resource_folder() const {
  if (folders_.resources) return *folders_.resources;
  auto dir = executable_dir();
  if (!dir) return std::nullopt;
  std::error_code error;
  // Installed as <prefix>/bin/tovrin with its resources in <prefix>/share/tovrin.
  auto installed = dir->parent_path() / "share" / "tovrin";
  if (fs::is_directory(installed, error)) return installed;
  // The build tree keeps the program and its `resources` folder side by side.
  if (fs::is_directory(*dir / "resources", error)) return *dir;
  return std::nullopt;
}

std::optional<fs::path> App::web_extension_folder() const {
  if (folders_.web_extensions) return *folders_.web_extensions;
  auto dir = executable_dir();
  if (!dir) return std::nullopt;
  std::error_code error;
  auto installed = (*dir / TOVRIN_WEB_EXTENSIONS_FROM_BINDIR).lexically_normal();
  if (fs::is_directory(installed, error)) return installed;
  if (fs::is_directory(*dir / "web-extensions", error)) return *dir / "web-extensions";
  return std::nullopt;
}

void App::emit(std::string event, std::string payload_json) {
  if (!on_emit) return;
  Runtime::post_main([this, event = std::move(event), payload = std::move(payload_json)]() mutable {
    if (on_emit) on_emit(std::move(event), std::move(payload));
  });
}

void App::restart() {
  if (on_restart) on_restart();
  restart_process();
}

std::string service_missing_error(std::string_view service) {
  return concat("The ", service, " service is not available in this program.");
}

}  // namespace shell
