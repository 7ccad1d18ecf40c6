#include "platform/sound.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include <canberra.h>
#include <fmt/format.h>

namespace platform {

namespace {

// Filled by libcanberra's own thread when the sound ends; waited on by the playing thread. The
// callback owns one reference, so a sound that outlasts its waiter still finds this alive.
struct Finish {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int error = CA_SUCCESS;
};

void on_finished(ca_context*, uint32_t, int error_code, void* userdata) {
  auto* owned = static_cast<std::shared_ptr<Finish>*>(userdata);
  std::shared_ptr<Finish> finish = std::move(*owned);
  delete owned;
  {
    std::lock_guard lock(finish->mutex);
    finish->done = true;
    finish->error = error_code;
  }
  finish->cv.notify_all();
}

class CanberraSoundPlayer final : public SoundPlayer {
 public:
  core::Status play_event(std::string_view event_id, std::chrono::milliseconds limit) override {
    const std::string id(event_id);
    const uint32_t play_id = next_id_.fetch_add(1);
    auto finish = std::make_shared<Finish>();
    {
      std::lock_guard lock(mutex_);
      if (context_ == nullptr) {
        if (int rc = open_locked(); rc != CA_SUCCESS) {
          return core::fail(fmt::format("could not set up event sounds: {}", ca_strerror(rc)));
        }
      }
      ca_proplist* props = nullptr;
      ca_proplist_create(&props);
      ca_proplist_sets(props, CA_PROP_EVENT_ID, id.c_str());
      auto* callback_ref = new std::shared_ptr<Finish>(finish);
      int rc = ca_context_play_full(context_, play_id, props, &on_finished, callback_ref);
      ca_proplist_destroy(props);
      if (rc != CA_SUCCESS) {
        delete callback_ref;  // not started: the callback never runs
        // The sound server went away or restarted: the next sound opens a fresh connection.
        if (rc == CA_ERROR_DISCONNECTED || rc == CA_ERROR_STATE) {
          ca_context_destroy(context_);
          context_ = nullptr;
        }
        return core::fail(fmt::format("could not play the sound \"{}\": {}", id, ca_strerror(rc)));
      }
    }

    std::unique_lock lock(finish->mutex);
    if (!finish->cv.wait_for(lock, limit, [&] { return finish->done; })) {
      lock.unlock();
      std::lock_guard context_lock(mutex_);
      if (context_ != nullptr) ca_context_cancel(context_, play_id);
      return core::fail(fmt::format("the sound \"{}\" did not finish within {} ms", id, limit.count()));
    }
    if (finish->error != CA_SUCCESS) {
      return core::fail(fmt::format("the sound \"{}\" failed: {}", id, ca_strerror(finish->error)));
    }
    return {};
  }

 private:
  int open_locked() {
    if (int rc = ca_context_create(&context_); rc != CA_SUCCESS) {
      context_ = nullptr;
      return rc;
    }
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Tavro Lite", CA_PROP_APPLICATION_ID,
                            "com.tavro.app.lite", nullptr);
    return CA_SUCCESS;
  }

  std::mutex mutex_;
  // Opened at the first sound and kept, even past the player (the app has one for its whole
  // run): destroying a context unloads its output backend, and the ALSA backend can still have
  // a thread running in it then (seen as crashes in a foreign thread right after a sound).
  ca_context* context_ = nullptr;
  std::atomic<uint32_t> next_id_{1};
};

}  // namespace

std::shared_ptr<SoundPlayer> create_sound_player() { return std::make_shared<CanberraSoundPlayer>(); }

}  // namespace platform
