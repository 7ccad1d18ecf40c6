// The OCR program's wall time per screen: one run of the built `ocr_helper` on a 1600-wide
// screenshot-like JPEG, started as context::ocr starts it (a child process, OMP_THREAD_LIMIT=1).
// The peer is the `tesseract` command on the same image with the same engine, page mode,
// resolution and thread limit; a third run shows what the thread limit saves.
//
// Languages: a full 1920×1080 screen (what the background capture reads) with the languages
// context::ocr chooses for the app (ocr_languages_for), on a machine
// with five packs installed (eng, deu, fra, spa, ita): under an English locale, under a German
// one, and told to load all five (what loading every installed pack did). The peer is the
// English-only read. Goals: the English-locale read within 1.2 times the English-only one, and
// every read at most 3 s. A fixed number of reads per repetition: repetitions whose counts differ
// cannot be summarised.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "context/ocr/ocr.h"
#include "context/ocr/ocr_languages.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// What a capture frame looks like: screen-sized text in a title bar, a side panel, a document and
// a row of buttons. The session's frames are 1600 wide after scaling at quality 0.4; the
// background capture keeps the whole 1920×1080 display at quality 92.
std::vector<std::string> screenshot_drawing(int width, int height, int quality) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  std::vector<std::string> args = {"-size", w + "x" + h, "xc:#f4f4f4",
                                   "-fill", "#2b2b2b", "-draw", "rectangle 0,0 " + w + ",36",
                                   "-fill", "#e0e4ea", "-draw", "rectangle 0,36 280," + h,
                                   "-fill", "#3366cc", "-draw", "roundrectangle 320,800 470,836 6,6",
                                   "-font", "DejaVu-Sans", "-pointsize", "14",
                                   "-fill", "white", "-annotate", "+16+24", "Project notes - Editor",
                                   "-annotate", "+345+824", "Save changes",
                                   "-fill", "#222222"};
  const std::vector<std::string> side = {"Inbox", "Drafts", "Archive", "Meeting notes", "Release plan", "Team"};
  for (std::size_t i = 0; i < side.size(); ++i) {
    args.insert(args.end(), {"-annotate", "+20+" + std::to_string(80 + 30 * i), side[i]});
  }
  const std::vector<std::string> body = {
      "Quarterly planning meeting: review the budget and the hiring plan",
      "The build server failed twice last night because the disk was full.",
      "Next steps: move the logs to the new volume and rotate them weekly.",
      "Ask the design team for the updated icons before Friday.",
      "Open questions: who owns the release notes this time?",
      "The customer survey closes on the 14th; results go to the product channel.",
      "Reminder: the office is closed on Monday for maintenance work.",
      "Draft the announcement and send it to Maria for a review.",
  };
  args.insert(args.end(), {"-pointsize", "16"});
  for (std::size_t i = 0; i < body.size(); ++i) {
    args.insert(args.end(), {"-annotate", "+320+" + std::to_string(90 + 40 * i), body[i]});
  }
  args.insert(args.end(), {"-quality", std::to_string(quality)});
  return args;
}

class Screenshot {
 public:
  Screenshot(int width, int height, int quality) {
    std::string pattern = (fs::temp_directory_path() / "tavro-ocr-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    path_ = folder_ / "screen.jpg";
    platform::ProcessSpec convert;
    convert.program = "convert";
    convert.args = screenshot_drawing(width, height, quality);
    convert.args.push_back(path_.string());
    if (auto made = platform::run_checked(convert); !made) throw std::runtime_error(made.error());
  }
  ~Screenshot() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path folder_;
  fs::path path_;
};

const Screenshot& screenshot() {
  static const Screenshot shot(1600, 900, 40);
  return shot;
}

const Screenshot& full_screen() {
  static const Screenshot shot(1920, 1080, 92);
  return shot;
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Lines with text: the tesseract command also prints a blank line after each block.
std::size_t text_lines(std::string_view output) {
  std::size_t count = 0;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    if (end > start) ++count;
    start = end + 1;
  }
  return count;
}

// Times one run of the command per iteration; the child's own CPU time is a counter, since the
// benchmark's CPU column only sees this process.
void run_each_iteration(benchmark::State& state, platform::ProcessSpec command) {
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Capture;
  command.timeout = std::chrono::seconds(60);
  std::size_t lines = 0;
  const double cpu_before = children_cpu_seconds();
  for (auto _ : state) {
    auto finished = platform::run_checked(command);
    if (!finished) return state.SkipWithError(finished.error().c_str());
    lines = text_lines(finished->stdout_text);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["child_cpu_ms"] =
      benchmark::Counter((children_cpu_seconds() - cpu_before) * 1e3, benchmark::Counter::kAvgIterations);
}

platform::ProcessSpec helper(std::string thread_limit) {
  platform::ProcessSpec command;
  command.program = (fs::path(TAVRO_BINARY_DIR) / "src" / "ocr_helper").string();
  command.args = {screenshot().path().string()};
  command.env = {{"OMP_THREAD_LIMIT", std::move(thread_limit)}};
  return command;
}

void BM_OcrHelper(benchmark::State& state) { run_each_iteration(state, helper("1")); }

// OpenMP's default: a thread per core.
void BM_OcrHelperThreadPerCore(benchmark::State& state) {
  run_each_iteration(state, helper(std::to_string(std::max(1u, std::thread::hardware_concurrency()))));
}

void BM_PeerTesseractCli(benchmark::State& state) {
  platform::ProcessSpec command;
  command.program = "tesseract";
  command.args = {screenshot().path().string(), "stdout", "-l", "eng", "--oem", "1", "--psm", "11", "--dpi", "96"};
  command.env = {{"OMP_THREAD_LIMIT", "1"}};
  run_each_iteration(state, std::move(command));
}

// The variables that choose the languages, all of them, so the machine's own locale plays no part.
struct LanguageSetting {
  const char* ocr_langs;  // nullptr: unset
  const char* lang;
};

void apply(const LanguageSetting& setting) {
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", setting.lang, 1);
  if (setting.ocr_langs) {
    ::setenv(context::ocr::kLanguagesVariable, setting.ocr_langs, 1);
  } else {
    ::unsetenv(context::ocr::kLanguagesVariable);
  }
}

constexpr const char* kFivePacks[] = {"eng", "deu", "fra", "spa", "ita"};

// Reads the full screen with the languages the app chooses under `setting`, started as the app
// starts the program but without its 3 s limit: on a busy machine a slow read is a figure to
// see, not an error. Choosing (which may ask the program for its packs, once per run of the
// app) is not timed.
void read_full_screen(benchmark::State& state, LanguageSetting setting) {
  const fs::path helper = fs::path(TAVRO_BINARY_DIR) / "src" / "ocr_helper";
  apply({"eng+deu+fra+spa+ita", "C"});
  const std::string all = context::ocr::ocr_languages_for(helper);
  for (const char* pack : kFivePacks) {
    if (all.find(pack) == std::string::npos) {
      return state.SkipWithError(("needs the tesseract-ocr-" + std::string(pack) + " pack (scripts/setup)").c_str());
    }
  }
  apply(setting);
  const std::string languages = context::ocr::ocr_languages_for(helper);
  platform::ProcessSpec command;
  command.program = helper.string();
  command.args = {full_screen().path().string()};
  command.env = {{"OMP_THREAD_LIMIT", "1"}, {context::ocr::kLanguagesVariable, languages}};
  state.SetLabel(languages);
  run_each_iteration(state, std::move(command));
}

void BM_FullScreenLocaleEnglish(benchmark::State& state) { read_full_screen(state, {nullptr, "en_US.UTF-8"}); }
void BM_FullScreenLocaleGerman(benchmark::State& state) { read_full_screen(state, {nullptr, "de_DE.UTF-8"}); }
void BM_FullScreenFivePacks(benchmark::State& state) { read_full_screen(state, {"eng+deu+fra+spa+ita", "C"}); }
void BM_PeerFullScreenEnglishOnly(benchmark::State& state) { read_full_screen(state, {"eng", "C"}); }

BENCHMARK(BM_OcrHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerTesseractCli)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OcrHelperThreadPerCore)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_FullScreenLocaleEnglish)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FullScreenLocaleGerman)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FullScreenFivePacks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerFullScreenEnglishOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
