#pragma once
// One or two sentences on what the user was doing just before the turn, from the text read off
// the background frames of the ~30 s before Ctrl+G. Empty whenever that cannot be had.
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "context/background/captured_frame.h"
#include "core/runtime.h"
#include "storyboard/cloud/messages.h"

namespace app::pipeline {

inline constexpr std::size_t kRecentScreenChars = 1200;
inline constexpr std::size_t kRecentTextBytes = 5000;

// The distinct screens' text, oldest first, joined with "\n--- next screen ---\n" and cut to
// 5000 bytes on a character boundary; empty when no frame had text.
[[nodiscard]] std::string recent_screens_text(std::span<const context::background::CapturedFrame> frames);

[[nodiscard]] cloud::MessagesRequest recent_activity_request(std::string_view screens_text);

[[nodiscard]] boost::asio::awaitable<std::string> summarize_recent_activity(
    core::Runtime& runtime, const cloud::MessagesClient& client,
    std::span<const context::background::CapturedFrame> frames);

}  // namespace app::pipeline
