#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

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

// Inline rather than a job of its own: it never waits, and a fault in a job of its own would
// leave the task without an ending.
void name_task(Application& a, const std::string& task_id, std::string_view instruction) {
  const std::string title = task_title(instruction);
  if (title.empty()) return;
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

// The task's speech: a queue the pipeline fills and a worker that speaks it.
struct SpeechRun {
  std::shared_ptr<tts::TaskSpeechQueue> queue = std::make_shared<tts::TaskSpeechQueue>();
  std::shared_ptr<core::Notifier> done = std::make_shared<core::Notifier>();
  bool worker_started = false;

  // Sends nothing more, lets the worker speak what is queued and waits for it.
  boost::asio::awaitable<void> finish() {
    queue->finish();
    if (worker_started) co_await done->async_wait_for(std::chrono::hours(24));
  }
};

// The worker stays listed (so that a silence reaches it) exactly as long as it runs, and says
// when it has ended however it ends: the pipeline waits for that.
boost::asio::awaitable<void> run_worker(tts::TaskSpeakingWorker worker, tts::TaskWorkerCleanup listed,
                                        std::shared_ptr<core::Notifier> done) {
  {
    const tts::TaskWorkerCleanup held = std::move(listed);
    try {
      co_await tts::run_task_speaking_worker(std::move(worker));
    } catch (const std::exception& e) {
      log().warn("Task speaking worker failed: {}", e.what());
    } catch (...) {
      log().warn("Task speaking worker failed");
    }
  }
  done->notify_one();
}

// Everything one run of the pipeline carries from stage to stage.
struct Job {
  Application& a;
  TaskStart start;
  StageProbe probe;
  // Made before the worker starts, so that however the job ends it can close the queue.
  std::unique_ptr<SpeechRun> speech;

  void reached(Stage stage) const {
    if (probe) probe(stage);
  }
  [[nodiscard]] bool cancelled() const { return start.cancel && start.cancel->load(); }
  [[nodiscard]] context::storyboard_selection::CancelCheck cancel_check() const {
    return [flag = start.cancel] { return flag && flag->load(); };
  }
};

void start_speech(Job& job) {
  Application& a = job.a;
  job.speech = std::make_unique<SpeechRun>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  tts::TaskWorkerCleanup listed = a.speech->workers.add(stop);
  tts::TaskSpeakingWorker worker{job.speech->queue, stop, job.start.cancel, a.speech,
                                 [&a] { set_state(a, TavroState::Speaking); }};
  a.runtime.spawn(run_worker(std::move(worker), std::move(listed), job.speech->done));
  job.speech->worker_started = true;
}

boost::asio::awaitable<void> fail_pipeline(Job& job, std::string message) {
  Application& a = job.a;
  if (job.speech) co_await job.speech->finish();
  log().error("Response error: {}", message);
  const bool was_cancelled = message.find("Cancelled") != std::string::npos;
  {
    std::lock_guard lock(a.lock);
    a.app.tasks.fail(job.start.task_id,
                     was_cancelled ? std::string("Cancelled")
                                   : fmt::format("Error: {}", text::char_prefix(message, 80)));
    task_queue::persist_task(a.app.tasks, a.app.storage.get(), job.start.task_id);
  }
  emit_tasks(a);
  if (!was_cancelled) co_await speak_reply(a, dispatch::user_friendly_error(message));
  set_state(a, TavroState::Idle);
}

// The ending for a fault no stage turned into a value. Each step stands alone, so that a fault in
// one of them (speech, storage, an event listener) cannot keep the next from running; a task
// that already ended (the fault came after it completed, or in its failure path) keeps its
// ending. Nothing is spoken: the fault may lie in speech itself.
boost::asio::awaitable<void> end_after_fault(Job& job, std::string message) {
  Application& a = job.a;
  log().error("Storyboard pipeline of task {} failed unexpectedly: {}", job.start.task_id, message);
  if (job.speech) {
    try {
      co_await job.speech->finish();
    } catch (const std::exception& e) {
      log().error("Closing the task's speech failed: {}", e.what());
    }
  }
  try {
    {
      std::lock_guard lock(a.lock);
      const task_queue::Task* task = a.app.tasks.find(job.start.task_id);
      if (task && !task_queue::is_finished(task->status)) {
        a.app.tasks.fail(job.start.task_id, fmt::format("Error: {}", text::char_prefix(message, 80)));
        task_queue::persist_task(a.app.tasks, a.app.storage.get(), job.start.task_id);
      }
    }
    emit_tasks(a);
  } catch (const std::exception& e) {
    log().error("Ending the task after a fault failed: {}", e.what());
  }
  try {
    set_state(a, TavroState::Idle);
  } catch (const std::exception& e) {
    log().error("Returning to Idle after a fault failed: {}", e.what());
  }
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

boost::asio::awaitable<void> speak_result(Job& job, const std::string& result) {
  Application& a = job.a;
  const TaskStart& start = job.start;
  const std::string spoken = spoken_part(result);
  if (auto question = text::detect_yes_no_question(spoken)) {
    a.events.emit(events::kQuickReply, core::Json{{"question", *question}, {"task_id", start.task_id}});
  }
  if (spoken.empty()) co_return;
  a.events.emit(events::kSpeakingText, core::Json{{"text", spoken}, {"task_id", start.task_id}});
  // No cancel check here: the worker heeds the task's cancel flag itself and then closes its
  // queue, after which every send fails at once.
  for (auto& sentence : text::split_sentences(spoken)) {
    const bool sent = co_await job.speech->queue->send(std::move(sentence));
    if (!sent) break;
  }
}

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The summary's text is not used further on (scene selection reads the frames themselves); the
// pass still runs for each turn with frames, and its time is logged.
boost::asio::awaitable<long long> timed_summary(const Job& job,
                                                const context::capture_session::CaptureSessionData& capture) {
  job.reached(Stage::Summary);
  const auto began = Clock::now();
  context::capture_summary::CaptureSessionSummary summary =
      co_await context::capture_summary::summarize(job.a.runtime, capture);
  (void)summary;
  co_return elapsed_ms(began);
}

struct TimedReview {
  VisualReview review;
  long long ms = 0;
};

// The turn's replay folder comes with the task; a capture saved there names it too.
std::optional<std::filesystem::path> replay_folder(const task_queue::TaskContext& context) {
  if (context.replay_dir) return context.replay_dir;
  if (context.capture && context.capture->replay_dir) return std::filesystem::path(*context.capture->replay_dir);
  return std::nullopt;
}

boost::asio::awaitable<TimedReview> timed_review(const Job& job, const cloud::MessagesClient& client,
                                                 const task_queue::TaskContext& context,
                                                 std::span<const audio::TimedWord> words) {
  job.reached(Stage::Review);
  const auto began = Clock::now();
  VisualReview reviewed = co_await review_visuals(job.a.runtime, client, *context.capture, words,
                                                  replay_folder(context), job.cancel_check());
  co_return TimedReview{std::move(reviewed), elapsed_ms(began)};
}

// What the recording shows: the review's outcome, the activity before the turn and the shots.
struct Evidence {
  VisualReview review{kNoFramesNote, {}, std::nullopt, std::nullopt};
  std::string recent;
  std::vector<share::SceneShot> shots;
};

// Steps from the screen summary to the scene shots; nothing when the task was cancelled on the way.
// The checks sit before each stage that sends requests or draws pictures; the review also checks
// between its own requests. The capture is released at the end: the shots hold all that is
// still needed of it.
boost::asio::awaitable<std::optional<Evidence>> gather_evidence(const Job& job, task_queue::TaskContext& context,
                                                                Stopwatch& watch) {
  Application& a = job.a;
  const TaskStart& start = job.start;
  if (job.cancelled()) co_return std::nullopt;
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
    auto summary = boost::asio::co_spawn(executor, timed_summary(job, *capture), boost::asio::deferred);
    auto review = boost::asio::co_spawn(executor, timed_review(job, client, context, words), boost::asio::deferred);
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
  if (job.cancelled()) co_return std::nullopt;

  if (capture) {
    std::string summarized = co_await summarize_recent_activity(a.runtime, client, capture->pre_activation_frames);
    evidence.recent = std::move(summarized);
  }
  log().info("\u23f1 recent_activity={}ms", watch.lap());
  if (job.cancelled()) co_return std::nullopt;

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

// A storyboard folder stays only once its bundle was written in full and is going to be shared: a
// bundle that failed, threw or was cancelled half way would be a storyboard nobody can open.
class FolderUnlessKept {
 public:
  explicit FolderUnlessKept(std::filesystem::path dir) : dir_(std::move(dir)) {}
  FolderUnlessKept(const FolderUnlessKept&) = delete;
  FolderUnlessKept& operator=(const FolderUnlessKept&) = delete;
  ~FolderUnlessKept() {
    if (kept_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path dir_;
  bool kept_ = false;
};

// Writes the bundle and uploads it. Fails with the message for the failure path: a bundle that
// could not be built, or "Cancelled" while it was being written (the upload is then saved). Once
// the upload has started nothing is saved by stopping, so the storyboard is delivered.
boost::asio::awaitable<core::Result<Storyboard>> publish(const Job& job, const task_queue::TaskContext& context,
                                                        const Evidence& evidence, Stopwatch& watch) {
  Application& a = job.a;
  const TaskStart& start = job.start;
  const std::string system_context = system_context_text(context.snapshot, !evidence.shots.empty(),
                                                         evidence.review.note, evidence.review.omissions);
  const std::string id = core::new_uuid_v4();
  FolderUnlessKept folder(share::storyboards_root() / id);
  auto generate = [&] {
    auto generated = share::generate_bundle(id, start.instruction, system_context, evidence.recent, evidence.shots);
    job.reached(Stage::Bundle);
    return generated;
  };
  core::Result<share::StoryboardBundle> generated = co_await a.runtime.run_blocking(std::move(generate));
  if (!generated) {
    log().error("Failed to build storyboard bundle: {}", generated.error());
    co_return core::fail(fmt::format("Couldn't build the storyboard: {}", generated.error()));
  }
  log().info("\u23f1 generate_bundle={}ms", watch.lap());
  if (job.cancelled()) co_return core::fail(kCancelled);
  folder.keep();
  update_status_fn(a, start.task_id, "Uploading storyboard...");

  job.reached(Stage::Upload);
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
namespace {

boost::asio::awaitable<void> run_stages(Job& job, task_queue::TaskContext& context) {
  Application& a = job.a;
  const TaskStart& start = job.start;
  job.reached(Stage::Title);
  name_task(a, start.task_id, start.instruction);
  update_status_fn(a, start.task_id, "Processing context...");
  Stopwatch watch;

  std::optional<Evidence> evidence = co_await gather_evidence(job, context, watch);
  if (!evidence || job.cancelled()) {
    co_await fail_pipeline(job, kCancelled);
    co_return;
  }
  update_status_fn(a, start.task_id, "Running tools...");
  start_speech(job);
  job.reached(Stage::Speech);
  update_status_fn(a, start.task_id, "Building storyboard...");

  core::Result<Storyboard> board = co_await publish(job, context, *evidence, watch);
  if (!board) {
    co_await fail_pipeline(job, board.error());
    co_return;
  }
  log().info("Storyboard {} ready: {} screenshot(s), {} link {}", board->bundle.id.substr(0, 8),
             board->bundle.screenshot_count, board->hosted ? "hosted" : "local", board->link);
  announce_ready(a, start, *board);

  const std::string result = fmt::format("{}\n---DONE---\n", board->link);
  complete_task(a, start, result);
  co_await speak_result(job, result);
  co_await job.speech->finish();
  set_state(a, TavroState::Idle);
}

}  // namespace

boost::asio::awaitable<void> run_pipeline_job(Application& a, TaskStart start, task_queue::TaskContext context,
                                              StageProbe probe) {
  Job job{a, std::move(start), std::move(probe), nullptr};
  std::optional<std::string> fault;
  try {
    co_await run_stages(job, context);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown failure";
  }
  // A coroutine cannot await inside a handler, so the ending comes after it.
  if (fault) co_await end_after_fault(job, std::move(*fault));
}

#pragma GCC diagnostic pop

}  // namespace app::pipeline
