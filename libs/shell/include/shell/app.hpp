// The program's view of the shell: the application handle given to the setup step and to the
// command handler, and the calls that arrive from the page.
//
// Threads: the setup step, the command handler and every shell callback run on the main thread
// (the thread of the shell's event loop). `Call::answer`/`Call::fail`, `App::emit` and the
// runtime's `post_main` may be used from any thread; the answer and the event reach the page on
// the main thread. The other members of `App` may be used from any thread unless they say
// otherwise.
#pragma once

#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "shell/config.hpp"
#include "shell/runtime.hpp"
#include "shell/services.hpp"

namespace shell {

// How a call ended: an answer (a JSON text) or an error value (a sentence).
struct Outcome {
  bool ok = false;
  std::string body;
};

// One call of a program command. Copies share the call; the first answer or failure wins and
// later ones are ignored, and a call whose last copy goes unanswered fails with the shell's
// "no answer" text, so the page always hears exactly once.
class Call {
 public:
  using Finish = std::function<void(Outcome)>;

  // `finish` runs once, on the main thread.
  Call(std::string name, std::string args, Runtime& runtime, Finish finish);

  const std::string& name() const;
  // The argument object as the page sent it (JSON text).
  const std::string& args() const;

  void answer(std::string json);
  void fail(std::string text);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The shell's own texts for calls it refuses.
std::string unknown_command_error(std::string_view name);
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reader_message);
std::string operation_refused_error(std::string_view operation);
// An answer that is not JSON, as the page's parser words it.
std::string unreadable_answer_error(std::string_view parser_message);
inline constexpr std::string_view kNoAnswerError = "The command ended without an answer.";
// Why the data folder is unknown.
inline constexpr std::string_view kDataFolderUnknown =
    "neither XDG_DATA_HOME nor HOME names an absolute folder";

// Folders the shell resolves. Each member is asked anew at every use.
struct Folders {
  // Set to override the resolution (test programs); an empty optional inside means unknown.
  std::optional<std::optional<std::filesystem::path>> data;
  std::optional<std::optional<std::filesystem::path>> resources;
  std::optional<std::optional<std::filesystem::path>> executable_dir;
  std::optional<std::optional<std::filesystem::path>> web_extensions;
};

class App {
 public:
  App(Config config, Folders folders, Services services);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const Config& config() const { return config_; }
  Runtime& runtime() { return *runtime_; }
  Services& services() { return services_; }

  // `$XDG_DATA_HOME/<identifier>`, else `$HOME/.local/share/<identifier>`; nothing when neither
  // gives an absolute path.
  std::optional<std::filesystem::path> data_folder() const;
  // The installed `<prefix>/share/tovrin`, else the program's own folder when it holds a
  // `resources` folder (the build tree).
  std::optional<std::filesystem::path> resource_folder() const;
  // The folder of the shell's web-process extension, which holds nothing else: the installed
  // `<prefix>/<libdir>/tovrin/web-extensions`, else the program's own folder's `web-extensions`
  // (the build tree). Unknown when neither exists; large answers then take the slower way.
  std::optional<std::filesystem::path> web_extension_folder() const;
  std::optional<std::filesystem::path> executable_path() const;
  std::optional<std::filesystem::path> executable_dir() const;

  // One value per type, set once and never released. `manage` answers false (and drops the
  // value) when that type is managed already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(states_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)))
        .second;
  }
  template <class T>
  T* state() const {
    std::lock_guard lock(states_mutex_);
    const auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  // Sends an event with a JSON payload to the page's listeners.
  void emit(std::string event, std::string payload_json);

  // Starts the same executable again with the same arguments and ends this process at once;
  // nothing of the program is released first.
  [[noreturn]] void restart();

  // Set by the shell that owns the handle.
  std::function<void(std::string, std::string)> on_emit;
  std::function<void()> on_restart;

 private:
  Config config_;
  Folders folders_;
  Services services_;
  std::unique_ptr<Runtime> runtime_;
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// Runs once, on the main thread, before the first call is handled.
using SetupStep = std::function<void(App&)>;
// Answers `true` when it takes the call (and then answers it, now or later); `false` leaves the
// call to the shell, which refuses it as an unknown command.
using CommandHandler = std::function<bool(App&, Call)>;

}  // namespace shell
