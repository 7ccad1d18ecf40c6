/*
 * Works out which tesseract language codes to load and cuts that list down to the installed packs.
 * process_language_environment reads four variables with getenv. requested_languages then takes
 * either a valid TAVRO_OCR_LANGS list, through parse_language_list, or English plus the locale's
 * language, through messages_locale and tesseract_language_for_locale. That second path splits the
 * locale name and checks a few special cases before the fixed table. installed_choice splits a
 * request into the packs kept and the packs missing, and join_languages and language_package
 * format the results. Apart from those getenv reads, every function depends only on its arguments.
 */
#include "context/ocr/ocr_languages.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <utility>

namespace context::ocr {

namespace {

// Several locale codes can share one tesseract code: "nb", "nn" and "no" all give "nor".
struct LocaleLanguage {
  std::string_view locale;     // the language part of a locale name (ISO 639-1, else 639-2/3)
  std::string_view tesseract;  // tesseract's code, the name of its data file
};

// Languages with a tesseract data pack in Debian. Chinese, Serbian and Uzbek are decided by
// territory or script before this table is asked.
constexpr LocaleLanguage kLanguages[] = {
    {"af", "afr"}, {"am", "amh"}, {"ar", "ara"}, {"as", "asm"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"},
    {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"}, {"ceb", "ceb"}, {"chr", "chr"},
    {"co", "cos"}, {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"dv", "div"}, {"dz", "dzo"},
    {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"},
    {"fi", "fin"}, {"fil", "fil"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"}, {"ga", "gle"}, {"gd", "gla"},
    {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"ht", "hat"}, {"hu", "hun"},
    {"hy", "hye"}, {"id", "ind"}, {"in", "ind"}, {"is", "isl"}, {"it", "ita"}, {"iu", "iku"}, {"iw", "heb"},
    {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"},
    {"ku", "kmr"}, {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"}, {"lo", "lao"}, {"lt", "lit"}, {"lv", "lav"},
    {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"},
    {"my", "mya"}, {"nb", "nor"}, {"ne", "nep"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"oc", "oci"},
    {"or", "ori"}, {"pa", "pan"}, {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"ro", "ron"},
    {"ru", "rus"}, {"sa", "san"}, {"sd", "snd"}, {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"},
    {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"},
    {"ti", "tir"}, {"tl", "fil"}, {"to", "ton"}, {"tr", "tur"}, {"tt", "tat"}, {"ug", "uig"}, {"uk", "ukr"},
    {"ur", "urd"}, {"vi", "vie"}, {"yi", "yid"}, {"yo", "yor"},
};

// Unset gives nothing, but set-and-empty gives an empty string. For TAVRO_OCR_LANGS that empty
// string fails parse_language_list, so it counts as an invalid list.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Only lowercase ASCII letters and "_" are accepted, so "ENG" and "chi-sim" are rejected. Length
// is not checked, and neither is whether a pack exists.
bool is_code(std::string_view code) {
  return !code.empty() && std::ranges::all_of(code, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Folds ASCII A-Z only and leaves every other byte as it is, so the result never depends on the
// process locale.
std::string lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// language[_territory][.codeset][@modifier]
struct LocaleName {
  std::string language;
  std::string territory;
  std::string modifier;
};

// "@" is cut first because the modifier follows the codeset. For example, "sr_RS.UTF-8@Latin"
// gives modifier "latin", then "sr_RS", language "sr" and territory "rs". "C" gives language "c"
// and no territory.
LocaleName split_locale(std::string_view name) {
  LocaleName parts;
  if (const auto at = name.find('@'); at != std::string_view::npos) {
    parts.modifier = lowercase(name.substr(at + 1));
    name = name.substr(0, at);
  }
  name = name.substr(0, name.find('.'));
  const auto underscore = name.find('_');
  parts.language = lowercase(name.substr(0, underscore));
  if (underscore != std::string_view::npos) parts.territory = lowercase(name.substr(underscore + 1));
  return parts;
}

}  // namespace

LanguageEnvironment process_language_environment() {
  return {variable(kLanguagesVariable), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

// The value is returned unchecked: "C" passes here and is dropped later because no table entry
// matches it.
std::optional<std::string> messages_locale(const LanguageEnvironment& environment) {
  for (const auto* value : {&environment.lc_all, &environment.lc_messages, &environment.lang}) {
    if (*value && !(*value)->empty()) return **value;
  }
  return std::nullopt;
}

// Any Chinese territory other than tw, hk or mo, or none at all, gives simplified: "zh_SG" gives
// "chi_sim". Serbian defaults to "srp" unless the modifier is "latin".
std::optional<std::string> tesseract_language_for_locale(std::string_view locale) {
  const LocaleName name = split_locale(locale);
  if (name.language == "zh") {
    const bool traditional = name.territory == "tw" || name.territory == "hk" || name.territory == "mo";
    return traditional ? "chi_tra" : "chi_sim";
  }
  if (name.language == "sr") return name.modifier == "latin" ? "srp_latn" : "srp";
  if (name.language == "uz") return name.modifier == "cyrillic" ? "uzb_cyrl" : "uzb";
  // Compares the whole language part, so "pt_BR" looks up "pt" and gives "por".
  const auto found = std::ranges::find(kLanguages, std::string_view(name.language), &LocaleLanguage::locale);
  if (found == std::end(kLanguages)) return std::nullopt;
  return std::string(found->tesseract);
}

// "eng+deu+eng" gives eng, deu: order is kept and the first occurrence wins. "eng+", "+eng" and ""
// all fail, because they contain an empty code.
std::optional<std::vector<std::string>> parse_language_list(std::string_view text) {
  std::vector<std::string> codes;
  for (;;) {
    const auto plus = text.find('+');
    const std::string_view code = text.substr(0, plus);
    if (!is_code(code)) return std::nullopt;
    if (std::ranges::find(codes, code) == codes.end()) codes.emplace_back(code);
    if (plus == std::string_view::npos) return codes;
    text.remove_prefix(plus + 1);
  }
}

// An empty vector gives an empty string. installed_choice never passes one, and
// requested_languages never yields one.
std::string join_languages(const std::vector<std::string>& codes) {
  std::string joined;
  for (const auto& code : codes) {
    if (!joined.empty()) joined += '+';
    joined += code;
  }
  return joined;
}

// A valid list replaces the locale entirely, even if it leaves out English. LANG=de_DE.UTF-8 gives
// {"eng", "deu"}, while LANG=en_US gives just {"eng"} because the locale's language is not added
// twice.
LanguageRequest requested_languages(const LanguageEnvironment& environment) {
  LanguageRequest request;
  if (environment.ocr_langs) {
    if (auto listed = parse_language_list(*environment.ocr_langs)) {
      request.languages = std::move(*listed);
      request.from_variable = true;
      return request;
    }
    request.variable_invalid = true;
  }
  request.languages = {kEnglish};
  if (const auto locale = messages_locale(environment)) {
    if (auto code = tesseract_language_for_locale(*locale); code && *code != kEnglish) {
      request.languages.push_back(std::move(*code));
    }
  }
  return request;
}

// kept follows the request's order, so the main language stays first. With requested {deu} and
// installed {eng}, languages is "eng" and missing is {deu}.
LanguageChoice installed_choice(const std::vector<std::string>& requested, const std::vector<std::string>& installed) {
  std::vector<std::string> kept;
  LanguageChoice choice;
  for (const auto& code : requested) {
    (std::ranges::find(installed, code) != installed.end() ? kept : choice.missing).push_back(code);
  }
  choice.languages = kept.empty() ? std::string(kEnglish) : join_languages(kept);
  return choice;
}

// "srp_latn" gives "tesseract-ocr-srp-latn".
std::string language_package(std::string_view code) {
  std::string package = "tesseract-ocr-";
  for (const char c : code) package += c == '_' ? '-' : c;
  return package;
}

}  // namespace context::ocr
