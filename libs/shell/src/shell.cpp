#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "answer_delivery.hpp"
#include "answer_sender.hpp"
#include "bridge_script.hpp"
#include "gtk_dialogs.hpp"
#include "piece_stream.hpp"
#include "prepared_assets.hpp"
#include "restart.hpp"
#include "shell/operations.hpp"
#include "text.hpp"

namespace shell {

namespace {

using nlohmann::json;

// Calls to the call scheme come from tovrin's own page only.
constexpr std::string_view kForeignCallError = "Calls are only taken from tovrin's own page.";
constexpr std::string_view kOperationPrefix = "shell/";

std::string random_token() {
  if (sodium_init() < 0) return "unavailable";
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

void respond(WebKitURISchemeRequest* request, int status, std::string body,
             const char* content_type,
             std::initializer_list<std::pair<const char*, std::string>> headers) {
  const auto length = static_cast<gint64>(body.size());
  GInputStream* stream = piece_stream_new(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The response's own type is not among the headers the page sees unless it is given here too.
  soup_message_headers_append(fields, "Content-Type", content_type);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(fields, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// WebKit limits a web process to the machine's memory, at most 3 GB, and once the process holds
// half of that it releases everything it can at once on the page's own thread: with a full
// capture drawn, the window then stops answering for a second or two. The page is the program's
// only page, and a large capture needs that much, so its limit is the whole machine's memory.
WebKitWebContext* new_web_context() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_bytes = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_bytes <= 0) return webkit_web_context_new();
  const auto machine_mb = static_cast<unsigned long long>(pages) *
                          static_cast<unsigned long long>(page_bytes) / (1024 * 1024);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(
      pressure, static_cast<guint>(std::min<unsigned long long>(machine_mb, G_MAXUINT)));
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

// Either variable makes WebKit serve a remote inspector on the address it names, to which any
// local process may connect without a password, run script in the page and so call every
// command. Only a WebDriver session needs one, and its driver names it in
// WEBKIT_INSPECTOR_SERVER when it starts the program with `--automation`; any other start
// forgets both before the web context is made, so neither WebKit nor its helper processes see
// them.
constexpr const char* kInspectorServerVariables[] = {"WEBKIT_INSPECTOR_SERVER",
                                                     "WEBKIT_INSPECTOR_HTTP_SERVER"};

void forget_inspector_servers() {
  for (const char* name : kInspectorServerVariables) ::unsetenv(name);
}

std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return {};
  std::string text;
  char chunk[16384];
  while (true) {
    const gssize got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  g_object_unref(body);
  return text;
}

}  // namespace

struct Shell::Impl {
  std::unique_ptr<App> app;
  SetupStep setup;
  CommandHandler handler;
  bool automation = false;
  bool handle_links = false;
  std::string token = random_token();
  std::string page_uri;
  // Where the web-process extension was found; without it large answers go as scheme responses.
  std::optional<std::filesystem::path> extensions;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool end_process_on_close = true;
  bool in_loop = false;
  // Made when the page's load starts; last, so that its thread is joined before the table it
  // reads from goes with `app`.
  std::unique_ptr<PreparedAssets> prepared;

  ~Impl() {
    if (window != nullptr) gtk_widget_destroy(window);
    if (context != nullptr) g_object_unref(context);
  }

  // ---- serving the page ----

  void serve_page(WebKitURISchemeRequest* request) {
    const Config& config = app->config();
    const char* host_path = webkit_uri_scheme_request_get_uri(request);
    const std::string uri = host_path != nullptr ? host_path : "";
    std::string path;
    if (uri.starts_with(std::string(kPageOrigin) + "/")) {
      const char* raw = webkit_uri_scheme_request_get_path(request);
      path = normalize_request_path(raw != nullptr ? raw : "/");
    }
    const EmbeddedAsset* asset = path.empty() ? nullptr : config.assets.find(path);
    const std::string policy =
        policy_header(config, asset != nullptr ? config.assets.script_hash(path).value_or("") : "");
    if (asset == nullptr) {
      respond(request, 404, "Not found", "text/plain; charset=utf-8",
              {{"Content-Security-Policy", policy}});
      return;
    }
    std::optional<std::string> content = prepared ? prepared->take(path) : std::nullopt;
    if (!content) {
      auto decompressed = decompress(*asset);
      if (!decompressed) {
        respond(request, 500, decompressed.error(), "text/plain; charset=utf-8",
                {{"Content-Security-Policy", policy}});
        return;
      }
      content = std::move(*decompressed);
    }
    respond(request, 200, std::move(*content), std::string(content_type_for(path)).c_str(),
            {{"Content-Security-Policy", policy}, {"Cache-Control", "no-store"}});
  }

  // ---- calls from the page ----

  // An error's body is text that may quote a request's or a parser's bytes, and goes out as
  // UTF-8 whatever they were.
  static void cors(WebKitURISchemeRequest* request, int status, std::string body) {
    if (status >= 400) body = valid_utf8_text(body);
    respond(request, status, std::move(body), "application/json; charset=utf-8",
            {{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
             {"Access-Control-Allow-Methods", "POST"},
             {"Access-Control-Allow-Headers", "Content-Type"},
             {"Cache-Control", "no-store"}});
  }

  bool from_own_page(WebKitURISchemeRequest* request, std::string_view query_token) {
    if (webkit_uri_scheme_request_get_web_view(request) != view) return false;
    const char* current = webkit_web_view_get_uri(view);
    if (current == nullptr ||
        !std::string_view(current).starts_with(std::string(kPageOrigin) + "/")) {
      return false;
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      const char* origin = soup_message_headers_get_one(headers, "Origin");
      if (origin != nullptr && std::string_view(origin) != kPageOrigin) return false;
    }
    return query_token.size() == token.size() &&
           sodium_memcmp(query_token.data(), token.data(), token.size()) == 0;
  }

  void serve_call(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::string_view(method) == "OPTIONS") {
      cors(request, 204, "");
      return;
    }
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) {
      cors(request, 400, std::string(kForeignCallError));
      return;
    }
    std::string path = g_uri_get_path(uri);
    std::string given_token;
    std::string call_id;
    if (const char* query = g_uri_get_query(uri)) {
      if (GHashTable* fields = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
        const auto field = [fields](const char* key) {
          const auto* value = static_cast<const char*>(g_hash_table_lookup(fields, key));
          return std::string(value != nullptr ? value : "");
        };
        given_token = field("t");
        call_id = field("c");
        g_hash_table_unref(fields);
      }
    }
    g_uri_unref(uri);
    if (!from_own_page(request, given_token) || path.size() < 2) {
      cors(request, 403, std::string(kForeignCallError));
      return;
    }
    char* decoded = g_uri_unescape_string(path.c_str() + 1, nullptr);
    const std::string name = decoded != nullptr ? decoded : "";
    g_free(decoded);
    std::string args = read_body(request);
    if (name.starts_with(kOperationPrefix)) {
      auto answer = run_operation(name.substr(kOperationPrefix.size()), args);
      if (answer) {
        cors(request, 200, std::move(*answer));
      } else {
        cors(request, 403, std::move(answer.error()));
      }
      return;
    }
    // The program's readers take each key from an object; anything else is refused here, with
    // the parser's message.
    if (auto unreadable = object_error(args)) {
      cors(request, 400, argument_error(name, "args", *unreadable));
      return;
    }
    g_object_ref(request);
    const bool by_extension = extensions.has_value() && is_call_id(call_id);
    Call call(name, std::move(args), app->runtime(),
              [request, by_extension, call_id](Outcome outcome) {
                if (by_extension && outcome.ok) {
                  answer_large(request, call_id, std::move(outcome.body));
                } else {
                  cors(request, outcome.ok ? 200 : 500, std::move(outcome.body));
                  g_object_unref(request);
                }
              });
    if (!handler || !handler(*app, call)) call.fail(unknown_command_error(name));
  }

  // The bridge script's ids are letters, digits and dashes; anything else is not sent on.
  static bool is_call_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return g_ascii_isalnum(c) || c == '-'; });
  }

  // A large answer goes to the page's process in a memory file, and the call's response only
  // says it is there (204). Whatever keeps it from arriving, the page gets the answer the
  // ordinary way, as the response's body; either way the request is finished once, here.
  // Takes over the caller's reference to `request`.
  static void answer_large(WebKitURISchemeRequest* request, const std::string& call_id,
                           std::string body) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (view == nullptr || body.size() < kLargeAnswerBytes) {
      cors(request, 200, std::move(body));
      g_object_unref(request);
      return;
    }
    auto kept = std::make_shared<std::string>(std::move(body));
    send_answer_to_page(view, call_id, kept, [request, kept](SentAnswer sent) {
      switch (sent.kind) {
        case SentAnswer::Kind::Delivered:
          cors(request, 204, "");
          break;
        case SentAnswer::Kind::Unreadable:
          cors(request, 500, unreadable_answer_error(sent.text));
          break;
        case SentAnswer::Kind::NotDelivered:
          cors(request, 200, std::move(*kept));
          break;
      }
      g_object_unref(request);
    });
  }

  // Validated without building the value, since a capture's arguments can be large.
  static std::optional<std::string> object_error(const std::string& args) {
    if (json::accept(args)) {
      const auto first = args.find_first_not_of(" \t\r\n");
      if (first != std::string::npos && args[first] == '{') return std::nullopt;
      return std::string("invalid type: expected a JSON object");
    }
    try {
      const json ignored = json::parse(args);
    } catch (const json::exception& error) {
      return std::string(error.what());
    }
    return std::string("unreadable JSON");
  }

  // ---- the shell's own operations ----

  std::expected<std::string, std::string> run_operation(const std::string& operation,
                                                        const std::string& args_text) {
    json args = json::parse(args_text, nullptr, false);
    if (!args.is_object()) args = json::object();
    const auto text_arg = [&](const char* key) -> std::optional<std::string> {
      auto found = args.find(key);
      if (found == args.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };

    if (operation == "internal.toggle_maximize") return toggle_maximize();

    std::optional<std::string> scoped;
    if (operation == "opener.open_path") scoped = text_arg("path");
    if (operation == "opener.open_url") scoped = text_arg("url");
    const ScopeContext context{app->resource_folder()};
    if (auto admitted = admit_operation(app->config().grants, app->config().window.label, operation,
                                        scoped, context);
        !admitted) {
      return std::unexpected(admitted.error());
    }

    const Config& config = app->config();
    GtkWindow* gtk = GTK_WINDOW(window);
    if (operation == "app.name") return json_string(config.identity.product_name);
    if (operation == "app.version") return json_string(config.identity.version);
    if (operation == "app.identifier") return json_string(config.identity.identifier);
    if (operation == "event.emit") {
      auto event = text_arg("event");
      if (!event) return std::unexpected(std::string("event.emit needs an event name."));
      app->emit(*event, args.contains("payload") ? args["payload"].dump() : "null");
      return "null";
    }
    if (operation == "path.data_folder") return folder_json(app->data_folder());
    if (operation == "path.resource_folder") return folder_json(app->resource_folder());
    if (operation == "window.title") {
      const char* title = gtk_window_get_title(gtk);
      return json_string(title != nullptr ? title : "");
    }
    if (operation == "window.set_title") {
      gtk_window_set_title(gtk, text_arg("title").value_or("").c_str());
      return "null";
    }
    if (operation == "window.inner_size") {
      int width = 0, height = 0;
      gtk_window_get_size(gtk, &width, &height);
      return json{{"height", height}, {"width", width}}.dump();
    }
    if (operation == "window.is_maximized") return json(bool(gtk_window_is_maximized(gtk))).dump();
    if (operation == "window.maximize") return gtk_window_maximize(gtk), "null";
    if (operation == "window.unmaximize") return gtk_window_unmaximize(gtk), "null";
    if (operation == "window.set_focus") return gtk_window_present(gtk), "null";
    if (operation == "window.minimize") return gtk_window_iconify(gtk), "null";
    if (operation == "window.toggle_maximize") return toggle_maximize();
    if (operation == "window.close") return gtk_window_close(gtk), "null";
    if (operation == "window.start_dragging") return start_dragging();
    if (operation == "webview.set_zoom") {
      const auto level = args.find("level");
      if (level == args.end() || !level->is_number()) {
        return std::unexpected(std::string("webview.set_zoom needs a zoom level."));
      }
      webkit_web_view_set_zoom_level(view, level->get<double>());
      return "null";
    }
    if (operation == "webview.release_memory") return release_memory();
    if (operation.starts_with("autostart.")) {
      auto* autostart = app->services().autostart.get();
      if (autostart == nullptr) return std::unexpected(service_missing_error("autostart"));
      if (operation == "autostart.enable") return done(autostart->enable());
      if (operation == "autostart.disable") return done(autostart->disable());
      auto enabled = autostart->is_enabled();
      if (!enabled) return std::unexpected(enabled.error());
      return json(*enabled).dump();
    }
    if (operation.starts_with("opener.")) {
      auto* opener = app->services().opener.get();
      if (opener == nullptr) return std::unexpected(service_missing_error("opener"));
      if (operation == "opener.open_path") return done(opener->open_path(*scoped));
      return done(opener->open_url(*scoped));
    }
    return std::unexpected(service_missing_error(operation.substr(0, operation.find('.'))));
  }

  static std::expected<std::string, std::string> done(std::expected<void, std::string> result) {
    if (!result) return std::unexpected(result.error());
    return "null";
  }

  static std::string folder_json(const std::optional<std::filesystem::path>& folder) {
    return folder ? json_string(folder->string()) : "null";
  }

  // The page let go of a large value; its process collects it through the shell's extension.
  // Without the extension the engine collects it in its own time.
  std::string release_memory() {
    if (extensions) {
      webkit_web_view_send_message_to_page(
          view, webkit_user_message_new(delivery::kReleaseMessage, nullptr), nullptr, nullptr,
          nullptr);
    }
    return "null";
  }

  std::string toggle_maximize() {
    GtkWindow* gtk = GTK_WINDOW(window);
    if (gtk_window_is_maximized(gtk)) {
      gtk_window_unmaximize(gtk);
    } else {
      gtk_window_maximize(gtk);
    }
    return "null";
  }

  // The press reaches us after a round trip through the page, so the pointer is asked where it
  // is now, and a button released in the meantime starts no drag.
  std::string start_dragging() {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window));
    gint x = 0, y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position(root, pointer, &x, &y, &mask);
    if ((mask & GDK_BUTTON1_MASK) != 0) {
      gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
    }
    return "null";
  }

  // ---- building ----

  std::expected<void, std::string> build_window() {
    const Config& config = app->config();
    context = new_web_context();
    if (automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    extensions = app->web_extension_folder();
    if (extensions) {
      g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions),
                       this);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme.data());
    webkit_security_manager_register_uri_scheme_as_secure(security, kCallScheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCallScheme.data());
    webkit_web_context_register_uri_scheme(
        context, kPageScheme.data(),
        [](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<Impl*>(self)->serve_page(request);
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, kCallScheme.data(),
        [](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<Impl*>(self)->serve_call(request);
        },
        this, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script(token);
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", gboolean(automation), nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(
        settings, std::getenv("TOVRIN_PAGE_CONSOLE") != nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    // A WebDriver session ends by closing its browsing contexts, which reaches the view as
    // "close"; the driver waits for the window to go. A normal start leaves closing to the
    // granted window operation.
    if (automation) g_signal_connect(view, "close", G_CALLBACK(on_close_for_automation), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk = GTK_WINDOW(window);
    gtk_window_set_title(gtk, config.window.title.c_str());
    gtk_window_set_default_size(gtk, config.window.width, config.window.height);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(view), config.window.min_width,
                                config.window.min_height);
    if (!config.window.decorations) {
      // No system title bar or frame. A hidden title bar widget makes the toolkit draw the
      // window's edges itself: a shadow where the compositor shows one, and borders to resize
      // by, which a window without decorations would otherwise lack.
      GtkWidget* no_title_bar = gtk_event_box_new();
      gtk_widget_set_no_show_all(no_title_bar, TRUE);
      gtk_window_set_titlebar(gtk, no_title_bar);
      // Without a compositor the toolkit draws a light frame of its own; a thin dark line
      // suits the page better.
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(
          css,
          "window.solid-csd decoration { border: none; margin: 0; padding: 0; "
          "box-shadow: 0 0 0 1px #0b0b0b; }"
          "window.solid-csd { background: #0b0b0b; padding: 1px; }",
          -1, nullptr);
      gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                                GTK_STYLE_PROVIDER(css),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    gtk_window_set_resizable(gtk, config.window.resizable);
    if (config.icon.rgba.size() == WindowIcon::kBytes) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                 8, WindowIcon::kSide, WindowIcon::kSide,
                                                 WindowIcon::kSide * 4, nullptr, nullptr);
      gtk_window_set_icon(gtk, icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    page_uri = std::string(kPageOrigin) + "/" + config.window.url;
    return {};
  }

  static void on_initialize_extensions(WebKitWebContext* context, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    webkit_web_context_set_web_extensions_directory(context, impl->extensions->c_str());
    const std::string prefix = std::string(kPageOrigin) + "/";
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new(delivery::kInitialisationFormat, prefix.c_str(),
                               std::string(kAnswerReceiver).c_str()));
  }

  static WebKitWebView* on_create_for_automation(WebKitAutomationSession*, gpointer self) {
    return static_cast<Impl*>(self)->view;
  }

  static void on_close_for_automation(WebKitWebView*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->window != nullptr) gtk_widget_destroy(impl->window);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->app->config().identity.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_for_automation), self);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    if (!new_window &&
        (target.starts_with(std::string(kPageOrigin) + "/") || target == "about:blank")) {
      return FALSE;
    }
    // Nothing else is loaded in the window; a link the user clicked may go to the desktop.
    webkit_policy_decision_ignore(decision);
    auto* impl = static_cast<Impl*>(self);
    if (impl->handle_links && is_user_link_click(action, new_window) && is_link_scheme(target)) {
      if (auto* opener = impl->app->services().opener.get()) {
        if (auto opened = opener->open_url(target); !opened) {
          g_warning("%s", opened.error().c_str());
        }
      }
    }
    return TRUE;
  }

  // WebKit decides for itself whether a navigation came from the user's click on a link, so a
  // page script can neither fake one nor reach the desktop this way. The click must be with
  // the primary button, with neither Meta nor Alt held, on a link that targets "_blank" or with
  // Ctrl or Shift held. A click the page cancelled never becomes a navigation.
  static bool is_user_link_click(WebKitNavigationAction* action, bool new_window) {
    if (webkit_navigation_action_get_navigation_type(action) !=
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        !webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_mouse_button(action) != GDK_BUTTON_PRIMARY) {
      return false;
    }
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    if ((modifiers & (GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD1_MASK)) != 0) return false;
    if ((modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0) return true;
    // Target keywords are read without regard to case.
    const char* target = webkit_navigation_action_get_frame_name(action);
    return new_window && target != nullptr && g_ascii_strcasecmp(target, "_blank") == 0;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->window = nullptr;
    impl->view = nullptr;
    if (impl->end_process_on_close) {
      // No exit handler runs: the capture engine is not released and its threads are not
      // joined, exactly as when the desktop session ends the program.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (impl->in_loop) gtk_main_quit();
  }

  // The page's load starts first, so WebKit starts its processes while the window is shown and
  // the setup step runs (the page's first frame comes long after the window is mapped); the
  // page's calls are answered on this thread's loop, which runs only after the step.
  void start() {
    webkit_web_view_load_uri(view, page_uri.c_str());
    // The page is asked for a few hundred milliseconds later, once WebKit's processes have
    // started; its assets are decompressed meanwhile. The thread starts only after the load,
    // which forks those processes from this one: started before it, the page was asked for later.
    prepared = std::make_unique<PreparedAssets>(app->config().assets,
                                                start_page_assets(app->config().assets));
    gtk_widget_show_all(window);
    if (setup) {
      auto step = std::move(setup);
      setup = nullptr;
      step(*app);
    }
  }
};

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

App& Shell::app() {
  return *impl_->app;
}

void Shell::run() {
  impl_->end_process_on_close = true;
  impl_->start();
  impl_->in_loop = true;
  gtk_main();
  std::fflush(nullptr);
  std::_Exit(0);
}

void Shell::start() {
  impl_->end_process_on_close = false;
  impl_->start();
}

bool Shell::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(1000);
  }
  return true;
}

void Shell::evaluate(std::string body,
                     std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  auto owned = std::make_unique<Done>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "script failed";
          g_clear_error(&error);
          (*callback)(std::unexpected(std::move(message)));
          return;
        }
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string answer = text != nullptr ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*callback)(std::move(answer));
      },
      owned.release());
}

void* Shell::native_window() const {
  return impl_->window;
}
void* Shell::native_view() const {
  return impl_->view;
}

std::expected<std::unique_ptr<Shell>, std::string> Builder::build(Config config) {
  // First, while no thread of the shell reads the environment.
  if (!automation_) forget_inspector_servers();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("The desktop toolkit could not start: no display."));
  }
  auto impl = std::make_unique<Shell::Impl>();
  Services services = services_for(config, make_gtk_dialogs);
  impl->handle_links = services.opener && services.opener->handles_links();
  impl->app = std::make_unique<App>(std::move(config), folders_, std::move(services));
  impl->setup = setup_;
  impl->handler = handler_;
  impl->automation = automation_;
  Shell::Impl* raw = impl.get();
  impl->app->on_emit = [raw](std::string event, std::string payload) {
    if (raw->view == nullptr) return;
    const std::string script = "window.__tovrinEvent && window.__tovrinEvent(" +
                               json_string(event) + ", " + payload + ");";
    webkit_web_view_evaluate_javascript(raw->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  };
  if (auto built = impl->build_window(); !built) return std::unexpected(built.error());
  return std::make_unique<Shell>(std::move(impl));
}

}  // namespace shell
