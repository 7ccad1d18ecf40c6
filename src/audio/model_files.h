#pragma once
// What makes a file on disk a plausible speech model, checked before whisper.cpp sees it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "audio/speech_engine.h"
#include "core/result.h"

namespace config {
struct Settings;
}

namespace audio::stt {

// The first four bytes of every GGML file, read as a little-endian 32-bit number.
inline constexpr uint32_t kGgmlMagic = 0x67676D6C;

inline constexpr std::string_view kDefaultModelName = "ggml-large-v3-turbo.bin";

inline constexpr const char* kModelOverrideVariable = "TAVRO_WHISPER_MODEL";
inline constexpr const char* kParakeetModelOverrideVariable = "TAVRO_PARAKEET_MODEL";

struct ManagedModel {
  std::string_view file_name;
  uint64_t minimum_bytes;
};

// The models this app downloads and may replace, most preferred first. The minimums are well
// below each real model's size and far above any error page a server might send instead.
inline constexpr std::array<ManagedModel, 3> kManagedModels = {{
    {"ggml-large-v3-turbo.bin", 1'048'576'000},
    {"ggml-small.en.bin", 314'572'800},
    {"ggml-base.en.bin", 104'857'600},
}};
// The Parakeet engine's one model: parakeet-tdt-0.6b-v3 in f16 is 1.26 GB.
inline constexpr std::array<ManagedModel, 1> kManagedParakeetModels = {{
    {"parakeet-tdt-0.6b-v3-f16.bin", 838'860'800},
}};
inline constexpr uint64_t kOtherModelMinimumBytes = 1'048'576;

// What tells one engine's models apart: where they come from and what messages call them.
struct EngineModels {
  std::string_view display_name;       // "Whisper": messages say "{display_name} model"
  const char* override_variable;       // names a custom model file
  std::span<const ManagedModel> managed;  // most preferred first; the first is the one downloaded
  std::string config::Settings::*download_url;  // the first managed model's address
};

[[nodiscard]] const EngineModels& engine_models(SpeechEngineKind engine);

// The minimum size for the file's name: a managed model's own (of either engine), else 1 MiB.
[[nodiscard]] uint64_t minimum_model_bytes(const std::filesystem::path& path);

// The file's size when it is a regular file of at least `minimum` bytes starting with the GGML
// magic. Errors read "{path}: {reason}"; a wrong magic says it is "not a {display_name} model".
[[nodiscard]] core::Result<uint64_t> validate_model(const std::filesystem::path& path, uint64_t minimum,
                                                    std::string_view display_name);

// The key a file's rejection is remembered under: its absolute form, links not resolved, so the
// same file named relatively or absolutely is one entry.
[[nodiscard]] std::filesystem::path model_path_key(const std::filesystem::path& path);

// True when the four bytes are the GGML magic.
[[nodiscard]] bool is_ggml_header(std::string_view first_four);

}  // namespace audio::stt
