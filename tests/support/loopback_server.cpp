#include "support/loopback_server.h"

#include <chrono>
#include <stdexcept>

namespace tavro_test {

void LoopbackServer::start() {
  port_ = http.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server could not bind");
  thread_ = std::thread([this] { http.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so don't hand out a server that can't stop.
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
  if (thread_.joinable()) {
    http.stop();
    thread_.join();
  }
}

LoopbackServer::~LoopbackServer() { stop(); }

}  // namespace tavro_test
