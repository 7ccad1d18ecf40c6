#include "core/runtime.h"

#include <exception>

#include "core/log.h"

namespace core {

Runtime::Runtime(int blocking_threads) : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (int i = 0; i < kRuntimeThreads; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A handler threw: keep the runtime alive for everyone else.
          log::logger(log::target::app).error("async runtime: unhandled exception: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log::logger(log::target::app).error("async task failed: {}", e.what());
    } catch (...) {
      log::logger(log::target::app).error("async task failed with an unknown exception");
    }
  });
}

void Runtime::shutdown() {
  if (!stopping_.exchange(true)) {
    work_.reset();
    io_.stop();
    blocking_.stop();
  }
  if (io_.get_executor().running_in_this_thread() || blocking_.get_executor().running_in_this_thread()) return;
  std::lock_guard lock(join_mutex_);
  blocking_.join();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace core
