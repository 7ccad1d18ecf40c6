// The turn's event sounds played for real: libcanberra, the freedesktop theme and the session's
// sound server.
#include <gtest/gtest.h>

#include "platform/sound.h"
#include "tts_test_support.h"
#include "turn/speech/sound.h"

namespace {

using namespace tts_test;

class EventSounds : public WithSoundServer {};

TEST_F(EventSounds, BothTurnSoundsAreHeard) {
  auto player = platform::create_sound_player();
  for (const char* name : {"Tink", "Pop"}) {
    SCOPED_TRACE(name);
    auto recording = pulse_->record_monitor();
    ASSERT_TRUE(recording) << recording.error();
    auto played = player->play_event(tts::event_sound_for(name), 10s);
    ASSERT_TRUE(played) << played.error();
    std::this_thread::sleep_for(300ms);  // the monitor delivers what is still buffered
    EXPECT_GT(tavro_test::peak(recording->stop()), 500);
  }
}

TEST_F(EventSounds, AnUnknownEventIsAnErrorNotAHang) {
  auto played = platform::create_sound_player()->play_event("tavro-no-such-sound", 10s);
  EXPECT_FALSE(played);
}

}  // namespace
