#include "context/summary/capture_summary.h"

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "context/summary/capture_summary_chars.h"
#include "context/ocr/ocr.h"
#include "core/log.h"
#include "core/private_files.h"
#include "core/runtime.h"

namespace context::capture_summary {

namespace {

spdlog::logger& log() { return core::log::logger("tavro_lib::context::capture_summary"); }

// Excerpts are shown next to the transcript; the screen before speaking gets a little more room.
constexpr std::size_t kBeforeSpeakingChars = 400;
constexpr std::size_t kFrameExcerptChars = 300;
// Above this share of common words a frame shows the same screen as the excerpt before it.
constexpr double kSameScreenSimilarity = 0.8;

// Only unique within the process; the pid keeps two app instances sharing a runtime folder apart.
std::atomic<std::uint64_t> ocr_file_counter{0};

bool is_blank(std::string_view text) { return chars::trim(text).empty(); }

std::string frame_label(std::uint64_t timestamp_ms) { return fmt::format("{}ms", timestamp_ms); }

}  // namespace

std::vector<std::size_t> representative_frame_indices(std::size_t frame_count) {
  std::vector<std::size_t> chosen;
  auto choose = [&](std::size_t index) {
    if (std::ranges::find(chosen, index) == chosen.end()) chosen.push_back(index);
  };
  if (frame_count == 0) return chosen;
  choose(0);
  if (frame_count >= 3) choose(frame_count / 2);
  if (frame_count >= 2) choose(frame_count - 1);
  return chosen;
}

boost::asio::awaitable<std::string> ocr_session_frame(core::Runtime& runtime, std::span<const std::uint8_t> jpeg) {
  const std::string name = fmt::format("tavro_session_ocr_{}_{}.jpg", ::getpid(), ocr_file_counter.fetch_add(1));
  // Named before the co_await: GCC 12 mishandles init-captures of a temporary lambda there.
  auto write = [name, jpeg] {
    return core::write_private_file(name, {reinterpret_cast<const char*>(jpeg.data()), jpeg.size()});
  };
  const auto file = co_await runtime.run_blocking(std::move(write));
  if (!file) {
    log().debug("Failed to write temp OCR file: {}", file.error());
    co_return std::string{};
  }
  auto text = co_await ocr::recognize_text(runtime, file->path());
  if (!text) {
    log().debug("OCR of session frame {} failed: {}", name, text.error());
    co_return std::string{};
  }
  co_return std::move(*text);
}

boost::asio::awaitable<CaptureSessionSummary> summarize(core::Runtime& runtime,
                                                        const capture_session::CaptureSessionData& data) {
  CaptureSessionSummary summary;
  summary.duration_ms = data.duration_ms;
  summary.total_frame_count = data.frames.size() + data.pre_activation_frames.size();

  // Its text was read while it sat in the background ring: no OCR run needed.
  if (!data.pre_activation_frames.empty()) {
    const std::size_t last = data.pre_activation_frames.size() - 1;
    const std::string& text = data.pre_activation_frames[last].ocr_text;
    if (!is_blank(text)) {
      summary.ocr_excerpts.push_back({kBeforeSpeakingLabel, truncate_ocr(text, kBeforeSpeakingChars)});
      summary.frame_texts.push_back({0, text});
      summary.pre_activation_frame_indices.push_back(last);
    }
  }

  // The (at most three) frames are read at once, each by its own OCR child process: the turn
  // waits on this, and a recognition spends much of its time loading its model on one core.
  const std::vector<std::size_t> chosen = representative_frame_indices(data.frames.size());
  auto executor = co_await boost::asio::this_coro::executor;
  using Read = decltype(boost::asio::co_spawn(executor, std::declval<boost::asio::awaitable<std::string>>(),
                                              boost::asio::deferred));
  std::vector<Read> reads;
  reads.reserve(chosen.size());
  for (const std::size_t index : chosen) {
    reads.push_back(boost::asio::co_spawn(executor, ocr_session_frame(runtime, data.frames[index].jpeg), boost::asio::deferred));
  }
  std::vector<std::string> texts(chosen.size());
  if (!reads.empty()) {  // a group of no operations would never complete
    auto [order, errors, read] = co_await boost::asio::experimental::make_parallel_group(std::move(reads))
                                     .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    (void)order;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (!errors[i]) texts[i] = std::move(read[i]);
    }
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const std::size_t index = chosen[i];
    const auto& frame = data.frames[index];
    std::string text = std::move(texts[i]);
    if (!is_blank(text)) {
      summary.frame_texts.push_back({frame.timestamp_ms, text});
      if (!summary.ocr_excerpts.empty() &&
          text_similarity(summary.ocr_excerpts.back().text, text) > kSameScreenSimilarity) {
        continue;
      }
      summary.ocr_excerpts.push_back({frame_label(frame.timestamp_ms), truncate_ocr(text, kFrameExcerptChars)});
    }
    summary.sampled_frame_indices.push_back(index);
  }

  summary.cursor_summary = summarize_cursor(data.cursor_points, data.duration_ms, summary.ocr_excerpts);
  co_return summary;
}

}  // namespace context::capture_summary
