#pragma once
// One frame of the rolling background memory of the screen, handed to a turn as what was on
// screen just before it started.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace context::background {

struct CapturedFrame {
  std::vector<std::uint8_t> jpeg;  // the whole main display, full resolution
  std::string ocr_text;            // empty when not read or nothing was recognised
  std::chrono::system_clock::time_point timestamp{};  // just before the capture started
};

}  // namespace context::background
