#include "audio/model_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <unistd.h>

#include "audio/model_files.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/uuid.h"

namespace audio::stt {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The temporary file of one download; removed whichever way the download ends. After a
// successful install the name no longer exists and the removal finds nothing.
class PartialModel {
 public:
  explicit PartialModel(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartialModel() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  PartialModel(const PartialModel&) = delete;
  PartialModel& operator=(const PartialModel&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text() { return std::strerror(errno); }

// The steps of one transfer, fed by the HTTP stream's callbacks. The first failure is kept and
// ends the transfer.
class Transfer {
 public:
  Transfer(DownloadAttempt& attempt, const DownloadJob& job) : attempt_(attempt), job_(job) {}

  core::Status run() {
    core::http::StreamRequest request{
        .url = job_.url,
        .headers = {},
        .connect_timeout = std::chrono::seconds(30),
        .read_timeout = std::chrono::seconds(60),
        .follow_redirects = true,
        .stop = job_.stop,
    };
    auto streamed = core::http::stream(request, {
                                                    .on_head = [this](const auto& head) { return on_head(head); },
                                                    .on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); },
                                                });
    if (failure_) return core::fail(*failure_);
    if (!streamed) {
      switch (streamed.error().stage) {
        case core::http::StreamStage::Setup:
          return core::fail(fmt::format("Failed to create model download client: {}", streamed.error().message));
        case core::http::StreamStage::Request:
          return core::fail(fmt::format("Failed to download {} model: {}", job_.display_name, streamed.error().message));
        case core::http::StreamStage::Body:
          return core::fail(fmt::format("Failed to read model download after {} bytes: {}", downloaded_, streamed.error().message));
        case core::http::StreamStage::Stopped:
          return core::fail(std::string(kDownloadInterrupted));
      }
    }
    return install();
  }

 private:
  bool failed(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  bool on_head(const core::http::ResponseHead& head) {
    if (head.status != 200) {
      const std::string_view phrase = core::http::reason_phrase(head.status);
      return failed(fmt::format("Model download failed with HTTP {}{}{}", head.status, phrase.empty() ? "" : " ", phrase));
    }
    total_ = head.content_length();
    if (total_ && *total_ < job_.minimum_bytes) {
      return failed(fmt::format("Model response is too small: {} bytes; expected at least {}", *total_, job_.minimum_bytes));
    }

    const auto directory = job_.target.parent_path();
    if (directory.empty()) return failed("Invalid model path");
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return failed(fmt::format("Failed to create models directory: {}", ec.message()));

    // Beside the target, so the final rename stays on one file system. "x": an existing file
    // is an error, never reused.
    auto temp_path = job_.target;
    temp_path.replace_extension(fmt::format(".bin.{}.part", core::new_uuid_v4()));
    file_.reset(std::fopen(temp_path.c_str(), "wbxe"));
    if (!file_) return failed(fmt::format("Failed to create model temp file: {}", errno_text()));
    partial_.emplace(std::move(temp_path));

    publish_progress();
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    // An error page must never reach the disk: the magic is checked before the first write.
    if (header_.size() < 4) {
      header_.append(chunk.substr(0, 4 - header_.size()));
      if (header_.size() == 4 && !is_ggml_header(header_)) {
        return failed("Model response has an invalid GGML header (possibly an HTML error page)");
      }
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_.get()) != chunk.size()) {
      return failed(fmt::format("Failed to write model file: {}", errno_text()));
    }
    downloaded_ += chunk.size();
    if (total_ && downloaded_ > *total_) return failed("Model download exceeded its advertised Content-Length");
    if (Clock::now() - last_publication_ >= kProgressInterval) publish_progress();
    return true;
  }

  void publish_progress() {
    std::optional<double> percent;
    if (total_) percent = std::min(static_cast<double>(downloaded_) / static_cast<double>(*total_) * 100.0, 99.9);
    attempt_.publish({.state = ModelDownloadState::Downloading, .percent = percent, .downloaded = downloaded_, .total = total_, .error = std::nullopt});
    last_publication_ = Clock::now();
  }

  core::Status install() {
    publish_progress();
    if (total_ && *total_ != downloaded_) {
      return core::fail(fmt::format("Truncated model download: received {} bytes, expected {}", downloaded_, *total_));
    }
    if (!file_ || !partial_) return core::fail(fmt::format("Failed to download {} model: no response", job_.display_name));
    if (std::fflush(file_.get()) != 0) return core::fail(fmt::format("Failed to flush model file: {}", errno_text()));
    if (::fsync(::fileno(file_.get())) != 0) return core::fail(fmt::format("Failed to sync model file: {}", errno_text()));
    if (std::fclose(file_.release()) != 0) return core::fail(fmt::format("Failed to flush model file: {}", errno_text()));

    auto size = validate_model(partial_->path(), job_.minimum_bytes, job_.display_name);
    if (!size) return core::fail(size.error());
    if (*size != downloaded_) {
      return core::fail(fmt::format("Model file size mismatch: wrote {} bytes, found {}", downloaded_, *size));
    }
    std::error_code ec;
    std::filesystem::rename(partial_->path(), job_.target, ec);
    if (ec) return core::fail(fmt::format("Failed to install model file: {}", ec.message()));

    job_.selection->clear_rejection(model_path_key(job_.target));
    attempt_.publish({.state = ModelDownloadState::Ready, .percent = 100.0, .downloaded = downloaded_, .total = downloaded_, .error = std::nullopt});
    return {};
  }

  DownloadAttempt& attempt_;
  const DownloadJob& job_;
  std::optional<std::string> failure_;
  std::optional<uint64_t> total_;
  uint64_t downloaded_ = 0;
  std::string header_;
  // Declared before the file, so the file is closed before its name is removed.
  std::optional<PartialModel> partial_;
  File file_;
  Clock::time_point last_publication_;
};

}  // namespace

DownloadAttempt::DownloadAttempt(StatusWatch<ModelDownloadStatus>::Sender channel, Publisher also_publish)
    : channel_(std::move(channel)), also_publish_(std::move(also_publish)), last_(channel_.current()) {}

DownloadAttempt::~DownloadAttempt() {
  if (last_.state == ModelDownloadState::Downloading) {
    ModelDownloadStatus interrupted = last_;
    interrupted.state = ModelDownloadState::Error;
    interrupted.error = std::string(kDownloadInterrupted);
    publish(std::move(interrupted));
  }
}

void DownloadAttempt::publish(ModelDownloadStatus status) {
  last_ = status;
  if (also_publish_) also_publish_(status);
  channel_.send(std::move(status));
}

std::string model_download_url(std::string_view default_url, std::string_view default_name, std::string_view file_name) {
  std::string url(default_url);
  for (size_t at = url.find(default_name); at != std::string::npos; at = url.find(default_name, at + file_name.size())) {
    url.replace(at, default_name.size(), file_name);
  }
  return url;
}

void download_model(DownloadAttempt& attempt, const DownloadJob& job) {
  auto& log = core::log::logger(core::log::target::audio);
  log.info("Downloading speech model to {}", job.target.string());
  auto outcome = Transfer(attempt, job).run();
  if (outcome) {
    log.info("Speech model installed at {}", job.target.string());
    return;
  }
  // A stop leaves the attempt "downloading"; it reports the interruption as it ends.
  if (job.stop.stop_requested() && attempt.last().state == ModelDownloadState::Downloading) return;
  ModelDownloadStatus failed = attempt.last();
  failed.state = ModelDownloadState::Error;
  failed.error = outcome.error();
  attempt.publish(std::move(failed));
}

}  // namespace audio::stt
