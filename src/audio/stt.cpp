#include "audio/stt.h"

#include <memory>

#include <fmt/format.h>
#include <whisper.h>

#include "audio/model_provisioning.h"
#include "audio/stt_params.h"
#include "audio/whisper_log.h"
#include "core/log.h"

namespace audio::stt {
namespace {

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};

std::string whisper_error(std::string_view fallback) {
  std::string logged = whisper_log::errors();
  return logged.empty() ? std::string(fallback) : logged;
}

std::vector<RawSegment> read_segments(whisper_context* context, whisper_state* state) {
  std::vector<RawSegment> segments;
  const int n_segments = whisper_full_n_segments_from_state(state);
  for (int s = 0; s < n_segments; ++s) {
    RawSegment segment;
    const char* text = whisper_full_get_segment_text_from_state(state, s);
    segment.text = text != nullptr ? text : "";
    segment.t0 = whisper_full_get_segment_t0_from_state(state, s);
    segment.t1 = whisper_full_get_segment_t1_from_state(state, s);
    const int n_tokens = whisper_full_n_tokens_from_state(state, s);
    for (int t = 0; t < n_tokens; ++t) {
      const whisper_token_data data = whisper_full_get_token_data_from_state(state, s, t);
      const char* token_text = whisper_full_get_token_text_from_state(context, state, s, t);
      segment.tokens.push_back({.id = data.id, .text = token_text != nullptr ? token_text : "", .t0 = data.t0, .t1 = data.t1});
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

}  // namespace

core::Result<SpeechToText> SpeechToText::create(std::optional<std::filesystem::path> model_path, ModelDownloader& downloader) {
  auto& log = core::log::logger(core::log::target::audio);
  downloader.selection()->set_explicit_path(model_path);
  auto config = ModelConfig::from_env(downloader.selection());
  if (!config) return core::fail(config.error());

  std::filesystem::path path;
  if (model_path) {
    path = *model_path;
  } else {
    auto found = default_model_path(downloader);
    if (!found) return core::fail(found.error());
    path = *found;
  }
  log.info("Loading Whisper model from: {}", path.string());
  auto context = config->load(path);
  if (!context) return core::fail(context.error());

  const bool multilingual = whisper_is_multilingual(context->get()) != 0;
  log.info("Whisper model loaded successfully");
  log.info("Speech language: {}", multilingual ? "automatic (multilingual)" : "English-only legacy model");
  return SpeechToText(std::move(*context), multilingual);
}

core::Result<Transcript> SpeechToText::transcribe_timed(std::span<const float> samples) const {
  if (samples.empty()) return Transcript{};

  whisper_log::install();
  whisper_log::clear_errors();
  std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(context_.get()));
  if (!state) {
    return core::fail(fmt::format("Failed to create Whisper state: {}", whisper_error("whisper.cpp could not allocate it")));
  }

  const whisper_full_params params = transcription_params(multilingual_);
  const int code = whisper_full_with_state(context_.get(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (code != 0) {
    return core::fail(fmt::format("Whisper transcription failed: {}", whisper_error(fmt::format("error code {}", code))));
  }

  Transcript transcript = collect_transcript(read_segments(context_.get(), state.get()), whisper_token_eot(context_.get()),
                                             audio_length_ms(samples.size()));
  core::log::logger(core::log::target::audio)
      .debug("Timed transcription: {} words, text=\"{}\"", transcript.words.size(), transcript.text);
  return transcript;
}

}  // namespace audio::stt
