// A writer killed at any moment must leave a sound file that still holds every task whose save
// it reported: the WAL journal has to carry that, since synchronous=NORMAL does not fsync each
// commit (a killed process loses nothing the kernel already has).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <set>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/uuid.h"
#include "storage/database.h"
#include "storage_test_helpers.h"
#include "support/temp_home.h"

namespace {

using namespace storage_test;

// Child side: saves tasks as fast as it can, single and in batches, and re-saves earlier ones;
// after each save that reached the database it writes the saved ids, one per line. Never returns.
[[noreturn]] void run_writer(const std::filesystem::path& file, int report_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto storage = storage::Storage::open_file(file);
  if (!storage) ::_exit(2);
  std::vector<task_queue::Task> recent;
  for (std::uint64_t i = 0;; ++i) {
    std::vector<task_queue::Task> batch;
    for (std::uint64_t n = i % 3 == 0 ? 3 : 1; n > 0; --n) {
      batch.push_back(full_task(core::new_uuid_v4(), std::chrono::system_clock::now()));
    }
    if (!recent.empty()) {
      task_queue::Task again = recent[i % recent.size()];
      again.status_text = "saved again " + std::to_string(i);
      batch.push_back(again);
    }
    bool saved = batch.size() == 1 ? (*storage)->save_task(batch[0]) : (*storage)->save_tasks(batch);
    if (!saved) ::_exit(3);
    std::string lines;
    for (const auto& task : batch) lines += task.id + "\n";
    // Below PIPE_BUF, so the parent never sees half a report.
    if (::write(report_fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) ::_exit(4);
    recent.push_back(batch[0]);
  }
}

// Parent side: collects reports until the deadline, kills the writer, then drains the pipe.
// Counted from the first report instead of the start, the delay lands among the saves even
// on a machine so busy that opening the database takes longer than the whole delay.
std::string collect_then_kill(pid_t child, int report_fd, std::chrono::milliseconds after, bool from_first_report,
                              int& wait_status) {
  std::string received;
  char buffer[4096];
  const auto now = std::chrono::steady_clock::now();
  auto deadline = now + (from_first_report ? std::chrono::milliseconds(10'000) : after);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{report_fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(report_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    if (received.empty() && from_first_report) deadline = std::chrono::steady_clock::now() + after;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &wait_status, 0);
  for (ssize_t n; (n = ::read(report_fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  return received;
}

TEST(StorageCrashSafety, WriterKilledAtRandomMomentsLosesNothingItReported) {
  tavro_test::TempHome home;
  const auto file = home.path() / "tavro.db";
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kill_after_ms(2, 40);

  std::set<std::string> reported;
  const auto started = std::chrono::steady_clock::now();
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      run_writer(file, fds[1]);
    }
    ::close(fds[1]);
    int status = 0;
    // Odd rounds may also kill the writer while it opens the database.
    std::string received =
        collect_then_kill(child, fds[0], std::chrono::milliseconds(kill_after_ms(random)), round % 2 == 0, status);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped by itself with status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    for (std::size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
      reported.insert(received.substr(start, end - start));
    }

    auto storage = storage::Storage::open_file(file);
    ASSERT_TRUE(storage) << storage.error();
    EXPECT_EQ(column(**storage, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    auto stored = column(**storage, "SELECT id FROM tasks");
    std::set<std::string> present(stored.begin(), stored.end());
    std::size_t missing = 0;
    for (const auto& id : reported) missing += !present.contains(id);
    ASSERT_EQ(missing, 0u) << "of " << reported.size() << " reported ids";
  }
  EXPECT_GT(reported.size(), 0u) << "no round got as far as a save";
  std::cout << "[ crash    ] " << kRounds << " kills, " << reported.size() << " reported saves, "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms\n";
}

}  // namespace
