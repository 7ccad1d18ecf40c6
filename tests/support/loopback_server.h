#pragma once
// An HTTP server on 127.0.0.1 and a free port, running on its own thread for one test. Tests
// register handlers on `http` before calling start().
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

namespace tavro_test {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and starts serving; returns once the server accepts connections.
  void start();
  void stop();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  httplib::Server http;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Holds server threads at a point of a response until the test opens it (or the gate dies).
class Gate {
 public:
  ~Gate() { open(); }
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A large body produced on the fly, never held whole: `prefix`, then zero bytes up to `size`.
struct GeneratedBody {
  std::string prefix = {};
  uint64_t size = 0;
  bool content_length = true;          // false: chunked, no Content-Length
  std::optional<uint64_t> drop_after = std::nullopt;  // close the connection once this many bytes went out
  Gate* pause_after_first_chunk = nullptr;  // holds the response after its first 8 KiB
};

// Sets `response` to stream the body in 8 KiB chunks.
void serve_generated(httplib::Response& response, const GeneratedBody& body);

}  // namespace tavro_test
