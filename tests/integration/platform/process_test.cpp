#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

namespace {

using namespace std::chrono_literals;
using platform::ExitStatus;
using platform::Output;
using platform::ProcessSpec;
using testing::HasSubstr;
using testing::Not;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Far below the 30 s the sleeping children would need, far above any scheduling delay: only a
// wait that ignores its deadline can exceed it.
constexpr auto kWellBeforeTheChildEnds = 20s;

ProcessSpec capture(std::string program, std::vector<std::string> args = {}) {
  ProcessSpec command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.stdout_mode = Output::Capture;
  command.stderr_mode = Output::Capture;
  return command;
}

ProcessSpec shell(std::string script) { return capture("sh", {"-c", std::move(script)}); }

ProcessSpec quiet(std::string program, std::vector<std::string> args = {}) {
  ProcessSpec command;
  command.program = std::move(program);
  command.args = std::move(args);
  return command;
}

// True once no process has this id any more; a zombie still counts as present.
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Waits for the child to end without reaping it, so it stays a zombie the code under test must
// still recognise as finished.
void wait_until_zombie(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0) << std::strerror(errno);
}

std::optional<pid_t> parse_pid(const std::string& text) {
  // Only a complete line counts: a child killed mid-write leaves a partial number.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  try {
    return static_cast<pid_t>(std::stol(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavro-process-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path file(const std::string& name, const std::string& content, fs::perms perms) const {
    fs::path p = path / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    fs::permissions(p, perms);
    return p;
  }
};

using tavro_test::ScopedEnv;

// Every byte differs from its neighbours, so lost, repeated or reordered chunks show.
std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return s;
}

// ---- run ----

TEST(Run, ReportsExitCodesSignalsAndCapturedOutput) {
  struct Case {
    ProcessSpec command;
    std::optional<int> code;
    std::optional<int> signal;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {capture("true"), 0, std::nullopt, "", ""},
      {capture("false"), 1, std::nullopt, "", ""},
      {shell("printf out; printf err >&2; exit 3"), 3, std::nullopt, "out", "err"},
      // Output written before the signal is still delivered.
      {shell("printf partial; kill -TERM $$"), std::nullopt, SIGTERM, "partial", ""},
      {shell("kill -KILL $$"), std::nullopt, SIGKILL, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.program + (c.command.args.empty() ? "" : " " + c.command.args.back()));
    auto result = platform::run(c.command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->status.code, c.code);
    EXPECT_EQ(result->status.signal, c.signal);
    EXPECT_EQ(result->status.success(), c.code == 0);
    EXPECT_EQ(result->stdout_text, c.out);
    EXPECT_EQ(result->stderr_text, c.err);
  }
}

TEST(Run, InputRoundTripsThroughCatWhileOutputIsCaptured) {
  // 1 MiB is far beyond a pipe buffer: feeding it all before reading (or the reverse) deadlocks.
  const std::string inputs[] = {"", "one line\n", "no final newline", patterned(1 << 20)};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    auto command = capture("cat");
    command.input = input;
    auto result = platform::run(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->timed_out);
    EXPECT_TRUE(result->status.success());
    EXPECT_EQ(result->stdout_text.size(), input.size());
    EXPECT_TRUE(result->stdout_text == input);  // not EXPECT_EQ: a mismatch would print 2 MiB
  }
}

TEST(Run, WithoutInputTheChildReadsDevNull) {
  // Inheriting our standard input instead would leave a reader blocked on a terminal or pipe.
  // Ours is made a pipe here, so inheriting it cannot pass for /dev/null whatever ran the test.
  const int saved = ::dup(STDIN_FILENO);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::dup2(fds[0], STDIN_FILENO);
  auto result = platform::run(capture("readlink", {"/proc/self/fd/0"}));
  ::dup2(saved, STDIN_FILENO);
  for (int fd : {saved, fds[0], fds[1]}) ::close(fd);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_text, "/dev/null\n");
}

TEST(Run, BothOutputStreamsAreDrainedTogether) {
  // tee blocks on whichever pipe is full; reading only one of them at a time deadlocks.
  const std::string input = patterned(1 << 20);
  auto command = capture("tee", {"/dev/stderr"});
  command.input = input;
  auto result = platform::run(command);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->timed_out);
  EXPECT_TRUE(result->status.success());
  EXPECT_TRUE(result->stdout_text == input);
  EXPECT_TRUE(result->stderr_text == input);
}

TEST(Run, ChildThatStopsReadingInputEndsNormally) {
  // The rest of the input has nowhere to go; that must neither hang nor kill us with SIGPIPE.
  struct Case {
    ProcessSpec command;
    std::string out;
  };
  const Case cases[] = {
      {capture("true"), ""},
      {capture("head", {"-c", "10"}), "0123456789"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.command.program);
    c.command.input = "0123456789" + patterned(4 << 20);
    auto result = platform::run(c.command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->timed_out);
    EXPECT_TRUE(result->status.success());
    EXPECT_EQ(result->stdout_text, c.out);
  }
}

TEST(Run, ArgumentsReachTheChildUnchanged) {
  // Each would be split, expanded or executed by a shell.
  const std::vector<std::string> args = {
      "two words", "it's \"quoted\"", "a;b && c | d", "$(echo injected)", "`id`", "$HOME", "*", "~",
      "", "back\\slash", "-n", "--", "%s",
  };
  std::vector<std::string> argv = {"%s\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = platform::run(capture("printf", argv));
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->status.success()) << result->stderr_text;
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(result->stdout_text, expected);
}

TEST(Run, EnvironmentAdditionsReachTheChildAndReplaceOurs) {
  ScopedEnv existing("TAVRO_TEST_EXISTING", "old");
  // Shares a prefix with the replaced name: must survive untouched.
  ScopedEnv longer("TAVRO_TEST_EXISTING_LONGER", "kept");
  auto command = capture("env");
  command.env = {{"TAVRO_TEST_ADDED", "spaces; $(and) 'quotes'"}, {"TAVRO_TEST_EXISTING", "new"}};
  auto result = platform::run(command);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->status.success());

  std::vector<std::string> ours;
  bool has_path = false;
  for (const auto& line : lines_of(result->stdout_text)) {
    if (line.starts_with("TAVRO_TEST_")) ours.push_back(line);
    if (line.starts_with("PATH=")) has_path = true;
  }
  std::sort(ours.begin(), ours.end());
  // Exactly one definition of the replaced name: a duplicate leaves which one wins to chance.
  EXPECT_THAT(ours, testing::ElementsAre("TAVRO_TEST_ADDED=spaces; $(and) 'quotes'", "TAVRO_TEST_EXISTING=new",
                                         "TAVRO_TEST_EXISTING_LONGER=kept"));
  EXPECT_TRUE(has_path) << "the rest of our environment is inherited";
}

TEST(Run, MissingOrUnrunnableProgramIsAStartErrorNamingIt) {
  TempDir dir;
  const std::string not_executable = dir.file("plain-file", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write).string();
  const std::string programs[] = {"tavro-no-such-program", "/nonexistent/tavro-no-such-program", not_executable,
                                  dir.path.string()};
  for (const auto& program : programs) {
    SCOPED_TRACE(program);
    auto ran = platform::run(capture(program));
    ASSERT_FALSE(ran);
    EXPECT_THAT(ran.error(), HasSubstr(program));
    auto spawned = platform::spawn(quiet(program));
    ASSERT_FALSE(spawned);
    EXPECT_THAT(spawned.error(), HasSubstr(program));
  }
}

TEST(Run, TimeOutKillsAndReapsTheChild) {
  TempDir dir;
  const fs::path pid_file = dir.path / "pid";
  // The child records its id before turning into `sleep`. A busy machine may kill it before it
  // gets that far, so longer time-outs follow; the first one almost always suffices.
  for (auto timeout : {300ms, 2000ms, 10000ms}) {
    auto command = capture("sh", {"-c", "echo $$ > \"$1\"; exec sleep 30", "sh", pid_file.string()});
    command.timeout = timeout;
    const auto started = Clock::now();
    auto result = platform::run(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_LT(Clock::now() - started, kWellBeforeTheChildEnds);
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->status.signal, SIGKILL);
    EXPECT_FALSE(result->status.code);
    auto pid = parse_pid(read_file(pid_file));
    if (!pid) continue;
    EXPECT_TRUE(gone(*pid)) << "pid " << *pid << " is still there (running, or a zombie nobody reaped)";
    return;
  }
  FAIL() << "the child never got to write its pid";
}

TEST(Run, ReturnsWhileAGrandchildHoldsTheOutputOpen) {
  struct Case {
    const char* script;
    std::chrono::milliseconds timeout;
    bool timed_out;
  };
  const Case cases[] = {
      // exec: the killed child is the second sleep itself, so only the first one is orphaned.
      {"sleep 30 & echo $!; exec sleep 30", 300ms, true},
      // The child itself ends at once; only the orphan keeps the pipes open, silently. Once the
      // child is gone that silence ends the wait: the time-out outlasts the orphan, so waiting
      // for the time-out or for the orphan both show.
      {"sleep 30 & echo $!", 60s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto command = shell(c.script);
    command.timeout = c.timeout;
    const auto started = Clock::now();
    auto result = platform::run(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_LT(Clock::now() - started, kWellBeforeTheChildEnds);
    EXPECT_EQ(result->timed_out, c.timed_out);
    auto grandchild = parse_pid(result->stdout_text);
    if (!c.timed_out) {
      EXPECT_EQ(result->status.code, 0);
      EXPECT_TRUE(grandchild) << "output written before the child exited is kept";
    }
    // The orphan is no longer ours to track; stop it so it does not outlive the test.
    if (grandchild) ::kill(*grandchild, SIGKILL);
  }
}

TEST(Run, ChildInheritsOnlyItsStandardStreams) {
  // Made without close-on-exec, as a library or another thread may do at any time; numbered
  // high so it cannot pass for the one descriptor ls opens itself.
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0) << std::strerror(errno);
  const int leaked = ::fcntl(plain, F_DUPFD, 100);
  ::close(plain);
  ASSERT_GE(leaked, 100) << std::strerror(errno);
  auto result = platform::run(capture("ls", {"/proc/self/fd"}));
  ::close(leaked);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->status.success()) << result->stderr_text;
  const auto listed = lines_of(result->stdout_text);
  EXPECT_THAT(listed, testing::IsSupersetOf({"0", "1", "2"}));
  EXPECT_THAT(listed, testing::IsSubsetOf({"0", "1", "2", "3"}));  // 3: the folder ls is reading
}

TEST(RunChecked, FailuresBecomeMessagesNamingTheProgramAndTheFirstErrorLine) {
  struct Case {
    ProcessSpec command;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  auto sleeper = capture("sleep", {"30"});
  sleeper.timeout = 300ms;
  const Case cases[] = {
      {shell("echo 'first problem' >&2; echo 'second problem' >&2; exit 4"), {"sh", "status 4", "first problem"}, {"second problem"}},
      {shell("printf '\\n\\n  late problem\\nmore\\n' >&2; exit 2"), {"status 2", "late problem"}, {"more"}},
      {shell("echo dying >&2; kill -KILL $$"), {"sh", "signal 9", "dying"}, {}},
      {sleeper, {"sleep", "timed out", "300"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.args.back());
    auto result = platform::run_checked(c.command);
    ASSERT_FALSE(result);
    for (const auto& s : c.present) EXPECT_THAT(result.error(), HasSubstr(s));
    for (const auto& s : c.absent) EXPECT_THAT(result.error(), Not(HasSubstr(s)));
  }

  auto ok = platform::run_checked(shell("echo fine; echo noise >&2"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->stdout_text, "fine\n");
}

// ---- spawn and ChildProcess ----

TEST(Spawn, WaitForIsBoundedAndLaterReturnsTheStatus) {
  // The child holds until we write to the fifo, so "still running" does not depend on timing.
  TempDir dir;
  const std::string gate = (dir.path / "gate").string();
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0) << std::strerror(errno);
  auto child = platform::spawn(quiet("sh", {"-c", "read line < \"$1\"; exit 7", "sh", gate}));
  ASSERT_TRUE(child) << child.error();
  auto& c = **child;
  EXPECT_FALSE(c.wait_for(100ms));
  EXPECT_FALSE(c.finished());

  // Read-write so opening never blocks; kept open until the child has read the line.
  const int fd = ::open(gate.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  auto status = c.wait_for(60s);
  ::close(fd);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
  EXPECT_TRUE(c.finished());
  // The status stays available once reaped, and the reaped id is off limits for signals.
  EXPECT_EQ(c.wait_for(0ms)->code, 7);
  EXPECT_FALSE(c.send_signal(SIGTERM));
  EXPECT_FALSE(c.send_signal(0));
}

TEST(Spawn, SignalFromAnotherThreadEndsAWait) {
  auto child = platform::spawn(quiet("sleep", {"30"}));
  ASSERT_TRUE(child) << child.error();
  std::optional<ExitStatus> status;
  std::thread waiter([&] { status = (*child)->wait_for(60s); });
  EXPECT_TRUE((*child)->send_signal(SIGTERM));
  waiter.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST(Spawn, InputMustFitThePipeBufferAtOnce) {
  auto small = quiet("sh", {"-c", "read n; exit $n"});
  small.input = "7\n";
  auto child = platform::spawn(small);
  ASSERT_TRUE(child) << child.error();
  auto status = (*child)->wait_for(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);

  // The child never reads: writing all of it would wait as long as the child lives.
  auto large = quiet("sleep", {"30"});
  large.input = patterned(1 << 20);
  auto refused = platform::spawn(large);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("use run()"));
  // The refused child was killed and reaped: no child of ours is left, running or zombie.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, CaptureIsRefused) {
  auto command = quiet("true");
  command.stdout_mode = Output::Capture;
  EXPECT_FALSE(platform::spawn(command));
}

TEST(Spawn, DestroyingTheHandleLeavesNoProcessBehind) {
  struct Case {
    const char* program;
    bool let_it_exit;  // ended but unreaped: the handle must still reap the zombie
  };
  const Case cases[] = {{"sleep", false}, {"true", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto child = platform::spawn(quiet(c.program, {"30"}));
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = (*child)->pid();
    if (c.let_it_exit) wait_until_zombie(pid);
    ASSERT_FALSE(gone(pid));
    child->reset();
    EXPECT_TRUE(gone(pid));
  }
}

// ---- TrackedChildren ----

TEST(TrackedChildren, SignalAllStopsOnlyTrackedRunningChildren) {
  auto unrelated = platform::spawn(quiet("sleep", {"30"}));
  ASSERT_TRUE(unrelated) << unrelated.error();

  platform::TrackedChildren tracked;
  EXPECT_EQ(tracked.signal_all(SIGTERM), 0u);
  std::vector<std::shared_ptr<platform::ChildProcess>> sleepers;
  for (int i = 0; i < 2; ++i) {
    auto child = platform::spawn(quiet("sleep", {"30"}));
    ASSERT_TRUE(child) << child.error();
    sleepers.push_back(*child);
    tracked.add(*child);
  }
  // Ended but not yet reaped: a signal to it would still "succeed", yet it is not running.
  auto ended = platform::spawn(quiet("true"));
  ASSERT_TRUE(ended) << ended.error();
  wait_until_zombie((*ended)->pid());
  tracked.add(*ended);

  // Signal 0 only probes, so the count is not disturbed by children dying in between.
  EXPECT_EQ(tracked.signal_all(0), 2u);
  EXPECT_EQ(tracked.running(), 2u);
  EXPECT_EQ(tracked.signal_all(SIGTERM), 2u);
  for (auto& s : sleepers) {
    auto status = s->wait_for(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
  }
  EXPECT_EQ(tracked.running(), 0u);
  EXPECT_EQ(tracked.signal_all(SIGTERM), 0u);

  // A stray signal would have ended it about when the tracked ones ended; give it ample time.
  EXPECT_FALSE((*unrelated)->wait_for(500ms)) << "an untracked child was signalled";
}

// ---- find_program ----

TEST(FindProgram, FindsExecutablesOnPathOrByPath) {
  auto sh = platform::find_program("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->starts_with("/") && sh->ends_with("/sh")) << *sh;
  EXPECT_EQ(::access(sh->c_str(), X_OK), 0);
  EXPECT_EQ(platform::find_program(*sh), *sh);

  const char* rejected[] = {"", "tavro-no-such-program", "/nonexistent/sh", "/usr/bin", "/tmp/"};
  for (const char* name : rejected) EXPECT_FALSE(platform::find_program(name)) << name;
}

TEST(FindProgram, SkipsDirectoriesAndNonExecutablesOnPath) {
  TempDir dir;
  fs::create_directories(dir.path / "a" / "tool");
  dir.file("b/tool", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path real = dir.file("c/tool", "#!/bin/sh\n", fs::perms::owner_all);
  const std::string a = (dir.path / "a").string(), b = (dir.path / "b").string(), c = (dir.path / "c").string();
  {
    ScopedEnv path("PATH", (a + ":" + b + ":" + c).c_str());
    EXPECT_EQ(platform::find_program("tool"), real.string());
  }
  {
    ScopedEnv path("PATH", (a + ":" + b).c_str());
    EXPECT_FALSE(platform::find_program("tool"));
  }
}

}  // namespace
