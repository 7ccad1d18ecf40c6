// The orchestration loop end to end below the desktop: scripted audio events and typed requests
// in; state changes, stored rows, spoken replies and started tasks out.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/events.h"
#include "context/background/background.h"
#include "integration/storage/storage_test_helpers.h"
#include "loop_rig.h"
#include "support/scoped_env.h"
#include "support/waiting.h"

using namespace loop_test;
using storage_test::query;
using testing::ElementsAre;

namespace {

namespace fs = std::filesystem;

const std::vector<audio::TimedWord> kNoteWords = {
    {"Note", 0, 300}, {"that", 300, 450}, {"the", 450, 560}, {"build", 560, 900}, {"failed.", 900, 1400}};

std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_named(const std::vector<Emitted>& list, std::string_view name) {
  return std::ranges::count_if(list, [&](const Emitted& e) { return e.name == name; });
}

bool ends_with(const std::vector<std::string>& list, const std::vector<std::string>& tail) {
  return list.size() >= tail.size() && std::equal(tail.begin(), tail.end(), list.end() - tail.size());
}

}  // namespace

TEST_F(LoopTest, ANoteIsSavedWithItsTranscriptAndNotedIsSpoken) {
  struct Case {
    const char* name;
    bool spoken;
    bool storage;
    std::string content;
    std::vector<std::string> bubble;
  };
  const Case cases[] = {
      {"typed", false, true, "the build failed", {"speaking", "idle"}},
      {"spoken", true, true, "the build failed.", {"listening", "working", "Transcribing…", "speaking", "idle"}},
      {"typed without a database", false, false, "", {"speaking", "idle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig({.with_storage = c.storage});
    const fs::path runtime = rig.home.path() / "runtime";
    fs::create_directories(runtime);
    tavro_test::ScopedEnv debug("TAVRO_DEBUG", "1");
    tavro_test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.string());
    rig.application.pending_selection.set("selected words");
    rig.start();
    if (c.spoken) {
      rig.speak_turn("Note that the build failed.", kNoteWords);
    } else {
      rig.type("note that the build failed");
    }
    ASSERT_TRUE(rig.record.wait([&] { return ends_with(rig.record.bubble(), {"speaking", "idle"}); }))
        << testing::PrintToString(rig.record.bubble());

    EXPECT_EQ(rig.record.bubble(), c.bubble);
    auto spoken = rig.record.events_named("tavro-speaking-text");
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0].payload, (core::Json{{"text", "Noted."}, {"task_id", nullptr}}));
    EXPECT_TRUE(rig.tasks().empty());
    EXPECT_TRUE(rig.record.starts().empty());
    EXPECT_FALSE(rig.application.pending_selection.take()) << "the request takes the selection";

    const core::Json duration = c.spoken ? core::Json(1400) : core::Json(nullptr);
    ASSERT_EQ(rig.record.tracked().size(), 1u);
    EXPECT_EQ(rig.record.tracked()[0].name, "voice_command_transcribed");
    EXPECT_EQ(rig.record.tracked()[0].payload, (core::Json{{"duration_ms", duration}, {"word_count", 5}}));

    const std::string debug_log = slurp(runtime / "tavro-lite" / "tavro_debug.log");
    EXPECT_THAT(debug_log, testing::HasSubstr(c.spoken ? "] TranscriptionComplete: \"Note that the build failed.\" (5 timed words)\n"
                                                       : "] TranscriptionComplete: \"note that the build failed\" (0 timed words)\n"));
    EXPECT_EQ(debug_log.find("WakeWordDetected") != std::string::npos, c.spoken);
    if (!c.storage) continue;

    auto transcripts = query(rig.db(), "SELECT id, task_id, raw_text, timed_words, duration_ms, source_app FROM transcripts");
    ASSERT_EQ(transcripts.size(), 1u);
    const std::string words_json = c.spoken ? core::to_compact(audio::to_json(kNoteWords)) : "[]";
    const std::optional<std::string> stored_duration = c.spoken ? std::optional<std::string>("1400") : std::nullopt;
    EXPECT_THAT(transcripts[0], ElementsAre(testing::_, std::nullopt,
                                            c.spoken ? "Note that the build failed." : "note that the build failed",
                                            words_json, stored_duration, std::nullopt));
    auto notes = rig.db().list_notes(10);
    ASSERT_TRUE(notes) << notes.error();
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ(notes->at(0).content, c.content);
    EXPECT_EQ(notes->at(0).source_app, std::nullopt);
    EXPECT_EQ(notes->at(0).transcript_id, transcripts[0][0]);
  }
}

TEST_F(LoopTest, ATaskRequestIsCreatedSavedLinkedAndHandedToItsPipeline) {
  const std::vector<audio::TimedWord> words = {{"What", 0, 200}, {"is", 200, 300}, {"wrong", 300, 600},
                                               {"on", 600, 700},  {"my", 700, 800}, {"screen?", 800, 1300}};
  struct Case {
    const char* name;
    bool spoken;
    std::string text;
    std::optional<std::string> selection;
  };
  const Case cases[] = {
      {"typed with a selection", false, "what is wrong with the chart on my screen", "Q3 revenue"},
      {"spoken", true, "What is wrong on my screen?", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    if (c.selection) rig.application.pending_selection.set(*c.selection);
    rig.start();
    if (c.spoken) {
      rig.hear(audio::Transcription{c.text, std::nullopt, words});
    } else {
      rig.type(c.text);
    }
    ASSERT_TRUE(rig.record.wait([&] { return rig.record.starts().size() == 1; }));

    const auto tasks = rig.tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const task_queue::Task& task = tasks[0];
    EXPECT_EQ(task.instruction, c.text);
    EXPECT_EQ(task.status, task_queue::TaskStatus::Queued) << "nothing runs it yet";
    EXPECT_EQ(task.color_index, 0);
    EXPECT_EQ(task.queue_position, 1u);
    EXPECT_EQ(task.decision_trace,
              R"({"category":"agent","disambiguator_used":false,"matched_pattern":null,"screenshots_sent":true})");

    const app::TaskStart start = rig.record.starts()[0];
    EXPECT_EQ(start.task_id, task.id);
    EXPECT_EQ(start.instruction, c.text);
    EXPECT_FALSE(start.thread_id.empty());
    EXPECT_EQ(task.thread_id, start.thread_id);
    {
      std::lock_guard lock(rig.application.lock);
      EXPECT_EQ(start.cancel, rig.application.app.tasks.cancel_flag(task.id));
      auto context = rig.application.app.tasks.take_context(task.id);
      ASSERT_TRUE(context);
      EXPECT_EQ(context->snapshot.selected_text, c.selection);
      EXPECT_TRUE(context->plan.needs_screen);
      EXPECT_EQ(context->words, c.spoken ? std::optional(words) : std::nullopt);
    }
    ASSERT_TRUE(start.cancel);
    EXPECT_FALSE(start.cancel->load());

    EXPECT_EQ(rig.record.bubble(), (std::vector<std::string>{"working", "Planning...", "Reading your screen..."}));
    auto updates = rig.record.events_named("tavro-tasks-updated");
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back().payload.at(0).at("id"), task.id);
    EXPECT_EQ(count_named(rig.record.events(), "tavro-task-queued"), 0u);
    EXPECT_EQ(rig.ai.requests(), 0) << "a clear request needs no second opinion";

    const auto tracked = rig.record.tracked();
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[1].name, "task_created");
    EXPECT_EQ(tracked[1].payload, (core::Json{{"color_index", 0}, {"queue_position", 1}, {"is_parallel", false}}));

    auto stored = rig.db().load_all_tasks();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, task.id);
    EXPECT_EQ(stored[0].status, task_queue::TaskStatus::Queued);
    EXPECT_THAT(query(rig.db(), "SELECT task_id FROM transcripts"), ElementsAre(ElementsAre(task.id)));
  }
}

TEST_F(LoopTest, TwoRequestsWhileATaskRunsBothStartAndTheSecondIsAnnouncedAsQueued) {
  LoopRig rig({.pipeline_marks_running = true});
  rig.start();
  rig.type("summarize the article on my screen");
  ASSERT_TRUE(rig.record.wait([&] { return rig.record.starts().size() == 1; }));
  rig.type("and translate the second paragraph into French");
  ASSERT_TRUE(rig.record.wait([&] { return rig.record.starts().size() == 2; }));

  const auto tasks = rig.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  const auto queued = rig.record.events_named("tavro-task-queued");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].payload, (core::Json{{"task_id", tasks[1].id},
                                           {"instruction", "and translate the second paragraph into French"},
                                           {"color_index", 1}}));
  EXPECT_EQ(rig.record.tracked().back().payload,
            (core::Json{{"color_index", 1}, {"queue_position", 2}, {"is_parallel", true}}));
  EXPECT_TRUE(rig.log.contains("info Task " + tasks[1].id + " starting in parallel (another task is running)"));
  EXPECT_EQ(rig.record.starts()[0].thread_id, rig.record.starts()[1].thread_id) << "a follow-up joins the thread";
}

TEST_F(LoopTest, TheFifthActiveTaskIsRefusedOutLoud) {
  LoopRig rig;
  rig.start();
  const char* requests[] = {"summarize this page", "check the spelling in this email", "explain this error",
                            "rewrite this paragraph", "translate this sentence"};
  for (const char* text : requests) rig.type(text);
  ASSERT_TRUE(rig.record.wait([&] { return ends_with(rig.record.bubble(), {"speaking", "idle"}); }))
      << testing::PrintToString(rig.record.bubble());

  EXPECT_EQ(rig.tasks().size(), 4u);
  EXPECT_EQ(rig.record.starts().size(), 4u);
  EXPECT_EQ(rig.db().load_all_tasks().size(), 4u);
  auto spoken = rig.record.events_named("tavro-speaking-text");
  ASSERT_EQ(spoken.size(), 1u);
  EXPECT_EQ(spoken[0].payload.at("text"), "Let me finish what I have first.");
}

TEST_F(LoopTest, NoiseAndFillerAreNotHeardButTheirTranscriptsAreKept) {
  struct Case {
    const char* text;
    bool spoken;
    const char* log_line;
  };
  const Case cases[] = {
      {"Thanks for watching!", true, "info Skipping Whisper hallucination/filler: \"Thanks for watching!\""},
      {"you", false, "info Skipping Whisper hallucination/filler: \"you\""},
      {"la la la", true, "info Skipping Whisper hallucination/filler: \"la la la\""},
      {"...", false, "info Skipping noise transcription: \"...\""},
      {"42", true, "info Skipping noise transcription: \"42\""},
  };
  LoopRig rig;
  rig.start();
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ++n;
    if (c.spoken) {
      rig.speak_turn(c.text, {});
    } else {
      rig.type(c.text);
    }
    ASSERT_TRUE(rig.record.wait([&] {
      return count_named(rig.record.events(), "tavro-not-heard") == n && ends_with(rig.record.bubble(), {"idle"});
    }));
    EXPECT_TRUE(rig.log.contains(c.log_line));
    EXPECT_EQ(query(rig.db(), "SELECT raw_text FROM transcripts").size(), n);
    EXPECT_EQ(count_named(rig.record.tracked(), "voice_command_transcribed"), n);
  }
  EXPECT_TRUE(rig.tasks().empty());
  EXPECT_TRUE(rig.db().list_notes(10)->empty());

  // Two ideographs are a request, not a mumble: a conversational one, which needs no screen.
  rig.type("你好");
  ASSERT_TRUE(rig.record.wait([&] { return rig.record.starts().size() == 1; }));
  EXPECT_EQ(count_named(rig.record.events(), "tavro-not-heard"), n);
  EXPECT_TRUE(ends_with(rig.record.bubble(), {"working", "Planning...", "Working on it..."}));
  EXPECT_EQ(rig.tasks().at(0).decision_trace,
            R"({"category":"agent_conversational","disambiguator_used":false,"matched_pattern":null,"screenshots_sent":false})");
}

TEST_F(LoopTest, TheDisambiguatorDecidesDoubtfulRequestsAndItsFailureKeepsTheHeuristicRoute) {
  const std::string text = "I want to remember the invoice numbers for later";
  struct Case {
    int status;
    const char* reply;
    bool note;
    bool used;
  };
  const Case cases[] = {
      {200, "NOTE", true, true},
      {200, "AGENT", false, true},
      {500, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.reply);
    LoopRig rig;
    rig.ai.answer(c.status, c.reply);
    rig.start();
    rig.type(text);
    ASSERT_TRUE(rig.record.wait([&] {
      return rig.record.starts().size() == 1 || ends_with(rig.record.bubble(), {"speaking", "idle"});
    }));
    EXPECT_GE(rig.ai.requests(), 1);
    if (c.note) {
      auto notes = rig.db().list_notes(10);
      ASSERT_EQ(notes->size(), 1u);
      EXPECT_EQ(notes->at(0).content, text);
      EXPECT_TRUE(rig.log.contains("info Routing to note (matched \"llm-disambiguator\")"));
      EXPECT_TRUE(rig.tasks().empty());
      continue;
    }
    ASSERT_EQ(rig.tasks().size(), 1u);
    auto trace = core::parse_json(rig.tasks()[0].decision_trace.value_or(""));
    ASSERT_TRUE(trace);
    EXPECT_EQ((*trace)["disambiguator_used"], c.used);
    const bool warned = std::ranges::any_of(rig.log.lines(), [](const std::string& line) {
      return line.starts_with("warning Disambiguator failed (falling back to heuristic): ");
    });
    EXPECT_EQ(warned, !c.used);
  }
}

TEST_F(LoopTest, ATurnThatEndsBeforeTheSpeechModelIsLoadedSaysItIsLoading) {
  LoopRig rig;
  rig.speech_model_loading = [] { return true; };
  rig.start();
  rig.hear(audio::RecordingStarted{std::chrono::steady_clock::now()});
  rig.hear(audio::RecordingStopped{4000, audio::RecordingStopReason::Shortcut});
  rig.hear(audio::TurnFinished{false});
  ASSERT_TRUE(rig.record.wait([&] { return ends_with(rig.record.bubble(), {"idle"}); }));
  EXPECT_EQ(rig.record.bubble(), (std::vector<std::string>{"listening", "working", "Loading speech model…", "idle"}));
}

TEST_F(LoopTest, RecordingEventsDriveTheStateAndTheSessionTimerDismissesTheAssistant) {
  LoopRig rig;
  rig.start();
  rig.hear(audio::RecordingStarted{std::chrono::steady_clock::now()});
  ASSERT_TRUE(rig.record.wait([&] { return rig.record.bubble() == std::vector<std::string>{"listening"}; }));
  EXPECT_TRUE(rig.log.contains("info === Activated — listening for voice input ==="));

  // Still listening when the two minutes are up: the timer starts over.
  rig.clock->advance(app::kSessionTimeout);
  ASSERT_TRUE(rig.record.wait([&] { return rig.log.contains("info Session timeout suppressed — user is Listening"); }));

  rig.hear(audio::RecordingStopped{300000, audio::RecordingStopReason::DurationLimit});
  rig.hear(audio::TurnFinished{false});
  ASSERT_TRUE(rig.record.wait([&] { return ends_with(rig.record.bubble(), {"idle"}); }));
  EXPECT_EQ(rig.record.bubble(),
            (std::vector<std::string>{"listening", "working", "Five-minute limit reached. Transcribing…", "idle"}));
  EXPECT_EQ(count_named(rig.record.events(), "tavro-not-heard"), 1u);
  EXPECT_TRUE(rig.log.contains("info Recording stopped: reason=DurationLimit, duration_ms=300000"));

  // Something leaves the assistant showing a reply; the renewed timer dismisses it.
  {
    std::lock_guard lock(rig.application.lock);
    rig.application.app.state = app::TavroState::Speaking;
  }
  rig.clock->advance(app::kSessionTimeout - 1s);
  EXPECT_EQ(rig.state(), app::TavroState::Speaking);
  rig.clock->advance(1s);
  ASSERT_TRUE(rig.record.wait([&] { return rig.state() == app::TavroState::Idle; }));
  EXPECT_TRUE(rig.log.contains("info Session timeout (2 min) — auto-dismissing"));
  std::lock_guard lock(rig.application.lock);
  EXPECT_FALSE(rig.application.app.llm_session);
}

using tavro_test::ready;

TEST_F(LoopTest, ATurnCarriesTheBackgroundFramesOfTheHalfMinuteBeforeIt) {
  LoopRig rig;
  // Stand-in frames numbered in their first byte; the capture stops after the 20th.
  constexpr int kCaptured = 20;
  std::atomic<int> captured{0};
  context::background::BackgroundSources sources;
  sources.period = 1ms;
  sources.ensure_ocr = [] { return ready(core::Result<fs::path>(core::fail("no OCR here"))); };
  sources.capture = [&](core::Runtime&) {
    const int number = ++captured;
    if (number == kCaptured) rig.application.app.background->stop();
    return ready(core::Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(number))));
  };
  rig.application.app.background = std::make_unique<context::background::BackgroundCapture>(rig.application.runtime, sources);
  rig.application.runtime.spawn(std::move(*rig.application.app.background->start(nullptr)));
  ASSERT_TRUE(rig.record.wait([&] {
    auto frames = rig.application.app.background->snapshot_frames();
    return !frames.empty() && frames.back().jpeg[0] == kCaptured;
  }));
  std::vector<std::uint8_t> kept;
  for (const auto& frame : rig.application.app.background->snapshot_frames()) kept.push_back(frame.jpeg[0]);
  ASSERT_EQ(kept.size(), context::background::kMaxFrames);

  rig.start();
  rig.speak_turn("what is wrong with the chart on my screen", {});
  ASSERT_TRUE(rig.record.wait([&] { return rig.record.starts().size() == 1; }));
  std::lock_guard lock(rig.application.lock);
  auto context = rig.application.app.tasks.take_context(rig.record.starts()[0].task_id);
  ASSERT_TRUE(context && context->capture);
  std::vector<std::uint8_t> handed;
  for (const auto& frame : context->capture->pre_activation_frames) handed.push_back(frame.jpeg[0]);
  EXPECT_EQ(handed, kept);
}

TEST_F(LoopTest, AnAudioErrorShowsErrorForThreeSecondsThenIdle) {
  for (bool microphone_lost : {false, true}) {
    SCOPED_TRACE(microphone_lost ? "microphone lost" : "transcription failed");
    LoopRig rig;
    rig.start();
    onboarding::AUDIO_RUNTIME_FAILED = microphone_lost;
    rig.hear(audio::AudioError{"Microphone stream stopped"});
    ASSERT_TRUE(rig.record.wait([&] { return rig.state() == app::TavroState::Error; }));
    EXPECT_TRUE(rig.log.contains("error Audio error: Microphone stream stopped"));
    EXPECT_EQ(count_named(rig.record.events(), "tavro-open-settings"), microphone_lost ? 1u : 0u);

    // The loop reads the clock only after showing the error: move time once it waits.
    ASSERT_TRUE(rig.record.wait([&] { return rig.clock->waiting() == 1; }));
    rig.clock->advance(app::kErrorDisplay - 1ms);
    EXPECT_EQ(rig.state(), app::TavroState::Error);
    rig.clock->advance(1ms);
    // The stored state changes before its event goes out: wait for the event itself.
    ASSERT_TRUE(rig.record.wait([&] { return rig.record.events_named("tavro-state-changed").size() == 2u; }));
    EXPECT_EQ(rig.state(), app::TavroState::Idle);
  }
}

TEST_F(LoopTest, StartInterruptsTasksLeftRunningAndTheLoopEndsWhenBothChannelsClose) {
  LoopRig rig;
  std::string running, queued;
  {
    std::lock_guard lock(rig.application.lock);
    auto& queue = rig.application.app.tasks;
    running = queue.enqueue("left running")->id;
    queued = queue.enqueue("left queued")->id;
    queue.find(running)->status = task_queue::TaskStatus::Running;
  }
  rig.start();
  ASSERT_TRUE(rig.record.wait([&] { return rig.log.contains("info Cleaning up stale running task: " + running); }));
  const auto tasks = rig.tasks();
  EXPECT_EQ(tasks[0].status, task_queue::TaskStatus::Failed);
  EXPECT_EQ(tasks[0].status_text, "Interrupted (app restarted)");
  EXPECT_EQ(tasks[1].status, task_queue::TaskStatus::Queued);
  EXPECT_EQ(tasks[1].queue_position, 1u);
  auto stored = rig.db().load_all_tasks();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].status, task_queue::TaskStatus::Failed);

  rig.audio->close();
  EXPECT_FALSE(rig.log.contains("info All channels closed, orchestration loop exiting"));
  rig.application.commands->close();
  EXPECT_TRUE(rig.record.wait([&] { return rig.log.contains("info All channels closed, orchestration loop exiting"); }));
}

TEST_F(LoopTest, AFailureWhileHandlingOneEventIsLoggedAndTheNextEventIsHandled) {
  LoopRig rig;
  std::atomic<bool> failed_once{false};
  rig.application.services.spawn_task_pipeline = [&](app::Application&, const app::TaskStart& start) {
    if (!failed_once.exchange(true)) throw std::runtime_error("pipeline could not start");
    rig.record.add_start(start);
  };
  rig.start();
  rig.hear(audio::Transcription{"what is wrong with the chart on my screen", std::nullopt, std::nullopt});
  ASSERT_TRUE(rig.record.wait([&] { return ends_with(rig.record.bubble(), {"idle"}); }))
      << testing::PrintToString(rig.record.bubble());
  EXPECT_TRUE(rig.log.contains("error Orchestration loop: handling Transcription failed: pipeline could not start"));
  EXPECT_EQ(rig.record.bubble(), (std::vector<std::string>{"working", "Planning...", "Reading your screen...", "idle"}))
      << "the bubble must not stay on a step that will never finish";

  rig.hear(audio::Transcription{"summarize the article on my screen", std::nullopt, std::nullopt});
  ASSERT_TRUE(rig.record.wait([&] { return rig.record.starts().size() == 1; }));
  EXPECT_EQ(rig.record.starts()[0].instruction, "summarize the article on my screen");
  rig.hear(audio::TurnFinished{true});
  ASSERT_TRUE(rig.record.wait([&] { return rig.log.contains("debug End-of-turn (heard=true) — returning to Idle"); }));
}
