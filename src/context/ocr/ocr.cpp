#include "context/ocr/ocr.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "context/ocr/ocr_languages.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text_utf8.h"
#include "platform/process.h"

namespace context::ocr {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence starting at `p`, or of its longest ill-formed start (at
// least 1) as a negative number: each such start becomes one U+FFFD, the usual "maximal subpart"
// replacement, so a cut multi-byte character costs one replacement and not one per byte.
int sequence_length(const uint8_t* p, const uint8_t* end) {
  const uint8_t lead = *p;
  if (lead < 0x80) return 1;
  int length = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return -1;
  }
  int taken = 1;
  for (; taken < length && p + taken < end; ++taken) {
    const uint8_t next = p[taken];
    const bool fits = taken == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
    if (!fits) break;
  }
  return taken == length ? length : -taken;
}

// Output of a program we do not control may carry any bytes; what we pass on is text.
std::string replacing_invalid_utf8(std::string bytes) {
  if (core::is_valid_utf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() + 8);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const int length = sequence_length(p, end);
    if (length > 0) {
      text.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      text += kReplacementCharacter;
      p += -length;
    }
  }
  return text;
}

spdlog::logger& log() { return core::log::logger("tavro_lib::ocr"); }

// Read by tesseract's OpenMP runtime at load time, before the program could set it: its worker
// threads make a screenshot two to ten times slower on a small machine.
constexpr std::pair<const char*, const char*> kOneThread = {"OMP_THREAD_LIMIT", "1"};

platform::ProcessSpec recognition_command(const fs::path& helper, const fs::path& image, std::string languages) {
  platform::ProcessSpec command;
  command.program = helper.string();
  command.args = {image.string()};
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Capture;
  command.env = {kOneThread, {kLanguagesVariable, std::move(languages)}};
  command.timeout = kRecognitionTimeout;
  return command;
}

// Nothing when the program cannot tell (an older or stand-in program): a real one always lists
// English, which it needs to find its data folder.
std::optional<std::vector<std::string>> installed_languages(const fs::path& helper) {
  platform::ProcessSpec command;
  command.program = helper.string();
  command.args = {"--list-languages"};
  command.stdout_mode = platform::Output::Capture;
  command.env = {kOneThread};
  command.timeout = kRecognitionTimeout;
  auto finished = platform::run(command);
  if (!finished || finished->timed_out || !finished->status.success()) return std::nullopt;
  std::vector<std::string> installed;
  std::string_view lines = finished->stdout_text;
  while (!lines.empty()) {
    const auto end = std::min(lines.find('\n'), lines.size());
    if (auto code = parse_language_list(lines.substr(0, end)); code && code->size() == 1) {
      installed.push_back(std::move(code->front()));
    }
    lines.remove_prefix(std::min(end + 1, lines.size()));
  }
  if (installed.empty()) return std::nullopt;
  return installed;
}

std::string decide_languages(const fs::path& helper, const LanguageEnvironment& environment) {
  const LanguageRequest request = requested_languages(environment);
  if (request.variable_invalid) {
    log().warn("{} is not a list of OCR language codes such as \"eng+deu\", ignored: \"{}\"", kLanguagesVariable,
               *environment.ocr_langs);
  }
  if (request.languages == std::vector<std::string>{kEnglish}) return kEnglish;
  const auto installed = installed_languages(helper);
  if (!installed) {
    // The program leaves out what it lacks by itself; only the one warning is lost.
    log().debug("The OCR program did not list its languages; asking it for {}", join_languages(request.languages));
    return join_languages(request.languages);
  }
  const LanguageChoice choice = installed_choice(request.languages, *installed);
  if (!choice.missing.empty()) {
    std::vector<std::string> packages;
    for (const auto& code : choice.missing) packages.push_back(language_package(code));
    log().warn("OCR language data not installed, reading without it: {} (Debian: {})", fmt::join(choice.missing, ", "),
               fmt::join(packages, " "));
  }
  log().info("OCR languages: {}", choice.languages);
  return choice.languages;
}

// Process-wide on purpose: every read is a child process of its own, so only here can a
// missing pack be reported once per app run rather than once per screenshot.
struct LanguageMemo {
  std::mutex mutex;
  std::map<std::string, std::string> decided;  // by program path and the deciding variables
};

LanguageMemo& language_memo() {
  static LanguageMemo memo;
  return memo;
}

std::string memo_key(const fs::path& helper, const LanguageEnvironment& environment) {
  std::string key = helper.string();
  for (const auto* value : {&environment.ocr_langs, &environment.lc_all, &environment.lc_messages, &environment.lang}) {
    key += *value ? '=' + **value : std::string("-");
    key += '\0';
  }
  return key;
}

core::Result<std::string> run_recognition(const platform::ProcessSpec& command) {
  auto finished = platform::run(command);
  if (!finished) return core::fail(fmt::format("OCR helper failed to run: {}", finished.error()));
  if (finished->timed_out) return core::fail(fmt::format("OCR timed out ({}s)", kRecognitionTimeout.count()));
  if (!finished->status.success()) {
    return core::fail(fmt::format("OCR failed: {}", replacing_invalid_utf8(std::move(finished->stderr_text))));
  }
  return replacing_invalid_utf8(std::move(finished->stdout_text));
}

}  // namespace

core::Result<fs::path> ocr_binary_path() {
  if (const char* chosen = std::getenv(kHelperVariable); chosen != nullptr && *chosen != '\0') {
    return fs::path(chosen);
  }
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return core::fail(fmt::format("Cannot find the folder of the running program: {}", error.message()));
  return executable.parent_path() / "ocr_helper";
}

std::string ocr_languages_for(const fs::path& helper) {
  const LanguageEnvironment environment = process_language_environment();
  const std::string key = memo_key(helper, environment);
  LanguageMemo& memo = language_memo();
  // Held while the program lists its packs: reads that start meanwhile need the same answer.
  std::lock_guard lock(memo.mutex);
  auto found = memo.decided.find(key);
  if (found == memo.decided.end()) found = memo.decided.emplace(key, decide_languages(helper, environment)).first;
  return found->second;
}

// A stat and an access() call on a local file: cheap enough to make inline on the runtime.
boost::asio::awaitable<core::Result<fs::path>> ensure_ocr_binary() {
  auto path = ocr_binary_path();
  if (!path) co_return path;
  std::error_code error;
  if (!fs::is_regular_file(*path, error)) {
    co_return core::fail(fmt::format("OCR helper not found at {}", path->string()));
  }
  if (::access(path->c_str(), X_OK) != 0) {
    co_return core::fail(fmt::format("OCR helper at {} is not executable", path->string()));
  }
  co_return path;
}

boost::asio::awaitable<core::Result<std::string>> recognize_text(core::Runtime& runtime, fs::path image) {
  auto helper = co_await ensure_ocr_binary();
  if (!helper) co_return core::fail(std::move(helper.error()));
  // Named before the co_await: GCC 12 mishandles init-captures of a temporary lambda there.
  auto job = [helper = std::move(*helper), image = std::move(image)] {
    return run_recognition(recognition_command(helper, image, ocr_languages_for(helper)));
  };
  co_return co_await runtime.run_blocking(std::move(job));
}

}  // namespace context::ocr
