// A real Chromium on a private desktop: once desktop accessibility is switched on (the onboarding
// grant), the address of the page it shows reaches the context snapshot that `get_context` answers
// and the storyboard's context lines, and follows a tab switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/pipeline/system_context.h"
#include "context/accessibility/accessibility.h"
#include "platform/permissions.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using context::accessibility::ContextSnapshot;

// Chromium starts slowly on a loaded machine; each look at its tree is a few D-Bus calls.
template <typename Done>
bool within(std::chrono::seconds limit, Done done) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return done();
}

std::string describe(const ContextSnapshot& s) { return context::accessibility::to_json(s).dump(); }

class BrowserContext : public tavro_test::WithXSession<BrowserContext> {
 public:
  static tavro_test::XSession::Options options() { return {.window_manager = true, .session_bus = true}; }

 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WithXSession::SetUp());
    for (const char* page : {"/first", "/second"}) {
      server_.http.Get(page, [page](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string("<!doctype html><title>Page ") + page + "</title><h1>Page " + page + "</h1>",
                             "text/html");
      });
    }
    server_.start();
  }

  // Chromium as a user would start it (root needs --no-sandbox). A second start with the same
  // profile hands its address to the running browser, which opens it in a new tab.
  core::Result<std::shared_ptr<platform::ChildProcess>> chromium(const std::string& url) {
    return x_->launch("chromium", {"--no-sandbox", "--user-data-dir=" + (profile_.path() / "profile").string(),
                                   "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                                   "--disable-gpu", url});
  }

  // The snapshot of the frontmost application once its document is `url`, as the context layer's
  // observer takes it.
  std::optional<ContextSnapshot> snapshot_showing(const std::string& url) {
    ContextSnapshot seen;
    const bool shown = within(60s, [&] {
      seen = context::accessibility::gather_snapshot();
      return seen.document_url == url;
    });
    if (!shown) {
      ADD_FAILURE() << "never showed " << url << "; last snapshot: " << describe(seen);
      return std::nullopt;
    }
    return seen;
  }

  tavro_test::TempHome profile_;
  tavro_test::LoopbackServer server_;
};

TEST_F(BrowserContext, ThePageAddressOfTheShownTabReachesTheSnapshotAndTheStoryboardContext) {
  // The grant of onboarding switches desktop accessibility on before the browser starts: Chromium
  // reads the switch once, at start.
  ASSERT_FALSE(context::accessibility::has_accessibility_permission());
  ASSERT_EQ(platform::request_permission("accessibility", [] { return true; }), std::nullopt);
  ASSERT_TRUE(context::accessibility::has_accessibility_permission());

  const std::string first = server_.base_url() + "/first";
  const std::string second = server_.base_url() + "/second";
  auto browser = chromium(first);
  ASSERT_TRUE(browser) << browser.error();

  auto shown = snapshot_showing(first);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->active_app_bundle, "chromium") << describe(*shown);
  // The storyboard's context lines come from the same snapshot.
  EXPECT_THAT(app::pipeline::system_context_text(*shown, true, "", {}),
              testing::HasSubstr("- URL/path (active tab): " + first + "\n"));

  // The layer `get_context` reads keeps following the browser: a new tab, then back to the first.
  context::accessibility::ContextLayer layer;
  ASSERT_TRUE(layer.start(context::accessibility::has_accessibility_permission(), {}));
  EXPECT_TRUE(within(30s, [&] { return layer.snapshot().document_url == first; })) << describe(layer.snapshot());

  auto handed_over = chromium(second);
  ASSERT_TRUE(handed_over) << handed_over.error();
  ASSERT_TRUE(snapshot_showing(second));
  EXPECT_TRUE(within(30s, [&] { return layer.snapshot().document_url == second; })) << describe(layer.snapshot());

  ASSERT_TRUE(x_->run("xdotool", {"key", "--clearmodifiers", "ctrl+1"}));
  ASSERT_TRUE(snapshot_showing(first));
  EXPECT_TRUE(within(30s, [&] { return layer.snapshot().document_url == first; })) << describe(layer.snapshot());
}

}  // namespace
