#include "context/ocr/ocr.h"

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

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

platform::ProcessSpec recognition_command(const fs::path& helper, const fs::path& image) {
  platform::ProcessSpec command;
  command.program = helper.string();
  command.args = {image.string()};
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Capture;
  // Read by tesseract's OpenMP runtime at load time, before the program could set it: its worker
  // threads make a screenshot two to ten times slower on a small machine.
  command.env = {{"OMP_THREAD_LIMIT", "1"}};
  command.timeout = kRecognitionTimeout;
  return command;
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
  auto job = [command = recognition_command(*helper, image)] { return run_recognition(command); };
  co_return co_await runtime.run_blocking(std::move(job));
}

}  // namespace context::ocr
