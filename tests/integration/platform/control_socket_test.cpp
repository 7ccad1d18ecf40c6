/*
 * Exercises the control-socket server and its command-line client over real Unix sockets. Each
 * fixture test starts a server in a fresh private temp folder, with handlers whose behaviour
 * depends on the invoked command name. The tests talk to it through RawClient, which writes raw
 * bytes and reads newline-ended replies against a deadline. They check that each request gets one
 * JSON reply and then a close, that events reach every subscriber, that unsafe or occupied paths
 * and folders are refused, and what exit status and output the client produces. Threads that
 * answer "later" are recorded under the fixture mutex and joined in TearDown, only after the
 * server is reset.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.h"
#include "platform/control_socket.h"

namespace {

using namespace std::chrono_literals;
using platform::ControlHandlers;
using platform::ControlServer;
using platform::InvokeResponder;
using testing::HasSubstr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: only a server that never answers reaches it.
constexpr auto kPatience = 10s;

// Creates a unique folder from the XXXXXX template and removes it recursively on destruction. The
// constructor throws if mkdtemp fails, so a test never runs with an unset path.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavro-control-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;  // mkdtemp makes it 0700, as the server demands
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are restored first because a test may chmod the folder; errors go into ec,
    // so the destructor never throws.
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

using tavro_test::ScopedEnv;

// The zeroed struct plus a copy of at most sizeof(sun_path) - 1 bytes keeps the path
// NUL-terminated; a longer path is cut short.
sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// Speaks the wire protocol byte for byte, so tests see exactly what the server sends.
class RawClient {
 public:
  // The socket is close-on-exec. A failed connect throws with the errno text, so a test never
  // talks on an unconnected descriptor.
  explicit RawClient(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const auto address = address_of(path);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(std::string_view text) {
    while (!text.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, which
      // would end the test process. A partial write just drops the sent prefix and loops.
      const ssize_t wrote = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (wrote < 0) return;  // the server may close on us mid-request; the reply says why
      text.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }

  // The next line, or nothing once the server closed or the wait ran out.
  std::optional<std::string> read_line(std::chrono::milliseconds patience = kPatience) {
    // The deadline is fixed once, so all the fills needed for one line share a single budget
    // instead of each getting a fresh one.
    const auto deadline = Clock::now() + patience;
    while (true) {
      // Lines already buffered are handed out before any new read, so several lines arriving in
      // one recv come back one per call, without their newline.
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // True when the server closes without sending anything more.
  bool closes_silently() {
    // Returns false at once if a byte is already buffered or arrives. A timeout also returns
    // false, because closed_ is set only by recv.
    const auto deadline = Clock::now() + kPatience;
    while (buffer_.empty()) {
      if (!fill(deadline)) return closed_;
    }
    return false;
  }

  [[nodiscard]] int fd() const { return fd_; }

 private:
  bool fill(Clock::time_point deadline) {
    // Rounding up keeps a remainder such as 0.3 ms at 1 ms, so poll still waits instead of
    // returning immediately; left <= 0 means the deadline has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd polled{fd_, POLLIN, 0};
    // A poll timeout or error returns false without setting closed_, which is how callers tell
    // running out of time from the peer closing.
    if (left <= 0 || ::poll(&polled, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
    // Zero is an orderly close; a negative result such as a reset is treated as closed too.
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  std::string buffer_;
  bool closed_ = false;
};

// Opens one connection for a single request. A missing reply becomes "<no reply>", so EXPECT_EQ
// prints a readable string on mismatch.
std::string exchange(const fs::path& path, std::string_view request) {
  RawClient client(path);
  client.send(request);
  return client.read_line().value_or("<no reply>");
}

// A line that fails to parse becomes the JSON string "<not JSON>" instead of an empty optional.
core::Json parsed(const std::string& line) { return core::parse_json(line).value_or(core::Json("<not JSON>")); }

// A server whose invoke handler behaves according to the command name, the way the app's
// commands do: at once, later from another thread, never, or twice.
class ControlServerTest : public testing::Test {
 protected:
  // The socket lives inside the fixture's own 0700 folder. The ASSERT stops the test and prints
  // the error if the server cannot start.
  void SetUp() override {
    path_ = dir_.path / "tavro-lite.sock";
    auto server = platform::start_control_server(path_, handlers());
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // The server goes first, so no new "later" thread can be added while the joins run. Joining is
  // required because destroying a joinable std::thread calls std::terminate.
  void TearDown() override {
    server_.reset();
    std::lock_guard lock(mutex_);
    for (auto& thread : repliers_) thread.join();
  }

  ControlHandlers handlers() {
    ControlHandlers handlers;
    // The counters are atomic because the test thread reads them while the handlers may run on
    // whichever thread the server uses.
    handlers.toggle = [this] { ++toggles_; };
    // "echo" returns name and args, and "fail" answers with an error taken from args.message,
    // defaulting to "failed".
    handlers.invoke = [this](std::string name, core::Json args, InvokeResponder respond) {
      ++invocations_;
      if (name == "echo") return respond(core::Json{{"name", name}, {"args", args}});
      if (name == "fail") return respond(std::unexpected(args.value("message", std::string("failed"))));
      // Answers twice; the invoke test expects only "first" to reach the client.
      if (name == "twice") {
        respond(core::Json("first"));
        return respond(core::Json("second"));
      }
      // The responder moves into a thread that answers 50 ms later, after invoke has returned. The
      // thread is stored under mutex_ so TearDown can join it.
      if (name == "later") {
        std::lock_guard lock(mutex_);
        repliers_.emplace_back([respond = std::move(respond)] {
          std::this_thread::sleep_for(50ms);
          respond(core::Json{{"late", true}});
        });
        return;
      }
      // The responder is parked in held_, so a test can call it after the server is destroyed.
      if (name == "hold") {
        std::lock_guard lock(mutex_);
        held_ = std::move(respond);
        return;
      }
      // Any other name drops the responder unanswered.
    };
    return handlers;
  }

  // Declared before server_, so the folder is destroyed after the server that owns a socket inside
  // it.
  TempDir dir_;
  fs::path path_;
  std::unique_ptr<ControlServer> server_;
  std::atomic<int> toggles_{0};
  std::atomic<int> invocations_{0};
  std::mutex mutex_;
  std::vector<std::thread> repliers_;
  // Guarded by mutex_; empty until an invoke of "hold" arrives.
  InvokeResponder held_;
};

// XDG_RUNTIME_DIR is used only when it is an absolute path to an existing folder. Unset, empty,
// missing or relative values all fall back to /tmp/tavro-lite-<euid>/tavro-lite.sock.
TEST(ControlSocketPath, UsesXdgRuntimeDirWhenItIsAFolderElseAPrivateTmpFolder) {
  TempDir dir;
  const fs::path fallback = fs::path("/tmp/tavro-lite-" + std::to_string(::geteuid())) / "tavro-lite.sock";
  struct Case {
    std::optional<std::string> runtime_dir;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {dir.path.string(), dir.path / "tavro-lite.sock"},
      {std::nullopt, fallback},
      {"", fallback},
      {(dir.path / "missing").string(), fallback},
      {"relative/run", fallback},
  };
  for (const auto& c : cases) {
    // A nullopt case leaves the variable unset, as the "(unset)" label shows.
    ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_dir);
    EXPECT_EQ(platform::default_control_socket_path(), c.expected) << c.runtime_dir.value_or("(unset)");
  }
}

TEST_F(ControlServerTest, ToggleCallsTheHandlerAndRepliesOk) {
  // Covers both ways a request can end: with a newline, or with a half-close of the write side and
  // no newline. Each gets {"ok":true} and then a close, so the handler runs twice.
  for (const bool ends_with_newline : {true, false}) {
    RawClient client(path_);
    if (ends_with_newline) {
      client.send("{\"cmd\":\"toggle\"}\n");
    } else {
      client.send("{\"cmd\":\"toggle\"}");
      ::shutdown(client.fd(), SHUT_WR);  // a client may end its request by closing instead
    }
    EXPECT_EQ(client.read_line(), "{\"ok\":true}");
    EXPECT_TRUE(client.closes_silently());
  }
  EXPECT_EQ(toggles_, 2);
}

TEST_F(ControlServerTest, InvokeRepliesWithTheResultOrTheMessage) {
  struct Case {
    std::string request;
    std::string reply;
  };
  // An omitted or null args reaches the handler as {}. For "twice" only the first answer is sent.
  // A dropped responder becomes an error naming the command.
  const std::vector<Case> cases = {
      {R"({"cmd":"invoke","name":"echo","args":{"b":1,"a":[2]}})", R"({"ok":true,"result":{"name":"echo","args":{"b":1,"a":[2]}}})"},
      {R"({"cmd":"invoke","name":"echo"})", R"({"ok":true,"result":{"name":"echo","args":{}}})"},
      {R"({"cmd":"invoke","name":"echo","args":null})", R"({"ok":true,"result":{"name":"echo","args":{}}})"},
      {R"({"cmd":"invoke","name":"fail","args":{"message":"Not signed in"}})", R"({"ok":false,"error":"Not signed in"})"},
      {R"({"cmd":"invoke","name":"later"})", R"({"ok":true,"result":{"late":true}})"},
      {R"({"cmd":"invoke","name":"twice"})", R"({"ok":true,"result":"first"})"},
      {R"({"cmd":"invoke","name":"dropped"})", R"({"ok":false,"error":"No reply from dropped"})"},
  };
  for (const auto& c : cases) {
    RawClient client(path_);
    client.send(c.request + "\n");
    EXPECT_EQ(client.read_line(), c.reply) << c.request;
    EXPECT_TRUE(client.closes_silently()) << c.request;
  }
}

// The subscriber's {"ok":true} shows the server is serving. The wait that follows makes sure the
// handler has parked held_ before the server is reset.
TEST_F(ControlServerTest, AResponderHeldPastTheServerIsHarmless) {
  RawClient waiting(path_);
  waiting.send(R"({"cmd":"invoke","name":"hold"})" "\n");
  RawClient subscriber(path_);
  subscriber.send("{\"cmd\":\"events\"}\n");
  ASSERT_EQ(subscriber.read_line(), "{\"ok\":true}");
  // The invoke runs apart from the send, so invocations_ is polled every 5 ms, for up to
  // kPatience.
  for (const auto start = Clock::now(); invocations_ == 0 && Clock::now() - start < kPatience;) std::this_thread::sleep_for(5ms);

  // Destroying the server must close both connections without a reply and remove the socket file.
  // symlink_status makes a dangling link count as still present.
  server_.reset();
  EXPECT_TRUE(waiting.closes_silently());
  EXPECT_TRUE(subscriber.closes_silently());
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
  std::lock_guard lock(mutex_);
  ASSERT_TRUE(held_);
  // Answering after the server is gone must neither crash nor reach any client.
  held_(core::Json("too late"));

  // The same path can be bound again once the old server is gone.
  auto again = platform::start_control_server(path_, handlers());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(exchange(path_, "{\"cmd\":\"toggle\"}\n"), "{\"ok\":true}");
}

TEST_F(ControlServerTest, EventsReachEverySubscriberInOrder) {
  // With no subscribers the event is dropped, so each subscriber's first event line must carry n =
  // 0.
  server_->publish("ignored", core::Json{{"n", -1}});  // nobody subscribed yet
  RawClient first(path_);
  RawClient second(path_);
  for (auto* client : {&first, &second}) {
    client->send("{\"cmd\":\"events\"}\n");
    ASSERT_EQ(client->read_line(), "{\"ok\":true}");
  }
  constexpr int kEvents = 200;
  // The payload text holds a real newline, which must go out escaped as \n so each event stays on
  // one line. 200 events reach each subscriber in publish order.
  for (int n = 0; n < kEvents; ++n) server_->publish("tick", core::Json{{"n", n}, {"text", "a\nb"}});
  for (auto* client : {&first, &second}) {
    for (int n = 0; n < kEvents; ++n) {
      ASSERT_EQ(client->read_line(), R"({"event":"tick","payload":{"n":)" + std::to_string(n) + R"(,"text":"a\nb"}})");
    }
  }
}

TEST_F(ControlServerTest, AStuckSubscriberNeitherBlocksPublishNorHoldsUpOthers) {
  RawClient stuck(path_);
  // Shrinks the receive buffer of a client that never reads again after its acknowledgement, so
  // the kernel holds little for it.
  const int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  stuck.send("{\"cmd\":\"events\"}\n");
  ASSERT_EQ(stuck.read_line(), "{\"ok\":true}");
  RawClient reader(path_);
  reader.send("{\"cmd\":\"events\"}\n");
  ASSERT_EQ(reader.read_line(), "{\"ok\":true}");

  // Batches small enough for the reader to keep up, adding up to far more than anyone buffers
  // for the stuck one; a publish that waited on the stuck client would never return.
  const std::string filler(8000, 'x');
  // 16 batches of 100 events at about 8000 filler bytes each make roughly 12.8 MB in all, while
  // one batch of about 800 KB is read by the reader before the next is published.
  constexpr int kBatches = 16;
  constexpr int kPerBatch = 100;
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int i = 0; i < kPerBatch; ++i) server_->publish("tick", core::Json{{"n", batch * kPerBatch + i}, {"filler", filler}});
    for (int i = 0; i < kPerBatch; ++i) {
      const auto line = reader.read_line();
      ASSERT_TRUE(line) << "reader lost the stream at event " << batch * kPerBatch + i;
      // Checks that n runs 0, 1, 2 … with no gap or reorder.
      ASSERT_EQ(parsed(*line)["payload"]["n"], batch * kPerBatch + i);
    }
  }

  // The stuck client was dropped: what it finally reads is an unbroken prefix, then the end.
  int received = 0;
  // read_line ends the loop on close, or after kPatience with nothing more. Every line it returns
  // must continue the count.
  while (const auto line = stuck.read_line()) {
    ASSERT_EQ(parsed(*line)["payload"]["n"], received);
    ++received;
  }
  // Fewer than 1600 events shows the stuck client was cut off, and the toggle shows the server
  // still accepts new connections afterwards.
  EXPECT_LT(received, kBatches * kPerBatch);
  EXPECT_EQ(exchange(path_, "{\"cmd\":\"toggle\"}\n"), "{\"ok\":true}");
}

// Every bad request must get exactly {"ok":false,"error":…} and a close, while a fresh connection
// still gets served. invocations_ staying 0 shows no bad invoke reached the handler.
TEST_F(ControlServerTest, MalformedRequestsGetAnErrorAndServingGoesOn) {
  struct Case {
    std::string name;
    std::string request;
    std::string error_part;
  };
  // The oversized case sends (1 << 20) + 16 = 1,048,592 bytes with no newline, so the server must
  // give up before any line ends.
  const std::vector<Case> cases = {
      {"not JSON", "hello\n", "not valid JSON"},
      {"empty line", "\n", "not valid JSON"},
      {"array", "[1,2]\n", "JSON object"},
      {"no cmd", "{}\n", "\"cmd\""},
      {"cmd not a string", "{\"cmd\":7}\n", "\"cmd\""},
      {"unknown cmd", "{\"cmd\":\"launch\"}\n", "Unknown command \"launch\""},
      {"missing name", "{\"cmd\":\"invoke\"}\n", "\"name\""},
      {"name not a string", "{\"cmd\":\"invoke\",\"name\":5}\n", "\"name\""},
      {"args not an object", "{\"cmd\":\"invoke\",\"name\":\"echo\",\"args\":[1]}\n", "\"args\""},
      {"oversized line", std::string((1u << 20) + 16, 'a'), "longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    RawClient client(path_);
    client.send(c.request);
    const auto line = client.read_line();
    ASSERT_TRUE(line) << c.name;
    const auto reply = parsed(*line);
    // The default of true makes a missing "ok" fail the check, and size() == 2 allows only "ok"
    // and "error".
    ASSERT_TRUE(reply.is_object() && reply.size() == 2 && reply.value("ok", true) == false) << c.name << ": " << *line;
    EXPECT_THAT(reply.value("error", ""), HasSubstr(c.error_part)) << c.name;
    EXPECT_TRUE(client.closes_silently()) << c.name;
    EXPECT_EQ(exchange(path_, "{\"cmd\":\"toggle\"}\n"), "{\"ok\":true}") << c.name;
  }
  EXPECT_EQ(invocations_, 0);
}

// One client sends nothing and another stops mid-request. Both stay open while a toggle and a
// threaded "later" are still answered.
TEST_F(ControlServerTest, SilentClientsDoNotHoldUpOthers) {
  RawClient silent(path_);
  RawClient half_a_request(path_);
  half_a_request.send("{\"cmd\":");
  EXPECT_EQ(exchange(path_, "{\"cmd\":\"toggle\"}\n"), "{\"ok\":true}");
  EXPECT_EQ(exchange(path_, R"({"cmd":"invoke","name":"later"})" "\n"), R"({"ok":true,"result":{"late":true}})");
}

// A second server on a live path is refused with a fixed message, and the first one keeps serving.
TEST_F(ControlServerTest, ASecondServerOnTheSamePathIsRefused) {
  auto second = platform::start_control_server(path_, handlers());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Tavro Lite is already running");
  EXPECT_EQ(exchange(path_, "{\"cmd\":\"toggle\"}\n"), "{\"ok\":true}");
}

// bind creates the socket file, and closing without listening leaves it behind with nobody
// answering; start must replace it.
TEST(ControlServer, ReplacesAStaleSocketFile) {
  TempDir dir;
  const fs::path path = dir.path / "tavro-lite.sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = address_of(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // like a crashed app: the file stays, nobody listens
  }
  std::atomic<int> toggles{0};
  // Only toggle is used, so invoke is left empty.
  auto server = platform::start_control_server(path, {.toggle = [&] { ++toggles; }, .invoke = {}});
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(exchange(path, "{\"cmd\":\"toggle\"}\n"), "{\"ok\":true}");
  EXPECT_EQ(toggles, 1);
}

// A regular file and a directory at the socket path are both refused, and both are left as they
// were.
TEST(ControlServer, RefusesToReplaceWhatIsNotASocket) {
  TempDir dir;
  const fs::path file = dir.path / "file.sock";
  std::ofstream(file) << "keep me";
  const fs::path folder = dir.path / "folder.sock";
  fs::create_directory(folder);
  for (const auto& path : {file, folder}) {
    auto server = platform::start_control_server(path, {});
    ASSERT_FALSE(server) << path;
    EXPECT_THAT(server.error(), HasSubstr("not a socket")) << path;
  }
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_TRUE(fs::is_directory(folder));
}

// With umask 0, any restriction must come from the server itself; the old mask is restored right
// after the call. The server has to create the missing "run" folder too.
TEST(ControlServer, SocketAndTheFolderItCreatesArePrivateWhateverTheUmask) {
  TempDir dir;
  const fs::path path = dir.path / "run" / "tavro-lite.sock";
  const mode_t old_umask = ::umask(0);
  auto server = platform::start_control_server(path, {});
  ::umask(old_umask);
  ASSERT_TRUE(server) << server.error();
  struct stat info {};
  ASSERT_EQ(::lstat(path.parent_path().c_str(), &info), 0);
  // 07777 keeps the permission bits plus setuid, setgid and sticky, so any stray extra bit fails
  // the check as well.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Refused folders: mode 0755, and a symbolic link even when it points at a private folder. Run as
// root, a 0700 folder owned by user id 65534 is refused too.
TEST(ControlServer, RefusesAFolderOthersCouldReachOrReplace) {
  TempDir dir;
  const fs::path open_folder = dir.path / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  const fs::path private_folder = dir.path / "private";
  fs::create_directory(private_folder);
  ::chmod(private_folder.c_str(), 0700);
  const fs::path link = dir.path / "link";
  fs::create_directory_symlink(private_folder, link);
  struct Case {
    fs::path folder;
    std::string error_part;
  };
  std::vector<Case> cases = {{open_folder, "mode 0755"}, {link, "symbolic link"}};
  // Only root can chown a folder to another user.
  if (::geteuid() == 0) {
    const fs::path foreign = dir.path / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, "belongs to user id 65534"});
  }
  for (const auto& c : cases) {
    auto server = platform::start_control_server(c.folder / "tavro-lite.sock", {});
    ASSERT_FALSE(server) << c.folder;
    EXPECT_THAT(server.error(), HasSubstr(c.error_part));
    // A refused folder must not get a socket file, or even a link, left in it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder / "tavro-lite.sock"))) << c.folder;
  }
}

// Opening up the folder and socket means only the server's check of who is connecting can keep
// another user out.
TEST(ControlServer, ClosesConnectionsFromOtherUsersWithoutReplying) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir dir;
  const fs::path path = dir.path / "tavro-lite.sock";
  std::atomic<int> toggles{0};
  auto server = platform::start_control_server(path, {.toggle = [&] { ++toggles; }, .invoke = {}});
  ASSERT_TRUE(server) << server.error();
  // Loosen what normally keeps other users out, so only the peer check is left to stop them.
  ::chmod(dir.path.c_str(), 0755);
  ::chmod(path.c_str(), 0666);

  const auto address = address_of(path);
  const char request[] = "{\"cmd\":\"toggle\"}\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls: the parent has other threads.
    ::alarm(20);
    // The group is dropped first because once the user id has changed the process may no longer
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(11);
    [[maybe_unused]] auto sent = ::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL);
    char byte = 0;
    // Zero bytes means the server closed, and ECONNRESET means it closed with the request still
    // unread. Any byte read is a reply, which exits with 12.
    const ssize_t got = ::read(fd, &byte, 1);
    ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 12);
  }
  int status = 0;
  // The child's 20 s alarm ends it with SIGALRM if the server never closes, which the next
  // assertion reports as a signal.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not switch user, 11: could not connect, 12: got a reply";
  // The handler never ran for the other user, and the owner is still served.
  EXPECT_EQ(toggles, 0);
  EXPECT_EQ(exchange(path, "{\"cmd\":\"toggle\"}\n"), "{\"ok\":true}");
}

// ---- The command-line client ----------------------------------------------------------------

struct ClientRun {
  int status;
  std::string out;
  std::string err;
};

// Captures stdout and stderr around the call, so what the client prints comes back as strings.
ClientRun run_client(const fs::path& path, const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = platform::run_control_client(path, args);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  return {status, std::move(out), std::move(err)};
}

TEST_F(ControlServerTest, ClientExitStatusAndOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err_part;
  };
  // The expected statuses: 0 for success, with the result and a newline on stdout; 1 for an error
  // reported by the handler; 2 for bad arguments or usage.
  const std::vector<Case> cases = {
      {{"toggle"}, 0, "", ""},
      {{"invoke", "echo", R"({"z":1,"a":"x"})"}, 0, "{\"name\":\"echo\",\"args\":{\"z\":1,\"a\":\"x\"}}\n", ""},
      {{"invoke", "echo"}, 0, "{\"name\":\"echo\",\"args\":{}}\n", ""},
      {{"invoke", "later"}, 0, "{\"late\":true}\n", ""},
      {{"invoke", "fail", R"({"message":"Not signed in"})"}, 1, "", "Not signed in"},
      {{"invoke", "echo", "{oops"}, 2, "", "Invalid JSON arguments for echo"},
      {{"invoke", "echo", "[1]"}, 2, "", "must be a JSON object"},
      {{}, 2, "", "usage:"},
      {{"launch"}, 2, "", "usage:"},
      {{"invoke"}, 2, "", "usage:"},
      {{"toggle", "now"}, 2, "", "usage:"},
  };
  for (const auto& c : cases) {
    const auto run = run_client(path_, c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << label << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << label;
    EXPECT_THAT(run.err, HasSubstr(c.err_part)) << label;
  }
  // Only the plain "toggle" case reaches the handler; "toggle now" is rejected as usage first.
  EXPECT_EQ(toggles_, 1);
}

TEST(ControlClient, ReportsThatNothingIsRunning) {
  TempDir dir;
  const fs::path stale = dir.path / "stale.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const auto address = address_of(stale);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  // A missing file, a socket file nobody listens on, and a path in a missing folder must all exit
  // 1 with the same message.
  for (const auto& path : {dir.path / "missing.sock", stale, dir.path / "no-folder" / "x.sock"}) {
    const auto run = run_client(path, {"invoke", "get_state"});
    EXPECT_EQ(run.status, 1) << path;
    EXPECT_EQ(run.out, "") << path;
    EXPECT_THAT(run.err, HasSubstr("Tavro Lite is not running")) << path;
  }
}

// The events client against a scripted server, so the test decides exactly what arrives and when
// the stream ends.
TEST(ControlClient, EventsPrintsEachLineUntilTheServerCloses) {
  TempDir dir;
  const fs::path path = dir.path / "tavro-lite.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = address_of(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // A backlog of 1 is enough for the single client.
  ASSERT_EQ(::listen(listener, 1), 0);

  testing::internal::CaptureStdout();
  int status = -1;
  // The client blocks until the stream ends, so it runs on its own thread; status is read only
  // after join.
  std::thread client([&] { status = platform::run_control_client(path, {"events"}); });
  pollfd polled{listener, POLLIN, 0};
  // Waits up to 10,000 ms for a connection. Without one, connection stays -1 and the read and
  // sends are skipped, so cleanup still runs before the assertions.
  const bool connected = ::poll(&polled, 1, 10'000) == 1;
  const int connection = connected ? ::accept(listener, nullptr, nullptr) : -1;
  std::string request;
  // Reads one byte at a time up to and including the newline, taking just the request line.
  for (char c = 0; connection >= 0 && c != '\n' && ::read(connection, &c, 1) == 1;) request += c;
  // Split mid-line: the client must put lines back together before printing them.
  for (const std::string_view piece : {"{\"ok\":true}\n{\"event\":\"state\",\"pay", "load\":{\"s\":1}}\n{\"event\":\"x\",\"payload\":null}\n"}) {
    // The pieces are 20 ms apart so they arrive as separate reads. The leading {"ok":true} is the
    // acknowledgement, which the client must not print.
    [[maybe_unused]] auto sent = ::send(connection, piece.data(), piece.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(20ms);
  }
  ::close(connection);
  // Closing the connection ends the stream, which must make the client return 0.
  client.join();
  const std::string out = testing::internal::GetCapturedStdout();
  ::close(listener);

  // The assertions come after the join and the capture end, so a failure cannot leave the thread
  // running or stdout captured.
  ASSERT_TRUE(connected);
  EXPECT_EQ(request, "{\"cmd\":\"events\"}\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "{\"event\":\"state\",\"payload\":{\"s\":1}}\n{\"event\":\"x\",\"payload\":null}\n");
}

}  // namespace
