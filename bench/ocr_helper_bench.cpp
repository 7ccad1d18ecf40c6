// The OCR program's wall time per screen: one run of the built `ocr_helper` on a 1600-wide
// screenshot-like JPEG, started as context::ocr starts it (a child process, OMP_THREAD_LIMIT=1).
// The peer is the `tesseract` command on the same image with the same engine, page mode,
// resolution and thread limit; a third run shows what the thread limit saves.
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

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// What a capture frame looks like: 1600 wide after scaling, JPEG at the capture's quality 0.4,
// screen-sized text in a title bar, a side panel, a document and a row of buttons.
std::vector<std::string> screenshot_drawing() {
  std::vector<std::string> args = {"-size", "1600x900", "xc:#f4f4f4",
                                   "-fill", "#2b2b2b", "-draw", "rectangle 0,0 1600,36",
                                   "-fill", "#e0e4ea", "-draw", "rectangle 0,36 280,900",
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
  args.insert(args.end(), {"-quality", "40"});
  return args;
}

class Screenshot {
 public:
  Screenshot() {
    std::string pattern = (fs::temp_directory_path() / "tavro-ocr-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    path_ = folder_ / "screen.jpg";
    platform::ProcessSpec convert;
    convert.program = "convert";
    convert.args = screenshot_drawing();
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
  static const Screenshot shot;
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

BENCHMARK(BM_OcrHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerTesseractCli)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OcrHelperThreadPerCore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
