#include "context/capture/capture_session.h"

#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.h"
#include "core/thread_name.h"
#include "core/ticker.h"
#include "core/timeout.h"

namespace context::capture_session {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kFramePeriod = 500ms;
constexpr auto kSourcePeriod = 500ms;
constexpr auto kCursorPeriod = 33ms;
constexpr auto kFrameTimeout = 8s;
constexpr double kFrameQuality = 0.4;
constexpr auto kSlowAcquisition = 251ms;
constexpr int kFramesPerSecond = 2;
constexpr int kCursorHz = 30;

spdlog::logger& log() { return core::log::logger("tavro_lib::context::capture_session"); }

std::uint64_t millis_since(Clock::time_point from, Clock::time_point to) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

// A worker belongs to the turn it was started for: it ends once the session is inactive or the
// turn was re-based. The generation tells two turns apart even if their start instants match.
struct Turn {
  Clock::time_point base;
  std::uint64_t generation = 0;
  bool operator==(const Turn&) const = default;
};

// The sleep/wake listener's flag, as the turn's workers were given it.
struct PauseFlag {
  std::shared_ptr<std::atomic<bool>> flag;
  [[nodiscard]] bool set() const { return flag && flag->load(); }
};

struct CaptureSession::Shared {
  std::atomic<bool> active{false};

  mutable std::mutex base_mutex;
  std::optional<Turn> turn;
  std::optional<std::chrono::system_clock::time_point> wall_clock_start;
  std::uint64_t generations = 0;

  std::mutex cursor_mutex;
  std::vector<CursorPoint> cursor_points;
  std::mutex frames_mutex;  // guards the timings as well: both grow together
  std::vector<SessionFrame> frames;
  std::vector<FrameTiming> timings;
  std::mutex sources_mutex;
  std::vector<SourceSample> sources;
  std::mutex pre_mutex;
  std::vector<background::CapturedFrame> pre_activation;
  mutable std::mutex finished_mutex;
  std::optional<CaptureSessionData> finished;

  std::mutex threads_mutex;
  std::vector<std::jthread> cursor_threads;

  // Whether a worker of `turn` still records. Callers that append hold the list's lock, so
  // nothing of an old turn lands in a new one.
  bool current(const Turn& mine) const {
    if (!active.load()) return false;
    std::lock_guard lock(base_mutex);
    return turn && *turn == mine;
  }
};

namespace {

using Shared = CaptureSession::Shared;

void log_slow(const FrameTiming& timing) {
  const bool slow_acquire = timing.acquired_ms - timing.acquisition_start_ms >=
                            static_cast<std::uint64_t>(std::chrono::milliseconds(kSlowAcquisition).count());
  const bool slow_delivery = timing.delivered_ms - timing.requested_ms >
                             static_cast<std::uint64_t>(std::chrono::milliseconds(kFramePeriod).count());
  if (slow_acquire || slow_delivery) {
    log().warn("Slow session capture: request={}ms acquire={}..{}ms delivered={}ms; timestamp uses acquisition end",
               timing.requested_ms, timing.acquisition_start_ms, timing.acquired_ms, timing.delivered_ms);
  }
}

using core::Ticker;

asio::awaitable<void> frame_loop(std::shared_ptr<Shared> shared, core::Runtime& runtime, SessionSources sources,
                                 Turn mine, PauseFlag paused) {
  Ticker ticker(co_await asio::this_coro::executor, sources.frame_period);
  for (;;) {
    co_await ticker.tick();
    if (!shared->current(mine)) break;
    if (paused.set()) continue;
    const Clock::time_point requested = Clock::now();
    auto capture = sources.capture_frame(runtime, kFrameQuality);
    auto bounded = co_await core::with_timeout(std::move(capture), kFrameTimeout);
    if (!bounded) {
      log().warn("Session frame capture timed out (8s), skipping frame");
      continue;
    }
    if (!*bounded) {
      log().warn("Session frame capture failed: {}", bounded->error());
      continue;
    }
    screenshot::DisplayCapture& frame = **bounded;
    std::lock_guard lock(shared->frames_mutex);
    if (!shared->current(mine)) break;
    const auto timing = FrameTiming::from_capture(mine.base, requested, frame, Clock::now());
    if (!timing) continue;
    log_slow(*timing);
    if (shared->frames.size() >= kMaxFrames) continue;
    shared->frames.push_back(
        SessionFrame{.jpeg = std::move(frame.jpeg), .timestamp_ms = timing->acquired_ms, .bounds = frame.bounds});
    shared->timings.push_back(*timing);
  }
  log().debug("Session frame capture loop ended");
}

asio::awaitable<void> source_loop(std::shared_ptr<Shared> shared, core::Runtime& runtime, SessionSources sources,
                                  Turn mine, PauseFlag paused) {
  Ticker ticker(co_await asio::this_coro::executor, kSourcePeriod);
  for (;;) {
    co_await ticker.tick();
    if (!shared->current(mine)) break;
    if (paused.set()) continue;
    auto take = [snapshot = sources.snapshot] {
      auto taken = snapshot();
      return std::make_pair(std::move(taken), Clock::now());
    };
    auto taken = co_await runtime.run_blocking(std::move(take));
    auto& [snapshot, at] = taken;
    std::lock_guard lock(shared->sources_mutex);
    if (!shared->current(mine)) break;
    if (!snapshot) continue;
    shared->sources.push_back(SourceSample{.app_name = std::move(snapshot->active_app),
                                           .window_title = std::move(snapshot->window_title),
                                           .document_url = std::move(snapshot->document_url),
                                           .timestamp_ms = at >= mine.base ? millis_since(mine.base, at) : 0});
  }
}

void track_cursor(const std::shared_ptr<Shared>& shared, const SessionSources& sources, Turn mine, PauseFlag paused) {
  core::name_this_thread("tavro-cursor-track");
  std::unique_ptr<platform::PointerProbe> pointer = sources.open_pointer();
  bool was_down = false;
  while (shared->current(mine)) {
    if (paused.set() || !pointer) {
      std::this_thread::sleep_for(kCursorPeriod);
      if (!pointer) pointer = sources.open_pointer();
      continue;
    }
    const auto sample = pointer->sample();
    const auto now = Clock::now();
    if (sample) {
      std::lock_guard lock(shared->cursor_mutex);
      if (!shared->current(mine)) break;
      const bool down = sample->left_button;
      shared->cursor_points.push_back(CursorPoint{.x = static_cast<double>(sample->x),
                                                  .y = static_cast<double>(sample->y),
                                                  .timestamp_ms = now >= mine.base ? millis_since(mine.base, now) : 0,
                                                  .event_type = down && !was_down ? CursorEventType::Click
                                                                                   : CursorEventType::Move});
      was_down = down;
    }
    std::this_thread::sleep_for(kCursorPeriod);
  }
  log().debug("Cursor tracking loop ended");
}

}  // namespace

std::optional<FrameTiming> FrameTiming::from_capture(Clock::time_point turn_start, Clock::time_point requested,
                                                     const screenshot::DisplayCapture& capture,
                                                     Clock::time_point delivered) {
  const auto started = capture.capture_started;
  const auto finished = capture.capture_finished;
  if (requested < turn_start || !(requested <= started && started <= finished && finished <= delivered)) {
    return std::nullopt;
  }
  return FrameTiming{.requested_ms = millis_since(turn_start, requested),
                     .acquisition_start_ms = millis_since(turn_start, started),
                     .acquired_ms = millis_since(turn_start, finished),
                     .delivered_ms = millis_since(turn_start, delivered)};
}

accessibility::ContextSnapshot CaptureSessionData::recording_context() const {
  if (sources.empty()) return accessibility::ContextSnapshot::empty_at_epoch();
  const SourceSample& last = sources.back();
  accessibility::ContextSnapshot snapshot;
  snapshot.active_app = last.app_name;
  snapshot.window_title = last.window_title;
  snapshot.document_url = last.document_url;
  snapshot.timestamp = wall_clock_start + std::chrono::milliseconds(last.timestamp_ms);
  return snapshot;
}

core::Json to_json(const CursorPoint& point) {
  core::Json json = core::Json::object();
  json["x"] = point.x;
  json["y"] = point.y;
  json["timestamp_ms"] = point.timestamp_ms;
  json["event_type"] = point.event_type == CursorEventType::Click ? "Click" : "Move";
  return json;
}

core::Json to_json(const FrameTiming& timing) {
  core::Json json = core::Json::object();
  json["requested_ms"] = timing.requested_ms;
  json["acquisition_start_ms"] = timing.acquisition_start_ms;
  json["acquired_ms"] = timing.acquired_ms;
  json["delivered_ms"] = timing.delivered_ms;
  return json;
}

CaptureSession::CaptureSession(core::Runtime& runtime, SessionSources sources)
    : runtime_(runtime), sources_(std::move(sources)), shared_(std::make_shared<Shared>()) {}

CaptureSession::~CaptureSession() {
  shared_->active.store(false);
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(shared_->threads_mutex);
    threads.swap(shared_->cursor_threads);
  }
  threads.clear();  // joins
}

void CaptureSession::start_at(std::vector<background::CapturedFrame> pre_activation_frames,
                              std::shared_ptr<std::atomic<bool>> paused, Clock::time_point turn_start) {
  {
    std::lock_guard lock(shared_->finished_mutex);
    shared_->finished.reset();
  }
  if (shared_->active.load()) log().warn("Capture session already active — re-basing onto the new turn");

  Turn mine;
  {
    std::lock_guard lock(shared_->base_mutex);
    mine = Turn{turn_start, ++shared_->generations};
    shared_->turn = mine;
    const auto elapsed = std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - turn_start);
    shared_->wall_clock_start = std::chrono::system_clock::now() - elapsed;
  }
  {
    std::lock_guard lock(shared_->pre_mutex);
    shared_->pre_activation = std::move(pre_activation_frames);
  }
  {
    std::scoped_lock lock(shared_->cursor_mutex, shared_->frames_mutex, shared_->sources_mutex);
    shared_->cursor_points.clear();
    shared_->frames.clear();
    shared_->timings.clear();
    shared_->sources.clear();
  }
  shared_->active.store(true);

  const PauseFlag pause{std::move(paused)};
  runtime_.spawn(frame_loop(shared_, runtime_, sources_, mine, pause));
  runtime_.spawn(source_loop(shared_, runtime_, sources_, mine, pause));
  std::vector<std::jthread> ended;
  try {
    std::jthread cursor(
        [shared = shared_, sources = sources_, mine, pause] { track_cursor(shared, sources, mine, pause); });
    std::lock_guard lock(shared_->threads_mutex);
    // Earlier turns' trackers end by themselves once the turn is re-based or stopped; they are
    // joined here, outside the lock, so the list never grows past the current one.
    ended.swap(shared_->cursor_threads);
    shared_->cursor_threads.push_back(std::move(cursor));
  } catch (const std::system_error& e) {
    log().error("Failed to start cursor tracking thread: {}", e.what());
  }
  ended.clear();
  log().info("Capture session started ({}fps frames, {}Hz cursor)", kFramesPerSecond, kCursorHz);
}

void CaptureSession::finish_recording() {
  if (!shared_->active.load()) return;
  CaptureSessionData data = stop_recording();
  std::lock_guard lock(shared_->finished_mutex);
  shared_->finished = std::move(data);
}

CaptureSessionData CaptureSession::stop() {
  {
    std::lock_guard lock(shared_->finished_mutex);
    if (shared_->finished) return *std::exchange(shared_->finished, std::nullopt);
  }
  return stop_recording();
}

bool CaptureSession::is_active() const {
  if (shared_->active.load()) return true;
  std::lock_guard lock(shared_->finished_mutex);
  return shared_->finished.has_value();
}

CaptureSessionData CaptureSession::stop_recording() {
  const bool was_active = shared_->active.exchange(false);
  CaptureSessionData data;
  {
    std::lock_guard lock(shared_->frames_mutex);
    data.timings = std::exchange(shared_->timings, {});
    data.frames = std::exchange(shared_->frames, {});
  }
  {
    std::lock_guard lock(shared_->cursor_mutex);
    data.cursor_points = std::exchange(shared_->cursor_points, {});
  }
  {
    std::lock_guard lock(shared_->sources_mutex);
    data.sources = std::exchange(shared_->sources, {});
  }
  {
    std::lock_guard lock(shared_->pre_mutex);
    data.pre_activation_frames = std::exchange(shared_->pre_activation, {});
  }
  {
    std::lock_guard lock(shared_->base_mutex);
    data.wall_clock_start = shared_->wall_clock_start.value_or(std::chrono::system_clock::now());
    data.duration_ms = shared_->turn ? millis_since(shared_->turn->base, Clock::now()) : 0;
  }
  if (was_active) {
    log().info("Capture session stopped: {} frames, {} cursor points, {}ms duration, {} pre-activation frames",
               data.frames.size(), data.cursor_points.size(), data.duration_ms, data.pre_activation_frames.size());
  }
  return data;
}

}  // namespace context::capture_session
