/*
 * Starts and supervises child processes with posix_spawnp. start() points stdin, stdout and stderr
 * at pipes or /dev/null, or leaves them inherited, and hands back the pid, a pidfd when the kernel
 * has one, and the parent's pipe ends. spawn() returns a ChildProcess that lives on its own and
 * writes its input without blocking. run() drives one child to its exit with a poll loop that
 * feeds the input, captures the output and enforces the time-out. ChildProcess reaps under its
 * mutex, and TrackedChildren keeps a pruned list of children to count or signal together.
 */
#include "platform/linux/unique_fd.h"
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace platform {

// glibc 2.36 (Debian 12) declares pidfd_open and pidfd_send_signal without C linkage, so C++
// cannot link them; the raw system calls are the same thing. Drop this with glibc >= 2.37.
namespace pidfd_compat {
int open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_signal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }
}  // namespace pidfd_compat

namespace {

using Clock = std::chrono::steady_clock;

// A caller may pass a huge time-out to mean "no limit"; adding it to now must not overflow.
Clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  // A negative time-out becomes an immediate deadline, and anything above one year is cut to one
  // year.
  constexpr auto kLongest = std::chrono::hours(24 * 365);
  return Clock::now() + std::clamp<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(0), kLongest);
}
// Each captured stream keeps at most 64 MiB; later bytes are still read and then dropped, so the
// child never stalls on a full pipe.
constexpr std::size_t kMaxCapturedBytes = 64u << 20;

// Writing input to a child that already closed its end must be an EPIPE, not our death.
void ignore_sigpipe_once() {
  static std::once_flag once;
  // SIGPIPE stays ignored for the whole process from the first start() on.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}


struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

core::Result<Pipe> make_pipe() {
  int fds[2];
  // Both ends are close-on-exec, so only the dup2 copy onto 0, 1 or 2 reaches the child, because
  // dup2 clears the flag on the copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail(fmt::format("could not create a pipe: {}", std::strerror(errno)));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

ExitStatus decode(int wait_status) {
  ExitStatus s;
  if (WIFEXITED(wait_status)) s.code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) s.signal = WTERMSIG(wait_status);
  return s;
}

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, _] : extra) {
      // Only the whole name followed by '=' matches, so an extra PATH replaces "PATH=…" but keeps
      // "PATHX=…".
      if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=') replaced = true;
    }
    if (!replaced) out.emplace_back(entry);
  }
  // Extras are appended in their given order, and a name listed twice appears twice.
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

struct Started {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

core::Result<Started> start(const ProcessSpec& command, bool allow_capture) {
  ignore_sigpipe_once();
  if (command.program.empty()) return core::fail("no program given");
  // After spawn() nobody reads the pipes, so capture there would let the child block on a full
  // pipe.
  if (!allow_capture && (command.stdout_mode == Output::Capture || command.stderr_mode == Output::Capture)) {
    return core::fail("output capture needs run()");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  // The child starts with default signal handling and nothing blocked, whatever our threads do.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  Started started;
  Pipe in, out, err;
  if (command.input) {
    auto p = make_pipe();
    if (!p) return core::fail(p.error());
    in = std::move(*p);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // Capture sends the stream into a pipe and Discard sends it to /dev/null; any other mode adds no
  // action, so the child keeps the parent's descriptor.
  auto route = [&](Output mode, int target, Pipe& pipe) -> core::Status {
    if (mode == Output::Capture) {
      auto p = make_pipe();
      if (!p) return core::fail(p.error());
      pipe = std::move(*p);
      posix_spawn_file_actions_adddup2(&actions, pipe.write.get(), target);
    } else if (mode == Output::Discard) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
    }
    return {};
  };
  if (auto r = route(command.stdout_mode, STDOUT_FILENO, out); !r) return core::fail(r.error());
  if (auto r = route(command.stderr_mode, STDERR_FILENO, err); !r) return core::fail(r.error());
  // Libraries and other threads open descriptors without close-on-exec; none of them is the
  // child's business, and a leaked pipe end would keep our reads from ever seeing the end.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // argv and envp point into argv_storage and env_storage, so both vectors must outlive the
  // posix_spawnp call.
  std::vector<std::string> argv_storage;
  argv_storage.push_back(command.program);
  argv_storage.insert(argv_storage.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = merged_environment(command.env);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A name without a slash is searched on PATH, and a failure comes back as an error number, not
  // through errno.
  int rc = ::posix_spawnp(&started.pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) return core::fail(fmt::format("failed to start {}: {}", command.program, std::strerror(rc)));

  started.pidfd = UniqueFd(pidfd_compat::open(started.pid));  // -1 on old kernels: we poll
  // The child's ends (in.read, out.write, err.write) close when start() returns, so a read in the
  // parent sees end-of-file once the child's side closes.
  started.stdin_write = std::move(in.write);
  started.stdout_read = std::move(out.read);
  started.stderr_read = std::move(err.read);
  return started;
}

std::string first_line(std::string_view text) {
  // Leading blank lines and spaces are skipped; for example "\n  error: x\nmore" gives "error: x",
  // and all-whitespace text gives an empty string.
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == text.npos) return {};
  text.remove_prefix(start);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

// ---- ChildProcess ----

bool ChildProcess::try_reap_locked() {
  // Once an exit is recorded, later calls return at once, so waitpid never runs again for a pid
  // that is already reaped.
  if (exit_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_ = decode(status);
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    // Someone else reaped it (a SIGCHLD handler set to ignore): it is gone all the same.
    exit_ = ExitStatus{};
    return true;
  }
  return false;
}

bool ChildProcess::finished() {
  std::lock_guard lock(mutex_);
  return try_reap_locked();
}

// Between reap attempts it polls the pidfd, which turns readable when the child exits, for up to a
// second, or sleeps 10 ms without a pidfd. The lock is held only while reaping.
std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (try_reap_locked()) return exit_;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // This check comes after the reap, so a zero time-out still reports an exit that has already
    // happened.
    if (left.count() <= 0) return std::nullopt;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

bool ChildProcess::send_signal(int signal) {
  // A pidfd always names this very process; without one, kill runs only while the pid is not yet
  // reaped, under the reaping lock, so a reused pid is not hit.
  if (pidfd_ >= 0) return pidfd_compat::send_signal(pidfd_, signal) == 0;
  std::lock_guard lock(mutex_);
  if (try_reap_locked()) return false;
  return ::kill(pid_, signal) == 0;
}

ExitStatus ChildProcess::kill_and_wait() {
  send_signal(SIGKILL);
  // After ten seconds without an exit, a default ExitStatus is returned.
  return wait_for(std::chrono::seconds(10)).value_or(ExitStatus{});
}

ChildProcess::~ChildProcess() {
  // A child still running when its last owner lets go is killed and reaped.
  if (!finished()) kill_and_wait();
  if (pidfd_ >= 0) ::close(pidfd_);
}

core::Result<std::shared_ptr<ChildProcess>> spawn(const ProcessSpec& command) {
  auto started = start(command, false);
  if (!started) return core::fail(started.error());
  auto child = std::shared_ptr<ChildProcess>(new ChildProcess(started->pid, started->pidfd.release()));
  // The input has to fit the pipe buffer in one go: a blocking write would wait for a child
  // that may never read, and nobody is left to feed the rest later.
  if (command.input) {
    // With a non-blocking write, a full pipe shows up as EAGAIN instead of a hang, so input larger
    // than the pipe buffer fails here.
    int fd = started->stdin_write.get();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string& data = *command.input;
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The half-started child is killed, so a failed spawn leaves nothing running.
        child->kill_and_wait();
        return core::fail(fmt::format("{}: input too large for spawn; use run()", command.program));
      }
      if (n <= 0) break;  // EPIPE: the child has closed its input and wants no more
      done += static_cast<size_t>(n);
    }
  }
  // The stdin end in started closes on return, so the child sees end-of-file after the written
  // input.
  return child;
}

// ---- run ----

core::Result<ProcessResult> run(const ProcessSpec& command) {
  auto started = start(command, true);
  if (!started) return core::fail(started.error());
  // With the ChildProcess on the stack, any way out of run() kills and reaps a child that is still
  // running.
  ChildProcess child(started->pid, started->pidfd.release());

  ProcessResult result;
  result.pid = started->pid;
  UniqueFd in = std::move(started->stdin_write);
  UniqueFd out = std::move(started->stdout_read);
  UniqueFd err = std::move(started->stderr_read);
  if (in.get() >= 0) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  const std::string empty;
  const std::string& input = command.input ? *command.input : empty;
  // An empty input string closes the pipe at once, so the child gets end-of-file just as with no
  // input.
  if (in.get() >= 0 && input.empty()) in.reset();
  // Once the child has exited, a grandchild it left behind may hold the pipes open for as long
  // as it likes: what it still writes is read while it keeps coming, a pause this long ends it.
  constexpr int kQuietAfterExitMs = 200;

  const auto deadline = deadline_after(command.timeout);
  std::array<char, 65536> buffer{};
  // Each call reads once. End-of-file or a real error closes that stream, while EINTR and EAGAIN
  // leave it for the next poll; bytes past the 64 MiB cap are discarded.
  auto drain = [&](UniqueFd& fd, std::string& sink) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      if (sink.size() < kMaxCapturedBytes) sink.append(buffer.data(), std::min<size_t>(n, kMaxCapturedBytes - sink.size()));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
  };

  for (;;) {
    bool exited = child.finished();
    // The loop ends only when the child has exited and both output pipes are closed.
    if (exited && out.get() < 0 && err.get() < 0) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // A child that exited before the deadline keeps its real status; only one still running is
      // killed and marked timed_out.
      if (!exited) {
        result.status = child.kill_and_wait();
        result.timed_out = true;
      }
      break;  // a grandchild may still hold the pipes open; we stop listening
    }
    std::vector<pollfd> fds;
    if (in.get() >= 0) fds.push_back({in.get(), POLLOUT, 0});
    if (out.get() >= 0) fds.push_back({out.get(), POLLIN, 0});
    if (err.get() >= 0) fds.push_back({err.get(), POLLIN, 0});
    if (!exited && child.pidfd_ >= 0) fds.push_back({child.pidfd_, POLLIN, 0});
    // Without a pidfd, wake regularly to look for the exit.
    bool blind = !exited && child.pidfd_ < 0;
    // Each wait is capped: 200 ms of quiet after the exit, 20 ms ticks without a pidfd, otherwise
    // a minute, and always at most the time left.
    const int longest = exited ? kQuietAfterExitMs : blind ? 20 : 60'000;
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), longest));
    // Nothing is left to watch (no open pipes and no pidfd), so the loop simply waits for the
    // exit.
    if (fds.empty()) {
      child.wait_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    // After the exit, a poll that times out is the quiet pause that stops the listening.
    if (ready == 0 && exited) break;
    for (const auto& p : fds) {
      // The pidfd only wakes the poll; finished() picks up the exit on the next pass.
      if (p.revents == 0 || p.fd == child.pidfd_) continue;
      if (p.fd == in.get()) {
        ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) in.reset();  // EPIPE: the child stopped reading
        if (written >= input.size()) in.reset();
      } else if (p.fd == out.get()) {
        drain(out, result.stdout_text);
      } else if (p.fd == err.get()) {
        drain(err, result.stderr_text);
      }
    }
  }
  // A zero wait collects a status that was already seen; if the loop ended on a poll error while
  // the child still runs, the child is killed here.
  if (!result.timed_out) {
    auto status = child.wait_for(std::chrono::milliseconds(0));
    result.status = status ? *status : child.kill_and_wait();
  }
  return result;
}

core::Result<ProcessResult> run_checked(const ProcessSpec& command) {
  auto result = run(command);
  if (!result) return result;
  // Appends ": " and the first non-blank stderr line when stderr has one.
  auto with_detail = [&](std::string message) {
    if (std::string line = first_line(result->stderr_text); !line.empty()) message += ": " + line;
    return message;
  };
  if (result->timed_out) {
    return core::fail(fmt::format("{} timed out after {} ms", command.program, command.timeout.count()));
  }
  if (result->status.signal) {
    return core::fail(with_detail(fmt::format("{} was killed by signal {}", command.program, *result->status.signal)));
  }
  if (!result->status.success()) {
    // A missing exit code is printed as -1.
    return core::fail(with_detail(fmt::format("{} exited with status {}", command.program, result->status.code.value_or(-1))));
  }
  return result;
}

// ---- TrackedChildren ----

core::Result<std::shared_ptr<ChildProcess>> TrackedChildren::spawn(const ProcessSpec& command) {
  // The lock is held across the spawn, so signal_all and running see the child as soon as it
  // exists.
  std::lock_guard lock(mutex_);
  auto child = platform::spawn(command);
  if (!child) return child;
  prune_locked();
  children_.push_back(*child);
  return child;
}

void TrackedChildren::add(std::shared_ptr<ChildProcess> child) {
  std::lock_guard lock(mutex_);
  prune_locked();
  children_.push_back(std::move(child));
}

void TrackedChildren::prune_locked() {
  // finished() reaps as it checks, so pruning also collects the exit of each child that ended.
  std::erase_if(children_, [](const auto& c) { return c->finished(); });
}

std::size_t TrackedChildren::signal_all(int signal) {
  std::lock_guard lock(mutex_);
  prune_locked();
  std::size_t count = 0;
  // Only signals the kernel accepted are counted.
  for (auto& c : children_) count += c->send_signal(signal) ? 1 : 0;
  return count;
}

std::size_t TrackedChildren::running() {
  std::lock_guard lock(mutex_);
  prune_locked();
  return children_.size();
}

std::optional<std::string> find_program(const std::string& name) {
  namespace fs = std::filesystem;
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    // A name containing a slash is checked as given, against the working directory, and PATH is
    // not searched.
    if (::access(name.c_str(), X_OK) == 0 && !fs::is_directory(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  // Without a PATH variable a short default list is used, while an empty PATH is one empty entry
  // and so means the working directory.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? std::string_view(".") : dir, name);
    std::error_code ec;
    // The first executable non-directory in PATH order wins; the error_code form of is_directory
    // keeps a failing stat from throwing.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace platform
