#include "app/audio_pipeline.h"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "account/onboarding.h"
#include "app/loop/orchestration_loop.h"
#include "audio/mic_capture.h"
#include "audio/model_provisioning.h"
#include "audio/pipeline_loop.h"
#include "audio/stt.h"
#include "core/log.h"
#include "platform/audio_input.h"

namespace app {
namespace {

using namespace std::chrono_literals;

spdlog::logger& log() { return core::log::logger(core::log::target::audio); }

// Everything a running pipeline owns; dropping it stops capture.
struct RunningPipeline {
  std::shared_ptr<audio::MicHandle> mic;
  std::shared_ptr<audio::AudioEventChannel> events;
};

void wait_for_start_request() {
  if (onboarding::is_onboarding_complete()) onboarding::request_start();
  while (!onboarding::START_REQUESTED.exchange(false)) std::this_thread::sleep_for(200ms);
}

std::optional<std::filesystem::path> model_override() {
  const char* path = std::getenv("TAVRO_WHISPER_MODEL");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::filesystem::path(path);
}

// Model, recogniser, microphone and thread: the running pipeline, or the message of the step
// that failed.
core::Result<RunningPipeline> bring_up(Application& application) {
  if (auto model = audio::stt::ensure_model(application.runtime); !model) return std::unexpected(model.error());

  auto stt = audio::stt::SpeechToText::create(model_override());
  if (!stt) return std::unexpected(fmt::format("STT engine init failed: {}", stt.error()));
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

  audio::PipelineLoopDeps deps;
  // The loop subscribes afresh at each turn boundary.
  deps.subscribe = [mic = running.mic] { return mic->frames().subscribe(); };
  auto recogniser = std::make_shared<audio::stt::SpeechToText>(std::move(*stt));
  deps.recognize = [recogniser](std::span<const float> samples) { return recogniser->transcribe_timed(samples); };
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
  log().info("Audio pipeline started — press Cmd+G to activate");
  return running;
}

void run_pipeline_starts(Application& application) {
  while (true) {
    wait_for_start_request();
    const core::Json permissions = application.setup.check_permissions();
    if (!permissions.value("microphone", false)) {
      onboarding::set_audio_status("error", "Enable Microphone access, then retry Start capture in Settings.");
      continue;
    }
    log().info("Audio pipeline starting");
    application.audio->shutdown = false;
    auto running = bring_up(application);
    if (!running) {
      log().warn("Audio pipeline failed to start: {}", running.error());
      log().info("Audio pipeline shutting down");
      application.audio->shutdown = true;
      onboarding::set_audio_status(
          "error", fmt::format("Capture could not start: {}. Check permissions and retry; restart Tavro Lite if macOS asks.",
                               running.error()));
      continue;
    }
    onboarding::set_audio_status("ready");
    log().info("Audio pipeline ready");
    OrchestrationInputs inputs;
    inputs.audio_events = running->events;
    inputs.commands = application.commands;
    inputs.keep_alive = std::make_shared<RunningPipeline>(std::move(*running));
    start_orchestration_loop(application, std::move(inputs));
    return;
  }
}

}  // namespace

void start_audio_pipeline(Application& application) {
  std::thread([&application] {
    pthread_setname_np(pthread_self(), "audio-start");
    run_pipeline_starts(application);
  }).detach();
}

}  // namespace app
