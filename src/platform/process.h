#pragma once
// Child processes: always a program plus separate argument strings (never a shell), every wait
// bounded, and signals sent only to processes we started, through a handle that cannot hit a
// recycled process id.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/result.h"

namespace platform {

enum class Output { Discard, Capture, Inherit };

struct ProcessSpec {
  std::string program;             // a path, or a name looked up on PATH
  std::vector<std::string> args;   // not including the program itself
  std::optional<std::string> input;  // written to standard input, then closed; else /dev/null
  Output stdout_mode = Output::Discard;
  Output stderr_mode = Output::Discard;
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) ours
  std::chrono::milliseconds timeout{30'000};  // run(): the child is killed past this
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  [[nodiscard]] bool success() const { return code && *code == 0; }
};

struct ProcessResult {
  pid_t pid = 0;  // the child's id while it ran, for log lines
  ExitStatus status;
  bool timed_out = false;
  std::string stdout_text;  // only with Output::Capture
  std::string stderr_text;
};

// Starts the child, feeds its input, collects its output and waits at most command.timeout; past
// that it is killed and reaped, and timed_out is set. Only a failure to start is an error.
[[nodiscard]] core::Result<ProcessResult> run(const ProcessSpec& command);

// As run(), but a non-zero exit, a signal or a time-out is an error too, with a message naming
// the program and, when captured, the first line of its error output.
[[nodiscard]] core::Result<ProcessResult> run_checked(const ProcessSpec& command);

// A started child whose output is discarded or inherited (use run() to capture). It is killed
// and reaped when the handle is destroyed while the child still runs.
class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status once the child has ended, waiting at most `timeout`. Thread-safe.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

  // Sends a signal; false when the child has already been reaped. Safe from any thread, and
  // never reaches another process that reused the id.
  bool send_signal(int signal);

  // SIGKILL, then reap.
  ExitStatus kill_and_wait();

  // True once the child has ended (it is reaped here if it has). Never blocks.
  bool finished();

 private:
  friend core::Result<std::shared_ptr<ChildProcess>> spawn(const ProcessSpec& command);
  friend core::Result<ProcessResult> run(const ProcessSpec& command);
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  bool try_reap_locked();

  pid_t pid_;
  int pidfd_;
  std::mutex mutex_;
  std::optional<ExitStatus> exit_;
};

// Starts a child and returns at once. command.timeout does not apply; bound your own waits.
// Input must fit the pipe buffer at once (64 KiB on Linux): past that the child is killed and
// reaped and this fails; feed larger input through run().
[[nodiscard]] core::Result<std::shared_ptr<ChildProcess>> spawn(const ProcessSpec& command);

// The children one part of the app started and may have to stop all at once (speech, sounds):
// stopping them never touches anybody else's processes.
class TrackedChildren {
 public:
  // Starts a child and tracks it in one step, under the lock signal_all() takes: a signal_all()
  // racing with it either reaches the new child or finished before the child existed, so a
  // caller that also checks its own "stopped" mark after this returns can never miss a stop.
  [[nodiscard]] core::Result<std::shared_ptr<ChildProcess>> spawn(const ProcessSpec& command);
  // Tracks a child started elsewhere. A signal_all() between that start and this call misses
  // it; prefer spawn() above.
  void add(std::shared_ptr<ChildProcess> child);
  // Signals every tracked child that is still running; returns how many were signalled.
  std::size_t signal_all(int signal);
  [[nodiscard]] std::size_t running();

 private:
  void prune_locked();
  std::mutex mutex_;
  std::vector<std::shared_ptr<ChildProcess>> children_;
};

// The full path of a program: `name` itself when it contains a slash and is executable, else
// the first executable match on PATH.
[[nodiscard]] std::optional<std::string> find_program(const std::string& name);

}  // namespace platform
