// Which espeak-ng voice the assistant speaks with, from what `espeak-ng --voices` lists.
#include "turn/speech/voice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kHeader = "Pty Language       Age/Gender VoiceName          File                 Other Languages\n";

std::string line(const char* language, const char* file) {
  return std::string(" 5  ") + language + "  --/M  SomeName  " + file + "\n";
}

TEST(ChooseVoice, TakesTheFirstPreferredVoiceThatIsInstalled) {
  struct Case {
    const char* what;
    std::string listing;
    std::string voice;
    bool is_default;
  };
  const Case cases[] = {
      {"preference order wins over listing order",
       kHeader + line("en-gb", "gmw/en") + line("en-gb-x-rp", "gmw/en-GB-x-rp") + line("en-us", "gmw/en-US"), "en-us", false},
      {"next preferred when the first is missing", kHeader + line("de", "gmw/de") + line("en-gb", "gmw/en") + line("en-gb-x-rp", "gmw/en-GB-x-rp"),
       "en-gb-x-rp", false},
      {"a longer name is not its prefix", kHeader + line("en-gb-x-gbclan", "gmw/en-GB-x-gbclan") + line("en-usx", "gmw/x"), "en-us",
       true},
      {"MBROLA voices are passed over", kHeader + line("en-us", "mb/mb-us1") + line("en-gb", "gmw/en"), "en-gb", false},
      {"no English voice", kHeader + line("fr-fr", "roa/fr") + line("de", "gmw/de"), "en-us", true},
      {"espeak-ng could not run", "", "en-us", true},
      {"only the header", kHeader, "en-us", true},
      {"a listing without its header", line("en-gb", "gmw/en") + "\n\n", "en-gb", false},
      {"the header is not a voice", std::string("Pty en-us\n"), "en-us", true},
      {"tabs, carriage returns, stray bytes", std::string(kHeader) + " 5\ten-gb\t--/M\tEnglish\tgmw/en\r\n \xff\xfe junk\n", "en-gb", false},
  };
  for (const auto& c : cases) {
    const tts::VoiceChoice choice = tts::choose_voice(c.listing);
    EXPECT_EQ(choice.name, c.voice) << c.what;
    EXPECT_EQ(choice.is_default, c.is_default) << c.what;
  }
}

}  // namespace
