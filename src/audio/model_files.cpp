#include "audio/model_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/config.h"

namespace audio::stt {

const EngineModels& engine_models(SpeechEngineKind engine) {
  static const EngineModels whisper{
      .display_name = "Whisper",
      .override_variable = kModelOverrideVariable,
      .managed = kManagedModels,
      .download_url = &config::Settings::model_url,
  };
  static const EngineModels parakeet{
      .display_name = "Parakeet",
      .override_variable = kParakeetModelOverrideVariable,
      .managed = kManagedParakeetModels,
      .download_url = &config::Settings::parakeet_model_url,
  };
  return engine == SpeechEngineKind::parakeet ? parakeet : whisper;
}

uint64_t minimum_model_bytes(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  for (const auto engine : {SpeechEngineKind::whisper, SpeechEngineKind::parakeet}) {
    for (const auto& model : engine_models(engine).managed) {
      if (name == model.file_name) return model.minimum_bytes;
    }
  }
  return kOtherModelMinimumBytes;
}

bool is_ggml_header(std::string_view first_four) {
  if (first_four.size() != 4) return false;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(first_four[i]);
  return value == kGgmlMagic;
}

core::Result<uint64_t> validate_model(const std::filesystem::path& path, uint64_t minimum, std::string_view display_name) {
  auto failed = [&](std::string_view reason) { return core::fail(fmt::format("{}: {}", path.string(), reason)); };

  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return failed(ec.message());
  const uint64_t size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(path, ec) : 0;
  if (ec) return failed(ec.message());
  if (!std::filesystem::is_regular_file(status) || size < minimum) {
    return failed(fmt::format("expected a model of at least {} bytes, found {}", minimum, size));
  }

  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return failed(std::strerror(errno));
  char header[4];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) {
    return failed(std::ferror(file.get()) ? std::strerror(errno) : "the file ended before its first four bytes");
  }
  if (!is_ggml_header(std::string_view(header, sizeof header))) {
    return failed(fmt::format("invalid GGML header (not a {} model)", display_name));
  }
  return size;
}

std::filesystem::path model_path_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace audio::stt
