// The two recognisers side by side on models of the real shapes with random weights (their cost
// depends on the shape, not the weights): Whisper large-v3-turbo and Parakeet TDT 0.6B v3, both
// f16, generated once into the build folder. For each engine: the real-time factor of
// transcribe_timed on espeak-ng speech of 5 s and 30 s (rtf = processing time ÷ audio length),
// and what loading its model costs, through create() and through the bare library call.
// Threads: audio::stt::transcription_threads(), 2 on the two-core machines this targets.
#include <benchmark/benchmark.h>
#include <parakeet.h>
#include <whisper.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/stt_params.h"
#include "real_shape_engines.h"
#include "spoken_audio.h"

namespace {

using audio::stt::SpeechEngineKind;

using bench::create;
using bench::engine;
using bench::parakeet_model;
using bench::whisper_model;

void transcribe(benchmark::State& state, SpeechEngineKind kind) {
  const int seconds = static_cast<int>(state.range(0));
  const auto& samples = bench::spoken_audio(seconds);
  auto& recogniser = engine(kind);
  size_t words = 0;
  for (auto _ : state) {
    auto transcript = recogniser.transcribe_timed(samples);
    if (!transcript) {
      state.SkipWithError(transcript.error().c_str());
      return;
    }
    words = transcript->words.size();
  }
  state.counters["words"] = static_cast<double>(words);
  state.counters["threads"] = audio::stt::transcription_threads();
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WhisperTranscribe(benchmark::State& state) { transcribe(state, SpeechEngineKind::whisper); }
void BM_ParakeetTranscribe(benchmark::State& state) { transcribe(state, SpeechEngineKind::parakeet); }

// create(): validation, the library's load and, for Parakeet, the warm-up call.
void load(benchmark::State& state, SpeechEngineKind kind) {
  for (auto _ : state) benchmark::DoNotOptimize(create(kind));
}

void BM_WhisperCreate(benchmark::State& state) { load(state, SpeechEngineKind::whisper); }
void BM_ParakeetCreate(benchmark::State& state) { load(state, SpeechEngineKind::parakeet); }

// The peers: the libraries' own loads of the same files, without our checks or warm-up.
void BM_PeerWhisperBareLoad(benchmark::State& state) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  for (auto _ : state) {
    whisper_context* context = whisper_init_from_file_with_params_no_state(whisper_model().c_str(), params);
    if (context == nullptr) {
      state.SkipWithError("whisper.cpp could not load the model");
      return;
    }
    whisper_free(context);
  }
}

void BM_PeerParakeetBareLoad(benchmark::State& state) {
  parakeet_context_params params = parakeet_context_default_params();
  params.use_gpu = false;
  for (auto _ : state) {
    parakeet_context* context = parakeet_init_from_file_with_params_no_state(parakeet_model().c_str(), params);
    if (context == nullptr) {
      state.SkipWithError("libparakeet could not load the model");
      return;
    }
    parakeet_free(context);
  }
}

// What the warm-up in create() saves the first turn: a first transcription straight after a
// bare load (the load itself is not timed), to set beside BM_ParakeetTranscribe.
void BM_ParakeetFirstCallWithoutWarmUp(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const auto& samples = bench::spoken_audio(seconds);
  parakeet_context_params context_params = parakeet_context_default_params();
  context_params.use_gpu = false;
  parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
  params.n_threads = audio::stt::transcription_threads();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<parakeet_context, decltype(&parakeet_free)> context(
        parakeet_init_from_file_with_params_no_state(parakeet_model().c_str(), context_params), &parakeet_free);
    state.ResumeTiming();
    std::unique_ptr<parakeet_state, decltype(&parakeet_free_state)> fresh(
        context ? parakeet_init_state(context.get()) : nullptr, &parakeet_free_state);
    if (!fresh ||
        parakeet_full_with_state(context.get(), fresh.get(), params, samples.data(), static_cast<int>(samples.size())) != 0) {
      state.SkipWithError("libparakeet could not transcribe");
      return;
    }
    state.PauseTiming();
    fresh.reset();
    context.reset();
    state.ResumeTiming();
  }
}

// The fresh state every Parakeet call creates (and frees), alone.
void BM_ParakeetFreshStateOnly(benchmark::State& state) {
  parakeet_context_params params = parakeet_context_default_params();
  params.use_gpu = false;
  static std::unique_ptr<parakeet_context, decltype(&parakeet_free)> context(
      parakeet_init_from_file_with_params_no_state(parakeet_model().c_str(), params), &parakeet_free);
  for (auto _ : state) {
    std::unique_ptr<parakeet_state, decltype(&parakeet_free_state)> fresh(parakeet_init_state(context.get()),
                                                                         &parakeet_free_state);
    benchmark::DoNotOptimize(fresh.get());
  }
}

// Whisper's calls take half a minute each here: one call per repetition, three repetitions
// whatever `make bench` asks for, in real time (the libraries run their own threads).
#define SPEECH_BENCH(name) BENCHMARK(name)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond)
SPEECH_BENCH(BM_ParakeetTranscribe)->Arg(5)->Arg(30);
SPEECH_BENCH(BM_WhisperTranscribe)->Arg(5)->Arg(30);
SPEECH_BENCH(BM_ParakeetCreate);
SPEECH_BENCH(BM_PeerParakeetBareLoad);
SPEECH_BENCH(BM_WhisperCreate);
SPEECH_BENCH(BM_PeerWhisperBareLoad);
SPEECH_BENCH(BM_ParakeetFirstCallWithoutWarmUp)->Arg(5);
BENCHMARK(BM_ParakeetFreshStateOnly)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
