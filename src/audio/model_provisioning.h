#pragma once
// The questions the rest of the app asks about the speech model: which file to load, is one
// ready, how its download stands, and "make sure there is one". Each defaults to the
// process-wide downloader; tests pass their own.
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "audio/model_downloader.h"
#include "audio/model_status.h"
#include "core/event_sink.h"
#include "core/result.h"

namespace core {
class Runtime;
}

namespace audio::stt {

// The model to load when the recogniser is given no explicit path.
[[nodiscard]] core::Result<std::filesystem::path> default_model_path(ModelDownloader& downloader = ModelDownloader::global());

// Command `is_whisper_model_ready` and the onboarding checks.
[[nodiscard]] bool model_ready(ModelDownloader& downloader = ModelDownloader::global());

// The onboarding status's "whisper_download" entry.
[[nodiscard]] ModelDownloadStatus model_status(ModelDownloader& downloader = ModelDownloader::global());

// Audio pipeline start: a valid model, downloaded first when missing. Blocks until then; run
// it on a dedicated thread, never on the runtime.
[[nodiscard]] core::Status ensure_model(core::Runtime& runtime, ModelDownloader& downloader = ModelDownloader::global());

// Command `download_whisper_model` and the start-up download: the same work, with every status
// observed sent to `events` as "whisper-download-progress".
[[nodiscard]] boost::asio::awaitable<core::Status> download_whisper_model_inner(
    core::Runtime& runtime, core::EventSink events, ModelDownloader& downloader = ModelDownloader::global());

}  // namespace audio::stt
