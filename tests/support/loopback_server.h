#pragma once
// An HTTP server on 127.0.0.1 and a free port, running on its own thread for one test. Tests
// register handlers on `http` before calling start().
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

}  // namespace tavro_test
