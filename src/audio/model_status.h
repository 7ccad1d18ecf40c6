#pragma once
// Where the speech model download stands, as the page and the onboarding status show it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace audio::stt {

enum class ModelDownloadState { Missing, Downloading, Ready, Error };

struct ModelDownloadStatus {
  ModelDownloadState state = ModelDownloadState::Missing;
  std::optional<double> percent;  // 0–100; absent while the total is unknown
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;  // the advertised Content-Length
  std::optional<std::string> error;

  [[nodiscard]] static ModelDownloadStatus missing() { return {}; }
  [[nodiscard]] static ModelDownloadStatus ready() {
    return {.state = ModelDownloadState::Ready, .percent = 100.0, .downloaded = 0, .total = std::nullopt, .error = std::nullopt};
  }
  [[nodiscard]] static ModelDownloadStatus failed(std::string error) {
    return {.state = ModelDownloadState::Error, .percent = std::nullopt, .downloaded = 0, .total = std::nullopt, .error = std::move(error)};
  }

  bool operator==(const ModelDownloadStatus&) const = default;
};

// "missing", "downloading", "ready", "error".
[[nodiscard]] std::string_view state_name(ModelDownloadState state);

// {"state","percent","downloaded","total","error"} in that order; absent values are null.
[[nodiscard]] core::Json to_json(const ModelDownloadStatus& status);

}  // namespace audio::stt
