#pragma once
// A storyboard on disk: one folder per storyboard under ~/.tavro-lite/storyboards, written once
// by generation and read back by the sharing operations.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace share {

// One screenshot of the storyboard, in scene order.
struct SceneShot {
  std::string caption;
  std::vector<std::uint8_t> jpeg;  // written to disk unchanged; empty = skipped
  std::optional<std::string> source;
};

// The content of "bundle.json", fields in the file's key order.
struct StoryboardBundle {
  std::string id;
  std::filesystem::path dir;
  std::string share_link;
  std::string clipboard_text;
  std::uint64_t screenshot_count = 0;
  std::string transcript;
  std::string system_context;
  std::string recent_activity;
  std::vector<std::string> image_files;
  std::vector<std::string> scene_captions;
  std::vector<std::optional<std::string>> scene_sources;
};

// ~/.tavro-lite/storyboards; "./.tavro-lite/storyboards" when there is no home directory.
[[nodiscard]] std::filesystem::path storyboards_root();

// The folder of a storyboard. The ID comes from the page, so only a canonical lower-case v4 UUID
// is accepted: anything else ("../x", "/etc", upper case, braces) is "Invalid storyboard ID.".
[[nodiscard]] core::Result<std::filesystem::path> bundle_dir(std::string_view id);

// Writes the whole bundle. The ID is trusted here: the task pipeline makes a fresh one.
[[nodiscard]] core::Result<StoryboardBundle> generate_bundle(std::string_view id, std::string_view transcript,
                                                           std::string_view system_context,
                                                           std::string_view recent_activity,
                                                           std::span<const SceneShot> shots);

// The stored bundle of a storyboard, checked against the ID it was asked for.
[[nodiscard]] core::Result<StoryboardBundle> load_bundle(std::string_view id);

}  // namespace share
