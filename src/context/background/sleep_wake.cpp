#include "context/background/sleep_wake.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"

namespace context::sleep_wake {
namespace {

spdlog::logger& log() { return core::log::logger("tavro_lib::sleep_wake"); }

double seconds(std::chrono::milliseconds delay) { return std::chrono::duration<double>(delay).count(); }

}  // namespace

struct Pauser::Resumes {
  struct Pending {
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
  };
  std::mutex mutex;
  std::vector<Pending> pending;
};

Pauser::Pauser(PauseFlag paused, std::chrono::milliseconds resume_delay)
    : paused_(std::move(paused)), resume_delay_(resume_delay), resumes_(std::make_unique<Resumes>()) {}

Pauser::~Pauser() = default;

void Pauser::on_sleep() {
  sleeps_.fetch_add(1);
  paused_->store(true, std::memory_order_release);
  log().info("System going to sleep — pausing background capture & extraction");
}

void Pauser::on_wake() {
  log().info("System woke up — waiting {}s before resuming capture (display stabilization)", seconds(resume_delay_));
  const std::uint64_t woke_from = sleeps_.load();
  std::lock_guard lock(resumes_->mutex);
  std::erase_if(resumes_->pending, [](const Resumes::Pending& p) { return p.done->load(); });
  Resumes::Pending& resume = resumes_->pending.emplace_back();
  resume.thread = std::jthread([this, woke_from, done = resume.done](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock wait_lock(mutex);
    never.wait_for(wait_lock, stop, resume_delay_, [] { return false; });
    // A sleep that came after this wake owns the flag now; clearing it would let capture run
    // through the next sleep and skip that wake's delay.
    if (!stop.stop_requested() && sleeps_.load() == woke_from) {
      paused_->store(false, std::memory_order_release);
      log().info("Background capture & extraction resumed after wake delay");
    }
    done->store(true);
  });
}

SleepWakeHandle::SleepWakeHandle(std::unique_ptr<Pauser> pauser, std::unique_ptr<platform::SleepSignalWatch> watch)
    : pauser_(std::move(pauser)), watch_(std::move(watch)) {}
SleepWakeHandle::SleepWakeHandle(SleepWakeHandle&&) noexcept = default;
SleepWakeHandle& SleepWakeHandle::operator=(SleepWakeHandle&& other) noexcept {
  watch_.reset();  // before its pauser goes
  pauser_ = std::move(other.pauser_);
  watch_ = std::move(other.watch_);
  return *this;
}
SleepWakeHandle::~SleepWakeHandle() { watch_.reset(); }

core::Result<SleepWakeHandle> start_sleep_wake_listener(PauseFlag paused, ListenerOptions options) {
  auto pauser = std::make_unique<Pauser>(std::move(paused), options.resume_delay);
  Pauser* target = pauser.get();
  auto watch = platform::watch_sleep_signals(
      [target](bool going_to_sleep) {
        if (going_to_sleep) {
          target->on_sleep();
        } else {
          target->on_wake();
        }
      },
      std::move(options.bus));
  if (!watch) return core::fail(watch.error());
  return SleepWakeHandle(std::move(pauser), std::move(*watch));
}

}  // namespace context::sleep_wake
