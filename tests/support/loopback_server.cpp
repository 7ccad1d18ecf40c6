#include "support/loopback_server.h"

#include <algorithm>
#include <chrono>
#include <memory>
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

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [&] { return open_; });
}

void serve_generated(httplib::Response& response, const GeneratedBody& body) {
  // Small chunks: httplib's chunked writer slows down tenfold with chunks of 64 KiB and more.
  constexpr uint64_t kChunk = 8 * 1024;
  auto zeros = std::make_shared<std::string>(kChunk, '\0');
  // Writes the bytes from `offset` on; false once the body is done or dropped.
  auto write_from = [body, zeros](uint64_t offset, httplib::DataSink& sink) -> bool {
    if (body.drop_after && offset >= *body.drop_after) return false;
    uint64_t end = std::min(body.size, offset + kChunk);
    if (body.drop_after) end = std::min(end, *body.drop_after);
    std::string chunk;
    if (offset < body.prefix.size()) chunk = body.prefix.substr(offset, end - offset);
    chunk.append(zeros->data(), end - offset - chunk.size());
    if (!sink.write(chunk.data(), chunk.size())) return false;
    if (offset == 0 && body.pause_after_first_chunk != nullptr) body.pause_after_first_chunk->wait();
    return true;
  };
  if (body.content_length) {
    response.set_content_provider(body.size, "application/octet-stream",
                                  [write_from](size_t offset, size_t, httplib::DataSink& sink) { return write_from(offset, sink); });
  } else {
    response.set_chunked_content_provider("application/octet-stream", [write_from, size = body.size](size_t offset, httplib::DataSink& sink) {
      if (offset >= size) {
        sink.done();
        return true;
      }
      return write_from(offset, sink);
    });
  }
}

}  // namespace tavro_test
