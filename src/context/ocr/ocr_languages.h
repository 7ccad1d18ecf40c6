#pragma once
// Which tesseract languages a read loads: each loaded language is one more recogniser run over
// every line, so loading every installed pack made a read several times slower for nothing.
// English, plus the language of the user's locale; TAVRO_OCR_LANGS replaces both.
//
// Plain standard C++ only: the OCR program compiles this file too, so that run by hand it picks
// the same languages as when the app runs it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace context::ocr {

// tesseract's own form, "eng+deu": the first code is the main language.
inline constexpr char kLanguagesVariable[] = "TAVRO_OCR_LANGS";
inline constexpr char kEnglish[] = "eng";

// The variables that decide, as read from the environment (unset: nothing).
struct LanguageEnvironment {
  std::optional<std::string> ocr_langs;  // TAVRO_OCR_LANGS
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_messages;
  std::optional<std::string> lang;
};

[[nodiscard]] LanguageEnvironment process_language_environment();

// The locale that names the user's language: the first set and non-empty of LC_ALL,
// LC_MESSAGES and LANG, as POSIX orders them; nothing when none is.
[[nodiscard]] std::optional<std::string> messages_locale(const LanguageEnvironment& environment);

// tesseract's code for the language of a locale name such as "de_DE.UTF-8", "pt_BR",
// "zh_TW.UTF-8" or "sr_RS@latin"; nothing for "C", "POSIX" and languages tesseract cannot read.
[[nodiscard]] std::optional<std::string> tesseract_language_for_locale(std::string_view locale);

// The codes of a "eng+deu" list, duplicates dropped; nothing unless it is one or more codes of
// a-z and "_" joined by single "+".
[[nodiscard]] std::optional<std::vector<std::string>> parse_language_list(std::string_view text);

[[nodiscard]] std::string join_languages(const std::vector<std::string>& codes);

struct LanguageRequest {
  std::vector<std::string> languages;  // in tesseract's order: the main language first
  bool from_variable = false;          // TAVRO_OCR_LANGS decided
  bool variable_invalid = false;       // TAVRO_OCR_LANGS was set but not a list; the locale decided
};

// TAVRO_OCR_LANGS when it is a valid list, else English plus the locale's language.
[[nodiscard]] LanguageRequest requested_languages(const LanguageEnvironment& environment);

struct LanguageChoice {
  std::string languages;              // what the OCR program loads, "eng" when nothing else is left
  std::vector<std::string> missing;   // requested but not installed, in the request's order
};

// The request cut down to the installed packs.
[[nodiscard]] LanguageChoice installed_choice(const std::vector<std::string>& requested,
                                              const std::vector<std::string>& installed);

// Debian's package of a tesseract language: "chi_sim" is in tesseract-ocr-chi-sim.
[[nodiscard]] std::string language_package(std::string_view code);

}  // namespace context::ocr
