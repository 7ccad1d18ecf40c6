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
  auto read = platform::read_frontmost_selection(timeout);
  if (!read) {
    debug_log(fmt::format("[clipboard-sync] PRIMARY read failed: {}", read.error()));
    return std::nullopt;
  }
  if (read->owner == platform::SelectionOwner::OtherClient) {
    debug_log("[clipboard-sync] PRIMARY read: selection=owned by another program");
    return std::nullopt;
  }
  if (!read->text) {
    debug_log("[clipboard-sync] PRIMARY read: selection=none");
    return std::nullopt;
  }
  std::string selected = text::valid_utf8(*read->text);
  if (text::trim(selected).empty()) {
    debug_log("[clipboard-sync] PRIMARY read: selection=empty");
    return std::nullopt;
  }
  if (read->cut) {
    core::log::logger(core::log::target::app)
        .info("Selection longer than {} bytes: kept the first {} bytes", platform::kSelectionByteLimit, read->text->size());
  }
  debug_log(fmt::format("[clipboard-sync] PRIMARY read SUCCESS: {} chars", selected.size()));
  return selected;
}

}  // namespace app
