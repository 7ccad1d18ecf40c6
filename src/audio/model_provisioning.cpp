#include "audio/model_provisioning.h"

#include <fmt/format.h>

#include "audio/model_config.h"

namespace audio::stt {

core::Result<std::filesystem::path> default_model_path(ModelDownloader& downloader) {
  auto config = ModelConfig::from_env(downloader.selection(), downloader.engine());
  if (!config) return core::fail(config.error());
  auto resolved = config->resolve();
  if (!resolved) return core::fail(resolved.error());
  if (!*resolved) {
    return core::fail(fmt::format("No valid {} model is installed. Download the speech model in onboarding and retry.",
                                  config->engine().display_name));
  }
  return **resolved;
}

bool model_ready(ModelDownloader& downloader) {
  auto config = ModelConfig::from_env(downloader.selection(), downloader.engine());
  if (!config) return false;
  auto resolved = config->resolve();
  return resolved && *resolved;
}

ModelDownloadStatus model_status(ModelDownloader& downloader) {
  auto config = ModelConfig::from_env(downloader.selection(), downloader.engine());
  if (!config) return ModelDownloadStatus::failed(config.error());
  ModelDownloadStatus latest = downloader.global_status();
  if (latest.state == ModelDownloadState::Downloading) return latest;

  auto resolved = config->resolve();
  if (!resolved) return ModelDownloadStatus::failed(resolved.error());
  if (!*resolved) {
    // The last download failure stays visible until something replaces it.
    return latest.state == ModelDownloadState::Error ? latest : ModelDownloadStatus::missing();
  }
  return latest.state == ModelDownloadState::Ready ? latest : ModelDownloadStatus::ready();
}

core::Status ensure_model(core::Runtime& runtime, ModelDownloader& downloader) { return downloader.ensure(runtime); }

boost::asio::awaitable<core::Status> download_whisper_model_inner(core::Runtime& runtime, core::EventSink events,
                                                                  ModelDownloader& downloader) {
  return downloader.ensure_async(runtime, std::move(events));
}

}  // namespace audio::stt
