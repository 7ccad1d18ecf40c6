#include "audio/whisper_log.h"

#include <mutex>
#include <string_view>

#include <parakeet.h>
#include <whisper.h>

#include "core/log.h"

namespace audio::stt::whisper_log {
namespace {

thread_local std::string t_errors;
thread_local bool t_last_was_error = false;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

void route(ggml_log_level level, const char* text, std::string_view target) {
  if (text == nullptr) return;
  const std::string_view line = trimmed(text);
  // CONT continues the previous line at its level.
  const bool error = level == GGML_LOG_LEVEL_ERROR || (level == GGML_LOG_LEVEL_CONT && t_last_was_error);
  if (level != GGML_LOG_LEVEL_CONT) t_last_was_error = level == GGML_LOG_LEVEL_ERROR;
  if (line.empty()) return;

  auto& logger = core::log::logger(target);
  if (error) {
    if (level != GGML_LOG_LEVEL_CONT && !t_errors.empty()) t_errors += "; ";
    t_errors += line;
    logger.warn("{}", line);
  } else if (level == GGML_LOG_LEVEL_WARN) {
    logger.warn("{}", line);
  } else {
    logger.debug("{}", line);
  }
}

void on_whisper_log(ggml_log_level level, const char* text, void*) { route(level, text, "tavro_lib::whisper"); }
void on_parakeet_log(ggml_log_level level, const char* text, void*) { route(level, text, "tavro_lib::parakeet"); }

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(on_whisper_log, nullptr); });
}

void install_parakeet() {
  static std::once_flag once;
  std::call_once(once, [] { parakeet_log_set(on_parakeet_log, nullptr); });
}

void clear_errors() { t_errors.clear(); }

std::string errors() { return t_errors; }

}  // namespace audio::stt::whisper_log
