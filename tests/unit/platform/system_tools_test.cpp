/*
 * Checks the per-platform tables that map each Tool to an external program and an argument
 * template, and command_for, which fills a template from ToolArgs into a program and an argument
 * list. A {name} placeholder is replaced by a single value, even inside a longer argument, and a
 * {*name} placeholder by zero or more list values. search_paths are tried before the plain program
 * name. An entry with an empty program names in relies_on what does the job in process instead,
 * and command_for refuses it. One test runs a real command through run_checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/system_tools.h"

namespace {

using platform::command_for;
using platform::Tool;
using platform::ToolArgs;
using platform::ToolEntry;
using platform::ToolTable;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Relies on EncodeVideo being the last enumerator and on values running from 0 without gaps, so 0
// through kToolCount - 1 cover every tool.
constexpr int kToolCount = static_cast<int>(Tool::EncodeVideo) + 1;

// values fill {name} placeholders and lists fill {*name} ones. The two maps are separate, so a
// list name given only as a plain value still counts as a missing list.
ToolArgs tool_args(std::map<std::string, std::string> values, std::map<std::string, std::vector<std::string>> lists = {}) {
  return ToolArgs{std::move(values), std::move(lists)};
}

// Copies the table's string_view fields into strings so whole vectors compare with EXPECT_EQ.
std::vector<std::string> strings(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

// These are what the original desktop actually ran; any drift changes behaviour on that side.
TEST(MacosTools, HoldTheExactProgramsAndArguments) {
  struct Case {
    Tool tool;
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> search_paths;
  };
  const Case cases[] = {
      {Tool::SpeakText, "say", {"-v", "{voice}", "-r", "195", "--", "{text}"}, {}},
      {Tool::ListVoices, "say", {"-v", "?"}, {}},
      {Tool::StopAllSpeech, "pkill", {"-f", "say -v"}, {}},
      {Tool::PlaySound, "afplay", {"/System/Library/Sounds/{name}.aiff"}, {}},
      {Tool::ReadClipboard, "pbpaste", {}, {}},
      {Tool::WriteClipboard, "pbcopy", {}, {}},
      {Tool::SendKeystroke, "osascript", {"-e", "{script}"}, {}},
      {Tool::CopyImageForShare, "osascript", {"-l", "JavaScript", "-e", "{script}"}, {"/usr/bin/osascript"}},
      {Tool::WriteClipboardForShare, "pbcopy", {}, {"/usr/bin/pbcopy"}},
      {Tool::ForceKill, "kill", {"-9", "{pid}"}, {}},
      {Tool::OpenUrl, "open", {"{url}"}, {}},
      {Tool::RevealFile, "open", {"-R", "{path}"}, {}},
      {Tool::CaptureScreen, "screencapture", {"-x", "-t", "jpg", "{*target}", "{path}"}, {}},
      {Tool::CompileOcrHelper, "swiftc", {"-O", "-o", "{output}", "{source}", "-framework", "Vision"}, {}},
      {Tool::ReadSecret, "security", {"find-generic-password", "-a", "tavro", "-s", "tavro/supabase/refresh_token", "-w"}, {}},
      {Tool::DeleteSecret, "security", {"delete-generic-password", "-a", "tavro", "-s", "tavro/supabase/refresh_token"}, {}},
      {Tool::EncodeVideo, "ffmpeg", {"{*args}"}, {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"}},
  };
  // Each entry's program, arguments and search paths must match the case exactly, including the
  // fixed rate 195 and the -- that stops text starting with - from being read as an option.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tool));
    const ToolEntry* entry = platform::macos_tools().find(c.tool);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->program, c.program);
    EXPECT_EQ(strings(entry->arguments), c.arguments);
    EXPECT_EQ(strings(entry->search_paths), c.search_paths);
  }
}

// Each table must hold exactly one entry per tool, and an entry that runs no program must name in
// relies_on what does its job.
TEST(ToolTables, EveryToolAppearsExactlyOnceInEachTable) {
  for (const ToolTable* table : {&platform::macos_tools(), &platform::linux_tools()}) {
    SCOPED_TRACE(table->platform);
    EXPECT_EQ(table->entries.size(), static_cast<std::size_t>(kToolCount));
    for (int i = 0; i < kToolCount; ++i) {
      const auto tool = static_cast<Tool>(i);
      const auto count = std::count_if(table->entries.begin(), table->entries.end(), [&](const ToolEntry& e) { return e.tool == tool; });
      EXPECT_EQ(count, 1) << "tool " << i;
      const ToolEntry* entry = table->find(tool);
      // Whoever reads the table must learn either what to run or what does the job instead.
      if (entry != nullptr) {
        EXPECT_FALSE(entry->program.empty() && entry->relies_on.empty()) << "tool " << i;
      }
    }
  }
}

// The Linux speech entry passes the same rate 195 through -s instead of -r.
TEST(LinuxTools, SpeechUsesEspeakNgWithTheSameRate) {
  auto command = command_for(Tool::SpeakText, tool_args({{"voice", "en-us"}, {"text", "hello"}}), platform::linux_tools());
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->program, "espeak-ng");
  EXPECT_THAT(command->args, ElementsAre("-v", "en-us", "-s", "195", "--", "hello"));
}

// Each value must come out as one argument equal to itself. Quotes, separators and shell syntax
// stay plain text, a value that looks like a placeholder is not substituted again, and an empty
// value still yields an empty argument. The value -x lands after --.
TEST(CommandFor, SubstitutesValuesAsWholeArguments) {
  struct Case {
    std::string text;
  };
  // Anything here would be split, expanded or run by a shell; values are never re-scanned either.
  const Case cases[] = {
      {"two words"}, {"it's \"quoted\""}, {"a; rm -rf ~"}, {"$(id) `id` $HOME *"}, {"{voice}"}, {"}{"}, {""}, {"-x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto command = command_for(Tool::SpeakText, tool_args({{"voice", "Alex"}, {"text", c.text}}), platform::macos_tools());
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->program, "say");
    EXPECT_THAT(command->args, ElementsAre("-v", "Alex", "-r", "195", "--", c.text));
  }

  // A placeholder inside a longer argument keeps its surroundings.
  auto sound = command_for(Tool::PlaySound, tool_args({{"name", "Glass Two"}}), platform::macos_tools());
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_THAT(sound->args, ElementsAre("/System/Library/Sounds/Glass Two.aiff"));
}

// {*target} expands in place to every list element, or to nothing at all when the list is empty.
// On Linux the path is joined to a jpg: prefix inside one argument, so its space stays within that
// argument.
TEST(CommandFor, ListPlaceholdersExpandToZeroOrMoreArguments) {
  struct Case {
    const ToolTable* table;
    std::vector<std::string> target;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {&platform::macos_tools(), {"-R", "10,20,300,200"}, {"-x", "-t", "jpg", "-R", "10,20,300,200", "/tmp/shot one.jpg"}},
      {&platform::macos_tools(), {}, {"-x", "-t", "jpg", "/tmp/shot one.jpg"}},
      {&platform::linux_tools(), {"-crop", "300x200+10+20"}, {"-silent", "-window", "root", "-crop", "300x200+10+20", "jpg:/tmp/shot one.jpg"}},
      {&platform::linux_tools(), {}, {"-silent", "-window", "root", "jpg:/tmp/shot one.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table->platform) + " " + std::to_string(c.target.size()));
    const ToolArgs args = tool_args({{"path", "/tmp/shot one.jpg"}}, {{"target", c.target}});
    auto command = command_for(Tool::CaptureScreen, args, *c.table);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->args, c.expected);
  }
}

// A missing plain value or list fails with an error that names it, and a list name given only
// among plain values fails the same way.
TEST(CommandFor, FailsWithoutAValueOrForAnInProcessEntry) {
  struct Case {
    Tool tool;
    ToolArgs args;
    const ToolTable* table;
    std::string message_part;
  };
  const Case cases[] = {
      {Tool::SpeakText, tool_args({{"voice", "Alex"}}), &platform::macos_tools(), "text"},
      {Tool::PlaySound, tool_args({}), &platform::macos_tools(), "name"},
      // A list given as a plain value is still missing as a list.
      {Tool::CaptureScreen, tool_args({{"path", "/tmp/x.jpg"}, {"target", "-R"}}), &platform::macos_tools(), "target"},
      {Tool::CaptureScreen, tool_args({}, {{"target", {}}}), &platform::linux_tools(), "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_part);
    auto command = command_for(c.tool, c.args, *c.table);
    ASSERT_FALSE(command);
    EXPECT_THAT(command.error(), HasSubstr(c.message_part));
  }

  // Every in-process entry refuses, and says what does the job instead.
  int in_process = 0;
  // Entries with an empty program are the in-process ones. Each must fail with an error containing
  // its relies_on text, and at least one must exist so this loop checks something.
  for (const auto& entry : platform::linux_tools().entries) {
    if (!entry.program.empty()) continue;
    ++in_process;
    SCOPED_TRACE(static_cast<int>(entry.tool));
    auto command = command_for(entry.tool, {}, platform::linux_tools());
    ASSERT_FALSE(command);
    EXPECT_THAT(command.error(), HasSubstr(std::string(entry.relies_on)));
  }
  EXPECT_GT(in_process, 0);
  // ReadSecret on Linux fails with an error that mentions libsecret.
  auto secret = command_for(Tool::ReadSecret, {}, platform::linux_tools());
  ASSERT_FALSE(secret);
  EXPECT_THAT(secret.error(), HasSubstr("libsecret"));

  // A table without entries has nothing to find, so command_for fails.
  const ToolTable empty{"empty", {}};
  EXPECT_FALSE(command_for(Tool::SpeakText, {}, empty));
}

// search_paths are tried in order, and the first that is an executable file wins, so a missing
// path, a directory and a file without execute bits are all skipped. When none qualifies, or the
// list is empty, the plain program name is returned.
TEST(CommandFor, ProgramIsTheFirstExecutableSearchPathElseThePlainName) {
  std::string pattern = (fs::temp_directory_path() / "tavro-tools-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string as_directory = (dir / "tool-dir").string();
  const std::string not_executable = (dir / "tool-plain").string();
  const std::string first = (dir / "tool-1").string();
  const std::string second = (dir / "tool-2").string();
  fs::create_directory(as_directory);
  for (const auto& p : {not_executable, first, second}) std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(first, fs::perms::owner_all);
  fs::permissions(second, fs::perms::owner_all);
  const std::string missing = (dir / "missing").string();

  struct Case {
    std::vector<std::string_view> search_paths;
    std::string expected;
  };
  const Case cases[] = {
      {{missing, as_directory, not_executable, first, second}, first},
      {{second, first}, second},
      {{missing, as_directory, not_executable}, "tool"},
      {{}, "tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The table's single EncodeVideo entry has {*args} as its only argument, so the arguments come
    // out exactly as the list, space included.
    const ToolTable table{"test", {{Tool::EncodeVideo, "tool", {"{*args}"}, c.search_paths, "", ""}}};
    auto command = command_for(Tool::EncodeVideo, tool_args({}, {{"args", {"-i", "in put.mp4"}}}), table);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->program, c.expected);
    EXPECT_THAT(command->args, ElementsAre("-i", "in put.mp4"));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// espeak-ng is installed on every machine we build on; this is the one real run of a table entry.
TEST(LinuxTools, ListVoicesRunsAndPrintsAHeaderThenVoices) {
  // stdout and stderr are captured so the printed voice list can be parsed, and run_checked
  // reports a failure as an error, which the assertion prints.
  auto command = command_for(Tool::ListVoices, {}, platform::linux_tools());
  ASSERT_TRUE(command) << command.error();
  command->stdout_mode = platform::Output::Capture;
  command->stderr_mode = platform::Output::Capture;
  auto result = platform::run_checked(*command);
  ASSERT_TRUE(result) << result.error();

  std::vector<std::string> lines;
  std::istringstream in(result->stdout_text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u) << result->stdout_text;
  EXPECT_THAT(lines[0], HasSubstr("Language"));
  EXPECT_THAT(lines[0], HasSubstr("VoiceName"));
  // Later lines: priority, language code, age/gender, voice name, file...
  bool english = false;
  // Each line after the header is split on whitespace into its first four fields. Every line must
  // have a fourth field, the voice name, and at least one language must be en or an en- variant.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::string priority, language, age_gender, name;
    fields >> priority >> language >> age_gender >> name;
    EXPECT_FALSE(name.empty()) << lines[i];
    if (language == "en" || language.starts_with("en-")) english = true;
  }
  EXPECT_TRUE(english) << result->stdout_text;
}

}  // namespace
