#include "audio/parakeet_stt.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <parakeet.h>

#include "audio/model_config.h"
#include "audio/model_provisioning.h"
#include "audio/stt_params.h"
#include "audio/whisper_log.h"
#include "core/log.h"

namespace audio::stt {
namespace {

struct StateDeleter {
  void operator()(parakeet_state* state) const { parakeet_free_state(state); }
};

// Long enough to run every stage once; silence, so a real model says nothing.
constexpr std::size_t kWarmUpSamples = 16'000;

std::string parakeet_error(std::string_view fallback) {
  std::string logged = whisper_log::errors();
  return logged.empty() ? std::string(fallback) : logged;
}

// A token's text as it joins the transcript: SentencePiece's word-start mark becomes a space and
// control pieces (<unk>, <s>, </s>) give nothing. A word start the library recognised by another
// mark still opens a word.
std::string token_text(const char* piece, bool word_start) {
  std::string text;
  if (piece != nullptr) {
    text.resize(static_cast<std::size_t>(parakeet_token_to_text(piece, false, nullptr, 0)) + 1);
    text.resize(static_cast<std::size_t>(
        parakeet_token_to_text(piece, false, text.data(), static_cast<int>(text.size()))));
  }
  if (word_start && !text.empty() && text.front() != ' ') text.insert(0, 1, ' ');
  return text;
}

// Token times count 10 ms mel frames, the unit of whisper's token times, so the transcript is
// built by the same walk. parakeet's own segment span counts mel frames on one code path and
// encoder frames on the other; the audio's length stands in for it.
std::vector<RawSegment> read_segments(parakeet_context* context, parakeet_state* state, uint64_t audio_ms) {
  std::vector<RawSegment> segments;
  const int n_segments = parakeet_full_n_segments_from_state(state);
  for (int s = 0; s < n_segments; ++s) {
    RawSegment segment{.text = {}, .t0 = 0, .t1 = static_cast<int64_t>((audio_ms + 9) / 10), .tokens = {}};
    const int n_tokens = parakeet_full_n_tokens_from_state(state, s);
    for (int t = 0; t < n_tokens; ++t) {
      const parakeet_token_data data = parakeet_full_get_token_data_from_state(state, s, t);
      std::string text = token_text(parakeet_full_get_token_text_from_state(context, state, s, t), data.is_word_start);
      segment.text += text;
      segment.tokens.push_back({.id = data.id, .text = std::move(text), .t0 = data.t0, .t1 = data.t1});
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

core::Result<std::shared_ptr<parakeet_context>> load_context(const ModelConfig& config,
                                                             const std::filesystem::path& path) {
  std::shared_ptr<parakeet_context> loaded;
  auto opened = config.open_checked(path, [&](const std::filesystem::path& file) -> core::Status {
    whisper_log::install_parakeet();
    whisper_log::clear_errors();
    parakeet_context_params params = parakeet_context_default_params();
    params.use_gpu = false;  // the engine is chosen for machines without a usable GPU
    params.gpu_device = 0;
    parakeet_context* context = parakeet_init_from_file_with_params_no_state(file.c_str(), params);
    if (context == nullptr) {
      return core::fail(
          fmt::format("Failed to load Parakeet model: {}", parakeet_error("whisper.cpp could not read the model file")));
    }
    loaded = std::shared_ptr<parakeet_context>(context, &parakeet_free);
    return {};
  });
  if (!opened) return core::fail(opened.error());
  return loaded;
}

}  // namespace

core::Result<std::unique_ptr<ParakeetSpeechToText>> ParakeetSpeechToText::create(
    std::optional<std::filesystem::path> model_path, ModelDownloader& downloader) {
  auto& log = core::log::logger(core::log::target::audio);
  downloader.selection()->set_explicit_path(model_path);
  auto config = ModelConfig::from_env(downloader.selection(), SpeechEngineKind::parakeet);
  if (!config) return core::fail(config.error());

  std::filesystem::path path;
  if (model_path) {
    path = *model_path;
  } else {
    auto found = default_model_path(downloader);
    if (!found) return core::fail(found.error());
    path = *found;
  }
  log.info("Loading Parakeet model from: {}", path.string());
  auto context = load_context(*config, path);
  if (!context) return core::fail(context.error());
  log.info("Parakeet model loaded successfully");

  std::unique_ptr<ParakeetSpeechToText> engine(new ParakeetSpeechToText(std::move(*context)));
  const auto started = std::chrono::steady_clock::now();
  const std::vector<float> silence(kWarmUpSamples, 0.0f);
  if (auto warm = engine->transcribe_timed(silence); !warm) return core::fail(warm.error());
  log.info("Parakeet warm-up took {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count());
  return engine;
}

core::Result<Transcript> ParakeetSpeechToText::transcribe_timed(std::span<const float> samples) const {
  if (samples.empty()) return Transcript{};

  whisper_log::install_parakeet();
  whisper_log::clear_errors();
  std::unique_ptr<parakeet_state, StateDeleter> state(parakeet_init_state(context_.get()));
  if (!state) {
    return core::fail(fmt::format("Failed to create Parakeet state: {}", parakeet_error("libparakeet could not allocate it")));
  }

  parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
  params.n_threads = transcription_threads();
  params.no_context = true;
  const int code =
      parakeet_full_with_state(context_.get(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (code != 0) {
    return core::fail(fmt::format("Parakeet transcription failed: {}", parakeet_error(fmt::format("error code {}", code))));
  }

  const uint64_t audio_ms = audio_length_ms(samples.size());
  Transcript transcript =
      collect_transcript(read_segments(context_.get(), state.get(), audio_ms), parakeet_token_blank(context_.get()), audio_ms);
  core::log::logger(core::log::target::audio)
      .debug("Timed transcription: {} words, text=\"{}\"", transcript.words.size(), transcript.text);
  return transcript;
}

}  // namespace audio::stt
