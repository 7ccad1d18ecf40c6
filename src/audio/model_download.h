#pragma once
// One download of a managed model: streamed into a temporary file beside the target, checked,
// and renamed over the target only when whole. Runs on a blocking-pool thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "audio/model_selection.h"
#include "audio/model_status.h"
#include "audio/status_watch.h"

namespace audio::stt {

inline constexpr std::string_view kDownloadInterrupted = "Model download interrupted; retry to continue";

// The status of one running download, published to its own channel (which the callers waiting
// on this attempt follow) and to the downloader's global status.
class DownloadAttempt {
 public:
  using Publisher = std::function<void(const ModelDownloadStatus&)>;
  DownloadAttempt(StatusWatch<ModelDownloadStatus>::Sender channel, Publisher also_publish);
  // An attempt that ends while still "downloading" (stopped, or its task never ran or threw)
  // publishes the interrupted error, so no waiter waits for nothing.
  ~DownloadAttempt();
  DownloadAttempt(const DownloadAttempt&) = delete;
  DownloadAttempt& operator=(const DownloadAttempt&) = delete;

  void publish(ModelDownloadStatus status);
  [[nodiscard]] const ModelDownloadStatus& last() const { return last_; }

 private:
  StatusWatch<ModelDownloadStatus>::Sender channel_;
  Publisher also_publish_;
  ModelDownloadStatus last_;
};

struct DownloadJob {
  std::string_view display_name;  // "Whisper": failures say "Failed to download Whisper model"
  std::string url;
  std::filesystem::path target;
  uint64_t minimum_bytes = 0;
  std::shared_ptr<ModelSelection> selection;  // the target's rejection is cleared on success
  std::stop_token stop;
};

// Publishes "downloading" figures, then "ready" or "error". A stop request publishes nothing:
// the attempt reports the interruption when it ends.
void download_model(DownloadAttempt& attempt, const DownloadJob& job);

// The download address of a managed model: the address of the engine's default model
// (`default_name`) with that file name replaced.
[[nodiscard]] std::string model_download_url(std::string_view default_url, std::string_view default_name,
                                             std::string_view file_name);

}  // namespace audio::stt
