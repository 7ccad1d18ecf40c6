#include "app/audio_pipeline.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "account/onboarding.h"
#include "app/events.h"
#include "audio/mic_capture.h"
#include "audio/model_provisioning.h"
#include "audio/pipeline_loop.h"
#include "audio/speech_engine_loader.h"
#include "audio/speech_model_holder.h"
#include "audio/speech_settings.h"
#include "core/log.h"
#include "platform/audio_input.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often a pending start request is looked for.
constexpr auto kRequestPoll = 200ms;

spdlog::logger& log() { return core::log::logger(core::log::target::audio); }

// How much of a turn is transcribed as one piece while the user speaks. Parakeet's cost grows with
// the audio, so short pieces keep it level with the speech; Whisper's encoder runs a 30-s window
// whatever it is given, so its pieces fill most of one.
constexpr std::size_t kParakeetPieceSamples = 160'000;
constexpr std::size_t kWhisperPieceSamples = 448'000;

// Everything a running pipeline owns; dropping it stops capture.
struct RunningPipeline {
  std::shared_ptr<audio::MicHandle> mic;
  std::shared_ptr<audio::AudioEventChannel> events;
  std::shared_ptr<audio::stt::SpeechModelHolder> speech_model;
};

// Sleeps until `until`; false when `stop` was requested first.
bool sleep_until(Clock::time_point until, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  return !woken.wait_until(lock, stop, until, [] { return false; }) && !stop.stop_requested();
}

// Consumes the start-requested flag; false when `stop` was requested first.
bool wait_for_start_request(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (onboarding::START_REQUESTED.exchange(false)) return true;
    if (!sleep_until(Clock::now() + kRequestPoll, stop)) return false;
  }
  return false;
}

// The model of the engine the settings choose, loaded at each use after an idle unload; the
// keep-loaded setting as it stands now (the settings commands pass on later changes).
std::shared_ptr<audio::stt::SpeechModelHolder> make_speech_model(Application& application) {
  audio::stt::SpeechModelHolderOptions options;
  options.load = [] { return audio::stt::load_speech_engine(audio::stt::engine_in_use()); };
  options.keep_loaded = audio::stt::keep_loaded_for(audio::stt::read_speech_settings().keep_loaded);
  options.in_turn = [signals = application.audio] { return signals->state.load() != audio::AudioState::Idle; };
  options.load_wait = [&application, signals = application.audio](bool waiting) {
    // A piece transcribed while the user still speaks leaves the bubble alone.
    if (signals->state.load() == audio::AudioState::Listening) return;
    application.events.emit(events::kThinking, std::string(waiting ? events::kLoadingSpeechModel : events::kTranscribing));
  };
  return std::make_shared<audio::stt::SpeechModelHolder>(std::move(options));
}

// Model, recogniser, microphone and thread: the running pipeline, or the message of the step
// that failed.
core::Result<RunningPipeline> bring_up(Application& application, audio::stt::ModelDownloader* downloader) {
  auto& models = downloader != nullptr ? *downloader : audio::stt::downloader_in_use();
  if (auto model = audio::stt::ensure_model(application.runtime, models); !model) {
    return std::unexpected(model.error());
  }

  // Loaded now, not at the first turn, so a model that cannot load shows at start.
  auto speech_model = make_speech_model(application);
  if (auto loaded = speech_model->load(); !loaded) return std::unexpected(loaded.error());
  log().info("STT engine initialized");

  audio::MicOptions options;
  options.on_runtime_failure = [signals = application.audio](const std::string& message) {
    onboarding::AUDIO_RUNTIME_FAILED = true;
    onboarding::set_audio_status("error", message);
    signals->wake();
  };
  auto mic = audio::MicCapture::start(platform::create_audio_input(), audio::kPipelineFrameLength, std::move(options));
  if (!mic) return std::unexpected(fmt::format("Microphone capture failed: {}", mic.error()));

  RunningPipeline running;
  running.mic = std::make_shared<audio::MicHandle>(std::move(*mic));
  running.events = std::make_shared<audio::AudioEventChannel>(application.runtime.executor(), audio::kAudioEventCapacity);
  running.speech_model = speech_model;

  audio::PipelineLoopDeps deps;
  // The loop subscribes afresh at each turn boundary.
  deps.subscribe = [mic = running.mic] { return mic->frames().subscribe(); };
  deps.recognize = [speech_model](std::span<const float> samples) { return speech_model->transcribe_timed(samples); };
  // An unloaded model starts loading as the user starts speaking.
  deps.turn_started = [speech_model] { speech_model->prepare(); };
  deps.piece_samples = [speech_model] {
    const auto engine = speech_model->loaded().value_or(audio::stt::engine_in_use());
    return engine == audio::stt::SpeechEngineKind::parakeet ? kParakeetPieceSamples : kWhisperPieceSamples;
  };
  deps.events = running.events;
  deps.signals = application.audio;
  deps.microphone_failed = &onboarding::AUDIO_RUNTIME_FAILED;
  deps.set_listening = [mic = running.mic](bool listening) { mic->set_listening(listening); };
  try {
    // It ends by itself on shutdown, a closed frame channel or a failed microphone.
    std::thread([deps = std::move(deps)]() mutable {
      pthread_setname_np(pthread_self(), "audio-pipeline");
      audio::pipeline_loop(std::move(deps));
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("Failed to spawn audio pipeline thread: {}", e.what()));
  }
  log().info("Audio pipeline started — press Ctrl+G to activate");
  return running;
}

// One start request: the microphone probe, then the bring-up. True when the pipeline runs.
bool attempt_start(const AudioStartSteps& steps) {
  if (!steps.microphone_granted()) {
    onboarding::set_audio_status("error", "Enable Microphone access, then retry Start capture in Settings.");
    return false;
  }
  log().info("Audio pipeline starting");
  auto inputs = steps.bring_up();
  if (!inputs) {
    log().warn("Audio pipeline failed to start: {}", inputs.error());
    log().info("Audio pipeline shutting down");
    onboarding::set_audio_status(
        "error", fmt::format("Capture could not start: {}. Check the microphone in your system settings and retry, or restart Tavro Lite.",
                             inputs.error()));
    return false;
  }
  onboarding::set_audio_status("ready");
  log().info("Audio pipeline ready");
  steps.run(std::move(*inputs));
  return true;
}

}  // namespace

AudioStartSteps audio_start_steps(Application& application, audio::stt::ModelDownloader* downloader) {
  AudioStartSteps steps;
  steps.microphone_granted = [&application] {
    return application.setup.check_permissions().value("microphone", false);
  };
  steps.bring_up = [&application, downloader]() -> core::Result<OrchestrationInputs> {
    application.audio->shutdown = false;
    auto running = bring_up(application, downloader);
    if (!running) {
      application.audio->shutdown = true;
      return std::unexpected(running.error());
    }
    {
      std::lock_guard lock(application.lock);
      application.app.speech_model = running->speech_model;
    }
    OrchestrationInputs inputs;
    inputs.audio_events = running->events;
    inputs.commands = application.commands;
    inputs.speech_model_loading = [speech_model = running->speech_model] { return speech_model->loading(); };
    inputs.keep_alive = std::make_shared<RunningPipeline>(std::move(*running));
    return inputs;
  };
  steps.run = [&application](OrchestrationInputs inputs) { start_orchestration_loop(application, std::move(inputs)); };
  return steps;
}

void run_audio_starts(const AudioStartSteps& steps, std::stop_token stop) {
  // Only the launch asks by itself. Asking again after a failure would turn "error" straight back
  // into "starting" and retry without pause; from then on the user's Start capture asks.
  if (onboarding::is_onboarding_complete()) onboarding::request_start();
  std::optional<Clock::time_point> last_attempt;
  while (wait_for_start_request(stop)) {
    if (last_attempt && !sleep_until(*last_attempt + kMinStartInterval, stop)) return;
    last_attempt = Clock::now();
    if (attempt_start(steps)) return;
  }
}

void start_audio_pipeline(Application& application) {
  std::thread([&application] {
    pthread_setname_np(pthread_self(), "audio-start");
    run_audio_starts(audio_start_steps(application), std::stop_token{});
  }).detach();
}

}  // namespace app
