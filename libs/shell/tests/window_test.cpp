// The window as the configuration gives it, the page's shell operations with their grants and
// scopes, and the link rule for the user's clicks.
#include <fstream>
#include <nlohmann/json.hpp>

#include "shell_fixture.hpp"

namespace shell_tests {
namespace {

using nlohmann::json;

// The window is waited on until it is mapped (at most 5s) so that the size and decorations read
// below come from the shown window and not from a pending request.
TEST_F(ShellTest, WindowOpensAtItsStartSizeUndecoratedAndKeepsItsMinimum) {
  open();
  shell_->pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window())); }, 5s);
  int width = 0, height = 0;
  gtk_window_get_size(window(), &width, &height);
  EXPECT_EQ(width, 1060);
  EXPECT_EQ(height, 620);
  // No system title bar or frame: the window manager is asked for none, and the toolkit's own
  // title bar stays hidden.
  GdkWMDecoration decorations{};
  ASSERT_TRUE(
      gdk_window_get_decorations(gtk_widget_get_window(GTK_WIDGET(window())), &decorations));
  // An empty decoration set means the window manager is asked for no border, title or buttons at
  // all.
  EXPECT_EQ(decorations, GdkWMDecoration{});
  GtkWidget* title_bar = gtk_window_get_titlebar(window());
  ASSERT_NE(title_bar, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(title_bar));
  EXPECT_TRUE(gtk_window_get_resizable(window()));
  EXPECT_STREQ(gtk_window_get_title(window()), "tovrin");

  // The request is far below the window's minimum, so the size read back after the loop is the
  // minimum it is held to.
  gtk_window_resize(window(), 300, 200);
  // The predicate is never true, so this only runs the main loop for 300ms to let the resize
  // settle.
  shell_->pump_until([] { return false; }, 300ms);
  gtk_window_get_size(window(), &width, &height);
  // 300 by 200 is raised to 860 by 560 on each axis, the smallest size the window accepts.
  EXPECT_EQ(width, 860);
  EXPECT_EQ(height, 560);
}

// One operation call and whether its promise should resolve (admitted) or reject (refused).
struct OperationCase {
  const char* operation;
  // Inserted into the script as raw JavaScript, so it must be an object literal; JSON text from
  // path_args qualifies.
  std::string args;
  bool admitted;
};

class OperationsTest : public ShellTest {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs from sharing or deleting each other's tree.
    resources_ =
        std::filesystem::temp_directory_path() / ("tovrin-shell-" + std::to_string(getpid()));
    std::filesystem::create_directories(resources_ / "resources" / "sdk");
    std::filesystem::create_directories(resources_ / "outside");
    // "x" and "outside/y" exist, so their refusal below comes from scope and not from a missing
    // file; only missing.msi is absent.
    for (auto file : {"resources/installer.msi", "resources/sdk/licence.txt", "x", "outside/y"}) {
      std::ofstream(resources_ / file) << "file";
    }
    // resources/escape/y names a real file through this link, so its refusal shows the scope check
    // sees where the path really leads.
    std::filesystem::create_symlink(resources_ / "outside", resources_ / "resources" / "escape");
    shell::Folders folders;
    // The resources folder is the temporary root, yet the cases expect only files under its
    // resources subfolder to pass.
    folders.resources = std::optional<std::filesystem::path>(resources_);
    open({}, folders);
  }
  void TearDown() override { std::filesystem::remove_all(resources_); }

  std::string call(const std::string& operation, const std::string& args) {
    // json(...).dump() turns the operation into a quoted JS string; the page's answer is reduced
    // to "admitted" or "refused: " plus the rejection text.
    auto answer = eval("try { await __TOVRIN__.shell(" + json(operation).dump() + ", " + args +
                       "); return 'admitted'; } catch (e) { return 'refused: ' + e; }");
    // A successful eval answers the returned string as JSON text, which is parsed back into a
    // plain string.
    return answer ? json::parse(*answer).get<std::string>() : "eval failed: " + answer.error();
  }
  std::string path_args(const std::string& relative) {
    // Builds {"path": "<root>/<relative>"} without normalising, so "resources/../x" reaches the
    // shell with its dot-dot intact.
    return json{{"path", (resources_ / relative).string()}}.dump();
  }

  std::filesystem::path resources_;
};

TEST_F(OperationsTest, OnlyGrantedOperationsInsideTheirScopesPass) {
  const OperationCase cases[] = {
      {"app.version", "{}", true},
      {"window.is_maximized", "{}", true},
      {"autostart.is_enabled", "{}", true},
      {"dialog.open", "{}", false},
      {"dialog.save", "{}", false},
      {"updater.check", "{}", false},
      {"no.such.operation", "{}", false},
      {"opener.open_path", path_args("resources/installer.msi"), true},
      {"opener.open_path", path_args("resources/sdk/licence.txt"), true},
      {"opener.open_path", path_args("resources"), false},
      {"opener.open_path", path_args("resources/../x"), false},
      {"opener.open_path", path_args("x"), false},
      {"opener.open_path", path_args("resources/escape/y"), false},
      {"opener.open_path", path_args("resources/missing.msi"), false},
      {"opener.open_path", "{}", false},
      {"opener.open_url",
       R"({"url":"https://github.com/WootingKb/wooting-analog-sdk/releases/latest"})", true},
      {"opener.open_url", R"({"url":"https://github.com/WootingKb/../evil/x"})", false},
      {"opener.open_url", R"({"url":"https://github.com/WootingKb/%2e%2e/evil"})", false},
      {"opener.open_url", R"({"url":"https://github.com/WootingKbX/repo"})", false},
      {"opener.open_url", R"({"url":"http://github.com/WootingKb/x"})", false},
      {"opener.open_url", R"({"url":"https://github.com.evil.example/WootingKb/x"})", false},
      {"opener.open_url", R"({"url":"https://user@github.com/WootingKb/x"})", false},
      {"opener.open_url", R"({"url":"https://github.com:8443/WootingKb/x"})", false},
      {"opener.open_url", R"({"url":"https://example.com/"})", false},
      // A browser reads a backslash as "/" and drops tabs and line breaks, and so would resolve
      // these outside the maker's pages.
      {"opener.open_url", R"({"url":"https://github.com/WootingKb/..\\evil"})", false},
      {"opener.open_url", R"({"url":"https://github.com/WootingKb\\..\\..\\evil"})", false},
      {"opener.open_url", R"({"url":"https://github.com/WootingKb/x\\"})", false},
      {"opener.open_url", R"({"url":"https://github.com/WootingKb/.\t./evil"})", false},
      {"opener.open_url", R"({"url":"https://github.com/WootingKb/.\n./evil"})", false},
      {"opener.open_url", R"({"url":"https://github.com/WootingKb/a b"})", false},
  };
  // Counts admitted opener calls, since each should produce exactly one desktop open and nothing
  // else should.
  std::size_t admitted_opens = 0;
  for (const auto& c : cases) {
    const std::string outcome = call(c.operation, c.args);
    EXPECT_EQ(outcome.starts_with("admitted"), c.admitted)
        << c.operation << " " << c.args << " -> " << outcome;
    // Only opener operations open anything, so app, window and autostart calls are not counted.
    if (c.admitted && std::string_view(c.operation).starts_with("opener.")) ++admitted_opens;
  }
  // Only the admitted calls reached the desktop.
  EXPECT_EQ(opened().size(), admitted_opens);
  // The refusal text names the operation and the window and is passed to the page unchanged.
  EXPECT_EQ(call("dialog.open", "{}"),
            "refused: dialog.open not allowed on window \"main\" for this page.");
}

// A folder's name on Linux is bytes, which need not be UTF-8: the data folder is answered with
// U+FFFD in the place of such bytes, and a failure that quotes them reaches the page as text.
TEST_F(ShellTest, NamesThatAreNotUtf8ReachThePageAsText) {
  shell::Folders folders;
  // The byte 0xE9 followed by '/' is not valid UTF-8, so the folder name cannot pass as a string
  // without replacement.
  folders.data = std::optional<std::filesystem::path>("/tmp/caf\xe9/app");
  open(
      [](shell::App&, shell::Call call) {
        // Only the call named "fails" is taken; it fails with a message carrying the same invalid
        // byte.
        if (call.name() != "fails") return false;
        call.fail("caf\xe9 is not there");
        return true;
      },
      folders);
  const auto folder = eval("return await __TOVRIN__.shell('path.data_folder', {});");
  ASSERT_TRUE(folder) << folder.error();
  // The invalid byte is replaced by U+FFFD and the rest of the path is kept.
  EXPECT_EQ(json::parse(*folder), "/tmp/caf\uFFFD/app");
  const auto error = eval(
      "try { await __TOVRIN__.invoke('fails', {}); return 'resolved'; } catch (e) { return e; }");
  ASSERT_TRUE(error) << error.error();
  EXPECT_EQ(json::parse(*error), "caf\uFFFD is not there");
}

// One user click on a placed link and whether the desktop should be asked to open its href.
struct Click {
  const char* name;
  const char* href;
  const char* target;
  guint button;
  GdkModifierType modifiers;
  // When true the page's own click listener calls preventDefault before the shell can act.
  bool page_cancels;
  bool opens;
};

class LinksTest : public OperationsTest {
 protected:
  // Puts one link on the page, large enough to click, and answers where its middle is.
  std::pair<double, double> place_link(const Click& click) {
    std::string script = R"(
      const a = document.createElement('a');
      a.id = 'link';
      if (HREF) a.setAttribute('href', HREF);
      a.target = TARGET;
      a.style.display = 'inline-block';
      a.style.width = '200px';
      a.style.height = '60px';
      const inner = document.createElement('span');
      inner.textContent = 'link';
      a.appendChild(inner);
      document.getElementById('links').replaceChildren(a);
      if (CANCELS) a.addEventListener('click', (e) => e.preventDefault());
      const box = inner.getBoundingClientRect();
      return [box.x + box.width / 2, box.y + box.height / 2];)";
    // The script names HREF twice, once in the test and once in setAttribute, so each replace
    // fills one; an empty href becomes "" and no attribute is set.
    script.replace(script.find("HREF"), 4, json(click.href).dump());
    script.replace(script.find("HREF"), 4, json(click.href).dump());
    script.replace(script.find("TARGET"), 6, json(click.target).dump());
    // Each placeholder is found by its first occurrence, so none of the replacements may contain a
    // later placeholder's name.
    script.replace(script.find("CANCELS"), 7, click.page_cancels ? "true" : "false");
    const auto where = eval(script);
    // A failed eval answers (-1, -1), which the caller's ASSERT_GE turns into a stopped test.
    if (!where) return {-1, -1};
    const json point = json::parse(*where);
    return {point[0].get<double>(), point[1].get<double>()};
  }

  // A press and release of `button` at (x, y) with `modifiers` held, given to the web view as
  // the windowing system gives a user's click.
  void user_click(double x, double y, guint button, GdkModifierType modifiers) {
    // Events go to the web view's own GDK window, in coordinates relative to it.
    GtkWidget* view = GTK_WIDGET(shell_->native_view());
    GdkWindow* target = gtk_widget_get_window(view);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(target, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
    const auto send = [&](GdkEventType type, guint state) {
      GdkEvent* event = gdk_event_new(type);
      // Monotonic microseconds divided by 1000 give the millisecond timestamp GDK events carry.
      const auto time = static_cast<guint32>(g_get_monotonic_time() / 1000);
      if (type == GDK_MOTION_NOTIFY) {
        // gdk_event_free drops the event's window reference, so a reference is taken here to keep
        // the window alive.
        event->motion.window = GDK_WINDOW(g_object_ref(target));
        event->motion.time = time;
        event->motion.x = x;
        event->motion.y = y;
        event->motion.x_root = root_x;
        event->motion.y_root = root_y;
        event->motion.state = state;
      } else {
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.time = time;
        event->button.x = x;
        event->button.y = y;
        event->button.x_root = root_x;
        event->button.y_root = root_y;
        event->button.state = state;
        event->button.button = button;
      }
      // Without a device the event does not look like it came from the pointer the web view
      // tracks.
      gdk_event_set_device(event, pointer);
      // The event is handed straight to the widget rather than queued, then the loop runs 30ms so
      // the view can react before the next event.
      gtk_widget_event(view, event);
      gdk_event_free(event);
      shell_->pump_until([] { return false; }, 30ms);
    };
    // Primary maps to button 1 and middle to button 2; any other button falls through to the
    // button 3 mask.
    const guint held = button == GDK_BUTTON_PRIMARY  ? GDK_BUTTON1_MASK
                       : button == GDK_BUTTON_MIDDLE ? GDK_BUTTON2_MASK
                                                     : GDK_BUTTON3_MASK;
    // The pointer is moved onto the link before the press, as a real pointer would be.
    send(GDK_MOTION_NOTIFY, modifiers);
    send(GDK_BUTTON_PRESS, modifiers);
    // State is reported as it was before the event: the press shows no button held, the release
    // shows the pressed one.
    send(GDK_BUTTON_RELEASE, modifiers | held);
  }

  // Whether the desktop was asked to open `href` within a while; the time only bounds how
  // surely a wrong opening is seen.
  bool opened_after(std::size_t before, bool expected) {
    // An expected open is waited for up to 5s; an unexpected one is watched for only 300ms, which
    // bounds how surely a stray open is caught.
    shell_->pump_until([&] { return opened().size() > before; }, expected ? 5s : 300ms);
    return opened().size() > before;
  }
};

TEST_F(LinksTest, AUsersClickOpensALinkWithTheDesktopOnlyByTheLinkRule) {
  // No modifier keys held.
  const auto none = GdkModifierType{};
  const Click clicks[] = {
      {"blank target", "https://example.com/a", "_blank", GDK_BUTTON_PRIMARY, none, false, true},
      {"ctrl held", "https://example.com/b", "", GDK_BUTTON_PRIMARY, GDK_CONTROL_MASK, false, true},
      {"shift held", "http://example.com/c", "", GDK_BUTTON_PRIMARY, GDK_SHIFT_MASK, false, true},
      {"mailto", "mailto:someone@example.com", "_blank", GDK_BUTTON_PRIMARY, none, false, true},
      {"tel", "tel:+123", "_blank", GDK_BUTTON_PRIMARY, none, false, true},
      {"same window, no modifier", "https://example.com/d", "", GDK_BUTTON_PRIMARY, none, false,
       false},
      {"another named window", "https://example.com/n", "other", GDK_BUTTON_PRIMARY, none, false,
       false},
      {"another named window, ctrl held", "https://example.com/o", "other", GDK_BUTTON_PRIMARY,
       GDK_CONTROL_MASK, false, true},
      {"meta held", "https://example.com/e", "_blank", GDK_BUTTON_PRIMARY, GDK_META_MASK, false,
       false},
      {"alt held", "https://example.com/f", "_blank", GDK_BUTTON_PRIMARY, GDK_MOD1_MASK, false,
       false},
      {"middle button", "https://example.com/g", "_blank", GDK_BUTTON_MIDDLE, none, false, false},
      {"handled by the page", "https://example.com/h", "_blank", GDK_BUTTON_PRIMARY, none, true,
       false},
      {"other scheme", "ftp://example.com/i", "_blank", GDK_BUTTON_PRIMARY, none, false, false},
      {"page's own address", "tovrin://localhost/index.html#x", "_blank", GDK_BUTTON_PRIMARY, none,
       false, false},
      {"no address", "", "_blank", GDK_BUTTON_PRIMARY, none, false, false},
  };
  for (const auto& click : clicks) {
    const auto [x, y] = place_link(click);
    // A negative x means place_link's eval failed, and the remaining clicks would be meaningless.
    ASSERT_GE(x, 0) << click.name;
    const auto before = opened().size();
    user_click(x, y, click.button, click.modifiers);
    EXPECT_EQ(opened_after(before, click.opens), click.opens) << click.name;
    // The href is compared only when something new was opened, so a missing open is not checked
    // against an older entry.
    if (click.opens && opened().size() > before) {
      EXPECT_EQ(opened().back(), click.href) << click.name;
    }
    // Nothing was loaded in the window itself.
    EXPECT_EQ(eval("return location.pathname;").value_or(""), "\"/index.html\"") << click.name;
  }
}

TEST_F(LinksTest, APageScriptCannotOpenALinkWithTheDesktop) {
  const Click link{"blank target",
                   "https://example.com/script",
                   "_blank",
                   GDK_BUTTON_PRIMARY,
                   GdkModifierType{},
                   false,
                   false};
  // The link is placed the way a user's click would open it, so only the page script's own actions
  // are being tested.
  ASSERT_GE(place_link(link).first, 0);
  const std::string attempts[] = {
      "document.getElementById('link').click();",
      "document.getElementById('link').dispatchEvent(new MouseEvent('click', "
      "{bubbles: true, cancelable: true, ctrlKey: true}));",
      "window.open('https://example.com/opened');",
      "try { await __TOVRIN__.shell('internal.open_link', {url: 'https://example.com/x'}); } "
      "catch (e) { return String(e); }",
  };
  for (const auto& attempt : attempts) {
    const auto before = opened().size();
    // Each attempt waits 50ms inside the page so any open it started has been sent before the
    // check.
    ASSERT_TRUE(eval(attempt + " await new Promise((r) => setTimeout(r, 50)); return null;"))
        << attempt;
    // Not expecting an open, opened_after watches for only 300ms.
    EXPECT_FALSE(opened_after(before, false)) << attempt;
  }
  // The internal operation used for link opens is refused to the page by name, with the usual
  // refusal text.
  EXPECT_EQ(call("internal.open_link", R"({"url":"https://example.com/x"})"),
            "refused: internal.open_link not allowed on window \"main\" for this page.");
}

}  // namespace
}  // namespace shell_tests
