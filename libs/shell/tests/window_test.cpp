// The window as the configuration gives it, and the page's shell operations with their grants,
// scopes and the link rule.
#include <fstream>
#include <nlohmann/json.hpp>

#include "shell_fixture.hpp"

namespace shell_tests {
namespace {

using nlohmann::json;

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
  EXPECT_EQ(decorations, GdkWMDecoration{});
  GtkWidget* title_bar = gtk_window_get_titlebar(window());
  ASSERT_NE(title_bar, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(title_bar));
  EXPECT_TRUE(gtk_window_get_resizable(window()));
  EXPECT_STREQ(gtk_window_get_title(window()), "tovrin");

  gtk_window_resize(window(), 300, 200);
  shell_->pump_until([] { return false; }, 300ms);
  gtk_window_get_size(window(), &width, &height);
  EXPECT_EQ(width, 860);
  EXPECT_EQ(height, 560);
}

struct OperationCase {
  const char* operation;
  std::string args;
  bool admitted;
};

class OperationsTest : public ShellTest {
 protected:
  void SetUp() override {
    resources_ =
        std::filesystem::temp_directory_path() / ("tovrin-shell-" + std::to_string(getpid()));
    std::filesystem::create_directories(resources_ / "resources" / "sdk");
    std::filesystem::create_directories(resources_ / "outside");
    for (auto file : {"resources/installer.msi", "resources/sdk/licence.txt", "x", "outside/y"}) {
      std::ofstream(resources_ / file) << "file";
    }
    std::filesystem::create_symlink(resources_ / "outside", resources_ / "resources" / "escape");
    shell::Folders folders;
    folders.resources = std::optional<std::filesystem::path>(resources_);
    open({}, folders);
  }
  void TearDown() override { std::filesystem::remove_all(resources_); }

  std::string call(const std::string& operation, const std::string& args) {
    auto answer = eval("try { await __TOVRIN__.shell(" + json(operation).dump() + ", " + args +
                       "); return 'admitted'; } catch (e) { return 'refused: ' + e; }");
    return answer ? json::parse(*answer).get<std::string>() : "eval failed: " + answer.error();
  }
  std::string path_args(const std::string& relative) {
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
  };
  std::size_t admitted_opens = 0;
  for (const auto& c : cases) {
    const std::string outcome = call(c.operation, c.args);
    EXPECT_EQ(outcome.starts_with("admitted"), c.admitted)
        << c.operation << " " << c.args << " -> " << outcome;
    if (c.admitted && std::string_view(c.operation).starts_with("opener.")) ++admitted_opens;
  }
  // Only the admitted calls reached the desktop.
  EXPECT_EQ(opened().size(), admitted_opens);
  EXPECT_EQ(call("dialog.open", "{}"),
            "refused: dialog.open not allowed on window \"main\" for this page.");
}

struct Click {
  const char* name;
  const char* href;
  const char* target;
  const char* modifiers;  // MouseEvent init members
  bool page_cancels;
  bool opens;
};

TEST_F(OperationsTest, LinksOpenWithTheDesktopOnlyByTheLinkRule) {
  const Click clicks[] = {
      {"blank target", "https://example.com/a", "_blank", "", false, true},
      {"ctrl held", "https://example.com/b", "", "ctrlKey: true", false, true},
      {"shift held", "http://example.com/c", "", "shiftKey: true", false, true},
      {"mailto", "mailto:someone@example.com", "_blank", "", false, true},
      {"tel", "tel:+123", "_blank", "", false, true},
      {"same window, no modifier", "https://example.com/d", "", "", false, false},
      {"meta held", "https://example.com/e", "_blank", "metaKey: true", false, false},
      {"alt held", "https://example.com/f", "_blank", "altKey: true", false, false},
      {"secondary button", "https://example.com/g", "_blank", "button: 1", false, false},
      {"handled by the page", "https://example.com/h", "_blank", "", true, false},
      {"other scheme", "ftp://example.com/i", "_blank", "", false, false},
      {"page's own address", "tovrin://localhost/index.html#x", "_blank", "", false, false},
      {"no address", "", "_blank", "", false, false},
  };
  for (const auto& click : clicks) {
    const auto before = opened().size();
    std::string script = std::string(R"(
      const a = document.createElement('a');
      if (HREF) a.setAttribute('href', HREF);
      a.target = TARGET;
      const inner = document.createElement('span');
      inner.textContent = 'link';
      a.appendChild(inner);
      document.getElementById('links').replaceChildren(a);
      if (CANCELS) a.addEventListener('click', (e) => e.preventDefault());
      inner.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, MODIFIERS}));
      await new Promise((resolve) => setTimeout(resolve, 50));
      return location.href;)");
    script.replace(script.find("HREF"), 4, json(click.href).dump());
    script.replace(script.find("HREF"), 4, json(click.href).dump());
    script.replace(script.find("TARGET"), 6, json(click.target).dump());
    script.replace(script.find("CANCELS"), 7, click.page_cancels ? "true" : "false");
    script.replace(script.find("MODIFIERS"), 9, click.modifiers);
    ASSERT_TRUE(eval(script)) << click.name;
    shell_->pump_until([&] { return opened().size() > before; }, click.opens ? 5s : 200ms);
    const auto now = opened();
    EXPECT_EQ(now.size() - before, click.opens ? 1u : 0u) << click.name;
    if (click.opens && now.size() > before) {
      EXPECT_EQ(now.back(), click.href) << click.name;
    }
  }
}

}  // namespace
}  // namespace shell_tests
