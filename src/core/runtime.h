#pragma once
// The async runtime: one io_context run by two threads for coroutines (loops, command handlers,
// pipelines) and a separate pool for blocking work (capture, OCR, whisper, rendering, HTTP).
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

namespace asio = boost::asio;

class Runtime {
 public:
  static constexpr int kRuntimeThreads = 2;

  explicit Runtime(int blocking_threads = 8);
  ~Runtime();  // stops both and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return io_.get_executor(); }
  [[nodiscard]] asio::io_context& io_context() { return io_; }

  // Starts a coroutine on the runtime; it runs until it returns. Exceptions escaping it are
  // logged, never rethrown into the runtime threads.
  void spawn(asio::awaitable<void> task);

  // Runs `f` on the blocking pool and resumes the caller on its own executor with the result.
  //
  // GCC 12 trap: inside a coroutine, a lambda with init-captures written as a temporary in the
  // co_await expression (`co_await rt.run_blocking([s = std::move(s)] {...})`) is built at the
  // wrong address and its captures are destroyed twice. Name the lambda first, then move it in.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F f);

  // Stops accepting work and joins the threads; idempotent.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::jthread> threads_;
  bool stopped_ = false;
};

// Not a coroutine itself, so the callable is moved straight into the pool's work item.
template <typename F>
asio::awaitable<std::invoke_result_t<F>> Runtime::run_blocking(F f) {
  using R = std::invoke_result_t<F>;
  auto& pool = blocking_;
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&pool](auto handler, F f) {
          asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
            f();
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, std::move(handler));
          });
        },
        asio::use_awaitable, std::move(f));
  } else {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [&pool](auto handler, F f) {
          asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
            R result = f();
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          });
        },
        asio::use_awaitable, std::move(f));
  }
}

}  // namespace core
