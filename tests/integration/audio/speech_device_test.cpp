// The speech device on real ggml: Mesa's software Vulkan device (lavapipe, installed by set-up)
// stands in for a GPU to prove whisper's Vulkan path gives what the CPU gives, and shows that
// the device choice leaves it alone unless asked. ggml reads its device variables once per
// process, so every run on a device is a child process of this binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio/model_downloader.h"
#include "audio/speech_device.h"
#include "audio/stt.h"
#include "audio/vulkan_devices.h"
#include "core/json.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/whisper_test_model.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Where a child run writes what it saw; unset in an ordinary run.
constexpr const char* kReportVariable = "TAVRO_TEST_SPEECH_DEVICE_REPORT";

// Few words: on lavapipe every decoding step of even this toy model takes about 0.4 s, and its
// encoder 14 s (the 30-s window is always encoded).
const tavro_test::SentenceModel kSentence{.sentence = "Open the blue window", .end_seconds = 2.0};

std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16'000));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16'000));
  }
  return samples;
}

// Run on its own, this checks the sentence model on whatever device this machine gives speech;
// run by the tests below, it also reports the registry, the device line and the timed words.
TEST(SpeechOnTheChosenDevice, SaysTheSentenceModelsWords) {
  tavro_test::TempHome home;
  tavro_test::ScopedEnv no_override("TAVRO_WHISPER_MODEL", std::nullopt);
  audio::stt::ModelDownloader downloader("http://127.0.0.1:9/unused/ggml-large-v3-turbo.bin");
  tavro_test::LogCapture log("tavro_lib::audio");

  auto stt = audio::stt::SpeechToText::create(tavro_test::whisper_sentence_model(kSentence), downloader);
  ASSERT_TRUE(stt.has_value()) << stt.error();
  auto transcript = stt->transcribe_timed(tone(kSentence.end_seconds));
  ASSERT_TRUE(transcript.has_value()) << transcript.error();
  EXPECT_EQ(transcript->text, kSentence.sentence);
  ASSERT_EQ(transcript->words.size(), 4u);

  const char* report_path = std::getenv(kReportVariable);
  if (report_path == nullptr) return;
  core::Json report{{"device", ""}, {"registry", core::Json::array()}, {"words", audio::to_json(transcript->words)}};
  for (const auto& line : log.lines()) {
    if (line.starts_with("info Speech model runs on")) report["device"] = line.substr(5);
  }
  for (const auto& device : audio::stt::registry_devices()) {
    report["registry"].push_back({{"name", device.name}, {"description", device.description}, {"software", device.software}});
  }
  std::ofstream(report_path) << report.dump(2);
}

class SpeechDevice : public ::testing::Test {
 protected:
  // This binary's run of the test above in a child with `env` added, and its report.
  core::Json run_on_device(std::vector<std::pair<std::string, std::string>> env) {
    const fs::path report = home_.path() / "report.json";
    fs::remove(report);
    platform::ProcessSpec child;
    child.program = fs::read_symlink("/proc/self/exe").string();
    child.args = {"--gtest_filter=SpeechOnTheChosenDevice.*"};
    child.env = std::move(env);
    child.env.emplace_back(kReportVariable, report.string());
    child.stdout_mode = platform::Output::Capture;
    child.stderr_mode = platform::Output::Capture;
    child.timeout = std::chrono::minutes(4);
    auto ran = platform::run(child);
    if (!ran) throw std::runtime_error(ran.error());
    EXPECT_TRUE(ran->status.success()) << ran->stdout_text << ran->stderr_text;
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = core::parse_json(text.str());
    if (!parsed) ADD_FAILURE() << "no report: " << parsed.error() << "\n" << ran->stdout_text << ran->stderr_text;
    return parsed.value_or(core::Json::object());
  }

  tavro_test::TempHome home_;
};

TEST_F(SpeechDevice, SoftwareVulkanGivesTheWordsAndTimingsOfTheCpu) {
  tavro_test::whisper_sentence_model(kSentence);  // built here, where a failure says why

  const core::Json on_cpu = run_on_device({{audio::stt::kSpeechDeviceVariable, "cpu"}});
  const core::Json on_vulkan = run_on_device({{audio::stt::kSpeechDeviceVariable, "software-vulkan"}});

  EXPECT_THAT(on_cpu.value("device", ""), StartsWith("Speech model runs on the CPU ("));
  EXPECT_THAT(on_vulkan.value("device", ""), StartsWith("Speech model runs on "));
  EXPECT_THAT(on_vulkan.value("device", ""), HasSubstr("(Vulkan"));
  ASSERT_TRUE(on_cpu.contains("words"));
  EXPECT_EQ(on_vulkan.value("words", core::Json()), on_cpu["words"]);
}

TEST_F(SpeechDevice, NeverTakesASoftwareDeviceWithoutTheOptIn) {
  // Shown to ggml by its own variable, the software device is a GPU-type device to it.
  const auto vulkan = audio::stt::vulkan_devices();
  ASSERT_TRUE(vulkan.has_value()) << "Vulkan could not be asked";
  std::optional<size_t> software;
  for (size_t i = 0; i < vulkan->size() && !software; ++i) {
    if ((*vulkan)[i].cpu) software = i;
  }
  ASSERT_TRUE(software) << "no software Vulkan device; scripts/setup installs mesa-vulkan-drivers";

  const core::Json ran = run_on_device(
      {{"GGML_VK_VISIBLE_DEVICES", std::to_string(*software)}, {audio::stt::kSpeechDeviceVariable, ""}});

  bool listed = false;
  for (const auto& device : ran.value("registry", core::Json::array())) {
    listed = listed || (device.value("software", false) && device.value("description", "") == (*vulkan)[*software].name);
  }
  EXPECT_TRUE(listed) << ran.dump(2);
  EXPECT_THAT(ran.value("device", ""), StartsWith("Speech model runs on the CPU (")) << ran.dump(2);
}

}  // namespace
