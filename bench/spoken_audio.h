#pragma once
// Speech for the recogniser benchmarks: an espeak-ng sentence at 16 kHz, repeated with short
// pauses to any length, as a user talking to the screen would sound.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "platform/process.h"

namespace bench {

// One spoken sentence (espeak-ng, 16 kHz float), or a tone when espeak-ng is unavailable.
inline std::vector<float> spoken_phrase(
    const std::string& sentence = "Open the settings window, then click the blue button next to the tab.") {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tavro-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path wav = dir / "phrase.wav";
  const fs::path raw = dir / "phrase.f32";
  platform::ProcessSpec speak;
  speak.program = "espeak-ng";
  speak.args = {"-v", "en", "-w", wav.string(), sentence};
  platform::ProcessSpec resample;
  resample.program = "ffmpeg";
  resample.args = {"-loglevel", "error", "-y", "-i", wav.string(), "-ac", "1", "-ar", "16000", "-f", "f32le", raw.string()};
  std::vector<float> samples;
  if (platform::run_checked(speak) && platform::run_checked(resample)) {
    samples.resize(fs::file_size(raw) / sizeof(float));
    std::ifstream(raw, std::ios::binary)
        .read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  } else {
    samples.resize(3 * 16'000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 440 * i / 16'000);
  }
  fs::remove_all(dir);
  return samples;
}

// `seconds` of audio: the phrase again and again with a short pause between.
inline const std::vector<float>& spoken_audio(int seconds) {
  static const std::vector<float> phrase = spoken_phrase();
  static std::map<int, std::vector<float>> cache;
  auto& samples = cache[seconds];
  if (samples.empty()) {
    const size_t wanted = static_cast<size_t>(seconds) * 16'000;
    while (samples.size() < wanted) {
      samples.insert(samples.end(), phrase.begin(), phrase.end());
      samples.insert(samples.end(), 16'000 * 3 / 10, 0.0f);
    }
    samples.resize(wanted);
  }
  return samples;
}

}  // namespace bench
