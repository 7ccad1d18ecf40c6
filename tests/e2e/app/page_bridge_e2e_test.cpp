// The overlay answers commands for its own page only. A page with links, a script navigation and
// a frame of another site stands in for ours (GLib's resource overlay swaps the embedded page
// for a file, so it is served by our own scheme handler exactly as the real one is); a loopback
// site plays the foreign page, and a recording script is the default browser.
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "running_app.h"
#include "support/loopback_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavro_e2e;

namespace {

// {BASE} becomes the foreign site's address.
constexpr const char* kOwnPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Tavro</title>
<style>
  body { margin: 0; background: #fff; }
  a, button { display: block; box-sizing: border-box; width: 400px; height: 60px; margin: 0 0 20px; font-size: 20px; }
</style></head>
<body>
<a id="link" href="{BASE}/foreign?via=link">a link</a>
<a id="new-window" href="{BASE}/foreign?via=new-window" target="_blank">a link to a new window</a>
<button id="script">a script navigation</button>
<iframe src="{BASE}/foreign?via=frame" width="300" height="60"></iframe>
<script>
  const report = (what) => { new Image().src = '{BASE}/report?what=' + encodeURIComponent(what); };
  window.__TAVRO__.invoke('is_ready').then((r) => report('own page invoked: ' + r), (e) => report('own page refused: ' + e.message));
  for (const id of ['link', 'new-window', 'script']) {
    // Runs only if the click left this document in place.
    document.getElementById(id).addEventListener('click', () => setTimeout(() => report('still here after ' + id), 800));
  }
  document.getElementById('script').addEventListener('click', () => { location.href = '{BASE}/foreign?via=script'; });
</script>
</body></html>
)HTML";

// What a hostile page would try: the bridge object, then the raw message handler.
constexpr const char* kForeignPage = R"HTML(<!doctype html>
<html><body><script>
  const report = (what) => { new Image().src = '/report?what=' + encodeURIComponent(what); };
  report('foreign page loaded, bridge ' + typeof window.__TAVRO__);
  try {
    window.webkit.messageHandlers.invoke.postMessage({ name: 'set_ui_mode', args: { mode: 'widget' } })
      .then((r) => report(r && r.ok ? 'foreign page was served' : 'foreign page refused: ' + (r && r.error)),
            () => report('foreign page refused'));
  } catch (e) {
    report('foreign page has no handler');
  }
</script></body></html>
)HTML";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

class PageBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this binary inside scripts/virtual-session";
    char pattern[] = "/tmp/tavro-e2e-XXXXXX";
    home_ = ::mkdtemp(pattern);

    site_.http.Get("/foreign", [this](const httplib::Request& request, httplib::Response& response) {
      record("GET /foreign?via=" + request.get_param_value("via"));
      response.set_content(kForeignPage, "text/html");
    });
    site_.http.Get("/report", [this](const httplib::Request& request, httplib::Response& response) {
      record(request.get_param_value("what"));
      response.status = 204;
    });
    site_.start();

    write("overlay/index.html", replace_all(kOwnPage, "{BASE}", site_.base_url()));
    // The default browser: a desktop entry for web addresses whose program writes down its argument.
    write("bin/browser", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/../opened-urls\"\n");
    fs::permissions(home_ / "bin/browser", fs::perms::owner_all);
    write(".local/share/applications/tavro-test-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (home_ / "bin/browser").string() +
              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    write(".config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/http=tavro-test-browser.desktop\n"
          "x-scheme-handler/https=tavro-test-browser.desktop\n");
  }
  void TearDown() override {
    site_.stop();
    fs::remove_all(home_);
  }

  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((home_ / relative).parent_path());
    std::ofstream(home_ / relative) << content;
  }
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(line));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> opened() {
    std::ifstream file(home_ / "opened-urls");
    std::vector<std::string> urls;
    for (std::string line; std::getline(file, line);) urls.push_back(line);
    return urls;
  }
  // Polls `done` for up to 10 s.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
      if (done()) return true;
    }
    return done();
  }

  fs::path home_;
  tavro_test::LoopbackServer site_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

}  // namespace

TEST_F(PageBridge, OnlyOurPageIsAnsweredAndLinksElsewhereGoToTheBrowser) {
  // Onboarding is not done, so the overlay is a normal window that takes every click.
  RunningApp app(home_, {{"G_RESOURCE_OVERLAYS", "/app/tavro/ui=" + (home_ / "overlay").string()},
                         {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                         {"XDG_DATA_HOME", (home_ / ".local/share").string()}});
  ASSERT_TRUE(app.wait_ready());
  ASSERT_TRUE(eventually([&] { return !seen().empty(); })) << "the stand-in page never reported";
  ASSERT_THAT(seen(), testing::Contains("own page invoked: true"));
  auto id = overlay_window_id();
  ASSERT_TRUE(id);
  const Geometry window = geometry_of(*id);

  const std::string base = site_.base_url() + "/foreign?via=";
  struct Case {
    const char* element;
    int y;  // centre of the element in the page
  };
  const Case cases[] = {{"link", 30}, {"new-window", 110}, {"script", 190}};
  std::vector<std::string> expected_urls;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    tool({"xdotool", "mousemove", std::to_string(window.x + 200), std::to_string(window.y + c.y), "click", "1"});
    expected_urls.push_back(base + (c.element == std::string("script") ? "script" : c.element));
    EXPECT_TRUE(eventually([&] { return opened().size() >= expected_urls.size(); })) << "nothing reached the browser";
    EXPECT_TRUE(eventually([&] {
      return testing::Value(seen(), testing::Contains(std::string("still here after ") + c.element));
    })) << "the overlay left its page";
  }
  EXPECT_THAT(opened(), testing::ElementsAreArray(expected_urls));

  // The frame and every attempt above: the foreign page was never even fetched, and the app still
  // answers the stand-in page.
  std::this_thread::sleep_for(1s);
  const auto reports = seen();
  EXPECT_THAT(reports, testing::Not(testing::Contains(testing::StartsWith("GET /foreign"))));
  EXPECT_THAT(reports, testing::Not(testing::Contains(testing::StartsWith("foreign page was served"))));
  EXPECT_EQ(app.cli({"invoke", "get_state"}).stdout_text, "\"idle\"\n");
}
