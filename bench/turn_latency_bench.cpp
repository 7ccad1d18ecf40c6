// How long a user waits after the second Ctrl+G: the real audio pipeline thread, fed by a
// stand-in microphone at the pace of a real one (512-sample frames every 32 ms) with espeak-ng
// sentences and pauses, timed from the end request (state Processing, then deactivate, as the
// Ctrl+G handler raises them) to its Transcription event. The recognisers are models of the real
// shapes with random weights (their cost depends on the shape, not the weights), generated once
// into the build folder: Parakeet TDT 0.6B heard in pieces of at most 10 s while the user speaks
// is the subject (goal: at most 1.0 s for every length); beside it, the same engine hearing the
// whole turn at the end, and Whisper large-v3-turbo heard in pieces of at most 28 s.
//
// During the turn the real capture session records a private 1920×1080 Xvfb, as it does in the
// app, so the pieces' worker competes with the capture path it must leave alone.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "audio/pipeline_loop.h"
#include "context/capture/capture_session.h"
#include "core/broadcast.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/thread_name.h"
#include "real_shape_engines.h"
#include "spoken_audio.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using audio::stt::SpeechEngineKind;

// The pieces each engine is given in the app: Parakeet's cost grows with the audio, so short
// pieces leave little for the end; Whisper pays its 30-s window whatever it hears.
constexpr std::size_t kParakeetPiece = 160'000;
constexpr std::size_t kWhisperPiece = 448'000;

constexpr auto kFramePeriod = audio::sample_duration(audio::kPipelineFrameLength);
// The user stops talking and presses Ctrl+G this long after.
constexpr std::size_t kReleaseGap = audio::kTargetSampleRate * 4 / 10;

// Said by someone explaining what they point at; spoken one by one, joined by pauses.
constexpr std::array kSentences = {
    "Open the settings window, then click the blue button next to the tab.",
    "This chart on the left is wrong.",
    "The totals should add up to the number in the corner, but they are off by about ten percent.",
    "Can you check where that comes from?",
    "Here in the second column the dates are in the wrong order.",
    "I think the import sorted them by name instead of by day.",
    "And this label overlaps the legend when the window is narrow.",
    "Make a note of it for the design review on Thursday.",
    "Then look at the last page of the report.",
    "The summary there still shows last month's figures.",
    "Please write a short list of everything that needs fixing.",
    "Send it to the team when you are done.",
};
// Between sentences, in milliseconds: what people leave when they think while talking.
constexpr std::array kPausesMs = {550, 420, 780, 640, 470, 720, 400, 800, 600, 510, 690, 450};

// One sentence at 16 kHz in 16-bit samples, without the silence espeak-ng puts around it.
std::vector<int16_t> sentence_samples(const std::string& text) {
  const std::vector<float> spoken = bench::spoken_phrase(text);
  const auto loud = [](float s) { return std::abs(s) > 0.005f; };
  const auto first = std::ranges::find_if(spoken, loud);
  const auto last = std::find_if(spoken.rbegin(), spoken.rend(), loud).base();
  std::vector<int16_t> out;
  for (auto it = first; it < last; ++it) out.push_back(static_cast<int16_t>(std::clamp(*it, -1.0f, 1.0f) * 32767.0f));
  return out;
}

// A turn of `seconds`: the sentences in turn with pauses, cut off kReleaseGap before the end,
// which stays quiet. A low hiss all through, like a laptop microphone's, stays under the
// pipeline's voice level (RMS 150), as room noise does.
std::vector<int16_t> turn_speech(int seconds) {
  static const std::vector<std::vector<int16_t>> sentences = [] {
    std::vector<std::vector<int16_t>> all;
    for (const char* text : kSentences) all.push_back(sentence_samples(text));
    return all;
  }();
  const std::size_t total = static_cast<std::size_t>(seconds) * audio::kTargetSampleRate;
  std::vector<int16_t> turn;
  for (std::size_t i = 0; turn.size() < total - kReleaseGap; ++i) {
    const auto& sentence = sentences[i % sentences.size()];
    turn.insert(turn.end(), sentence.begin(), sentence.end());
    turn.resize(turn.size() + static_cast<std::size_t>(kPausesMs[i % kPausesMs.size()]) * audio::kTargetSampleRate / 1000, 0);
  }
  turn.resize(total - kReleaseGap);
  turn.resize(total, 0);
  uint32_t noise = 12345;
  for (auto& s : turn) {
    noise = noise * 1664525u + 1013904223u;
    s = static_cast<int16_t>(std::clamp(s + static_cast<int>(noise >> 24) % 97 - 48, -32768, 32767));
  }
  return turn;
}

// A static desktop for the capture session to record.
void start_screen() {
  static auto session = [] {
    auto started = tavro_test::XSession::start({.width = 1920, .height = 1080, .window_manager = true});
    if (!started) throw std::runtime_error(started.error());
    (void)(*started)->run("xsetroot", {"-solid", "#3a6ea5"});
    return std::move(*started);
  }();
}

int nice_of_this_thread() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// CPU seconds per live thread of this process, of the threads at a nice value above ours: the
// pieces' worker and the recogniser threads it started, which inherit its priority.
std::map<pid_t, double> background_cpu() {
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const int ours = nice_of_this_thread();
  std::map<pid_t, double> out;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream file(task.path() / "stat");
    std::string line;
    std::getline(file, line);
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;  // the thread ended meanwhile
    // After the name: state is field 3; utime 14, stime 15, nice 19.
    std::istringstream fields(line.substr(name_end + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    if (field.size() < 17 || std::stoi(field[16]) <= ours) continue;
    out[std::stoi(task.path().filename().string())] = (std::stod(field[11]) + std::stod(field[12])) / ticks;
  }
  return out;
}

double cpu_since(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
  double sum = 0;
  for (const auto& [tid, seconds] : after) {
    const auto earlier = before.find(tid);
    sum += seconds - (earlier == before.end() ? 0.0 : earlier->second);
  }
  return sum;
}

// A microphone that delivers each frame when its last sample would have been heard: hiss
// between turns, a turn's speech when asked to play one.
class StandInMicrophone {
 public:
  StandInMicrophone() : thread_([this](const std::stop_token& stop) { run(stop); }) {}

  core::BroadcastReceiver<audio::AudioFrame> subscribe() { return frames_.subscribe(); }

  // Starts `speech` with the next frame and returns once its last frame was delivered.
  void play(const std::vector<int16_t>& speech) {
    std::unique_lock lock(mutex_);
    speech_ = &speech;
    position_ = 0;
    played_.wait(lock, [this] { return speech_ == nullptr; });
  }

 private:
  void run(const std::stop_token& stop) {
    core::name_this_thread("stand-in-mic");
    auto next = Clock::now();
    uint32_t noise = 777;
    while (!stop.stop_requested()) {
      audio::AudioFrame frame{std::vector<int16_t>(audio::kPipelineFrameLength), next};
      bool finished = false;
      {
        std::lock_guard lock(mutex_);
        for (auto& s : frame.samples) {
          if (speech_ != nullptr && position_ < speech_->size()) {
            s = (*speech_)[position_++];
          } else {
            noise = noise * 1664525u + 1013904223u;
            s = static_cast<int16_t>(static_cast<int>(noise >> 24) % 97 - 48);
          }
        }
        finished = speech_ != nullptr && position_ >= speech_->size();
      }
      next += kFramePeriod;
      std::this_thread::sleep_until(next);
      frames_.send(std::move(frame));
      if (finished) {
        std::lock_guard lock(mutex_);
        speech_ = nullptr;
        played_.notify_all();
      }
    }
  }

  core::BroadcastSender<audio::AudioFrame> frames_{256};
  std::mutex mutex_;
  std::condition_variable played_;
  const std::vector<int16_t>* speech_ = nullptr;
  std::size_t position_ = 0;
  std::jthread thread_;  // last: stopped before the rest goes
};

// What the recogniser was asked during one turn.
struct Call {
  Clock::time_point began, ended;
  std::size_t samples = 0;
  bool background = false;  // on the pieces' worker
};

struct TurnFigures {
  double release_to_transcript_s = 0;
  double audio_s = 0;
  double worker_cpu_pct = 0;
  double capture_fps = 0;
  uint64_t capture_slowest_ms = 0;  // from a frame's request to its delivery
  std::size_t pieces = 0;         // heard by the worker while the user spoke
  double worker_wait_s = 0;       // after the release, until the worker's piece in hand was done
  double tail_audio_s = 0;        // heard on the pipeline thread after the release
  bool transcribed = false;
};

// The pipeline thread with its microphone, recogniser and event channel, for turns of one
// engine and piece length.
class TurnRig {
 public:
  TurnRig(SpeechEngineKind kind, std::size_t piece_samples) : engine_(bench::engine(kind)) {
    audio::PipelineLoopDeps deps;
    deps.subscribe = [this] { return microphone_.subscribe(); };
    deps.recognize = [this](std::span<const float> samples) { return recognize(samples); };
    deps.events = events_;
    deps.signals = signals_;
    deps.piece_samples = [piece_samples] { return piece_samples; };
    pipeline_ = std::jthread([deps = std::move(deps)] { audio::pipeline_loop(deps); });
  }
  ~TurnRig() {
    signals_->shutdown = true;
    pipeline_.join();
  }
  TurnRig(const TurnRig&) = delete;
  TurnRig& operator=(const TurnRig&) = delete;

  core::Result<TurnFigures> turn(const std::vector<int16_t>& speech) {
    {
      std::lock_guard lock(calls_mutex_);
      calls_.clear();
    }
    signals_->request_activate();
    while (signals_->state.load() != audio::AudioState::Listening) std::this_thread::sleep_for(1ms);
    const auto began = Clock::now();
    const auto cpu_before = background_cpu();
    context::capture_session::CaptureSession capture(runtime_);
    capture.start_at({}, nullptr, began);

    microphone_.play(speech);

    // As in the app, recording the screen ends with the turn.
    const auto recorded = capture.stop();
    const double worker_cpu = cpu_since(cpu_before, background_cpu());
    const double turn_seconds = std::chrono::duration<double>(Clock::now() - began).count();
    signals_->request_deactivate();
    const auto released = Clock::now();

    TurnFigures figures;
    figures.worker_cpu_pct = 100.0 * worker_cpu / turn_seconds;
    // Frames kept per second between the first and the last; a tick the session could not serve
    // in time is skipped, and shows here.
    if (recorded.timings.size() >= 2) {
      const auto span_ms = recorded.timings.back().requested_ms - recorded.timings.front().requested_ms;
      figures.capture_fps = 1000.0 * static_cast<double>(recorded.timings.size() - 1) / static_cast<double>(span_ms);
    }
    for (const auto& timing : recorded.timings) {
      figures.capture_slowest_ms = std::max(figures.capture_slowest_ms, timing.delivered_ms - timing.requested_ms);
    }
    std::optional<Clock::time_point> answered;
    for (const auto deadline = released + 10min; Clock::now() < deadline;) {
      auto event = events_->try_receive();
      if (!event) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      if (auto* stopped = std::get_if<audio::RecordingStopped>(&*event)) {
        figures.audio_s = static_cast<double>(stopped->audio_duration_ms) / 1000.0;
      } else if (std::holds_alternative<audio::Transcription>(*event)) {
        answered = Clock::now();
        figures.transcribed = true;
      } else if (auto* error = std::get_if<audio::AudioError>(&*event)) {
        return std::unexpected(error->message);
      } else if (std::holds_alternative<audio::TurnFinished>(*event)) {
        // A random-weight model may hear nothing in the audio: then the turn's end is the answer.
        if (!answered) answered = Clock::now();
        break;
      }
    }
    if (!answered) return std::unexpected(std::string("no answer within 10 minutes of the release"));
    figures.release_to_transcript_s = std::chrono::duration<double>(*answered - released).count();

    std::lock_guard lock(calls_mutex_);
    for (const auto& call : calls_) {
      if (call.background && call.began < released) ++figures.pieces;
      if (call.background && call.ended > released) {
        figures.worker_wait_s = std::chrono::duration<double>(call.ended - released).count();
      }
      if (!call.background) figures.tail_audio_s += static_cast<double>(call.samples) / audio::kTargetSampleRate;
    }
    return figures;
  }

 private:
  core::Result<audio::stt::Transcript> recognize(std::span<const float> samples) {
    Call call{.began = Clock::now(), .ended = {}, .samples = samples.size(), .background = nice_of_this_thread() > base_nice_};
    auto heard = engine_.transcribe_timed(samples);
    call.ended = Clock::now();
    std::lock_guard lock(calls_mutex_);
    calls_.push_back(call);
    return heard;
  }

  audio::stt::SpeechEngine& engine_;
  const int base_nice_ = nice_of_this_thread();
  core::Runtime runtime_;
  StandInMicrophone microphone_;
  boost::asio::io_context io_;
  std::shared_ptr<audio::AudioEventChannel> events_ =
      std::make_shared<audio::AudioEventChannel>(io_.get_executor(), audio::kAudioEventCapacity);
  std::shared_ptr<audio::PipelineSignals> signals_ = std::make_shared<audio::PipelineSignals>();
  std::mutex calls_mutex_;
  std::vector<Call> calls_;
  std::jthread pipeline_;
};

void run_turns(benchmark::State& state, SpeechEngineKind kind, std::size_t piece_samples) {
  start_screen();
  const auto speech = turn_speech(static_cast<int>(state.range(0)));
  TurnRig rig(kind, piece_samples);
  for (auto _ : state) {
    auto figures = rig.turn(speech);
    if (!figures) {
      state.SkipWithError(figures.error().c_str());
      return;
    }
    state.SetIterationTime(figures->release_to_transcript_s);
    state.counters["release_to_transcript_s"] = figures->release_to_transcript_s;
    state.counters["audio_s"] = figures->audio_s;
    state.counters["worker_cpu_pct"] = figures->worker_cpu_pct;
    state.counters["capture_fps"] = figures->capture_fps;
    state.counters["capture_slowest_ms"] = static_cast<double>(figures->capture_slowest_ms);
    state.counters["pieces"] = static_cast<double>(figures->pieces);
    state.counters["worker_wait_s"] = figures->worker_wait_s;
    state.counters["tail_audio_s"] = figures->tail_audio_s;
    state.counters["transcribed"] = figures->transcribed ? 1 : 0;
    double load = 0;
    if (::getloadavg(&load, 1) == 1) state.counters["load_avg"] = load;
  }
}

void BM_ParakeetInPieces(benchmark::State& state) { run_turns(state, SpeechEngineKind::parakeet, kParakeetPiece); }
void BM_PeerParakeetWholeTurn(benchmark::State& state) { run_turns(state, SpeechEngineKind::parakeet, 0); }
void BM_PeerWhisperInPieces(benchmark::State& state) { run_turns(state, SpeechEngineKind::whisper, kWhisperPiece); }

// A turn takes its own length in real time, and a 2-minute one three times over takes a quarter
// of an hour: the 120-s turns run only when TAVRO_BENCH_LONG_TURNS gives their repetitions.
[[maybe_unused]] const bool registered = [] {
  // Quiet unless TAVRO_LOG asks (tavro_lib::audio=debug shows every piece's cut and time).
  if (std::getenv("TAVRO_LOG") != nullptr) {
    core::log::init();
  } else {
    core::log::init_with_filter("tavro_lib=warn");
  }
  const char* long_turns = std::getenv("TAVRO_BENCH_LONG_TURNS");
  const int long_repetitions = long_turns != nullptr ? std::atoi(long_turns) : 0;
  for (auto [name, function] : {std::pair{"BM_ParakeetInPieces", &BM_ParakeetInPieces},
                                std::pair{"BM_PeerParakeetWholeTurn", &BM_PeerParakeetWholeTurn},
                                std::pair{"BM_PeerWhisperInPieces", &BM_PeerWhisperInPieces}}) {
    benchmark::RegisterBenchmark(name, function)->Arg(5)->Arg(30)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(
        benchmark::kSecond);
    if (long_repetitions > 0) {
      benchmark::RegisterBenchmark(name, function)->Arg(120)->Iterations(1)->Repetitions(long_repetitions)->UseManualTime()->Unit(
          benchmark::kSecond);
    }
  }
  return true;
}();

}  // namespace
