#pragma once
// The command-line tools the app drives, as data: which program, which arguments, who relies on
// what. The original desktop's table and ours sit side by side; a facility that Linux serves
// in-process (clipboard, keyring, sounds...) has no program here and says what serves it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace platform {

enum class Tool {
  SpeakText,
  ListVoices,
  StopAllSpeech,
  PlaySound,
  ReadClipboard,
  WriteClipboard,
  SendKeystroke,        // AppleScript to the frontmost app (selection capture)
  CopyImageForShare,    // JavaScript for Automation setting the clipboard image
  WriteClipboardForShare,
  ForceKill,
  OpenUrl,
  RevealFile,
  CaptureScreen,
  CompileOcrHelper,
  ReadSecret,
  DeleteSecret,
  EncodeVideo,
};

struct ToolEntry {
  Tool tool;
  // Empty when this platform does the job in-process; `relies_on` then names how.
  std::string_view program;
  // "{name}" inside an argument is replaced by a caller's value; an argument that is exactly
  // "{*name}" expands to a caller's list of arguments (possibly none).
  std::vector<std::string_view> arguments;
  // Absolute paths tried in order before PATH (an empty list means PATH only).
  std::vector<std::string_view> search_paths;
  std::string_view run_by;
  std::string_view relies_on;
};

struct ToolTable {
  std::string_view platform;
  std::vector<ToolEntry> entries;
  [[nodiscard]] const ToolEntry* find(Tool tool) const;
};

[[nodiscard]] const ToolTable& macos_tools();
[[nodiscard]] const ToolTable& linux_tools();
// The table of the platform we were built for.
[[nodiscard]] const ToolTable& system_tools();

struct ToolArgs {
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> lists;
};

// The program and arguments for `tool`, values substituted as whole strings (no shell ever sees
// them). Fails for an in-process entry or a placeholder without a value. The program is the
// first existing search path, else the name for PATH lookup.
[[nodiscard]] core::Result<ProcessSpec> command_for(Tool tool, const ToolArgs& args,
                                                    const ToolTable& table = system_tools());

}  // namespace platform
