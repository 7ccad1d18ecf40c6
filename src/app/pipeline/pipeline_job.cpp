#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/pipeline/pipeline_job.h"

#include "app/application.h"
#include "app/events.h"
#include "app/loop/spoken_reply.h"
#include "app/pipeline/recent_activity.h"
#include "app/pipeline/scene_shots.h"
#include "app/pipeline/system_context.h"
#include "app/pipeline/visual_review.h"
#include "context/summary/capture_summary.h"
#include "core/config.h"
#include "core/log.h"
#include "core/notifier.h"
#include "core/uuid.h"
#include "storyboard/share/bundle.h"
#include "storyboard/share/upload.h"
#include "turn/routing/user_friendly_error.h"
#include "turn/speech/speech_queue.h"
#include "turn/speech/task_worker.h"
#include "turn/text/chars.h"
#include "turn/text/speech.h"
#include "turn/text/titles.h"

namespace app::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

spdlog::logger& log() { return core::log::logger(core::log::target::app); }

// One stopwatch for the current stage (restarted by every lap) and one for the whole pipeline.
class Stopwatch {
 public:
  long long lap() {
    const auto now = Clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - stage_).count();
    stage_ = now;
    return ms;
  }
  [[nodiscard]] long long total() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }

 private:
  Clock::time_point start_ = Clock::now();
  Clock::time_point stage_ = start_;
};

// Three or more words with letters: the first eight, cleaned up; otherwise the whole request.
std::string task_title(std::string_view instruction) {
  std::vector<std::string_view> pieces;
  std::size_t with_letters = 0;
  for (std::size_t at = 0; at < instruction.size();) {
    const text::Char c = text::char_at(instruction, at);
    if (text::is_whitespace(c.value)) {
      at = c.end();
      continue;
    }
    std::size_t end = at;
    bool letters = false;
    while (end < instruction.size()) {
      const text::Char d = text::char_at(instruction, end);
      if (text::is_whitespace(d.value)) break;
      letters = letters || text::is_alphabetic(d.value);
      end = d.end();
    }
    pieces.push_back(instruction.substr(at, end - at));
    if (letters) ++with_letters;
    at = end;
  }
  if (with_letters < 3) return text::sentence_case(instruction);
  std::string head;
  for (std::size_t i = 0; i < pieces.size() && i < 8; ++i) {
    if (i > 0) head.push_back(' ');
    head.append(pieces[i]);
  }
  return text::clean_title(text::sentence_case(head));
}

boost::asio::awaitable<void> name_task(Application& a, std::string task_id, std::string instruction) {
  const std::string title = task_title(instruction);
  if (title.empty()) co_return;
  {
    std::lock_guard lock(a.lock);
    if (task_queue::Task* task = a.app.tasks.find(task_id)) {
      task->title = title;
      task->updated_at = std::chrono::system_clock::now();
    }
    task_queue::persist_task(a.app.tasks, a.app.storage.get(), task_id);
  }
  emit_tasks(a);
}

// The task's speech: a queue the pipeline fills and a worker that speaks it, listed so that a
// silence reaches it.
struct SpeechRun {
  std::shared_ptr<tts::TaskSpeechQueue> queue = std::make_shared<tts::TaskSpeechQueue>();
  std::shared_ptr<core::Notifier> done = std::make_shared<core::Notifier>();
  std::optional<tts::TaskWorkerCleanup> listed;

  // Sends nothing more, lets the worker speak what is queued and waits for it.
  boost::asio::awaitable<void> finish() {
    queue->finish();
    co_await done->async_wait_for(std::chrono::hours(24));
    listed.reset();
  }
};

boost::asio::awaitable<void> run_worker(tts::TaskSpeakingWorker worker, std::shared_ptr<core::Notifier> done) {
  try {
    co_await tts::run_task_speaking_worker(std::move(worker));
  } catch (const std::exception& e) {
    log().warn("Task speaking worker failed: {}", e.what());
  }
  done->notify_one();
}

std::unique_ptr<SpeechRun> start_speech(Application& a, const TaskStart& start) {
  auto run = std::make_unique<SpeechRun>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  run->listed.emplace(a.speech->workers.add(stop));
  tts::TaskSpeakingWorker worker{run->queue, stop, start.cancel, a.speech,
                                 [&a] { set_state(a, TavroState::Speaking); }};
  a.runtime.spawn(run_worker(std::move(worker), run->done));
  return run;
}

bool cancelled(const TaskStart& start) { return start.cancel && start.cancel->load(); }

boost::asio::awaitable<void> fail_pipeline(Application& a, const TaskStart& start, std::string message,
                                           SpeechRun* speech) {
  if (speech) co_await speech->finish();
  log().error("Response error: {}", message);
  const bool was_cancelled = message.find("Cancelled") != std::string::npos;
  {
    std::lock_guard lock(a.lock);
    a.app.tasks.fail(start.task_id,
                     was_cancelled ? std::string("Cancelled")
                                   : fmt::format("Error: {}", text::char_prefix(message, 80)));
    task_queue::persist_task(a.app.tasks, a.app.storage.get(), start.task_id);
  }
  emit_tasks(a);
  if (!was_cancelled) co_await speak_reply(a, dispatch::user_friendly_error(message));
  set_state(a, TavroState::Idle);
}

struct Storyboard {
  share::StoryboardBundle bundle;
  std::string link;
  std::string preview_url;
  bool hosted = false;
  std::optional<std::string> upload_error;
};

void announce_ready(Application& a, const TaskStart& start, const Storyboard& board) {
  a.events.emit(events::kStoryboardReady,
                core::Json{{"task_id", start.task_id},
                           {"id", board.bundle.id},
                           {"link", board.link},
                           {"preview_url", board.preview_url},
                           {"hosted", board.hosted},
                           {"upload_error", board.upload_error ? core::Json(*board.upload_error) : core::Json(nullptr)},
                           {"clipboard_text", board.bundle.clipboard_text},
                           {"screenshot_count", board.bundle.screenshot_count}});
}

// The spoken part of a result: what follows the first "---DONE---", trimmed.
std::string spoken_part(std::string_view result) {
  constexpr std::string_view kMarker = "---DONE---";
  const auto at = result.find(kMarker);
  return std::string(text::trim(at == std::string_view::npos ? result : result.substr(at + kMarker.size())));
}

boost::asio::awaitable<void> speak_result(Application& a, const TaskStart& start, const std::string& result,
                                          SpeechRun& speech) {
  const std::string spoken = spoken_part(result);
  if (auto question = text::detect_yes_no_question(spoken)) {
    a.events.emit(events::kQuickReply, core::Json{{"question", *question}, {"task_id", start.task_id}});
  }
  if (spoken.empty()) co_return;
  a.events.emit(events::kSpeakingText, core::Json{{"text", spoken}, {"task_id", start.task_id}});
  for (auto& sentence : text::split_sentences(spoken)) {
    if (cancelled(start)) break;
    const bool sent = co_await speech.queue->send(std::move(sentence));
    if (!sent) break;
  }
}

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The summary's text is not used further on (scene selection reads the frames themselves); the
// pass still runs for each turn with frames, and its time is logged.
boost::asio::awaitable<long long> timed_summary(core::Runtime& runtime,
                                                const context::capture_session::CaptureSessionData& capture) {
  const auto began = Clock::now();
  context::capture_summary::CaptureSessionSummary summary = co_await context::capture_summary::summarize(runtime, capture);
  (void)summary;
  co_return elapsed_ms(began);
}

struct TimedReview {
  VisualReview review;
  long long ms = 0;
};

boost::asio::awaitable<TimedReview> timed_review(core::Runtime& runtime, const cloud::MessagesClient& client,
                                                 const context::capture_session::CaptureSessionData& capture,
                                                 std::vector<audio::TimedWord> words) {
  const auto began = Clock::now();
  VisualReview reviewed = co_await review_visuals(runtime, client, capture, words);
  co_return TimedReview{std::move(reviewed), elapsed_ms(began)};
}

// What the recording shows: the review's outcome, the activity before the turn and the shots.
struct Evidence {
  VisualReview review{kNoFramesNote, {}, std::nullopt, std::nullopt};
  std::string recent;
  std::vector<share::SceneShot> shots;
};

// Steps from the screen summary to the scene shots; nothing when the task was cancelled on the way.
// The capture is released at the end: the shots hold all that is still needed of it.
boost::asio::awaitable<std::optional<Evidence>> gather_evidence(Application& a, const TaskStart& start,
                                                                task_queue::TaskContext& context, Stopwatch& watch) {
  const cloud::MessagesClient client(config::current().ai_base_url);
  auto& capture = context.capture;
  const bool has_frames = capture && !capture->frames.empty();
  const std::vector<audio::TimedWord> words = context.words.value_or(std::vector<audio::TimedWord>{});
  Evidence evidence;

  if (has_frames) {
    // The screen summary is several OCR runs on one core and the review mostly waits on the AI
    // service or decodes frames on the others, and neither needs the other's result, so they run
    // side by side; each stage's own time is logged.
    update_status_fn(a, start.task_id, events::kReadingScreen);
    update_status_fn(a, start.task_id, "Understanding your request and reviewing evidence\u2026");
    auto executor = co_await boost::asio::this_coro::executor;
    auto summary = boost::asio::co_spawn(executor, timed_summary(a.runtime, *capture), boost::asio::deferred);
    auto review = boost::asio::co_spawn(executor, timed_review(a.runtime, client, *capture, words), boost::asio::deferred);
    auto [order, summary_error, summary_ms, review_error, reviewed] =
        co_await boost::asio::experimental::make_parallel_group(std::move(summary), std::move(review))
            .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    (void)order;
    if (summary_error) std::rethrow_exception(summary_error);
    if (review_error) std::rethrow_exception(review_error);
    log().info("\u23f1 summary_ocr={}ms", summary_ms);
    log().info("\u23f1 scene_select+intent={}ms", reviewed.ms);
    evidence.review = std::move(reviewed.review);
    watch.lap();
  } else {
    log().info("\u23f1 summary_ocr={}ms", watch.lap());
    log().info("\u23f1 scene_select+intent={}ms", watch.lap());
  }
  if (cancelled(start)) co_return std::nullopt;

  if (capture) {
    std::string summarized = co_await summarize_recent_activity(a.runtime, client, capture->pre_activation_frames);
    evidence.recent = std::move(summarized);
  }
  log().info("\u23f1 recent_activity={}ms", watch.lap());
  if (cancelled(start)) co_return std::nullopt;

  if (capture && evidence.review.intent) {
    const auto& intent = *evidence.review.intent;
    const auto& trails = evidence.review.trails;
    auto focus = [&capture, &intent, &trails] {
      return trails ? intent.focus_screenshots(capture->frames, capture->cursor_points, *trails)
                    : intent.focus_screenshots(capture->frames, capture->cursor_points);
    };
    std::vector<context::intent::FocusScreenshot> pictures = co_await a.runtime.run_blocking(std::move(focus));
    write_focus_pictures(pictures);
    evidence.shots = pair_scene_shots(intent.clusters, pictures);
    log().info("Storyboard capture: {} recorded frames, {} scenes", capture->frames.size(), evidence.shots.size());
    write_cursor_trail(capture->cursor_points);
  }
  capture.reset();
  log().info("\u23f1 frames_annotate={}ms", watch.lap());
  co_return evidence;
}

constexpr const char* kCancelled = "Cancelled";

// Writes the bundle and uploads it. Fails with the message for the failure path: a bundle that
// could not be built, or "Cancelled" (a task cancelled while uploading leaves its bundle on disk).
boost::asio::awaitable<core::Result<Storyboard>> publish(Application& a, const TaskStart& start,
                                                        const task_queue::TaskContext& context,
                                                        const Evidence& evidence, Stopwatch& watch) {
  const std::string system_context = system_context_text(context.snapshot, !evidence.shots.empty(),
                                                         evidence.review.note, evidence.review.omissions);
  const std::string id = core::new_uuid_v4();
  auto generate = [&] {
    return share::generate_bundle(id, start.instruction, system_context, evidence.recent, evidence.shots);
  };
  core::Result<share::StoryboardBundle> generated = co_await a.runtime.run_blocking(std::move(generate));
  if (!generated) {
    log().error("Failed to build storyboard bundle: {}", generated.error());
    co_return core::fail(fmt::format("Couldn't build the storyboard: {}", generated.error()));
  }
  log().info("\u23f1 generate_bundle={}ms", watch.lap());
  update_status_fn(a, start.task_id, "Uploading storyboard...");
  if (cancelled(start)) co_return core::fail(kCancelled);

  Storyboard board{std::move(*generated), {}, {}, false, std::nullopt};
  core::Result<share::HostedLinks> links = co_await share::upload_bundle(a.runtime, id);
  log().info("\u23f1 upload={}ms \u00b7 pipeline_total={}ms", watch.lap(), watch.total());
  if (links) {
    board.link = links->index_url;
    board.preview_url = links->pdf_url.value_or(links->index_url);
    board.hosted = true;
  } else {
    board.upload_error = links.error();
    board.link = board.bundle.share_link;
    board.preview_url = board.link;
  }
  if (cancelled(start)) co_return core::fail(kCancelled);
  co_return board;
}

void complete_task(Application& a, const TaskStart& start, const std::string& result) {
  log().info("Response: \"{}\"", text::char_prefix(result, 100));
  {
    std::lock_guard lock(a.lock);
    a.app.tasks.complete(start.task_id, result, std::nullopt, std::nullopt);
    task_queue::persist_task(a.app.tasks, a.app.storage.get(), start.task_id);
  }
  emit_tasks(a);
  a.services.track("task_completed", core::Json::object());
}

}  // namespace

// GCC 12 warns of a new/delete mismatch in this coroutine's frame handling that is not there: asio
// allocates and frees every frame through its own matching pair. A false positive of that
// compiler with class-specific frame allocators; drop the pragma with a newer one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<void> run_pipeline_job(Application& a, TaskStart start, task_queue::TaskContext context) {
  a.runtime.spawn(name_task(a, start.task_id, start.instruction));
  update_status_fn(a, start.task_id, "Processing context...");
  Stopwatch watch;

  std::optional<Evidence> evidence = co_await gather_evidence(a, start, context, watch);
  if (!evidence) {
    co_await fail_pipeline(a, start, kCancelled, nullptr);
    co_return;
  }
  update_status_fn(a, start.task_id, "Running tools...");
  std::unique_ptr<SpeechRun> speech = start_speech(a, start);
  update_status_fn(a, start.task_id, "Building storyboard...");
  if (cancelled(start)) {
    co_await fail_pipeline(a, start, kCancelled, speech.get());
    co_return;
  }

  core::Result<Storyboard> board = co_await publish(a, start, context, *evidence, watch);
  if (!board) {
    co_await fail_pipeline(a, start, board.error(), speech.get());
    co_return;
  }
  log().info("Storyboard {} ready: {} screenshot(s), {} link {}", board->bundle.id.substr(0, 8),
             board->bundle.screenshot_count, board->hosted ? "hosted" : "local", board->link);
  announce_ready(a, start, *board);

  const std::string result = fmt::format("{}\n---DONE---\n", board->link);
  complete_task(a, start, result);
  co_await speak_result(a, start, result, *speech);
  co_await speech->finish();
  set_state(a, TavroState::Idle);
}

#pragma GCC diagnostic pop

}  // namespace app::pipeline
