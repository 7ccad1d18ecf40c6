/*
 * Runs the server side of the control socket. start_control_server checks a private folder, takes
 * an exclusive lock, clears a dead socket, binds and listens. It then hands everything to
 * UnixControlServer, whose single thread polls an eventfd, the listener and every client. Each
 * client sends one JSON line and moves through the phases Request, Waiting (invoke pending), Reply
 * (write one line, then close) or Events (stay open for published lines). Other threads never
 * touch connections: they put invoke replies and published events into the shared Mailbox under
 * its mutex and write the eventfd, and the server thread drains it in collect_mail.
 */
#include "platform/control_socket.h"
#include "platform/linux/control_wire.h"
#include "platform/linux/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace control_wire;

// 1 << 20 bytes is 1 MiB, the limit named in read_request's error text.
constexpr std::size_t kMaxRequestBytes = 1u << 20;
// A subscriber further behind than this is not reading; holding more for it only costs memory.
constexpr std::size_t kMaxEventBacklogBytes = 8u << 20;
// Events published while the server thread sits in a slow handler wait here.
constexpr std::size_t kMaxQueuedEventBytes = 32u << 20;
// Once this many are open, accept_clients closes each new client at once.
constexpr std::size_t kMaxConnections = 64;

auto& log() { return core::log::logger(core::log::target::app); }

// ---- Where the socket lives ----------------------------------------------------------------

// The folder is what keeps other users away from the socket (and from planting their own in its
// place), so in a shared place like /tmp it has to be ours, private, and not a link elsewhere.
core::Status ensure_private_folder(const fs::path& folder) {
  // A successful mkdir means the folder is new. If it already exists (EEXIST), the lstat checks
  // below decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // a restrictive umask must not leave us locked out
  } else if (errno != EEXIST) {
    return core::fail(fmt::format("Could not create the folder {} for the control socket: {}", folder.native(),
                                  errno_text(errno)));
  }
  struct stat info {};
  // lstat rather than stat, so a symbolic link is seen as the link itself and refused.
  if (::lstat(folder.c_str(), &info) != 0) {
    return core::fail(fmt::format("Could not inspect the control socket folder {}: {}", folder.native(), errno_text(errno)));
  }
  const auto refuse = [&](std::string why) {
    return core::fail(fmt::format("Refusing to put the control socket in {}: {}", folder.native(), why));
  };
  if (S_ISLNK(info.st_mode)) return refuse("it is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return refuse("it is not a folder");
  if (info.st_uid != ::geteuid()) return refuse(fmt::format("it belongs to user id {}, not {}", info.st_uid, ::geteuid()));
  // 077 are the group and other bits. A folder with mode 0755 is refused and reported as 0755.
  if ((info.st_mode & 077) != 0) {
    return refuse(fmt::format("other users can reach it (mode {:04o}); it must be mode 0700", info.st_mode & 07777));
  }
  return {};
}

// Two instances started at the same moment could both find the socket stale and both bind, the
// second silently orphaning the first; the lock makes the check and the bind one step.
core::Result<UniqueFd> take_instance_lock(const fs::path& socket_path) {
  // The lock sits next to the socket inside the checked folder, so the socket ctl.sock gets
  // ctl.sock.lock.
  const fs::path lock_path = socket_path.native() + ".lock";
  // O_NOFOLLOW refuses to open through a symbolic link at the lock path. The descriptor ends up in
  // the server's lock_, so the lock is held for the server's whole life.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    return core::fail(fmt::format("Could not open the lock file {}: {}", lock_path.native(), errno_text(errno)));
  }
  // LOCK_NB makes a second instance fail at once with kAlreadyRunning instead of blocking. EINTR
  // retries.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return core::fail(std::string(kAlreadyRunning));
    if (errno != EINTR) return core::fail(fmt::format("Could not lock {}: {}", lock_path.native(), errno_text(errno)));
  }
  return lock;
}

// The probe is non-blocking so a live but stuck server cannot hang startup. Any connect error
// other than EAGAIN, such as ECONNREFUSED, counts as no server.
bool server_answers(const sockaddr_un& address) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return false;
  const int error = connect_to(probe.get(), address);
  return error == 0 || error == EAGAIN;  // EAGAIN: alive, with a full backlog
}

// Runs while the instance lock is held. A missing path is fine and a non-socket file is refused
// rather than deleted. Only a socket that nobody answers on is unlinked; ENOENT from unlink is
// tolerated because the file may vanish in between.
core::Status clear_stale_socket(const fs::path& path, const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return core::fail(fmt::format("Could not inspect {}: {}", path.native(), errno_text(errno)));
  }
  if (!S_ISSOCK(info.st_mode)) {
    return core::fail(fmt::format("Refusing to replace {}: it exists and is not a socket", path.native()));
  }
  if (server_answers(address)) return core::fail(std::string(kAlreadyRunning));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return core::fail(fmt::format("Could not remove the stale control socket {}: {}", path.native(), errno_text(errno)));
  }
  log().info("Removed a stale control socket at {}", path.native());
  return {};
}

// Device and inode of the socket file as bound, compared again in remove_socket_file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// The listener is non-blocking so accept_clients can drain it until EAGAIN. The identity returned
// is read after chmod, from the file that bind created.
core::Result<std::pair<UniqueFd, FileIdentity>> listen_at(const fs::path& path, const sockaddr_un& address) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return core::fail(fmt::format("Could not create the control socket: {}", errno_text(errno)));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return core::fail(fmt::format("Could not bind the control socket {}: {}", path.native(), errno_text(errno)));
  }
  // Nobody can connect before listen(), so tightening the mode here leaves no open window; a
  // umask switch instead would race every other thread creating files.
  struct stat info {};
  // errno is saved before unlink, which could overwrite it. Unlinking keeps a dead socket file
  // from being left behind.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return core::fail(fmt::format("Could not restrict the control socket {}: {}", path.native(), errno_text(error)));
  }
  // 16 is the backlog of connections not yet accepted.
  if (::listen(listener.get(), 16) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return core::fail(fmt::format("Could not listen on the control socket {}: {}", path.native(), errno_text(error)));
  }
  return std::pair{std::move(listener), FileIdentity{info.st_dev, info.st_ino}};
}

// ---- The server ------------------------------------------------------------------------------

// What other threads hand to the server thread: replies from responders, published events and
// the request to stop. The eventfd wakes the server thread's poll().
struct Mailbox {
  // Guards every field below except wake.
  std::mutex mutex;
  std::deque<std::pair<std::uint64_t, std::string>> replies;
  std::deque<std::string> events;
  // Total size of the queued events, checked against kMaxQueuedEventBytes and reset to zero when
  // collect_mail drains them.
  std::size_t event_bytes = 0;
  // Limits the overflow warning to once per drain.
  bool overflow_logged = false;
  // Once set, deliver and publish queue nothing more, and collect_mail returns false so serve
  // ends.
  bool stopping = false;
  UniqueFd wake;

  // Adds 1 to the eventfd counter. Several notifies before serve reads it merge into one wake-up,
  // which is enough because collect_mail drains everything at once.
  void notify() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof(one));  // non-blocking; a full counter is awake anyway
  }
};

// Answers once. When the handler lets every copy go unanswered, the destructor answers, so the
// client is never left waiting on a reply nobody will send.
class PendingReply {
 public:
  // connection is an id, not a pointer, because the connection may be closed and erased before the
  // handler answers. The weak_ptr lets a reply that outlives the server find nothing instead of
  // keeping the Mailbox alive.
  PendingReply(std::weak_ptr<Mailbox> mailbox, std::uint64_t connection, std::string name)
      : mailbox_(std::move(mailbox)), connection_(connection), name_(std::move(name)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // The exchange lets the destructor and answer race safely, since whichever sets answered_ first
  // delivers. A handler that drops the responder unused produces the error "No reply from NAME".
  ~PendingReply() {
    if (!answered_.exchange(true)) deliver(core::fail(fmt::format("No reply from {}", name_)));
  }

  // May be called from any thread. It delivers only the first call's reply.
  void answer(InvokeReply reply) {
    if (answered_.exchange(true)) {
      log().warn("The command {} replied more than once; only the first reply was sent", name_);
      return;
    }
    deliver(reply);
  }

 private:
  void deliver(const InvokeReply& reply) const {
    const auto mailbox = mailbox_.lock();
    if (!mailbox) return;  // the server is gone, and with it the client's connection
    {
      std::lock_guard lock(mailbox->mutex);
      // After stopping, the server thread no longer drains replies, so nothing is queued.
      if (mailbox->stopping) return;
      mailbox->replies.emplace_back(connection_, reply_line(reply));
    }
    mailbox->notify();
  }

  std::weak_ptr<Mailbox> mailbox_;
  std::uint64_t connection_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

// One client, owned by the server thread. input collects request bytes and output holds bytes not
// yet sent.
struct Connection {
  // Request reads the line, Waiting awaits an invoke reply, Reply writes one line and then closes,
  // and Events stays open for published lines.
  enum class Phase { Request, Waiting, Reply, Events };
  std::uint64_t id = 0;
  UniqueFd fd;
  Phase phase = Phase::Request;
  std::string input;
  std::string output;
  Clock::time_point deadline;  // for Request and Reply only
  // A closed connection stays in connections_ until the erase at the end of serve's round, so
  // indexes into polled stay valid.
  bool closed = false;
};

class UnixControlServer final : public ControlServer {
 public:
  UnixControlServer(fs::path path, UniqueFd listener, FileIdentity identity, UniqueFd lock, std::shared_ptr<Mailbox> mailbox,
                    ControlHandlers handlers)
      : path_(std::move(path)),
        listener_(std::move(listener)),
        identity_(identity),
        lock_(std::move(lock)),
        mailbox_(std::move(mailbox)),
        handlers_(std::move(handlers)) {
    // thread_ is declared last, so every member serve uses is constructed before the thread
    // starts.
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters. stopping and notify make serve's collect_mail return false. join must come
  // before connections_ is cleared, since only the thread touches connections. The socket file is
  // removed last.
  ~UnixControlServer() override {
    {
      std::lock_guard lock(mailbox_->mutex);
      mailbox_->stopping = true;
    }
    mailbox_->notify();
    thread_.join();
    connections_.clear();
    remove_socket_file();
  }

  // Called from any thread. subscribers_ is raised on the server thread before a subscriber's ok
  // line is sent, so a publish made after a client reads that line sees a non-zero count.
  void publish(std::string_view event, const core::Json& payload) override {
    if (subscribers_.load() == 0) return;  // the common case: nobody listens, skip the serialising
    std::string line = line_of(core::Json{{"event", std::string(event)}, {"payload", payload}});
    {
      std::lock_guard lock(mailbox_->mutex);
      if (mailbox_->stopping) return;
      // The whole event is dropped when it would push the queue past 32 MiB. It starts being
      // accepted again once collect_mail resets event_bytes.
      if (mailbox_->event_bytes + line.size() > kMaxQueuedEventBytes) {
        if (!std::exchange(mailbox_->overflow_logged, true)) {
          log().warn("The control server is not keeping up; dropping events until it catches up");
        }
        return;
      }
      mailbox_->event_bytes += line.size();
      mailbox_->events.push_back(std::move(line));
    }
    mailbox_->notify();
  }

 private:
  // Each round rebuilds the poll list: slot 0 is the eventfd, slot 1 the listener, and slot i + 2
  // is connections_[i].
  void serve() {
    std::vector<pollfd> polled;
    while (true) {
      polled.clear();
      polled.push_back({mailbox_->wake.get(), POLLIN, 0});
      polled.push_back({listener_.get(), POLLIN, 0});
      for (const auto& connection : connections_) polled.push_back({connection->fd.get(), interest(*connection), 0});

      // The timeout is the nearest Request or Reply deadline, so close_expired runs on time.
      if (::poll(polled.data(), polled.size(), poll_timeout_ms()) < 0) {
        if (errno == EINTR) continue;
        log().error("Control server poll failed: {}", errno_text(errno));
        std::this_thread::sleep_for(100ms);  // never spin on a persistent failure
        continue;
      }
      // Reading resets the eventfd counter, so poll stops reporting it readable until the next
      // notify.
      if (polled[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(mailbox_->wake.get(), &count, sizeof(count));
        if (!collect_mail()) return;
      }
      // New connections are appended only after this loop, so the indexes still line up.
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (const short events = polled[i + 2].revents; events != 0) service(*connections_[i], events);
      }
      if ((polled[1].revents & POLLIN) != 0) accept_clients();
      close_expired(Clock::now());
      // Removal happens only here, after every step of the round has used the indexes.
      std::erase_if(connections_, [](const auto& connection) { return connection->closed; });
    }
  }

  // Waiting and Events with empty output ask for nothing. Hang-ups and errors are still reported
  // for them.
  static short interest(const Connection& connection) {
    switch (connection.phase) {
      case Connection::Phase::Request: return POLLIN;
      case Connection::Phase::Reply: return POLLOUT;
      case Connection::Phase::Events: return connection.output.empty() ? 0 : POLLOUT;
      case Connection::Phase::Waiting: break;  // only hang-ups matter; they are always reported
    }
    return 0;
  }

  // Returns -1 (wait forever) when no connection has a deadline, and 0 once one has passed. With
  // 2.3 ms left it returns 3.
  int poll_timeout_ms() const {
    std::optional<Clock::time_point> soonest;
    for (const auto& connection : connections_) {
      if (connection->phase != Connection::Phase::Request && connection->phase != Connection::Phase::Reply) continue;
      if (!soonest || connection->deadline < *soonest) soonest = connection->deadline;
    }
    if (!soonest) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  }

  // False once the server is stopping.
  bool collect_mail() {
    // Swapping under the lock and sending outside it keeps publishers and responders from waiting
    // on slow sockets.
    std::deque<std::pair<std::uint64_t, std::string>> replies;
    std::deque<std::string> events;
    {
      std::lock_guard lock(mailbox_->mutex);
      if (mailbox_->stopping) return false;
      replies.swap(mailbox_->replies);
      events.swap(mailbox_->events);
      // Resetting here lets publish queue again after an overflow.
      mailbox_->event_bytes = 0;
      mailbox_->overflow_logged = false;
    }
    for (auto& [id, line] : replies) {
      const auto found = std::ranges::find_if(connections_, [id](const auto& c) { return c->id == id; });
      // A client that hung up while waiting is already gone; its reply has nowhere to go.
      if (found != connections_.end() && !(*found)->closed && (*found)->phase == Connection::Phase::Waiting) {
        send_reply(**found, std::move(line));
      }
    }
    if (events.empty()) return true;
    for (auto& connection : connections_) {
      if (!connection->closed && connection->phase == Connection::Phase::Events) deliver_events(*connection, events);
    }
    return true;
  }

  // If adding an event would push pending output past 8 MiB, the subscriber is closed. For
  // example, 7.9 MiB pending plus a 200 KiB event closes it.
  void deliver_events(Connection& subscriber, const std::deque<std::string>& events) {
    for (const auto& line : events) {
      if (subscriber.output.size() + line.size() > kMaxEventBacklogBytes) {
        log().warn("Dropping an events client that stopped reading");
        return close(subscriber);
      }
      subscriber.output += line;
    }
    flush(subscriber);
  }

  // Loops until EAGAIN, so every pending client is taken on one wake-up.
  void accept_clients() {
    while (true) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (client.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        log().warn("Control server could not accept a connection: {}", errno_text(errno));
        std::this_thread::sleep_for(100ms);  // out of descriptors: the listener stays readable
        return;
      }
      ucred peer{};
      socklen_t size = sizeof(peer);
      // A rejected client's descriptor is closed when client goes out of scope at continue.
      if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        log().warn("Closed a control connection whose user could not be checked: {}", errno_text(errno));
        continue;
      }
      if (peer.uid != ::geteuid()) {
        log().warn("Closed a control connection from user id {} (process {}); only user id {} may control Tavro Lite",
                   peer.uid, peer.pid, ::geteuid());
        continue;
      }
      if (connections_.size() >= kMaxConnections) {
        log().warn("Closed a control connection: {} are already open", kMaxConnections);
        continue;
      }
      auto connection = std::make_unique<Connection>();
      connection->id = next_id_++;
      connection->fd = std::move(client);
      // The whole request line must arrive before this deadline, or close_expired drops the
      // client.
      connection->deadline = Clock::now() + kTransferTimeout;
      connections_.push_back(std::move(connection));
    }
  }

  // POLLERR or POLLNVAL closes the connection in any phase.
  void service(Connection& connection, short events) {
    if (connection.closed) return;
    if ((events & (POLLERR | POLLNVAL)) != 0) return close(connection);
    switch (connection.phase) {
      case Connection::Phase::Request:
        // POLLHUP still reads, so a request ended by closing is seen as recv returning 0 and
        // handled.
        if ((events & (POLLIN | POLLHUP)) != 0) read_request(connection);
        return;
      case Connection::Phase::Waiting:
        if ((events & POLLHUP) != 0) close(connection);  // the client gave up waiting
        return;
      case Connection::Phase::Reply:
      case Connection::Phase::Events:
        if ((events & POLLHUP) != 0) return close(connection);
        if ((events & POLLOUT) != 0) flush(connection);
        return;
    }
  }

  // Reads until EAGAIN because the socket is non-blocking. Only the first newline counts; resize
  // discards any bytes after it.
  void read_request(Connection& connection) {
    char buffer[64 * 1024];
    while (true) {
      const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof(buffer), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) close(connection);
        return;
      }
      if (got == 0) {  // a client that ends its request by closing instead of with a newline
        if (connection.input.empty()) return close(connection);
        return handle_line(connection, std::exchange(connection.input, {}));
      }
      // The search starts at the old size so bytes already scanned are not scanned again.
      const std::size_t searched = connection.input.size();
      connection.input.append(buffer, static_cast<std::size_t>(got));
      if (const auto end = connection.input.find('\n', searched); end != std::string::npos) {
        connection.input.resize(end);
        return handle_line(connection, std::exchange(connection.input, {}));
      }
      // A line over the limit gets an error reply, and the connection closes once that reply is
      // written.
      if (connection.input.size() > kMaxRequestBytes) {
        connection.input.clear();
        return send_reply(connection, error_line("The request line is longer than 1 MiB"));
      }
    }
  }

  // A malformed request gets an ok:false line and then closes, like any Reply.
  void handle_line(Connection& connection, const std::string& line) {
    auto request = parse_request(line);
    if (!request) return send_reply(connection, error_line(request.error()));
    switch (request->kind) {
      case Request::Kind::Toggle: return toggle(connection);
      case Request::Kind::Invoke: return invoke(connection, std::move(request->name), std::move(request->args));
      case Request::Kind::Events:
        connection.phase = Connection::Phase::Events;
        ++subscribers_;
        connection.output = kOk;  // tells the subscriber that every later publish reaches it
        return flush(connection);
    }
  }

  // Runs the handler on the server thread. Catching its exception keeps a failing handler from
  // ending serve.
  void toggle(Connection& connection) {
    if (!handlers_.toggle) return send_reply(connection, error_line("toggle is not available"));
    try {
      handlers_.toggle();
    } catch (const std::exception& e) {
      log().error("The toggle handler failed: {}", e.what());
      return send_reply(connection, error_line("toggle failed"));
    }
    send_reply(connection, std::string(kOk));
  }

  // Waiting is set before the handler runs, because collect_mail delivers a reply only to a
  // Waiting connection. The handler may answer at once or later from any thread; the reply always
  // travels through the Mailbox.
  void invoke(Connection& connection, std::string name, core::Json args) {
    if (!handlers_.invoke) return send_reply(connection, error_line("invoke is not available"));
    connection.phase = Connection::Phase::Waiting;
    // Shared so every copy of the responder uses one answered_ flag. The destructor answers when
    // the last copy is gone.
    auto pending = std::make_shared<PendingReply>(mailbox_, connection.id, name);
    InvokeResponder respond = [pending = std::move(pending)](InvokeReply reply) { pending->answer(std::move(reply)); };
    try {
      handlers_.invoke(std::move(name), std::move(args), std::move(respond));
    } catch (const std::exception& e) {
      // The responder copies the handler dropped while unwinding answer "No reply".
      log().error("An invoke handler failed: {}", e.what());
    }
  }

  // Restarts the deadline, so the reply gets a full kTransferTimeout to be written.
  void send_reply(Connection& connection, std::string line) {
    connection.phase = Connection::Phase::Reply;
    connection.output = std::move(line);
    connection.deadline = Clock::now() + kTransferTimeout;
    flush(connection);
  }

  // Sends as much as the socket takes now. The rest stays in output and resumes when poll reports
  // POLLOUT. A Reply connection closes once its output is empty; Events stays open.
  void flush(Connection& connection) {
    std::size_t sent = 0;
    while (sent < connection.output.size()) {
      const ssize_t wrote = ::send(connection.fd.get(), connection.output.data() + sent, connection.output.size() - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote >= 0) {
        sent += static_cast<std::size_t>(wrote);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return close(connection);
    }
    connection.output.erase(0, sent);
    if (connection.output.empty() && connection.phase == Connection::Phase::Reply) close(connection);
  }

  void close_expired(Clock::time_point now) {
    for (auto& connection : connections_) {
      const bool timed = connection->phase == Connection::Phase::Request || connection->phase == Connection::Phase::Reply;
      if (!connection->closed && timed && connection->deadline <= now) {
        log().info("Closed a control connection that stalled for {} s", kTransferTimeout.count());
        close(*connection);
      }
    }
  }

  // Safe to call twice. The descriptor is released at once, but the object is removed only at the
  // end of serve's round.
  void close(Connection& connection) {
    if (connection.closed) return;
    if (connection.phase == Connection::Phase::Events) --subscribers_;
    connection.closed = true;
    connection.fd.reset();
  }

  // Only our own socket: never a file someone put in its place after we bound.
  void remove_socket_file() const {
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == identity_.device && info.st_ino == identity_.inode) {
      ::unlink(path_.c_str());
    }
  }

  fs::path path_;
  UniqueFd listener_;
  FileIdentity identity_;
  UniqueFd lock_;
  std::shared_ptr<Mailbox> mailbox_;
  ControlHandlers handlers_;
  // Atomic because publish reads it from other threads.
  std::atomic<std::size_t> subscribers_{0};
  // Touched by the server thread only.
  std::vector<std::unique_ptr<Connection>> connections_;
  // Starts at 1 and rises by one per accepted client, so ids are not reused while the server
  // lives.
  std::uint64_t next_id_ = 1;
  std::thread thread_;  // last: starts after every member it uses exists
};

}  // namespace

// The order matters: the folder is checked before the lock file is created in it, and the lock is
// taken before the stale check and bind. If the eventfd fails, the bound socket is unlinked. The
// lock moves into the server.
core::Result<std::unique_ptr<ControlServer>> start_control_server(const fs::path& path, ControlHandlers handlers) {
  auto address = socket_address(path);
  if (!address) return core::fail(address.error());
  // A bare file name uses the current folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto ready = ensure_private_folder(folder); !ready) return core::fail(ready.error());
  auto lock = take_instance_lock(path);
  if (!lock) return core::fail(lock.error());
  if (auto cleared = clear_stale_socket(path, *address); !cleared) return core::fail(cleared.error());
  auto listening = listen_at(path, *address);
  if (!listening) return core::fail(listening.error());

  auto mailbox = std::make_shared<Mailbox>();
  // Non-blocking, so Mailbox::notify never blocks a publisher.
  mailbox->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (mailbox->wake.get() < 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return core::fail(fmt::format("Could not create the control server's wake-up descriptor: {}", errno_text(error)));
  }
  log().info("Control socket listening on {}", path.native());
  return std::make_unique<UnixControlServer>(path, std::move(listening->first), listening->second, std::move(*lock),
                                             std::move(mailbox), std::move(handlers));
}

}  // namespace platform
