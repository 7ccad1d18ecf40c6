// The microphone's data callback on a 48 kHz stereo float device: conversion, down-mix,
// resampling to 16 kHz and re-blocking into 512-sample frames, driven through the fake device
// so the callback measured is the very one PortAudio calls. libsoxr doing the same 48k stereo
// to 16k mono conversion on the same input is the peer. The callback runs on the audio
// system's real-time thread, so allocations per callback are counted as well as time.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>
#include <soxr.h>

#include "audio/mic_capture.h"
#include "audio/mic_resample.h"
#include "core/log.h"
#include "platform/fake/audio_input_fake.h"

// Every allocation of the process passes here, so a benchmark can count the ones its loop makes.
namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// None of these is inlined: GCC would then see malloc() paired with a delete, or new with
// free(), and warn of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDeviceRate = 48'000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFrameLen = 512;  // what the audio pipeline asks for

// Ten seconds of a voice-like signal (two partials and a little noise, channels differing), so
// no buffer is a special case such as silence.
const std::vector<float>& device_input() {
  static const std::vector<float> input = [] {
    std::vector<float> samples(std::size_t{10} * kDeviceRate * kChannels);
    std::uint32_t noise = 12345;
    for (std::size_t f = 0; f < samples.size() / kChannels; ++f) {
      const double t = static_cast<double>(f) / kDeviceRate;
      const double voice = 0.4 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1870 * t);
      for (std::size_t c = 0; c < kChannels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / double(1 << 24) - 0.5) * 0.02;
        samples[f * kChannels + c] = static_cast<float>(voice * (c == 0 ? 1.0 : 0.8) + hiss);
      }
    }
    return samples;
  }();
  return input;
}

// Hands out consecutive device buffers of `frames` frames, wrapping around the input.
class BufferFeed {
 public:
  explicit BufferFeed(std::size_t frames) : frames_(frames) {}
  std::span<const float> next() {
    const std::vector<float>& input = device_input();
    const std::size_t length = frames_ * kChannels;
    if (offset_ + length > input.size()) offset_ = 0;
    std::span<const float> buffer(input.data() + offset_, length);
    offset_ += length;
    return buffer;
  }

 private:
  std::size_t frames_;
  std::size_t offset_ = 0;
};

void report(benchmark::State& state, std::size_t frames_per_callback, std::uint64_t allocated) {
  const auto callbacks = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames_per_callback));
  state.counters["x_realtime"] = benchmark::Counter(callbacks * static_cast<double>(frames_per_callback) / kDeviceRate,
                                                    benchmark::Counter::kIsRate);
  state.counters["allocs_per_callback"] = benchmark::Counter(static_cast<double>(allocated) / callbacks);
}

// A running capture on the fake device with one subscriber that never reads, as a receiver
// that lags: the channel then holds its 256 frames and each send replaces the oldest, which is
// the producer's steady state whatever the consumer does.
//
// The capture stamps each buffer with now minus the device latency, and drops its samples when
// that instant strays more than two frames from where the sample count puts it. The benchmark
// runs far faster than real time, so each buffer's capture instant is set on a timeline that
// starts in the past and follows the sample count; once it would pass the present, the capture
// is started afresh.
class RunningCapture {
 public:
  RunningCapture() : device_(make_device()) {
    auto started = audio::MicCapture::start(device_, kFrameLen);
    if (!started) return;
    handle_.emplace(std::move(*started));
    receiver_.emplace(handle_->frames().subscribe());
    const Clock::time_point now = Clock::now();
    // Never before the clock's start: the capture takes a latency reaching back further as a
    // broken timestamp.
    const Clock::duration back = std::min<Clock::duration>(now.time_since_epoch() - std::chrono::seconds(1),
                                                           std::chrono::minutes(10));
    timeline_start_ = now - back;
    budget_ = back;
  }
  RunningCapture(const RunningCapture&) = delete;
  RunningCapture& operator=(const RunningCapture&) = delete;

  [[nodiscard]] bool started() const { return handle_.has_value(); }
  // False once the timeline has no room for another buffer of that length.
  [[nodiscard]] bool has_room_for(std::size_t frames) const {
    return sample_time_ + device_duration(frames) < budget_;
  }

  void deliver(std::span<const float> buffer) {
    const platform::InputTimestamps times{timeline_start_ + sample_time_, Clock::now()};
    device_->deliver(platform::InputSamples(buffer), times);
    sample_time_ += device_duration(buffer.size() / kChannels);
  }

 private:
  static std::shared_ptr<platform::FakeAudioInput> make_device() {
    platform::FakeAudioInput::Script script;
    script.config = platform::AudioInputConfig{kDeviceRate, kChannels, platform::SampleFormat::Float32};
    return std::make_shared<platform::FakeAudioInput>(std::move(script));
  }
  static Clock::duration device_duration(std::size_t frames) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1'000'000'000 / kDeviceRate);
  }

  std::shared_ptr<platform::FakeAudioInput> device_;
  std::optional<audio::MicHandle> handle_;
  std::optional<core::BroadcastReceiver<audio::AudioFrame>> receiver_;
  Clock::time_point timeline_start_;
  Clock::duration budget_{};
  Clock::duration sample_time_{};
};

// The whole data callback: float to 16-bit, down-mix, resample, re-block and publish.
void BM_MicCallback(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  BufferFeed feed(frames);
  auto capture = std::make_unique<RunningCapture>();
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    if (!capture->has_room_for(frames)) {
      state.PauseTiming();
      capture = std::make_unique<RunningCapture>();
      state.ResumeTiming();
    }
    if (!capture->started()) {
      state.SkipWithError("the fake microphone did not start");
      break;
    }
    const std::span<const float> buffer = feed.next();
    const std::uint64_t before = allocations.load(std::memory_order_relaxed);
    capture->deliver(buffer);
    allocated += allocations.load(std::memory_order_relaxed) - before;
  }
  report(state, frames, allocated);
}
BENCHMARK(BM_MicCallback)->Arg(1024)->Arg(480);

// Conversion, down-mix and resampling alone, into reused buffers as the callback does: the part
// of the callback libsoxr also does.
void BM_MicResample(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  BufferFeed feed(frames);
  audio::ResampleState resampler = audio::ResampleState::for_device(kDeviceRate, kChannels);
  std::vector<std::int16_t> converted;
  std::vector<std::int16_t> resampled;
  const std::uint64_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    audio::float_to_i16(feed.next(), converted);
    resampler.process(converted, resampled);
    benchmark::DoNotOptimize(resampled.data());
  }
  report(state, frames, allocations.load(std::memory_order_relaxed) - before);
}
BENCHMARK(BM_MicResample)->Arg(1024)->Arg(480);

// libsoxr streaming 48 kHz to 16 kHz with 16-bit output, after the same down-mix (the mean of
// the channels). Dither is off because ours has none. The quick recipe is a cubic interpolator,
// the nearest to our linear one; the high-quality recipe is libsoxr's default.
void peer_soxr(benchmark::State& state, unsigned long recipe) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  BufferFeed feed(frames);
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
  soxr_io_spec_t no_dither = io;
  no_dither.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
  soxr_t soxr = soxr_create(kDeviceRate, audio::kTargetSampleRate, 1, &error, &no_dither, &quality, nullptr);
  if (error != nullptr) {
    state.SkipWithError(error);
    return;
  }
  std::vector<float> mono(frames);
  std::vector<std::int16_t> out(frames);  // more than a third of the input plus the filter's backlog
  const std::uint64_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    const std::span<const float> buffer = feed.next();
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0F;
      for (std::size_t c = 0; c < kChannels; ++c) sum += buffer[f * kChannels + c];
      mono[f] = sum / kChannels;
    }
    std::size_t produced = 0;
    error = soxr_process(soxr, mono.data(), frames, nullptr, out.data(), out.size(), &produced);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(produced);
  }
  report(state, frames, allocations.load(std::memory_order_relaxed) - before);
  if (error != nullptr) state.SkipWithError(error);
  soxr_delete(soxr);
}

void BM_PeerSoxrQuick(benchmark::State& state) { peer_soxr(state, SOXR_QQ); }
BENCHMARK(BM_PeerSoxrQuick)->Arg(1024)->Arg(480);

void BM_PeerSoxrHigh(benchmark::State& state) { peer_soxr(state, SOXR_HQ); }
BENCHMARK(BM_PeerSoxrHigh)->Arg(1024)->Arg(480);

// Start-up and stop lines of each fresh capture would drown the results; warnings still show.
const bool quiet_logs = [] {
  core::log::init_with_filter("tavro_lib=warn");
  return true;
}();

}  // namespace
