#pragma once
// Screen text through the OCR program `ocr_helper` (src/context/ocr/ocr_helper), one child process per
// image: built with the app and installed beside it, so there is nothing to compile at first use.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.h"

namespace core {
class Runtime;
}

namespace context::ocr {

// Names another program to run instead of the one beside the executable (tests, self-built copies).
inline constexpr char kHelperVariable[] = "TAVRO_OCR_HELPER";
inline constexpr std::chrono::seconds kRecognitionTimeout{3};

// $TAVRO_OCR_HELPER when set and not empty, else "ocr_helper" in the running executable's folder.
[[nodiscard]] core::Result<std::filesystem::path> ocr_binary_path();

// The program's path once it is an executable file. Existence is all that is checked: a program
// that is there but broken shows up as a failed recognition.
[[nodiscard]] boost::asio::awaitable<core::Result<std::filesystem::path>> ensure_ocr_binary();

// The languages the program at `helper` is told to read (TAVRO_OCR_LANGS in its environment):
// TAVRO_OCR_LANGS, else English plus the locale's language, cut down to the installed packs.
// Decided once per program and environment (asking the program for its packs only when more
// than English is wanted), and only then are missing packs or a malformed list logged, so an app
// run warns once however many images it reads. Blocking.
[[nodiscard]] std::string ocr_languages_for(const std::filesystem::path& helper);

// The recognised lines of one image, each ending in a line feed; empty when there is no text.
// Runs on the blocking pool of `runtime`; a run past kRecognitionTimeout is killed.
[[nodiscard]] boost::asio::awaitable<core::Result<std::string>> recognize_text(core::Runtime& runtime,
                                                                               std::filesystem::path image);

}  // namespace context::ocr
