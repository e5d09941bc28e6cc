/*
 * Maps each command name the page sends to a body that reads its arguments, calls the sessions,
 * capture, cloud, update and shell services, and answers the call with JSON text or a failure
 * text. dispatch_command finds the name in a fixed table; inline entries run at once on the
 * calling thread, task entries are spawned on the app runtime, and both run inside guarded, so a
 * thrown exception becomes the call's failure. Arguments parses the argument text once and keeps
 * only its first error, so a body reads all its keys first and checks error() before acting. The
 * two dialog commands go from the blocking pool back to a worker through with_dialog.
 */
#include "bridge/dispatch.hpp"

#include <array>
#include <functional>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/resources.hpp"
#include "capture/json_writer.hpp"
#include "cloud/cloud.hpp"
#include "main/engine_slot.hpp"
#include "sessions/analysis_timings.hpp"
#include "sessions/capture_library.hpp"
#include "sessions/folders.hpp"
#include "sessions/installation_id.hpp"
#include "sessions/json_reading.hpp"
#include "sessions/preferences.hpp"
#include "sessions/timeline_file.hpp"
#include "updates/updates.hpp"

namespace bridge {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// File names the two SDK commands look up through resolve_resource_file; the resource-folder
// replay spells the same names out again, so a rename has to change both.
constexpr std::string_view kSdkInstaller = "wooting_analog_sdk_v0.9.1.msi";
constexpr std::string_view kSdkLicence = "wooting-analog-sdk-MPL-2.0.txt";

// One command's arguments, read by key in the command's order. The first failure is kept as the
// shell's argument error; later reads then do nothing, and the body does not run.
class Arguments {
 public:
  // Whether the records read refuse an object inside them that gives a key twice, as the same
  // record's file reader does, or keep the last value given, as generic values do. Only a
  // command that asks for it pays for watching every key.
  enum class RepeatedKeys { Keep, Refuse };

  // Parsing happens once, here. When it fails, or the text is not an object, object_ stays the
  // empty object and error_ is already set, so every later read returns its default without
  // looking.
  explicit Arguments(const shell::Call& call, RepeatedKeys repeated = RepeatedKeys::Keep)
      : command_(call.name()) {
    // The repeated-key map goes to the parser only with RepeatedKeys::Refuse; with Keep the parser
    // gets nullptr, and an object that gives a key twice keeps its last value.
    auto parsed =
        sessions::parse_json(call.args(), sessions::DuplicateKeys::KeepLast,
                             repeated == RepeatedKeys::Refuse ? &repeated_keys_ : nullptr);
    if (!parsed) {
      error_ = shell::argument_error(command_, "args", parsed.error());
    } else if (!parsed->is_object()) {
      error_ = shell::argument_error(command_, "args",
                                     "invalid type: " + std::string(sessions::json_kind(*parsed)) +
                                         ", expected a JSON object");
    } else {
      object_ = std::move(*parsed);
    }
  }

  // Returns an empty string both when the key fails and when it holds an empty text, so only
  // error() tells the two apart.
  std::string text(std::string_view key) {
    const json* value = find(key);
    if (value == nullptr) return {};
    if (!value->is_string()) {
      fail(key,
           "invalid type: " + std::string(sessions::json_kind(*value)) + ", expected a string");
      return {};
    }
    return value->get<std::string>();
  }

  // As with text(), false is also what a failed read returns; check error() before trusting it.
  bool boolean(std::string_view key) {
    const json* value = find(key);
    if (value == nullptr) return false;
    if (!value->is_boolean()) {
      fail(key,
           "invalid type: " + std::string(sessions::json_kind(*value)) + ", expected a boolean");
      return false;
    }
    return value->get<bool>();
  }

  // Accepts a value of any type, but the key must still be there: a missing key fails just as the
  // typed reads do, so nothing read this way is optional.
  json any(std::string_view key) {
    const json* value = find(key);
    return value != nullptr ? *value : json();
  }

  // A record read by its own reader, whose message says what was expected.
  template <class T, class Reader>
  std::optional<T> record(std::string_view key, Reader reader) {
    // A missing key has already set the error inside find, so std::nullopt from this method always
    // comes with error() set; a caller may dereference the result once error() is empty.
    const json* value = find(key);
    if (value == nullptr) return std::nullopt;
    // The repeated-key check comes before the reader, so an object that gives a key twice is
    // refused even where the reader would take its last value; the text the parser stored becomes
    // the argument error.
    if (const auto found = repeated_keys_.find(key); found != repeated_keys_.end()) {
      fail(key, found->second);
      return std::nullopt;
    }
    // The reader answers an expected; its error text, such as missing field ms, is wrapped with
    // the key and the command name.
    auto read = reader(*value);
    if (!read) {
      fail(key, read.error());
      return std::nullopt;
    }
    return std::move(*read);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // Every read passes through here. Once an error is kept it returns nullptr without looking, so
  // later keys are neither checked nor reported. Example: start_capture with {} answers invalid
  // args game for command start_capture: command start_capture missing required key game.
  const json* find(std::string_view key) {
    if (error_) return nullptr;
    const auto found = object_.find(key);
    if (found == object_.end()) {
      fail(key, "command " + command_ + " missing required key " + std::string(key));
      return nullptr;
    }
    return &*found;
  }

  void fail(std::string_view key, const std::string& message) {
    // Only the first failure is stored; later calls leave it as it was.
    if (!error_) error_ = shell::argument_error(command_, key, message);
  }

  std::string command_;
  json object_ = json::object();
  // Filled only with RepeatedKeys::Refuse.
  sessions::MembersWithRepeatedKeys repeated_keys_;
  std::optional<std::string> error_;
};

template <class T>
std::string answer_text(const T& value) {
  // Used for the preference, capture-status, finished-capture and capture-list answers.
  return capture::to_json_text(value);
}

// A text as a JSON string; bytes that are not UTF-8 (a path can hold them) become U+FFFD.
std::string json_text(std::string_view text) {
  // dump(-1, ' ', false, replace) means no indentation, non-ASCII characters written as they are
  // rather than escaped, and invalid UTF-8 replaced instead of throwing.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// What a command answers when memory for it cannot be had: a capture or a file too large for
// this machine fails alone, and the program goes on.
constexpr std::string_view kOutOfMemory = "tovrin did not have enough memory to finish this.";

// Runs a command's body as the last guard of its call: whatever the body throws is answered as
// the call's failure instead of ending the program (on the main thread or a worker alike). A
// call the body answered already keeps that answer.
void guarded(shell::Call& call, const std::function<void()>& body) {
  // bad_alloc is caught before std::exception, so it gets the fixed out-of-memory text rather than
  // its what() text; only std::exception and its subclasses become failures.
  try {
    body();
  } catch (const std::bad_alloc&) {
    call.fail(std::string(kOutOfMemory));
  } catch (const std::exception& error) {
    call.fail("tovrin could not finish this: " + std::string(error.what()));
  }
}

// Answers the body's value or its failure text.
void settle(shell::Call& call, std::expected<std::string, std::string> outcome) {
  if (outcome) {
    call.answer(std::move(*outcome));
  } else {
    call.fail(std::move(outcome.error()));
  }
}

app::EngineSlot* engine_slot(shell::App& app) {
  // nullptr when the app holds no EngineSlot state.
  return app.state<app::EngineSlot>();
}

// The engine, or the text every capture command answers while it is missing.
std::expected<capture::CaptureEngine*, std::string> running_engine(shell::App& app) {
  // Checked in this order: no slot answers capture::kStateUnavailable; an engine that failed to
  // start answers that same start error on every call; otherwise the running engine.
  app::EngineSlot* slot = engine_slot(app);
  if (slot == nullptr) return std::unexpected(std::string(capture::kStateUnavailable));
  if (const std::string* error = slot->start_error()) return std::unexpected(*error);
  return slot->running();
}

// ---- commands ----

using Body = std::function<void(shell::App&, shell::Call&)>;

// ---- the account and analysis commands: each a task, blocking its worker for its requests ----

void with_cloud(shell::App& app, shell::Call& call,
                const std::function<void(cloud::Cloud&)>& body) {
  // A missing Cloud state fails the call with cloud::kStateUnavailable, and the body does not run.
  cloud::Cloud* client = app.state<cloud::Cloud>();
  if (client == nullptr) return call.fail(std::string(cloud::kStateUnavailable));
  body(*client);
}

void settle_view(shell::Call& call, const std::expected<cloud::AccountView, std::string>& view) {
  if (view) return call.answer(cloud::account_view_text(*view));
  call.fail(view.error());
}

void account(shell::App& app, shell::Call& call) {
  with_cloud(app, call, [&](cloud::Cloud& client) {
    // Waits for a restore still running, or runs it when none has.
    client.restore();
    call.answer(cloud::account_view_text(client.account_view()));
  });
}

// "sign_in" and "sign_up" read the same two arguments and differ only in the request made.
using AccountRequest = std::expected<cloud::AccountView, std::string> (cloud::Cloud::*)(
    const std::string&, const std::string&);

void account_request(shell::App& app, shell::Call& call, AccountRequest request) {
  // Arguments are read before the cloud state is looked up, so a bad email or password argument is
  // reported even when there is no client.
  Arguments args(call);
  const std::string email = args.text("email");
  const std::string password = args.text("password");
  if (args.error()) return call.fail(*args.error());
  // The request is called through the member pointer, so sign_in and sign_up share everything
  // except which request is made.
  with_cloud(app, call,
             [&](cloud::Cloud& client) { settle_view(call, (client.*request)(email, password)); });
}

void sign_in(shell::App& app, shell::Call& call) {
  account_request(app, call, &cloud::Cloud::sign_in);
}

void sign_up(shell::App& app, shell::Call& call) {
  account_request(app, call, &cloud::Cloud::sign_up);
}

void sign_out(shell::App& app, shell::Call& call) {
  with_cloud(app, call, [&](cloud::Cloud& client) {
    call.answer(cloud::account_view_text(client.sign_out()));
  });
}

void request_analysis(shell::App& app, shell::Call& call) {
  // All five keys are required: any() takes a value of any type but still fails on a missing key,
  // and text() also fails on a non-string.
  Arguments args(call);
  cloud::AnalysisInput input;
  input.summary = args.any("summary");
  input.events = args.any("events");
  input.samples = args.any("samples");
  input.installationId = args.text("installationId");
  input.game = args.text("game");
  if (args.error()) return call.fail(*args.error());
  with_cloud(app, call, [&](cloud::Cloud& client) {
    auto result = client.request_analysis(input);
    if (!result) return call.fail(result.error());
    // Encoded again: the content is the service's, with object keys in sorted order.
    call.answer(result->dump(-1, ' ', false, json::error_handler_t::replace));
  });
}

void app_version(shell::App& app, shell::Call& call) {
  // Answered as a JSON string.
  call.answer(json_text(app.config().identity.version));
}

void restart_app(shell::App& app, shell::Call&) {
  // The call is given no answer here; the restart replay prints only the restart, and later calls
  // print nothing.
  app.restart();
}

void preferences(shell::App& app, shell::Call& call) {
  // settings_dir fails when there is no data folder; the replay without one answers that the
  // program could not find where its settings are kept.
  auto folder = sessions::settings_dir(app.data_folder());
  if (!folder) return call.fail(folder.error());
  // load_preferences has no failure path here: the data-folder replays show a missing or
  // unreadable file answered as the defaults.
  call.answer(answer_text(sessions::load_preferences(*folder)));
}

void set_preferences(shell::App& app, shell::Call& call) {
  Arguments args(call);
  // The record holds only the changes; the answer is the whole saved preferences, so keys that are
  // not given keep their stored values.
  auto changes = args.record<sessions::Changes>("preferences", sessions::read_changes);
  if (args.error()) return call.fail(*args.error());
  auto folder = sessions::settings_dir(app.data_folder());
  if (!folder) return call.fail(folder.error());
  // changes holds a value here, because record returns nothing only after setting the error.
  auto saved = sessions::save_preferences(*folder, *changes);
  if (!saved) return call.fail(saved.error());
  call.answer(answer_text(*saved));
}

void analysis_timings(shell::App& app, shell::Call& call) {
  auto folder = sessions::settings_dir(app.data_folder());
  if (!folder) return call.fail(folder.error());
  call.answer(sessions::observations_text(sessions::load_analysis_timings(*folder),
                                          capture::JsonWriter::Style::Compact));
}

void record_analysis_timing(shell::App& app, shell::Call& call) {
  // With Refuse, an observation that gives a key twice anywhere inside it becomes the argument
  // error, and nothing is appended.
  Arguments args(call, Arguments::RepeatedKeys::Refuse);
  auto observation = args.record<sessions::Observation>("observation", sessions::read_observation);
  if (args.error()) return call.fail(*args.error());
  auto folder = sessions::settings_dir(app.data_folder());
  if (!folder) return call.fail(folder.error());
  // The append returns the whole history with the new entry, and that history is the answer.
  auto history = sessions::append_analysis_timing(*folder, observation->workload, observation->ms);
  if (!history) return call.fail(history.error());
  call.answer(sessions::observations_text(*history, capture::JsonWriter::Style::Compact));
}

void installation_id(shell::App& app, shell::Call& call) {
  // Without a data folder, the lookup gets the kDataFolderUnknown error instead of a path and
  // decides for itself what to answer.
  std::expected<fs::path, std::string> data =
      std::unexpected(std::string(shell::kDataFolderUnknown));
  if (auto folder = app.data_folder()) data = *folder;
  auto id = sessions::installation_id(data);
  if (!id) return call.fail(id.error());
  call.answer(json_text(*id));
}

void start_capture(shell::App& app, shell::Call& call) {
  Arguments args(call);
  // The game is read before the engine is looked up, so argument errors are answered even while
  // the engine has failed to start.
  const std::string game = args.text("game");
  if (args.error()) return call.fail(*args.error());
  auto engine = running_engine(app);
  if (!engine) return call.fail(engine.error());
  // A game name the recording does not accept fails here with the recording's own text, such as
  // Unknown game selection.
  auto begun = capture::begin_recording(**engine, game);
  if (!begun) return call.fail(begun.error());
  // A started recording answers JSON null.
  call.answer("null");
}

void capture_status(shell::App& app, shell::Call& call) {
  auto engine = running_engine(app);
  if (!engine) return call.fail(engine.error());
  auto status = capture::status_snapshot(**engine);
  if (!status) return call.fail(status.error());
  call.answer(answer_text(*status));
}

void stop_capture(shell::App& app, shell::Call& call) {
  auto engine = running_engine(app);
  if (!engine) return call.fail(engine.error());
  // Pruning runs only after a successful finish, and only when the captures folder is known.
  auto finished = capture::finish_capture(**engine);
  if (!finished) return call.fail(finished.error());
  // The library keeps its 20 newest captures; a failure to prune changes nothing here.
  if (auto folder = sessions::captures_dir(app.data_folder())) {
    sessions::prune_captures(*folder, sessions::kCapturesKept);
  }
  call.answer(answer_text(*finished));
}

void recent_captures(shell::App& app, shell::Call& call) {
  auto folder = sessions::captures_dir(app.data_folder());
  if (!folder) return call.fail(folder.error());
  // At most kCapturesKept entries are listed; wrapping them in a span makes answer_text write a
  // JSON array.
  const auto list = sessions::list_captures(*folder, sessions::kCapturesKept);
  call.answer(answer_text(std::span<const sessions::CaptureListEntry>(list)));
}

void open_capture(shell::App& app, shell::Call& call) {
  Arguments args(call);
  const std::string id = args.text("id");
  if (args.error()) return call.fail(*args.error());
  auto folder = sessions::captures_dir(app.data_folder());
  if (!folder) return call.fail(folder.error());
  // read_capture_text checks the id itself: an id such as ../x answers that it is not a capture
  // the program recorded.
  settle(call, sessions::read_capture_text(*folder, id));
}

shell::FileDialog timeline_dialog(shell::FileDialog::Kind kind, std::string suggested_name) {
  // A dialog with one filter, the timeline file type and its extension; Open passes an empty
  // suggested name.
  shell::FileDialog dialog;
  dialog.kind = kind;
  dialog.suggested_name = std::move(suggested_name);
  dialog.filters = {
      {std::string(sessions::kTimelineFilterName), {std::string(sessions::kTimelineExtension)}}};
  return dialog;
}

// Shows the dialog from the blocking pool, then continues on a worker with its outcome, so no
// worker waits while the dialog is open. The continuation is the call's body from there on.
void with_dialog(shell::App& app, shell::Call call, shell::FileDialog dialog,
                 std::function<void(sessions::DialogOutcome)> then) {
  // The outer task runs on the blocking pool and holds the call, dialog and continuation by value;
  // the call stays unanswered until the continuation answers it.
  app.runtime().spawn_blocking(
      [&app, call = std::move(call), dialog = std::move(dialog), then = std::move(then)] {
        // With no dialog service, or when pick throws, the outcome carries the error text and the
        // continuation still runs, so the call is still answered through then.
        sessions::DialogOutcome outcome = std::unexpected(std::string("no file dialog service"));
        if (auto* dialogs = app.services().dialogs.get()) {
          try {
            outcome = dialogs->pick(dialog);
          } catch (const std::exception& error) {
            outcome = std::unexpected(std::string(error.what()));
          }
        }
        // The continuation goes back to a worker and runs inside guarded, just as a task body
        // does.
        app.runtime().spawn([call, then, outcome = std::move(outcome)]() mutable {
          guarded(call, [&] { then(outcome); });
        });
      });
}

void export_timeline(shell::App& app, shell::Call& call) {
  Arguments args(call);
  // Both keys are read before any dialog opens, so a missing name fails without showing a dialog.
  json session = args.any("session");
  std::string name = args.text("name");
  if (args.error()) return call.fail(*args.error());
  with_dialog(app, call, timeline_dialog(shell::FileDialog::Kind::Save, std::move(name)),
              [call, session = std::move(session)](sessions::DialogOutcome chosen) mutable {
                auto written = sessions::export_timeline(chosen, session);
                if (!written) return call.fail(written.error());
                // written is an expected holding an optional path: no path, as on a cancelled
                // dialog, answers null; otherwise the chosen path is answered as a JSON string.
                call.answer(*written ? json_text(**written) : "null");
              });
}

void import_timeline(shell::App& app, shell::Call& call) {
  with_dialog(app, call, timeline_dialog(shell::FileDialog::Kind::Open, ""),
              [call](sessions::DialogOutcome chosen) mutable {
                // read holds an optional timeline value: none, as on a cancelled dialog, answers
                // null; otherwise the value is dumped with its object keys in sorted order.
                auto read = sessions::import_timeline(chosen);
                if (!read) return call.fail(read.error());
                call.answer(*read
                                ? read->value().dump(-1, ' ', false, json::error_handler_t::replace)
                                : "null");
              });
}

void autostart_enabled(shell::App& app, shell::Call& call) {
  auto* autostart = app.services().autostart.get();
  if (autostart == nullptr) return call.fail(shell::service_missing_error("autostart"));
  // A failure to read the state is reported apart from false; the answer is the JSON literal true
  // or false.
  auto enabled = autostart->is_enabled();
  if (!enabled) return call.fail(enabled.error());
  call.answer(*enabled ? "true" : "false");
}

void set_autostart(shell::App& app, shell::Call& call) {
  Arguments args(call);
  const bool enabled = args.boolean("enabled");
  if (args.error()) return call.fail(*args.error());
  auto* autostart = app.services().autostart.get();
  if (autostart == nullptr) return call.fail(shell::service_missing_error("autostart"));
  // Enable or disable is called even when autostart is already in that state; enabling twice
  // answers true both times.
  auto changed = enabled ? autostart->enable() : autostart->disable();
  if (!changed) return call.fail(changed.error());
  // The answer is the state read back, not the one asked for.
  autostart_enabled(app, call);
}

void check_for_update(shell::App& app, shell::Call& call) {
  auto status = updates::check(app);
  if (!status) return call.fail(status.error());
  call.answer(status->to_json());
}

void update_status(shell::App& app, shell::Call& call) {
  auto* state = app.state<updates::Updates>();
  // Fails with updates::kStateMissing when the app holds no Updates state.
  if (state == nullptr) return call.fail(std::string(updates::kStateMissing));
  call.answer(state->status().to_json());
}

void install_update(shell::App& app, shell::Call& call) {
  auto installed = updates::install_update(app);
  if (!installed) return call.fail(installed.error());
  call.answer("null");
}

void analog_sdk_file(shell::App& app, shell::Call& call, std::string_view name) {
  // A file found in neither place answers null, not a failure.
  auto path = resolve_resource_file(app, name);
  call.answer(path ? json_text(*path) : "null");
}

// Inline runs on the thread that called dispatch_command; Task is spawned on the app runtime.
enum class Runs { Inline, Task };

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// Built once, on first use, as a function-local static. The array size must match the number of
// entries: a larger size would leave default entries with an empty name and no body.
const std::array<Command, 26>& commands() {
  static const std::array<Command, 26> table{{
      {"account", Runs::Task, account},
      {"sign_in", Runs::Task, sign_in},
      {"sign_up", Runs::Task, sign_up},
      {"sign_out", Runs::Task, sign_out},
      {"request_analysis", Runs::Task, request_analysis},
      {"app_version", Runs::Inline, app_version},
      {"restart_app", Runs::Inline, restart_app},
      {"preferences", Runs::Inline, preferences},
      {"set_preferences", Runs::Inline, set_preferences},
      {"analysis_timings", Runs::Inline, analysis_timings},
      {"record_analysis_timing", Runs::Inline, record_analysis_timing},
      {"installation_id", Runs::Inline, installation_id},
      {"start_capture", Runs::Inline, start_capture},
      {"capture_status", Runs::Inline, capture_status},
      {"stop_capture", Runs::Task, stop_capture},
      {"recent_captures", Runs::Inline, recent_captures},
      {"open_capture", Runs::Inline, open_capture},
      {"export_timeline", Runs::Task, export_timeline},
      {"import_timeline", Runs::Task, import_timeline},
      {"autostart_enabled", Runs::Inline, autostart_enabled},
      {"set_autostart", Runs::Inline, set_autostart},
      {"analog_sdk_installer", Runs::Inline,
       [](shell::App& app, shell::Call& call) { analog_sdk_file(app, call, kSdkInstaller); }},
      {"analog_sdk_licence", Runs::Inline,
       [](shell::App& app, shell::Call& call) { analog_sdk_file(app, call, kSdkLicence); }},
      {"update_status", Runs::Inline, update_status},
      {"check_for_update", Runs::Task, check_for_update},
      {"install_update", Runs::Task, install_update},
  }};
  return table;
}

}  // namespace

bool dispatch_command(shell::App& app, shell::Call call) {
  for (const auto& command : commands()) {
    // A linear search by exact name; letter case and trailing spaces count, so App_version and
    // "app_version " are both left to the shell.
    if (command.name != call.name()) continue;
    // An entry without a body leaves the call to the shell, as an unknown name does.
    if (!command.body) return false;
    if (command.runs == Runs::Inline) {
      // The inline body gets the call by reference, and guarded turns anything it throws into the
      // call's failure before true is returned.
      guarded(call, [&] { command.body(app, call); });
    } else {
      // A task reads its arguments inside the task, so an argument error arrives from there.
      app.runtime().spawn(
          [&app, body = command.body, call]() mutable { guarded(call, [&] { body(app, call); }); });
    }
    // True means only that the call was taken: the body may have failed, or, for a task, may not
    // have run yet.
    return true;
  }
  return false;
}

}  // namespace bridge
