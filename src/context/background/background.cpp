#include "context/background/background.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "context/ocr/ocr.h"
#include "context/capture/screenshot.h"
#include "core/log.h"
#include "core/private_files.h"
#include "turn/text/chars.h"

namespace context::background {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWholeHashMax = 3072;
constexpr std::size_t kSlice = 1024;

spdlog::logger& log() { return core::log::logger("tavro_lib::background"); }

// FNV-1a: the hash only has to tell this frame from the previous one within one run.
class Fnv1a {
 public:
  void add(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
      hash_ ^= b;
      hash_ *= 0x100000001b3ULL;
    }
  }
  void add_length(std::size_t length) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
    add(bytes);
  }
  [[nodiscard]] std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Makes the OCR files' names unique within the process.
std::atomic<std::uint64_t> ocr_file_counter{0};

// The sources with every unset member filled with the real one.
BackgroundSources with_defaults(BackgroundSources sources) {
  if (!sources.capture) sources.capture = main_display_capture();
  if (!sources.ensure_ocr) sources.ensure_ocr = ocr::ensure_ocr_binary;
  if (!sources.recognize) {
    sources.recognize = [](core::Runtime& runtime, fs::path image) { return ocr::recognize_text(runtime, std::move(image)); };
  }
  return sources;
}

template <typename T>
void push_bounded(std::deque<T>& list, T item, std::size_t most) {
  list.push_back(std::move(item));
  while (list.size() > most) list.pop_front();
}

// The text of a frame, read only when it differs from the last frame whose hash was taken. The
// JPEG goes to the OCR program through a file in the private runtime folder, removed afterwards.
class FrameReader {
 public:
  FrameReader(core::Runtime& runtime, const BackgroundSources& sources) : runtime_(runtime), sources_(sources) {}

  asio::awaitable<std::string> text_of(std::shared_ptr<const std::vector<std::uint8_t>> jpeg) {
    const std::uint64_t hash = change_hash(*jpeg);
    if (last_hash_ == hash) {
      log().debug("Frame unchanged, skipping OCR");
      co_return std::string();
    }
    last_hash_ = hash;
    auto write = [jpeg] {
      const std::string name = fmt::format("tavro_ocr_{}_{}.jpg", ::getpid(), ocr_file_counter.fetch_add(1));
      return core::write_private_file(name, {reinterpret_cast<const char*>(jpeg->data()), jpeg->size()});
    };
    auto file = co_await runtime_.run_blocking(std::move(write));
    if (!file) {
      log().debug("OCR file not written: {}", file.error());
      co_return std::string();
    }
    fs::path image = file->path();
    auto text = co_await sources_.recognize(runtime_, std::move(image));
    if (!text) {
      log().debug("OCR of a frame failed: {}", text.error());
      co_return std::string();
    }
    co_return std::move(*text);
  }

 private:
  core::Runtime& runtime_;
  const BackgroundSources& sources_;
  std::optional<std::uint64_t> last_hash_;
};

asio::awaitable<bool> wait_for_onboarding(const BackgroundSources& sources, const BackgroundCapture::Shared& shared) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!sources.onboarding_complete()) {
    if (!shared.running.load()) co_return false;
    timer.expires_after(sources.onboarding_poll);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// Ticks on a fixed grid from the first one. A tick that falls due while the previous one still
// captures or reads is skipped, not run late: run late, a read that takes longer than the
// period (OCR may take up to its 3 s limit) would be followed at once by the next capture, and
// the loop would capture and read back to back for as long as the screen keeps changing.
class TickGrid {
 public:
  using Clock = std::chrono::steady_clock;

  TickGrid(asio::any_io_executor executor, Clock::duration period)
      : timer_(std::move(executor)), period_(period), next_(Clock::now()) {}

  asio::awaitable<void> next_tick() {
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
  }

  // After a tick's work: moves on to the first grid instant still ahead and returns how many
  // fell due while the work ran.
  std::uint64_t finish_tick() {
    next_ += period_;
    const auto now = Clock::now();
    if (next_ > now) return 0;
    const auto skipped = static_cast<std::uint64_t>((now - next_) / period_) + 1;
    next_ += static_cast<Clock::duration::rep>(skipped) * period_;
    return skipped;
  }

 private:
  asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
};

// One tick: capture, read when the picture changed, keep.
asio::awaitable<void> capture_frame(BackgroundCapture::Shared& shared, core::Runtime& runtime,
                                    const BackgroundSources& sources, std::optional<FrameReader>& reader) {
  const auto timestamp = std::chrono::system_clock::now();
  auto captured = co_await sources.capture(runtime);
  if (!captured) {
    log().warn("Background frame capture failed: {}", captured.error());
    co_return;
  }
  log().debug("Captured frame: {} bytes", captured->size());
  auto jpeg = std::make_shared<std::vector<std::uint8_t>>(std::move(*captured));
  std::string text;
  if (reader) text = co_await reader->text_of(jpeg);
  if (!text::trim(text).empty()) {
    std::lock_guard lock(shared.queue_mutex);
    push_bounded(shared.queue, OcrEntry{text, timestamp}, kMaxOcrEntries);
  }
  std::lock_guard lock(shared.ring_mutex);
  push_bounded(shared.ring, CapturedFrame{std::move(*jpeg), std::move(text), timestamp}, kMaxFrames);
}

asio::awaitable<void> capture_loop(std::shared_ptr<BackgroundCapture::Shared> shared, core::Runtime& runtime,
                                   BackgroundSources sources, PauseFlag paused) {
  if (co_await wait_for_onboarding(sources, *shared)) {
    std::optional<FrameReader> reader;
    auto helper = co_await sources.ensure_ocr();
    if (helper) {
      log().info("OCR helper ready");
      reader.emplace(runtime, sources);
    } else {
      log().warn("OCR unavailable: {}. Frames will have no text.", helper.error());
    }

    TickGrid grid(co_await asio::this_coro::executor, sources.period);
    for (;;) {
      co_await grid.next_tick();
      if (!shared->running.load()) break;
      if (!(paused && paused->load(std::memory_order_acquire))) {
        co_await capture_frame(*shared, runtime, sources, reader);
      }
      if (const std::uint64_t skipped = grid.finish_tick(); skipped > 0) {
        shared->skipped_ticks.fetch_add(skipped);
        log().debug("Background capture skipped {} tick(s): the previous capture was still running", skipped);
      }
    }
  }
  log().info("Background capture loop stopped");
}

}  // namespace

DisplayCapture main_display_capture() {
  return [memo = std::make_shared<screenshot::MainDisplayMemo>()](core::Runtime& runtime) {
    return screenshot::capture_display_jpeg(runtime, memo);
  };
}

std::uint64_t change_hash(std::span<const std::uint8_t> jpeg) {
  Fnv1a hash;
  auto add_slice = [&](std::size_t offset, std::size_t length) {
    hash.add_length(length);
    hash.add(jpeg.subspan(offset, length));
  };
  if (jpeg.size() <= kWholeHashMax) {
    add_slice(0, jpeg.size());
  } else {
    add_slice(0, kSlice);
    add_slice(jpeg.size() / 2 - kSlice / 2, kSlice);
    add_slice(jpeg.size() - kSlice, kSlice);
  }
  return hash.value();
}

BackgroundCapture::BackgroundCapture(core::Runtime& runtime, BackgroundSources sources)
    : runtime_(runtime), sources_(with_defaults(std::move(sources))), shared_(std::make_shared<Shared>()) {}

std::optional<asio::awaitable<void>> BackgroundCapture::start(PauseFlag paused) {
  if (shared_->running.exchange(true)) return std::nullopt;
  log().info("Background capture started (every {}s, {}s buffer, max {} frames)", kCapturePeriod.count(),
             kBufferSpan.count(), kMaxFrames);
  return capture_loop(shared_, runtime_, sources_, std::move(paused));
}

void BackgroundCapture::stop() { shared_->running.store(false); }

std::vector<CapturedFrame> BackgroundCapture::snapshot_frames() const {
  std::lock_guard lock(shared_->ring_mutex);
  return {shared_->ring.begin(), shared_->ring.end()};
}

std::uint64_t BackgroundCapture::skipped_ticks() const { return shared_->skipped_ticks.load(); }

std::vector<OcrEntry> BackgroundCapture::drain_ocr_queue() {
  std::lock_guard lock(shared_->queue_mutex);
  std::vector<OcrEntry> drained(std::make_move_iterator(shared_->queue.begin()),
                                std::make_move_iterator(shared_->queue.end()));
  shared_->queue.clear();
  return drained;
}

}  // namespace context::background
