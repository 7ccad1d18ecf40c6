/*
 * Takes a finished request through its whole turn. It takes any pending selection, stores the
 * transcript and stops the capture recording, and then drops noise and filler with a not-heard
 * event. Otherwise it routes the text: a note route is stored with the transcript id and answered
 * with a spoken "Noted.", and any other route becomes a TaskRequest for create_task. Storage is
 * read under the application lock only long enough to copy its pointer, so the saves themselves
 * run without the lock.
 */
#include "app/loop/turn_request.h"

#include <fmt/format.h>

#include "app/loop/debug_log.h"
#include "app/events.h"
#include "app/loop/spoken_reply.h"
#include "app/loop/task_request.h"
#include "app/loop/transcript_filters.h"
#include "core/log.h"
#include "turn/routing/dispatch.h"
#include "turn/routing/dispatch_words.h"
#include "turn/text/chars.h"

namespace app {
namespace {

constexpr std::string_view kNotedReply = "Noted.";
constexpr std::string_view kDisambiguatorPattern = "llm-disambiguator";

spdlog::logger& log() { return core::log::logger(core::log::target::app); }

std::shared_ptr<storage::Storage> storage_of(Application& application) {
  std::lock_guard lock(application.lock);
  return application.app.storage;
}

std::optional<std::string> save_transcript(Application& application, const TurnRequest& request,
                                           const std::optional<std::string>& source_app) {
  // Typed requests have no timed words and store "[]". The duration is the end of the last timed
  // word, and it stays empty when there are no words.
  const std::string words_json =
      request.words ? core::to_compact(audio::to_json(*request.words)) : std::string("[]");
  std::optional<std::uint64_t> duration_ms;
  if (request.words && !request.words->empty()) duration_ms = request.words->back().end_ms;

  std::optional<std::string> transcript_id;
  // Without storage, or when the save fails, the turn goes on with no transcript id; the
  // transcribed event is tracked either way.
  if (auto storage = storage_of(application)) {
    auto saved = storage->save_transcript(std::nullopt, request.text, words_json, duration_ms, source_app);
    if (saved) {
      transcript_id = std::move(*saved);
    } else {
      log().warn("{}", saved.error());
    }
  }
  const core::Json duration = duration_ms ? core::Json(*duration_ms) : core::Json(nullptr);
  application.services.track("voice_command_transcribed",
                             {{"duration_ms", duration}, {"word_count", dispatch::whitespace_words(request.text).size()}});
  return transcript_id;
}

// The turn's recording, if the capture session holds one.
std::optional<context::capture_session::CaptureSessionData> take_capture(Application& application) {
  std::lock_guard lock(application.lock);
  auto& session = *application.app.capture_session;
  // Called before the filters, so a turn that is later dropped still stops an active session.
  if (!session.is_active()) return std::nullopt;
  return session.stop();
}

void not_heard(Application& application) {
  application.events.emit(events::kNotHeard, nullptr);
  set_state(application, TavroState::Idle);
}

// The heuristic route, turned into a note when the hosted model says so. Sets `answered` when it
// gave a verdict at all.
boost::asio::awaitable<dispatch::Route> decide_route(Application& application, const RequestTools& tools,
                                                     std::string_view text, classifier::CursorTrack track,
                                                     bool& answered) {
  dispatch::Route route = dispatch::route(text, track);
  // The hosted model is asked only when the heuristic chose a task and the text carries yellow
  // flags. A heuristic note is final.
  if (std::holds_alternative<dispatch::NoteRoute>(route) || !dispatch::has_yellow_flags(text)) co_return route;
  std::string asked(text);
  auto verdict = co_await tools.disambiguator.classify_async(application.runtime, std::move(asked));
  // A failed call leaves `answered` false and keeps the heuristic route.
  if (!verdict) {
    log().warn("Disambiguator failed (falling back to heuristic): {}", verdict.error());
    co_return route;
  }
  answered = true;
  // Only a Note verdict changes the route. Any other verdict keeps the heuristic route but still
  // counts as answered, so it reaches the task as disambiguator_used.
  if (*verdict == disambiguator::Verdict::Note) {
    co_return dispatch::NoteRoute{std::string(text::trim(text)), std::string(kDisambiguatorPattern)};
  }
  co_return route;
}

boost::asio::awaitable<void> save_note(Application& application, const dispatch::NoteRoute& note,
                                       const std::optional<std::string>& transcript_id) {
  log().info("Routing to note (matched \"{}\")", note.matched_pattern);
  const std::optional<std::string> source_app = application.services.frontmost_app();
  if (auto storage = storage_of(application)) {
    auto saved = storage->save_note(note.content, source_app, transcript_id);
    if (!saved) log().error("{}", saved.error());
  }
  std::string reply(kNotedReply);
  co_await speak_reply(application, std::move(reply));
}

}  // namespace

boost::asio::awaitable<void> handle_request(Application& application, RequestTools tools, TurnRequest request) {
  // Taken first, so every turn uses up the pending selection, even one later dropped as noise or
  // saved as a note.
  std::optional<std::string> selection = application.pending_selection.take();
  const std::string quoted = dispatch::quoted_for_log(request.text);
  log().info("Command: {}", quoted);
  debug_log(fmt::format("TranscriptionComplete: {} ({} timed words)", quoted, request.words ? request.words->size() : 0));

  const std::optional<std::string> source_app = application.services.frontmost_app();
  // Saved before any filtering, so noise and filler transcripts are stored too.
  std::optional<std::string> transcript_id = save_transcript(application, request, source_app);

  std::optional<context::capture_session::CaptureSessionData> capture = take_capture(application);

  if (is_noise(request.text)) {
    log().info("Skipping noise transcription: {}", quoted);
    not_heard(application);
    co_return;
  }
  if (is_filler(request.text)) {
    log().info("Skipping Whisper hallucination/filler: {}", quoted);
    not_heard(application);
    co_return;
  }

  bool disambiguator_used = false;
  const std::vector<classifier::TrackPoint> track = cursor_track(capture);
  const dispatch::Route route = co_await decide_route(application, tools, request.text, track, disambiguator_used);
  if (const auto* note = std::get_if<dispatch::NoteRoute>(&route)) {
    co_await save_note(application, *note, transcript_id);
    co_return;
  }
  // A route that is not a note is read as a ClassifiedRoute for its conversational flag.
  TaskRequest task{.turn = std::move(request),
                   .conversational = std::get<dispatch::ClassifiedRoute>(route).conversational,
                   .disambiguator_used = disambiguator_used,
                   .selection = std::move(selection),
                   .transcript_id = std::move(transcript_id),
                   .capture = std::move(capture)};
  co_await create_task(application, tools.clock, std::move(task));
}

}  // namespace app
