#include "app/selection_capture.h"

#include <fmt/format.h>

#include "app/loop/debug_log.h"
#include "core/log.h"
#include "platform/selection.h"
#include "turn/text/chars.h"

namespace app {

std::optional<platform::ProcessResult> output_sync_with_timeout(platform::ProcessSpec command,
                                                                std::chrono::milliseconds timeout) {
  command.stdout_mode = platform::Output::Capture;
  command.stderr_mode = platform::Output::Capture;
  command.timeout = timeout;
  auto ran = platform::run(command);
  if (!ran) return std::nullopt;
  if (ran->timed_out) {
    core::log::logger(core::log::target::app)
        .warn("Sync subprocess (pid {}) timed out after {}s", ran->pid, std::chrono::duration<double>(timeout).count());
    return std::nullopt;
  }
  return std::move(*ran);
}

std::optional<std::string> capture_clipboard_sync(std::chrono::milliseconds timeout) {
  auto read = platform::read_primary_selection(timeout);
  if (!read) {
    debug_log(fmt::format("[clipboard-sync] PRIMARY read failed: {}", read.error()));
    return std::nullopt;
  }
  if (!read->text) {
    debug_log("[clipboard-sync] PRIMARY read: selection=none");
    return std::nullopt;
  }
  if (text::trim(*read->text).empty()) {
    debug_log("[clipboard-sync] PRIMARY read: selection=empty");
    return std::nullopt;
  }
  debug_log(fmt::format("[clipboard-sync] PRIMARY read SUCCESS: {} chars", read->text->size()));
  return std::move(read->text);
}

}  // namespace app
