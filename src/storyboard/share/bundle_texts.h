#pragma once
// The texts a bundle is made of, built in memory before anything is written.
#include <span>
#include <string>
#include <string_view>

#include "storyboard/share/bundle.h"

namespace share {

inline constexpr std::string_view kInstructionSentence =
    "Please actually do this for me \u2014 carry out the steps below, don't just describe or critique them.";

// What was said and where: the quoted transcript, then "## Where I am" and "## What I was doing
// just before" when they have content. No trailing whitespace.
[[nodiscard]] std::string header_text(std::string_view transcript, std::string_view system_context,
                                      std::string_view recent_activity);

// header.txt: the header text, a blank line and the instruction sentence.
[[nodiscard]] std::string header_file_text(std::string_view header);

// storyboard.md, and what the pipeline puts on the clipboard. `shots` are the written ones.
[[nodiscard]] std::string clipboard_text(std::string_view header, std::span<const SceneShot> shots);

// scenes.json: one {"caption","file","source"} object per written shot.
[[nodiscard]] std::string scene_list_json(std::span<const SceneShot> shots, std::span<const std::string> files);

// index.html: the header and every shot inlined, readable without the other files.
[[nodiscard]] std::string html_page(std::string_view header_file, std::span<const SceneShot> shots);

}  // namespace share
