#pragma once
// Downloads an engine's managed speech model when none is usable, one download at a time:
// whoever asks while a download runs follows that same download and gets its outcome. Each
// engine has its own downloader, with its own selection and status.
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "audio/model_selection.h"
#include "audio/model_status.h"
#include "audio/speech_engine.h"
#include "core/event_sink.h"
#include "core/result.h"

namespace core {
class Runtime;
}

namespace audio::stt {

inline constexpr std::string_view kDownloadProgressEvent = "whisper-download-progress";

class ModelDownloader {
 public:
  // `model_url` is the address of the engine's first managed model, ggml-large-v3-turbo.bin or
  // parakeet-tdt-0.6b-v3-f16.bin (other managed models are fetched from it with the file name
  // replaced). Empty: the configured address (TAVRO_MODEL_URL or TAVRO_PARAKEET_MODEL_URL, else
  // the built-in default).
  explicit ModelDownloader(std::string model_url = {}, SpeechEngineKind engine = SpeechEngineKind::whisper);
  // Stops a running download (see cancel()).
  ~ModelDownloader();
  ModelDownloader(const ModelDownloader&) = delete;
  ModelDownloader& operator=(const ModelDownloader&) = delete;

  // The process-wide Whisper downloader, created on first use.
  [[nodiscard]] static ModelDownloader& global();
  // The process-wide downloader of an engine's model (Whisper's is global()).
  [[nodiscard]] static ModelDownloader& for_engine(SpeechEngineKind engine);

  [[nodiscard]] SpeechEngineKind engine() const;
  [[nodiscard]] const std::shared_ptr<ModelSelection>& selection() const;

  // The latest status any attempt published ("missing" before the first).
  [[nodiscard]] ModelDownloadStatus global_status() const;

  // Succeeds once a valid model is present, downloading the managed one first when needed.
  // The download runs on the runtime's blocking pool and finishes even if the caller goes
  // away. `progress`, when set, receives every status the caller observes as a
  // "whisper-download-progress" event, whichever the engine (the onboarding page follows one
  // download under that name).
  //
  // Blocks the calling thread until the download ends: for dedicated threads only, never a
  // thread of the runtime.
  [[nodiscard]] core::Status ensure(core::Runtime& runtime, const core::EventSink& progress = {});
  // The same for coroutines on the runtime; waits without holding a thread.
  [[nodiscard]] boost::asio::awaitable<core::Status> ensure_async(core::Runtime& runtime, core::EventSink progress = {});

  // Ends a running download: its callers fail with "Model download interrupted; retry to
  // continue" and the temporary file is removed. Call before the runtime shuts down, whose
  // blocking pool would otherwise wait for the whole transfer.
  void cancel();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace audio::stt
