/*
 * Turns a list of frame ids into request blocks for the model. evidence prepares every frame in
 * parallel on blocking jobs. For each one, prepare_frame draws the pointer's trail onto the
 * picture when a cursor point lies close enough in time, shrinks it to a thumbnail, and labels it
 * with the frame's time, source and trail span. The jobs reuse picture buffers through a shared
 * ScratchPool. Results return in frame_ids order as text-and-image pairs, and paired_frames then
 * puts the recorded JPEG ahead of each annotated copy.
 */
#include "context/review/storyboard_selection_evidence.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "context/trails/cursor_annotation.h"
#include "context/image/jpeg.h"
#include "context/capture/screenshot.h"
#include "context/review/storyboard_selection_prompts.h"
#include "context/review/storyboard_selection_timeline.h"

namespace context::storyboard_selection {
namespace {

namespace asio = boost::asio;
using capture_session::CursorPoint;

struct FrameEvidence {
  std::string text;
  std::vector<std::uint8_t> thumbnail;
};

// An absolute difference that cannot wrap around for unsigned values.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The point nearest the frame in time (the first of equally near ones), if near enough to have
// been where the pointer was when the frame was taken.
const CursorPoint* cursor_at(std::span<const CursorPoint> points, std::uint64_t at) {
  const CursorPoint* nearest = nullptr;
  for (const auto& point : points) {
    // The strict comparison keeps the first of equally near points.
    if (!nearest || distance(point.timestamp_ms, at) < distance(nearest->timestamp_ms, at)) nearest = &point;
  }
  // A point farther than kCursorMatchMs on either side counts as no pointer. One exactly
  // kCursorMatchMs away still matches.
  if (!nearest || distance(nearest->timestamp_ms, at) > kCursorMatchMs) return nullptr;
  return nearest;
}

std::vector<CursorPoint> trail_of(std::uint64_t frame_id, std::span<const CursorPoint> points,
                                  const frame_trails::FrameTrails& trails) {
  std::vector<CursorPoint> trail;
  // A frame with no window in `trails` gets an empty trail.
  if (frame_id >= trails.windows.size()) return trail;
  const auto [lower, upper] = trails.windows[frame_id];
  for (const auto& point : points) {
    // Both ends of the window are inclusive.
    if (point.timestamp_ms >= lower && point.timestamp_ms <= upper) trail.push_back(point);
  }
  return trail;
}

// Picture buffers for one round of evidence, passed from frame to frame: a fresh full-size
// buffer per frame costs its zero-filling and page faults every time.
struct Scratch {
  image::Image decoded, scaled;
};

class ScratchPool {
 public:
  // The lock is needed because prepare jobs run at once on blocking threads. The pool only grows
  // when every buffer is in use, so it never holds more buffers than jobs that ran at the same
  // time.
  std::unique_ptr<Scratch> take() {
    const std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<Scratch>();
    auto scratch = std::move(free_.back());
    free_.pop_back();
    return scratch;
  }
  void give(std::unique_ptr<Scratch> scratch) {
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(scratch));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Scratch>> free_;
};

std::optional<FrameEvidence> prepare_frame(std::uint64_t frame_id,
                                           std::span<const capture_session::SessionFrame> frames,
                                           std::span<const CursorPoint> points, const frame_trails::FrameTrails& trails,
                                           std::span<const capture_session::SourceSample> sources,
                                           std::uint32_t max_side, Scratch& scratch) {
  // An unknown id yields nothing, which makes evidence fail for the whole set.
  if (frame_id >= frames.size()) return std::nullopt;
  const auto& frame = frames[frame_id];
  const auto trail = trail_of(frame_id, points, trails);

  // Drawn where the pointer was; without a pointer, or when drawing fails, the frame as recorded.
  const CursorPoint* cursor = cursor_at(points, frame.timestamp_ms);
  const bool drawn = cursor && cursor_annotation::annotate_pixels(frame.jpeg, trail, *cursor, frame.bounds.x,
                                                                  frame.bounds.y, frame.bounds.width, scratch.decoded);
  // When no cursor was drawn, the plain recorded picture is decoded into the same scratch buffer.
  if (!drawn && !image::decode_jpeg_into(frame.jpeg, scratch.decoded)) return std::nullopt;
  auto thumbnail = screenshot::thumbnail_jpeg(scratch.decoded.view(), max_side, scratch.scaled);
  if (!thumbnail) return std::nullopt;

  // The label gives the trail's first and last times, or the frame's own time twice when there is
  // no trail.
  const std::uint64_t first = trail.empty() ? frame.timestamp_ms : trail.front().timestamp_ms;
  const std::uint64_t last = trail.empty() ? frame.timestamp_ms : trail.back().timestamp_ms;
  return FrameEvidence{
      prompts::evidence(frame_id, frame.timestamp_ms, source(frame_id, frames, sources).value_or(""), first, last),
      std::move(*thumbnail)};
}

}  // namespace

asio::awaitable<std::optional<Blocks>> evidence(core::Runtime& runtime, std::vector<std::uint64_t> frame_ids,
                                                std::span<const capture_session::SessionFrame> frames,
                                                std::span<const CursorPoint> cursor_points,
                                                const frame_trails::FrameTrails& trails,
                                                std::span<const capture_session::SourceSample> sources,
                                                std::uint32_t max_side) {
  Blocks blocks;
  // An empty list gives an empty set of blocks, not a failure.
  if (frame_ids.empty()) co_return blocks;

  auto executor = co_await asio::this_coro::executor;
  using Job = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<std::optional<FrameEvidence>>>(),
                                      asio::deferred));
  std::vector<Job> jobs;
  jobs.reserve(frame_ids.size());
  // The pool and `trails` are captured by reference. They stay alive because every job is awaited
  // before this frame returns.
  ScratchPool pool;
  for (std::uint64_t id : frame_ids) {
    auto prepare = [id, frames, cursor_points, &trails, sources, max_side, &pool] {
      std::unique_ptr<Scratch> scratch = pool.take();
      auto prepared = prepare_frame(id, frames, cursor_points, trails, sources, max_side, *scratch);
      pool.give(std::move(scratch));
      return prepared;
    };
    jobs.push_back(asio::co_spawn(executor, runtime.run_blocking(std::move(prepare)), asio::deferred));
  }
  // The group waits for all jobs. Results and errors are indexed in launch order, which matches
  // frame_ids, while `order` gives completion order and is not used.
  auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(jobs))
                                      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);

  blocks.reserve(2 * results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // One failed or thrown frame makes the whole set nothing, so no frame list is ever sent with
    // gaps.
    if (errors[i] || !results[i]) co_return std::nullopt;
    blocks.emplace_back(cloud::TextBlock{std::move(results[i]->text)});
    blocks.emplace_back(cloud::ImageBlock{std::move(results[i]->thumbnail)});
  }
  co_return blocks;
}

std::optional<Blocks> paired_frames(std::span<const std::uint64_t> frame_ids,
                                    std::span<const capture_session::SessionFrame> frames,
                                    Blocks evidence_blocks) {
  // Exactly two blocks are expected per frame, text then image, in frame_ids order. Any other
  // shape gives nothing.
  if (evidence_blocks.size() != 2 * frame_ids.size()) return std::nullopt;
  Blocks out;
  out.reserve(4 * frame_ids.size());
  for (std::size_t i = 0; i < frame_ids.size(); ++i) {
    const auto* text = std::get_if<cloud::TextBlock>(&evidence_blocks[2 * i]);
    auto* image = std::get_if<cloud::ImageBlock>(&evidence_blocks[2 * i + 1]);
    if (!text || !image || frame_ids[i] >= frames.size()) return std::nullopt;
    const auto& frame = frames[frame_ids[i]];
    out.emplace_back(cloud::TextBlock{prompts::clean(frame_ids[i], frame.timestamp_ms)});
    // The one copy of a recorded frame the review makes: a request block owns its bytes.
    out.emplace_back(cloud::ImageBlock{frame.jpeg});
    out.emplace_back(cloud::TextBlock{prompts::overlay(frame_ids[i], text->text)});
    // The annotated thumbnail is moved, not copied, into the output.
    out.emplace_back(std::move(*image));
  }
  return out;
}

}  // namespace context::storyboard_selection
