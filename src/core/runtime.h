#pragma once
// The async runtime: one io_context run by two threads for coroutines (loops, command handlers,
// pipelines) and a separate pool for blocking work (capture, OCR, whisper, rendering, HTTP).
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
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
  // Stops both and joins every thread. Must run on a thread of neither: a thread cannot join
  // itself, nor outlive the io_context it is running.
  ~Runtime();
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

  // Stops accepting work and joins the threads; idempotent and safe from any thread. Called from
  // one of the runtime's own threads (a handler, a coroutine or a blocking job) it only stops
  // everything and returns: joining there would be a thread joining itself. The joining is then
  // left to the destructor or a later shutdown() from another thread.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::jthread> threads_;
  std::atomic<bool> stopping_{false};
  std::mutex join_mutex_;  // joining is not safe from two threads at once
};

namespace detail {

// A throw from f() has to wait for the result slot to be filled before it can reach the caller,
// and not every R has an empty state of its own, hence the optional in between.
template <typename R>
asio::awaitable<R> unwrap_blocking_result(asio::awaitable<std::optional<R>> pending) {
  co_return std::move(*co_await std::move(pending));
}

}  // namespace detail

// Not a coroutine itself, so the callable is moved straight into the pool's work item. A throw
// from f() must not escape on a pool thread (that is std::terminate): it travels to the awaiting
// coroutine as an exception_ptr, which use_awaitable rethrows there.
template <typename F>
asio::awaitable<std::invoke_result_t<F>> Runtime::run_blocking(F f) {
  using R = std::invoke_result_t<F>;
  auto& pool = blocking_;
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [&pool](auto handler, F f) {
          asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            try {
              f();
            } catch (...) {
              error = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          });
        },
        asio::use_awaitable, std::move(f));
  } else {
    return detail::unwrap_blocking_result<R>(
        asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<R>)>(
            [&pool](auto handler, F f) {
              asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
                std::exception_ptr error;
                std::optional<R> result;
                try {
                  result.emplace(f());
                } catch (...) {
                  error = std::current_exception();
                }
                auto ex = asio::get_associated_executor(handler);
                asio::dispatch(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                  std::move(handler)(error, std::move(result));
                });
              });
            },
            asio::use_awaitable, std::move(f)));
  }
}

}  // namespace core
