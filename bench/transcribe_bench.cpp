// The recogniser's cost over whisper.cpp itself: transcribe_timed (fresh state, the
// segment/token walk, word building) against a bare whisper_full with the same model,
// parameters and audio, in the same process. Goal: overhead ratio (ours ÷ bare median) at most
// 1.05. The rtf counter is the real-time factor, processing time ÷ audio length.
//
// The model is TAVRO_WHISPER_MODEL when set, else the generated random-weight test model: its
// output is noise, so only the ratio means anything then, not the absolute times.
#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/model_downloader.h"
#include "audio/stt.h"
#include "audio/stt_params.h"
#include "spoken_audio.h"
#include "support/whisper_test_model.h"

namespace {

namespace fs = std::filesystem;

fs::path model_path() {
  if (const char* real = std::getenv("TAVRO_WHISPER_MODEL"); real != nullptr && *real != '\0') return real;
  return tavro_test::whisper_test_model();
}

const std::vector<float>& audio(int seconds) { return bench::spoken_audio(seconds); }

audio::stt::SpeechToText& recogniser() {
  static audio::stt::ModelDownloader downloader("http://127.0.0.1:9/unused/ggml-large-v3-turbo.bin");
  static auto stt = [] {
    auto created = audio::stt::SpeechToText::create(model_path(), downloader);
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }();
  return stt;
}

// The peer loads the same file the plain way, with its default state.
whisper_context* bare_context() {
  static std::unique_ptr<whisper_context, decltype(&whisper_free)> context = [] {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    std::unique_ptr<whisper_context, decltype(&whisper_free)> loaded(
        whisper_init_from_file_with_params(model_path().c_str(), params), &whisper_free);
    if (!loaded) throw std::runtime_error("whisper.cpp could not load " + model_path().string());
    return loaded;
  }();
  return context.get();
}

void report(benchmark::State& state, int seconds) {
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TranscribeTimed(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const auto& samples = audio(seconds);
  auto& stt = recogniser();
  size_t words = 0;
  for (auto _ : state) {
    auto transcript = stt.transcribe_timed(samples);
    if (!transcript) {
      state.SkipWithError(transcript.error().c_str());
      return;
    }
    words = transcript->words.size();
  }
  state.counters["words"] = static_cast<double>(words);
  report(state, seconds);
}

void BM_PeerBareWhisperFull(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const auto& samples = audio(seconds);
  whisper_context* context = bare_context();
  const whisper_full_params params = audio::stt::transcription_params(whisper_is_multilingual(context) != 0);
  for (auto _ : state) {
    if (whisper_full(context, params, samples.data(), static_cast<int>(samples.size())) != 0) {
      state.SkipWithError("whisper_full failed");
      return;
    }
    benchmark::DoNotOptimize(whisper_full_n_segments(context));
  }
  report(state, seconds);
}

// The same library work as the recogniser (a fresh state per call, then whisper_full on it)
// without our code around it. Its ratio to the bare call is the price of a fresh state, which
// the recogniser pays on purpose (no call leaves anything behind); ours over this one is the
// cost of our own code. With the random-weight model only this pair decodes identically: a
// fresh state restarts whisper's sampling generator, the bare call's reused state does not.
void BM_PeerFreshStateWhisperFull(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const auto& samples = audio(seconds);
  whisper_context* context = bare_context();
  const whisper_full_params params = audio::stt::transcription_params(whisper_is_multilingual(context) != 0);
  for (auto _ : state) {
    std::unique_ptr<whisper_state, decltype(&whisper_free_state)> fresh(whisper_init_state(context), &whisper_free_state);
    if (!fresh || whisper_full_with_state(context, fresh.get(), params, samples.data(), static_cast<int>(samples.size())) != 0) {
      state.SkipWithError("whisper_full_with_state failed");
      return;
    }
    benchmark::DoNotOptimize(whisper_full_n_segments_from_state(fresh.get()));
  }
  report(state, seconds);
}

// The two things the recogniser adds to the library call, measured alone so the overhead can
// be read without the noise of whole transcriptions: creating (and freeing) a whisper state...
void BM_FreshStateOnly(benchmark::State& state) {
  whisper_context* context = bare_context();
  for (auto _ : state) {
    std::unique_ptr<whisper_state, decltype(&whisper_free_state)> fresh(whisper_init_state(context), &whisper_free_state);
    benchmark::DoNotOptimize(fresh.get());
  }
}

// ...and the segment/token walk over a minute of speech (about 160 words in 12 segments).
void BM_SegmentTokenWalk(benchmark::State& state) {
  std::vector<audio::stt::RawSegment> segments;
  int64_t t = 0;
  for (int s = 0; s < 12; ++s) {
    audio::stt::RawSegment segment{.text = {}, .t0 = t, .t1 = t + 500, .tokens = {}};
    segment.tokens.push_back({.id = 50363, .text = "[_BEG_]", .t0 = t, .t1 = t});
    for (int w = 0; w < 13; ++w, t += 38) {
      const std::string word = w % 4 == 3 ? " button." : " window";
      segment.text += word;
      segment.tokens.push_back({.id = 1000 + w, .text = word, .t0 = t, .t1 = t + 30});
    }
    segment.tokens.push_back({.id = 50256, .text = "[_EOT_]", .t0 = t, .t1 = t});
    segments.push_back(std::move(segment));
  }
  for (auto _ : state) {
    auto transcript = audio::stt::collect_transcript(segments, 50256, 60'000);
    benchmark::DoNotOptimize(transcript);
  }
}

// Each call takes seconds: one iteration per repetition, real time (whisper runs its own threads).
BENCHMARK(BM_TranscribeTimed)->Arg(10)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerBareWhisperFull)->Arg(10)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerFreshStateWhisperFull)->Arg(10)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshStateOnly)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentTokenWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
