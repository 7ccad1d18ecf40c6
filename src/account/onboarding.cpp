#include "account/onboarding.h"

#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/uuid.h"

namespace onboarding {

std::atomic<bool> START_REQUESTED{false};
std::atomic<bool> AUDIO_RUNTIME_FAILED{false};
std::atomic<bool> UI_OPEN{false};

namespace {

constexpr const char* kMarker = "onboarding_complete";

std::mutex audio_mutex;
AudioSetup audio;  // guarded by audio_mutex

// Writes "1" into a new file at `path` and flushes it to disk.
core::Status write_marker(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::fail(std::error_code(errno, std::generic_category()).message());
  const bool ok = ::write(fd, "1", 1) == 1 && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!ok) return core::fail(std::error_code(saved, std::generic_category()).message());
  return {};
}

}  // namespace

core::Json to_json(const AudioSetup& setup) {
  core::Json out;
  out["state"] = setup.state;
  out["error"] = setup.error ? core::Json(*setup.error) : core::Json(nullptr);
  return out;
}

AudioSetup audio_status() {
  std::lock_guard lock(audio_mutex);
  return audio;
}

void set_audio_status(std::string_view state, std::optional<std::string> error) {
  if (state == "ready" && AUDIO_RUNTIME_FAILED.load()) return;
  std::lock_guard lock(audio_mutex);
  audio = AudioSetup{std::string(state), std::move(error)};
}

bool audio_ready() {
  if (AUDIO_RUNTIME_FAILED.load()) return false;
  std::lock_guard lock(audio_mutex);
  return audio.state == "ready";
}

void request_start() {
  if (AUDIO_RUNTIME_FAILED.load()) return;
  std::lock_guard lock(audio_mutex);
  if (audio.state == "starting" || audio.state == "ready") return;
  audio = AudioSetup{"starting", std::nullopt};
  START_REQUESTED = true;
}

std::optional<std::string> check_requirements(bool ai_access, bool microphone, bool screen_recording, bool accessibility,
                                              bool model_ready) {
  if (!ai_access) return "Tavro's included AI service is not configured.";
  if (!microphone) return "Connect a microphone and choose it as the input device in your system settings.";
  if (!screen_recording) return "Tavro Lite cannot read the screen: log in to an X11 (Xorg) session, then start Tavro Lite again.";
  if (!accessibility) return "Enable Accessibility for Tavro Lite so it can read window and document context.";
  if (!model_ready) return "Wait for the speech model to finish downloading, or retry the download.";
  return std::nullopt;
}

core::Status save_completion(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail(fmt::format("Could not create Tavro settings: {}", ec.message()));
  const auto temp = dir / fmt::format(".{}-{}.tmp", kMarker, core::new_uuid_v4());
  auto written = write_marker(temp);
  if (written) {
    std::filesystem::rename(temp, dir / kMarker, ec);
    if (ec) written = core::fail(ec.message());
  }
  if (!written) {
    std::filesystem::remove(temp, ec);
    return core::fail(fmt::format("Could not save Tavro settings: {}", written.error()));
  }
  return {};
}

std::optional<std::filesystem::path> settings_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home) / ".config" / "tavro";
}

bool is_onboarding_complete() {
  auto dir = settings_dir();
  if (!dir) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*dir / kMarker, ec);
}

}  // namespace onboarding
