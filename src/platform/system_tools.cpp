/*
 * Maps each Tool to the external command that does it on a platform, or to a note on what does the
 * job instead, and turns an entry plus caller-supplied values into a ProcessSpec. command_for
 * looks the tool up with ToolTable::find and refuses entries that have no program. It then prefers
 * the first search path that find_program accepts and builds the argument list. A whole "{*name}"
 * argument is spliced from ToolArgs::lists; any other argument has its "{name}" placeholders
 * filled from ToolArgs::values by substitute.
 */
#include "platform/system_tools.h"

#include <fmt/format.h>

namespace platform {

// A linear scan in which the first entry with a matching tool wins; nullptr when the table has
// none, which command_for reports as an unknown tool.
const ToolEntry* ToolTable::find(Tool tool) const {
  for (const auto& e : entries) {
    if (e.tool == tool) return &e;
  }
  return nullptr;
}

// Built once, on the first call, as a function-local static (its initialisation is thread-safe in
// C++11 and later) and returned by reference for the rest of the run. The "--" before "{text}"
// ends option parsing, so spoken text that begins with '-' is passed on as text.
const ToolTable& macos_tools() {
  static const ToolTable table{
      "macos",
      {
          {Tool::SpeakText, "say", {"-v", "{voice}", "-r", "195", "--", "{text}"}, {}, "speech output", "exit when done; killable"},
          {Tool::ListVoices, "say", {"-v", "?"}, {}, "speech output", "one voice per output line, name first"},
          {Tool::StopAllSpeech, "pkill", {"-f", "say -v"}, {}, "shutdown, speech output", "all speech processes end"},
          {Tool::PlaySound, "afplay", {"/System/Library/Sounds/{name}.aiff"}, {}, "speech output", "plays once; result ignored"},
          {Tool::ReadClipboard, "pbpaste", {}, {}, "selection capture", "clipboard text on standard output"},
          {Tool::WriteClipboard, "pbcopy", {}, {}, "selection capture", "clipboard replaced (text on standard input)"},
          {Tool::SendKeystroke, "osascript", {"-e", "{script}"}, {}, "selection capture", "exit status; error text on standard error"},
          {Tool::CopyImageForShare, "osascript", {"-l", "JavaScript", "-e", "{script}"}, {"/usr/bin/osascript"}, "storyboard sharing", "exit status"},
          {Tool::WriteClipboardForShare, "pbcopy", {}, {"/usr/bin/pbcopy"}, "storyboard sharing", "clipboard replaced (text on standard input)"},
          {Tool::ForceKill, "kill", {"-9", "{pid}"}, {}, "selection capture", "a stuck child ends"},
          {Tool::OpenUrl, "open", {"{url}"}, {}, "accessibility, sign-in, permissions", "URL opened by the system"},
          {Tool::RevealFile, "open", {"-R", "{path}"}, {}, "storyboard sharing", "file revealed in Finder"},
          {Tool::CaptureScreen, "screencapture", {"-x", "-t", "jpg", "{*target}", "{path}"}, {}, "screen capture", "JPEG file written"},
          {Tool::CompileOcrHelper, "swiftc", {"-O", "-o", "{output}", "{source}", "-framework", "Vision"}, {}, "OCR helper", "exit status 0 means compiled"},
          {Tool::ReadSecret, "security", {"find-generic-password", "-a", "tavro", "-s", "tavro/supabase/refresh_token", "-w"}, {}, "sign-in", "password on standard output"},
          {Tool::DeleteSecret, "security", {"delete-generic-password", "-a", "tavro", "-s", "tavro/supabase/refresh_token"}, {}, "sign-in", "entry removed"},
          {Tool::EncodeVideo, "ffmpeg", {"{*args}"}, {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"}, "replay recorder", "video file written"},
      }};
  return table;
}

const ToolTable& linux_tools() {
  // An entry whose program is empty is not a command here: command_for refuses it and reports that
  // entry's relies_on text instead.
  static const ToolTable table{
      "linux",
      {
          {Tool::SpeakText, "espeak-ng", {"-v", "{voice}", "-s", "195", "--", "{text}"}, {}, "speech output", "exit when done; killable"},
          {Tool::ListVoices, "espeak-ng", {"--voices"}, {}, "speech output", "a header line, then one voice per line"},
          {Tool::StopAllSpeech, "", {}, {}, "shutdown, speech output", "SIGTERM to the speech processes we started, by their own handles"},
          {Tool::PlaySound, "", {}, {}, "speech output", "libcanberra event sound"},
          {Tool::ReadClipboard, "", {}, {}, "selection capture", "GTK clipboard on the main thread; PRIMARY for the selection"},
          {Tool::WriteClipboard, "", {}, {}, "selection capture", "GTK clipboard on the main thread"},
          {Tool::SendKeystroke, "", {}, {}, "selection capture", "XTest key events"},
          {Tool::CopyImageForShare, "", {}, {}, "storyboard sharing", "GTK clipboard image on the main thread"},
          {Tool::WriteClipboardForShare, "", {}, {}, "storyboard sharing", "GTK clipboard on the main thread"},
          {Tool::ForceKill, "", {}, {}, "selection capture", "SIGKILL through the child's own handle"},
          {Tool::OpenUrl, "", {}, {}, "accessibility, sign-in, permissions", "GIO default handler"},
          {Tool::RevealFile, "", {}, {}, "storyboard sharing", "org.freedesktop.FileManager1 over D-Bus"},
          {Tool::CaptureScreen, "import", {"-silent", "-window", "root", "{*target}", "jpg:{path}"}, {}, "screen capture", "JPEG file written"},
          {Tool::CompileOcrHelper, "", {}, {}, "OCR helper", "ocr_helper is built with the app"},
          {Tool::ReadSecret, "", {}, {}, "sign-in", "libsecret (Secret Service)"},
          {Tool::DeleteSecret, "", {}, {}, "sign-in", "libsecret (Secret Service)"},
          {Tool::EncodeVideo, "ffmpeg", {"{*args}"}, {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"}, "replay recorder", "video file written"},
      }};
  return table;
}

// Chosen at compile time, so a build only ever returns its own platform's table.
const ToolTable& system_tools() {
#if defined(__APPLE__)
  return macos_tools();
#else
  return linux_tools();
#endif
}

namespace {

// Fills each "{name}" in one argument from args.values. Text outside braces is copied as it is,
// and a '}' with no '{' before it stays literal. Substituted values are not scanned again, so
// braces inside spoken text survive. Example: "jpg:{path}" with path "/tmp/a.jpg" gives
// "jpg:/tmp/a.jpg".
core::Result<std::string> substitute(std::string_view argument, const ToolArgs& args) {
  std::string out;
  size_t pos = 0;
  while (pos < argument.size()) {
    size_t open = argument.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(argument.substr(pos));
      break;
    }
    // The name runs to the first '}' after the '{', so "{a{b}" looks up "a{b", and "{}" looks up
    // the empty name.
    size_t close = argument.find('}', open);
    if (close == std::string_view::npos) return core::fail(fmt::format("unclosed placeholder in '{}'", argument));
    out.append(argument.substr(pos, open - pos));
    std::string name(argument.substr(open + 1, close - open - 1));
    auto it = args.values.find(name);
    // A missing value fails the whole command rather than leaving the placeholder in the argument.
    if (it == args.values.end()) return core::fail(fmt::format("no value for '{}'", name));
    out.append(it->second);
    pos = close + 1;
  }
  return out;
}

}  // namespace

core::Result<ProcessSpec> command_for(Tool tool, const ToolArgs& args, const ToolTable& table) {
  const ToolEntry* entry = table.find(tool);
  if (entry == nullptr) return core::fail("unknown tool");
  if (entry->program.empty()) {
    return core::fail(fmt::format("not a command on {}: {}", table.platform, entry->relies_on));
  }
  ProcessSpec command;
  // The bare name is kept when no search path matches, and it is then looked up on PATH when the
  // child is started.
  command.program = std::string(entry->program);
  for (auto path : entry->search_paths) {
    // A directory passes an execute-permission check too; find_program rules it out.
    if (auto found = find_program(std::string(path))) {
      command.program = std::move(*found);
      break;
    }
  }
  for (auto argument : entry->arguments) {
    // Only an argument that is exactly "{*name}" is spliced. The list may be empty, in which case
    // it adds no arguments at all, as an empty "{*target}" list does.
    if (argument.starts_with("{*") && argument.ends_with("}")) {
      std::string name(argument.substr(2, argument.size() - 3));
      auto it = args.lists.find(name);
      if (it == args.lists.end()) return core::fail(fmt::format("no values for '{}'", name));
      command.args.insert(command.args.end(), it->second.begin(), it->second.end());
      continue;
    }
    // Every other argument becomes exactly one argument, even when its values contain spaces,
    // because no shell splits them.
    auto value = substitute(argument, args);
    if (!value) return core::fail(value.error());
    command.args.push_back(std::move(*value));
  }
  return command;
}

}  // namespace platform
