#pragma once
// The speech lock: lets one task speaking worker speak at a time, so the replies of two tasks
// may alternate sentence by sentence but never overlap. Waiting for it suspends the coroutine,
// never a runtime thread.
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/notifier.h"

namespace tts {

class SpeechLock {
 public:
  // Holds the lock until destroyed or moved from.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->unlock();
    }

   private:
    friend class SpeechLock;
    explicit Guard(SpeechLock* lock) : lock_(lock) {}
    SpeechLock* lock_;
  };

  // Waits until the lock is free and takes it. The SpeechLock must outlive every Guard.
  boost::asio::awaitable<Guard> lock();
  [[nodiscard]] std::optional<Guard> try_lock();

 private:
  void unlock();

  std::mutex mutex_;
  bool held_ = false;
  // notify_one leaves a permit when nobody waits yet, so a release that lands between a
  // waiter's failed attempt and its wait still wakes it.
  core::Notifier released_;
};

}  // namespace tts
