// From the second Ctrl+G to "tavro-storyboard-ready": the storyboard pipeline of a 20 s spoken
// turn with 40 recorded screen frames of a 1920×1080 display, stored as the capture stores them
// (scaled to 1600×900, JPEG quality 40; screen-like content), with loopback stand-ins of
// the hosted AI and share services that answer at once. Everything after the transcript is here:
// the screen summary (OCR), the three-stage review, the activity summary, the focus shots, the
// bundle with its PDF and the upload. The stages come out as counters from the pipeline's own
// "⏱" log lines. The goal is this time staying within 1.5 s, so that a turn's wait is the
// transcription plus at most that.
//
// BM_ReviewOf300Frames runs the visual review alone on a 150 s turn of 300 such frames and
// reports its peak heap above what was in use when it started (every operator new of the process
// is counted), beside the size of the recorded frames themselves: the review reads the frames
// where they lie, so its peak is the work it does, not a second copy of the recording.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/application.h"
#include "app/pipeline/visual_review.h"
#include "context/image/jpeg.h"
#include "context/image/resize.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/fake/shell_fake.h"
#include "support/ai_request.h"
#include "support/loopback_server.h"

// Bytes held through operator new, now and at their highest since the last reset.
std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};

void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const auto now = g_heap_now.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = g_heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  g_heap_now.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace {

namespace fs = std::filesystem;
using core::Json;

std::vector<std::uint8_t> screen_frame(int seed) {
  context::image::Image image;
  image.width = 1920;
  image.height = 1080;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      const bool panel = x < 320;
      const bool mark = y > 90 && (y / 7) % 4 == 0 && ((x * 5 + y * 3 + seed * 13) % 17) < 11 && x > 360 && x < 1800;
      const auto shade = static_cast<std::uint8_t>(205 + (x / 8 + y / 8 + seed) % 40);
      p[0] = mark ? 25 : panel ? 228 : shade;
      p[1] = mark ? 25 : panel ? 232 : shade;
      p[2] = mark ? 35 : panel ? 240 : 250;
      p[3] = 255;
    }
  }
  // As the capture session keeps a frame: the larger side capped at 1600 with the fast scaler,
  // JPEG quality 40.
  const auto stored = context::image::resize(image.view(), {1600, 900}, context::image::Filter::Bilinear);
  return context::image::encode_jpeg(stored.view(), 40).value();
}

// Answers every request at once: stage 1 one issue over the whole turn, stage 2 the middle
// candidate it was shown, stage 3 that pick, the activity summary one sentence; the share service
// valid links for what it was sent.
class Services {
 public:
  Services() {
    ai_.http.Post("/v1/messages", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body);
      const std::string all = tavro_test::request_text(body);
      std::string text = "[]";
      if (all.starts_with("These are OCR text snapshots")) {
        text = "I was reading the project dashboard.";
      } else if (all.find("Review the storyboard as ONE coherent request") != std::string::npos) {
        std::lock_guard lock(mutex_);
        text = fmt::format(R"([{{"issues":[0],"frames":[{}],"reason":"the chart"}}])", picked_);
      } else if (all.find("Review ONLY issue_id=0") != std::string::npos) {
        std::vector<int> shown;
        static const std::regex clean(R"(Frame ID (\d+): CLEAN)");
        for (std::sregex_iterator it(all.begin(), all.end(), clean), end; it != end; ++it) shown.push_back(std::stoi((*it)[1]));
        std::lock_guard lock(mutex_);
        picked_ = shown.empty() ? 0 : shown[shown.size() / 2];
        text = fmt::format(R"([{{"issue_id":0,"frame":{},"target_verified":true,"evidence":"the chart"}}])", picked_);
      } else if (all.find("Build an INTENT MAP") != std::string::npos) {
        text = R"([{"target":"the chart","observation":"too small","requested_change":"make it bigger",)"
               R"("speech_ranges":[{"start":0,"end":49}],"visual_ranges":[{"from_ms":0,"to_ms":20000}],"uncertainty":""}])";
      }
      response.set_content(Json{{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"stop_reason", "end_turn"}}.dump(),
                           "application/json");
    });
    ai_.start();
    share_.http.Post("/v1/storyboards", [](const httplib::Request& request, httplib::Response& response) {
      const std::size_t scenes = Json::parse(request.body)["scenes"].size();
      const std::string base = "https://files.share.test/shared/v1/9d3e1f7a-2b4c-4d5e-8f6a-7b8c9d0e1f2a/";
      Json links{{"index_url", base + "storyboard.txt"}, {"image_urls", Json::array()}, {"pdf_url", base + "storyboard.pdf"}};
      for (std::size_t i = 0; i < scenes; ++i) links["image_urls"].push_back(fmt::format("{}shot-{}.jpg", base, i));
      response.set_content(links.dump(), "application/json");
    });
    share_.start();
  }
  std::string ai_url() const { return ai_.base_url(); }
  std::string share_url() const { return share_.base_url(); }

 private:
  tavro_test::LoopbackServer ai_, share_;
  std::mutex mutex_;
  int picked_ = 0;
};

struct Fixture {
  fs::path home;
  Services services;
  task_queue::TaskContext context;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
  platform::FakeShell shell;
  std::unique_ptr<app::Application> application;
  std::mutex mutex;
  std::condition_variable ready;
  int ready_events = 0;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tavro-pipeline-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home = pattern;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("TAVRO_AI_BASE_URL", services.ai_url().c_str(), 1);
    ::setenv("TAVRO_SHARE_BASE_URL", services.share_url().c_str(), 1);
    ::setenv("TAVRO_SHARE_PUBLIC_HOST", "files.share.test", 1);
    ::setenv("TAVRO_OCR_HELPER", TAVRO_BINARY_DIR "/src/ocr_helper", 1);

    context::capture_session::CaptureSessionData capture;
    for (int i = 0; i < 40; ++i) {
      capture.frames.push_back({screen_frame(i), static_cast<std::uint64_t>(i) * 500, {0, 0, 1920, 1080}});
    }
    for (std::uint64_t t = 0; t < 20000; t += 33) capture.cursor_points.push_back({double(400 + t % 900), 300, t});
    capture.sources = {{"Browser", "Project dashboard", "https://example.com/dashboard", 0}};
    capture.pre_activation_frames = {{{}, "Project dashboard\nRevenue by month", {}}};
    capture.duration_ms = 20000;
    context.capture = std::move(capture);
    std::vector<audio::TimedWord> words;
    for (std::uint64_t i = 0; i < 50; ++i) words.push_back({fmt::format("word{}", i), i * 400, i * 400 + 300});
    context.words = std::move(words);
    context.snapshot.active_app = "Browser";

    core::log::init_with_filter("tavro_lib=info");
    sink->set_pattern("%v");
    core::log::logger(core::log::target::app).sinks().push_back(sink);
    application = std::make_unique<app::Application>(shell);
    application->events.add_listener([this](std::string_view name, const Json&) {
      if (name != "tavro-storyboard-ready") return;
      std::lock_guard lock(mutex);
      ++ready_events;
      ready.notify_all();
    });
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();  // never destroyed: the runtime's threads outlive main otherwise
  return *f;
}

// The last value of each "⏱ name=Nms" stage in the captured log.
std::map<std::string, double> stages(spdlog::sinks::ringbuffer_sink_mt& sink) {
  std::map<std::string, double> out;
  static const std::regex stage("([a-z_+]+)=(\\d+)ms");
  for (const auto& line : sink.last_formatted()) {
    if (line.find("\u23f1") == std::string::npos) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), stage), end; it != end; ++it) out[(*it)[1]] = std::stod((*it)[2]);
  }
  return out;
}

void BM_SecondCtrlGToStoryboardReady(benchmark::State& state) {
  Fixture& f = fixture();
  std::map<std::string, double> totals;
  for (auto _ : state) {
    app::TaskStart start;
    {
      std::lock_guard lock(f.application->lock);
      auto task = f.application->app.tasks.enqueue("Make the chart bigger");
      if (!task) return state.SkipWithError(task.error().c_str());
      f.application->app.tasks.store_context(task->id, f.context);
      start = {task->id, task->instruction, f.application->app.tasks.cancel_flag(task->id), "bench"};
    }
    int before = 0;
    {
      std::lock_guard lock(f.mutex);
      before = f.ready_events;
    }
    const auto began = std::chrono::steady_clock::now();
    app::spawn_task_pipeline(*f.application, start);
    {
      std::unique_lock lock(f.mutex);
      if (!f.ready.wait_for(lock, std::chrono::seconds(120), [&] { return f.ready_events > before; })) {
        return state.SkipWithError("no storyboard within 120 s");
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    for (const auto& [name, ms] : stages(*f.sink)) totals[name] += ms;
    // Let the job finish (task completion, speech worker) before the next one starts.
    for (int i = 0; i < 500 && app::get_state(*f.application) != app::TavroState::Idle; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (const auto& [name, ms] : totals) {
    state.counters[name + "_ms"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
  }
}

// 300 frames 500 ms apart, as the capture keeps them (30 distinct screens, each frame its own
// bytes), the pointer every 33 ms and 50 words over the first 20 s.
const context::capture_session::CaptureSessionData& long_turn() {
  static const auto* capture = [] {
    auto* data = new context::capture_session::CaptureSessionData();
    std::vector<std::vector<std::uint8_t>> screens;
    for (int i = 0; i < 30; ++i) screens.push_back(screen_frame(i));
    for (int i = 0; i < 300; ++i) {
      data->frames.push_back({screens[i % screens.size()], static_cast<std::uint64_t>(i) * 500, {0, 0, 1920, 1080}});
    }
    for (std::uint64_t t = 0; t < 150000; t += 33) data->cursor_points.push_back({double(400 + t % 900), 300, t});
    data->sources = {{"Browser", "Project dashboard", "https://example.com/dashboard", 0}};
    data->duration_ms = 150000;
    return data;
  }();
  return *capture;
}

void BM_ReviewOf300Frames(benchmark::State& state) {
  Fixture& f = fixture();
  const auto& capture = long_turn();
  const std::vector<audio::TimedWord>& words = *f.context.words;
  double frames_bytes = 0;
  for (const auto& frame : capture.frames) frames_bytes += static_cast<double>(frame.jpeg.size());
  const cloud::MessagesClient client(f.services.ai_url());
  double peak_sum = 0;
  std::size_t scenes = 0;
  for (auto _ : state) {
    const auto before = g_heap_now.load();
    g_heap_peak.store(before);
    const auto began = std::chrono::steady_clock::now();
    auto review = boost::asio::co_spawn(f.application->runtime.executor(),
                                        app::pipeline::review_visuals(f.application->runtime, client, capture, words),
                                        boost::asio::use_future);
    const app::pipeline::VisualReview reviewed = review.get();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    peak_sum += static_cast<double>(g_heap_peak.load() - before);
    scenes = reviewed.intent ? reviewed.intent->clusters.size() : 0;
  }
  const double mb = 1024.0 * 1024.0;
  const double peak = peak_sum / static_cast<double>(state.iterations());
  state.counters["review_peak_heap_mb"] = peak / mb;
  state.counters["frames_mb"] = frames_bytes / mb;
  state.counters["peak_per_frames_mb"] = peak / frames_bytes;
  state.counters["scenes"] = static_cast<double>(scenes);
}

}  // namespace

BENCHMARK(BM_ReviewOf300Frames)->UseManualTime()->Iterations(2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondCtrlGToStoryboardReady)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);
