// The summary of one turn recorded on a real display: text rendered by ImageMagick onto the root
// window of a private Xvfb, the pointer moved and clicked by xdotool while the capture session
// records, the frames read by the OCR program the build made.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "context/capture/capture_session.h"
#include "context/summary/capture_summary.h"
#include "context/image/jpeg.h"
#include "context/ocr/ocr.h"
#include "context/capture/screenshot.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "ocr_test_support.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/x_session.h"

// Last: Xlib defines Status (and more) as macros, which our own Status type must not meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

namespace fs = std::filesystem;
namespace summary = context::capture_summary;
using namespace std::chrono_literals;
using context::capture_session::CaptureSession;
using context::capture_session::CaptureSessionData;

// OCR files of this process still in the private runtime folder.
std::vector<fs::path> leftover_ocr_files() {
  std::vector<fs::path> found;
  const auto folder = core::private_runtime_dir();
  if (!folder) return found;
  for (const auto& entry : fs::directory_iterator(*folder)) {
    if (entry.path().filename().string().starts_with(fmt::format("tavro_session_ocr_{}_", ::getpid()))) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class SummaryOnScreen : public tavro_test::WithXSession<SummaryOnScreen> {
 protected:
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future).get();
  }

  static void TearDownTestSuite() {
    if (painter_ != nullptr) XCloseDisplay(painter_);
    painter_ = nullptr;
    WithXSession::TearDownTestSuite();
  }

  // Lines of text, 100 points apart from y = 200, as the whole screen's background.
  void show(const std::string& name, const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::string>> placed;
    for (std::size_t i = 0; i < lines.size(); ++i) placed.emplace_back(fmt::format("+200+{}", 200 + 100 * i), lines[i]);
    const auto file = folder_.render(name + ".jpg", ocr_test::text_on_white("1920x1080", std::move(placed)));
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> jpeg{std::istreambuf_iterator<char>(in), {}};
    const auto image = context::image::decode_jpeg(jpeg);
    ASSERT_TRUE(image) << "cannot decode " << file;
    paint_root(*image);
  }

  // The root window's background. The connection stays open: a pixmap belongs to its client.
  static void paint_root(const context::image::Image& image) {
    if (painter_ == nullptr) painter_ = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(painter_, nullptr);
    Display* display = painter_;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    // TrueColor 24-bit: each pixel is B, G, R, unused in memory.
    std::vector<char> bgrx(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
      bgrx[i] = static_cast<char>(image.pixels[i + 2]);
      bgrx[i + 1] = static_cast<char>(image.pixels[i + 1]);
      bgrx[i + 2] = static_cast<char>(image.pixels[i]);
    }
    const auto width = static_cast<unsigned>(image.width), height = static_cast<unsigned>(image.height);
    XImage* ximage = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, bgrx.data(), width, height, 32, 0);
    ASSERT_NE(ximage, nullptr);
    Pixmap pixmap = XCreatePixmap(display, root, width, height, static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, width, height);
    ximage->data = nullptr;  // the vector owns the pixels
    XDestroyImage(ximage);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XSync(display, False);
  }

  void xdotool(std::vector<std::string> args) { ASSERT_TRUE(x_->run("xdotool", std::move(args))); }

  // Held as long as a hand holds a button: the pointer is sampled 30 times a second.
  void click_at(int x, int y) {
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(100ms);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(150ms);
    xdotool({"mouseup", "1"});
  }

  // What the background loop would hand the turn: the screen and its text, read just before.
  context::background::CapturedFrame screen_before_speaking() {
    auto capture = run(context::screenshot::capture_display_jpeg(runtime_));
    EXPECT_TRUE(capture) << capture.error();
    if (!capture) return {};
    std::string text = run(summary::ocr_session_frame(runtime_, *capture));
    return {std::move(*capture), std::move(text), std::chrono::system_clock::now()};
  }

  static inline Display* painter_ = nullptr;
  ocr_test::ScratchFolder folder_;
  tavro_test::ScopedEnv helper_{context::ocr::kHelperVariable, ocr_test::built_helper().string()};
  core::Runtime runtime_{2};
};

TEST_F(SummaryOnScreen, ReadsTheScreenBeforeAndDuringTheTurnAndTellsWhereThePointerClicked) {
  show("before", {"Quarterly budget draft", "Revenue grew in March"});
  const auto before = screen_before_speaking();
  ASSERT_NE(before.ocr_text.find("Quarterly budget draft"), std::string::npos) << before.ocr_text;

  // The user speaks over an invoice, clicks on it, switches to a shipping form, clicks there and
  // rests on it.
  show("invoice", {"Invoice 4471", "Customer Northwind Traders", "Total due 1250 dollars"});
  CaptureSession session(runtime_);
  session.start_at({before}, std::make_shared<std::atomic<bool>>(false), std::chrono::steady_clock::now());
  std::this_thread::sleep_for(300ms);
  click_at(300, 220);
  std::this_thread::sleep_for(700ms);
  show("shipping", {"Shipping address form", "Street name and city", "Confirm the order"});
  std::this_thread::sleep_for(600ms);
  click_at(300, 320);
  std::this_thread::sleep_for(1200ms);
  session.finish_recording();
  const CaptureSessionData data = session.stop();
  ASSERT_GE(data.frames.size(), 5u);

  const auto result = run(summary::summarize(runtime_, data));

  // Before speaking, the invoice on the first frame, the shipping form on the middle or the last
  // one: whichever of those two repeats the screen before it is read but left out.
  const auto n = data.frames.size();
  ASSERT_EQ(result.ocr_excerpts.size(), 3u);
  EXPECT_EQ(result.ocr_excerpts[0], (summary::OcrExcerpt{"Before speaking", summary::truncate_ocr(before.ocr_text, 400)}));
  ASSERT_EQ(result.sampled_frame_indices.size(), 2u);
  EXPECT_EQ(result.sampled_frame_indices[0], 0u);
  const std::size_t shipping = result.sampled_frame_indices[1];
  EXPECT_TRUE(shipping == n / 2 || shipping == n - 1) << shipping << " of " << n;
  EXPECT_EQ(result.ocr_excerpts[1].label, fmt::format("{}ms", data.frames[0].timestamp_ms));
  EXPECT_TRUE(result.ocr_excerpts[1].text.starts_with("Invoice 4471\n")) << result.ocr_excerpts[1].text;
  EXPECT_EQ(result.ocr_excerpts[2].label, fmt::format("{}ms", data.frames[shipping].timestamp_ms));
  EXPECT_TRUE(result.ocr_excerpts[2].text.starts_with("Shipping address form\n")) << result.ocr_excerpts[2].text;
  EXPECT_EQ(result.pre_activation_frame_indices, std::vector<std::size_t>{0});

  // Every frame read keeps its whole text, the skipped one included.
  ASSERT_EQ(result.frame_texts.size(), 4u);
  EXPECT_EQ(result.frame_texts[0], (summary::FrameText{0, before.ocr_text}));
  EXPECT_EQ(result.frame_texts[1].timestamp_ms, data.frames[0].timestamp_ms);
  EXPECT_EQ(result.frame_texts[2].timestamp_ms, data.frames[n / 2].timestamp_ms);
  EXPECT_EQ(result.frame_texts[3].timestamp_ms, data.frames[n - 1].timestamp_ms);

  // Each click tied to the screen shown when it was made; the rest on the form.
  EXPECT_NE(result.cursor_summary.find("2 click(s): near \"Invoice 4471\", near \"Shipping address form\""),
            std::string::npos)
      << result.cursor_summary;
  EXPECT_NE(result.cursor_summary.find("near \"Shipping address form\""), std::string::npos) << result.cursor_summary;
  EXPECT_NE(result.cursor_summary.find(fmt::format(" traveled over {:.1f}s)", data.duration_ms / 1000.0)),
            std::string::npos)
      << result.cursor_summary;
  EXPECT_EQ(result.duration_ms, data.duration_ms);
  EXPECT_EQ(result.total_frame_count, n + 1);

  // The frames went to OCR through private files that are gone again.
  EXPECT_TRUE(leftover_ocr_files().empty());
}

// An OCR program that reads back the "JPEG" it is given: each frame's bytes are its text.
class SummaryWithScriptedOcr : public testing::Test {
 protected:
  summary::CaptureSessionSummary summarize(const CaptureSessionData& data) {
    return boost::asio::co_spawn(runtime_.executor(), summary::summarize(runtime_, data), boost::asio::use_future).get();
  }

  ocr_test::ScratchFolder folder_;
  tavro_test::ScopedEnv helper_{context::ocr::kHelperVariable, folder_.write_program("ocr_helper", R"(cat "$1")").string()};
  core::Runtime runtime_{2};
};

CaptureSessionData session_showing(std::optional<std::string> before, const std::vector<std::string>& frames) {
  CaptureSessionData data;
  if (before) data.pre_activation_frames.push_back({.jpeg = {}, .ocr_text = *before, .timestamp = {}});
  for (std::size_t i = 0; i < frames.size(); ++i) {
    data.frames.push_back({.jpeg = {frames[i].begin(), frames[i].end()}, .timestamp_ms = 1000 * i, .bounds = {}});
  }
  data.duration_ms = 1000 * frames.size();
  return data;
}

TEST_F(SummaryWithScriptedOcr, LeavesOutFramesThatRepeatTheExcerptBefore) {
  const std::string five = "a b c d e";
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::vector<std::string> frames;
    std::vector<std::string> labels;  // of the excerpts
    std::vector<std::size_t> sampled;
    std::size_t texts;  // frame texts, before speaking included
  };
  const std::vector<Case> cases = {
      {"the middle repeats the first", {}, {five, five, "f g h"}, {"0ms", "2000ms"}, {0, 2}, 3},
      {"the first repeats the screen before speaking", five, {five + " e", "f g h"}, {"Before speaking", "1000ms"}, {1}, 3},
      {"four of five words is not above 0.8", five, {"a b c d", "a b c"}, {"Before speaking", "0ms", "1000ms"}, {0, 1}, 3},
      {"compared with the last excerpt, not the last frame", {}, {"a b c d e f g h i j", "a b c d e f g h i x",
                                                                  "a b c d e f g h i y", "a b c d e f g h x y"},
       {"0ms", "3000ms"}, {0, 3}, 3},  // 8/12 with the first, while 9/11 to the skipped frame before
      {"blank frames are kept without text", {" \n "}, {"", "  \n\t", "words"}, {"2000ms"}, {0, 1, 2}, 1},
      {"one frame", {}, {"only"}, {"0ms"}, {0}, 1},
      {"no frames", {}, {}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = session_showing(c.before, c.frames);
    const auto result = summarize(data);
    std::vector<std::string> labels;
    for (const auto& excerpt : result.ocr_excerpts) labels.push_back(excerpt.label);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(result.sampled_frame_indices, c.sampled);
    EXPECT_EQ(result.frame_texts.size(), c.texts);
  }
}

TEST_F(SummaryWithScriptedOcr, ShortensExcerptsButKeepsWholeFrameTexts) {
  const std::string before(450, 'b');
  const std::string frame = "first line\n" + std::string(350, 'f');
  const auto result = summarize(session_showing(before, {frame}));

  ASSERT_EQ(result.ocr_excerpts.size(), 2u);
  EXPECT_EQ(result.ocr_excerpts[0], (summary::OcrExcerpt{"Before speaking", std::string(400, 'b')}));
  EXPECT_EQ(result.ocr_excerpts[1], (summary::OcrExcerpt{"0ms", "first line"}));
  EXPECT_EQ(result.frame_texts, (std::vector<summary::FrameText>{{0, before}, {0, frame}}));
  EXPECT_EQ(result.pre_activation_frame_indices, std::vector<std::size_t>{0});
  EXPECT_EQ(result.total_frame_count, 2u);
  EXPECT_EQ(result.duration_ms, 1000u);
}

TEST_F(SummaryWithScriptedOcr, HandsEachFrameOverInAFileOfItsOwnInThePrivateFolder) {
  const auto runtime_dir = folder_.path() / "runtime";
  fs::create_directories(runtime_dir / "tavro-lite");
  fs::permissions(runtime_dir / "tavro-lite", fs::perms::owner_all);
  tavro_test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime_dir.string());
  tavro_test::ScopedEnv names_its_file(context::ocr::kHelperVariable,
                                       folder_.write_program("name_of_file", R"(printf '%s' "$1")").string());
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  auto read = [&] {
    return boost::asio::co_spawn(runtime_.executor(), summary::ocr_session_frame(runtime_, jpeg), boost::asio::use_future).get();
  };

  const fs::path first = read(), second = read();
  EXPECT_EQ(first.parent_path(), runtime_dir / "tavro-lite");
  EXPECT_TRUE(first.filename().string().starts_with(fmt::format("tavro_session_ocr_{}_", ::getpid()))) << first;
  EXPECT_EQ(first.extension(), ".jpg");
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));

  // A private folder others may enter is not used: no text, and a note for whoever debugs it.
  fs::permissions(runtime_dir / "tavro-lite", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  tavro_test::LogCapture logs("tavro_lib::context::capture_summary");
  EXPECT_EQ(read(), "");
  EXPECT_TRUE(logs.contains(fmt::format(
      "debug Failed to write temp OCR file: Cannot use the private folder {}: it is not a folder only this user can open",
      (runtime_dir / "tavro-lite").string())))
      << fmt::format("{}", fmt::join(logs.lines(), "\n"));
}

TEST_F(SummaryWithScriptedOcr, AnUnreadableFrameCountsAsOneWithoutText) {
  tavro_test::ScopedEnv broken(context::ocr::kHelperVariable, (folder_.path() / "missing").string());
  CaptureSessionData data;
  data.frames.resize(2);
  data.frames[0].jpeg = {0xFF, 0xD8, 0xFF};
  data.frames[1].timestamp_ms = 500;
  data.pre_activation_frames.resize(2);
  data.pre_activation_frames[0].ocr_text = "older screen";
  data.pre_activation_frames[1].ocr_text = " \n";  // only the last one counts, and it is blank
  data.duration_ms = 900;

  const auto result = summarize(data);

  EXPECT_TRUE(result.ocr_excerpts.empty());
  EXPECT_TRUE(result.frame_texts.empty());
  EXPECT_EQ(result.sampled_frame_indices, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(result.pre_activation_frame_indices.empty());
  EXPECT_EQ(result.cursor_summary, "");
  EXPECT_EQ(result.total_frame_count, 4u);
  EXPECT_TRUE(leftover_ocr_files().empty());
}

}  // namespace
