#include "audio/model_downloader.h"

#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

#include "audio/model_config.h"
#include "audio/model_download.h"
#include "audio/model_files.h"
#include "audio/status_watch.h"
#include "core/config.h"
#include "core/runtime.h"

namespace audio::stt {

using StatusChannel = StatusWatch<ModelDownloadStatus>;

struct ModelDownloader::Shared {
  std::string model_url;
  SpeechEngineKind engine = SpeechEngineKind::whisper;
  std::shared_ptr<ModelSelection> selection = std::make_shared<ModelSelection>();

  mutable std::mutex global_mutex;
  ModelDownloadStatus global_status;

  // Held only while deciding and spawning, never while a download runs.
  std::mutex in_flight_mutex;
  std::optional<StatusChannel::Receiver> in_flight;
  std::stop_source in_flight_stop;

  void publish(const ModelDownloadStatus& status) {
    std::lock_guard lock(global_mutex);
    global_status = status;
  }
};

namespace {

// Either the answer, or the attempt to follow.
using Decision = std::variant<core::Status, StatusChannel::Receiver>;

void emit(const core::EventSink& progress, const ModelDownloadStatus& status) {
  if (progress) progress(kDownloadProgressEvent, to_json(status));
}

template <typename Task>
boost::asio::awaitable<void> run_download(core::Runtime& runtime, Task task) {
  co_await runtime.run_blocking(std::move(task));
}

Decision decide(const std::shared_ptr<ModelDownloader::Shared>& shared, core::Runtime& runtime,
                const core::EventSink& progress) {
  auto config = ModelConfig::from_env(shared->selection, shared->engine);
  if (!config) {
    auto failed = ModelDownloadStatus::failed(config.error());
    shared->publish(failed);
    emit(progress, failed);
    return core::fail(config.error());
  }

  std::lock_guard lock(shared->in_flight_mutex);
  if (shared->in_flight && shared->in_flight->current().state == ModelDownloadState::Downloading) {
    return *shared->in_flight;
  }

  auto resolved = config->resolve();
  auto retry = config->retry_target();
  if (resolved && *resolved) {
    shared->publish(ModelDownloadStatus::ready());
    return core::Status{};
  }
  if (!resolved && !retry) {
    shared->publish(ModelDownloadStatus::failed(resolved.error()));
    return core::fail(resolved.error());
  }

  const EngineModels& engine = config->engine();
  const std::string_view default_name = engine.managed.front().file_name;
  const auto target = retry ? *retry : config->models_dir() / default_name;
  const std::string& default_url = shared->model_url.empty() ? config::current().*engine.download_url : shared->model_url;
  DownloadJob job{
      .display_name = engine.display_name,
      .url = model_download_url(default_url, default_name, target.filename().string()),
      .target = target,
      .minimum_bytes = minimum_model_bytes(target),
      .selection = shared->selection,
      .stop = {},
  };
  shared->in_flight_stop = std::stop_source();
  job.stop = shared->in_flight_stop.get_token();

  auto [sender, receiver] = StatusChannel::create({.state = ModelDownloadState::Downloading, .percent = std::nullopt,
                                                   .downloaded = 0, .total = std::nullopt, .error = std::nullopt});
  shared->in_flight = receiver;
  auto attempt = std::make_unique<DownloadAttempt>(std::move(sender),
                                                   [shared](const ModelDownloadStatus& status) { shared->publish(status); });
  auto task = [attempt = std::move(attempt), job = std::move(job)] { download_model(*attempt, job); };
  runtime.spawn(run_download(runtime, std::move(task)));
  return receiver;
}

// What the caller learns from one observed status: done (with the outcome) or keep waiting.
std::optional<core::Status> outcome_of(const ModelDownloadStatus& status) {
  if (status.state == ModelDownloadState::Ready) return core::Status{};
  if (status.state == ModelDownloadState::Error) return core::fail(status.error.value_or("Model download failed"));
  return std::nullopt;
}

}  // namespace

ModelDownloader::ModelDownloader(std::string model_url, SpeechEngineKind engine) : shared_(std::make_shared<Shared>()) {
  shared_->model_url = std::move(model_url);
  shared_->engine = engine;
}

ModelDownloader::~ModelDownloader() { cancel(); }

ModelDownloader& ModelDownloader::global() {
  static ModelDownloader DOWNLOADER;
  return DOWNLOADER;
}

ModelDownloader& ModelDownloader::for_engine(SpeechEngineKind engine) {
  if (engine == SpeechEngineKind::whisper) return global();
  static ModelDownloader PARAKEET({}, SpeechEngineKind::parakeet);
  return PARAKEET;
}

SpeechEngineKind ModelDownloader::engine() const { return shared_->engine; }

const std::shared_ptr<ModelSelection>& ModelDownloader::selection() const { return shared_->selection; }

ModelDownloadStatus ModelDownloader::global_status() const {
  std::lock_guard lock(shared_->global_mutex);
  return shared_->global_status;
}

void ModelDownloader::cancel() {
  std::lock_guard lock(shared_->in_flight_mutex);
  shared_->in_flight_stop.request_stop();
}

core::Status ModelDownloader::ensure(core::Runtime& runtime, const core::EventSink& progress) {
  Decision decision = decide(shared_, runtime, progress);
  if (auto* answer = std::get_if<core::Status>(&decision)) return *answer;
  auto& attempt = std::get<StatusChannel::Receiver>(decision);
  for (;;) {
    const ModelDownloadStatus status = attempt.take();
    emit(progress, status);
    if (auto outcome = outcome_of(status)) return *outcome;
    if (!attempt.wait_changed()) return core::fail(std::string(kDownloadInterrupted));
  }
}

boost::asio::awaitable<core::Status> ModelDownloader::ensure_async(core::Runtime& runtime, core::EventSink progress) {
  Decision decision = decide(shared_, runtime, progress);
  if (auto* answer = std::get_if<core::Status>(&decision)) co_return *answer;
  auto attempt = std::get<StatusChannel::Receiver>(std::move(decision));
  for (;;) {
    const ModelDownloadStatus status = attempt.take();
    emit(progress, status);
    if (auto outcome = outcome_of(status)) co_return *outcome;
    if (!co_await attempt.async_changed()) co_return core::fail(std::string(kDownloadInterrupted));
  }
}

}  // namespace audio::stt
