// Which tesseract languages an OCR read loads, from the environment and the installed packs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "context/ocr/ocr_languages.h"

namespace {

namespace ocr = context::ocr;
using Codes = std::vector<std::string>;

// Each case passes TAVRO_OCR_LANGS, LC_ALL, LC_MESSAGES and LANG to requested_languages in that
// brace order. Without a usable TAVRO_OCR_LANGS, the expected list is "eng" plus at most one code
// taken from the locale's language part. Case is ignored, so "DE_de.utf8" gives "deu". The
// territory chooses the Chinese script: CN and SG give chi_sim, TW and HK give chi_tra. An @latin
// or @cyrillic modifier chooses a script variant, and C, POSIX, English and unknown languages add
// nothing.
TEST(OcrLanguages, EnglishPlusTheLocaleLanguageUnlessTheVariableNamesThem) {
  // nullopt stands for an absent variable, which is not the same as "". An empty locale variable
  // counts as unset, but an empty TAVRO_OCR_LANGS is reported as invalid.
  const std::nullopt_t unset = std::nullopt;
  struct Case {
    std::optional<std::string> ocr_langs, lc_all, lc_messages, lang;
    Codes languages;
    // from_variable is true only when TAVRO_OCR_LANGS was accepted and decided the list;
    // variable_invalid marks it as set but rejected. No case expects both.
    bool from_variable = false;
    bool variable_invalid = false;
  };
  // The variable's list is deduplicated with the first occurrence kept: "chi_sim+eng+chi_sim"
  // becomes {"chi_sim", "eng"}. The invalid rows reject an empty value, a leading, trailing or
  // doubled '+', commas, capitals, spaces and slashes.
  const std::vector<Case> cases = {
      {unset, unset, unset, unset, {"eng"}},
      {unset, unset, unset, "C", {"eng"}},
      {unset, unset, unset, "C.UTF-8", {"eng"}},
      {unset, unset, unset, "POSIX", {"eng"}},
      {unset, unset, unset, "en_GB.UTF-8", {"eng"}},
      {unset, unset, unset, "de_DE.UTF-8", {"eng", "deu"}},
      {unset, unset, unset, "de_AT@euro", {"eng", "deu"}},
      {unset, unset, unset, "fr_CA", {"eng", "fra"}},
      {unset, unset, unset, "es_MX.UTF-8", {"eng", "spa"}},
      {unset, unset, unset, "it_IT.UTF-8", {"eng", "ita"}},
      {unset, unset, unset, "pt_BR.UTF-8", {"eng", "por"}},
      {unset, unset, unset, "nl_BE.UTF-8", {"eng", "nld"}},
      {unset, unset, unset, "ja_JP.UTF-8", {"eng", "jpn"}},
      {unset, unset, unset, "ko_KR.EUC-KR", {"eng", "kor"}},
      {unset, unset, unset, "ru_RU.UTF-8", {"eng", "rus"}},
      {unset, unset, unset, "zh_CN.UTF-8", {"eng", "chi_sim"}},
      {unset, unset, unset, "zh_SG.GBK", {"eng", "chi_sim"}},
      {unset, unset, unset, "zh_TW.UTF-8", {"eng", "chi_tra"}},
      {unset, unset, unset, "zh_HK.UTF-8", {"eng", "chi_tra"}},
      {unset, unset, unset, "sr_RS@latin", {"eng", "srp_latn"}},
      {unset, unset, unset, "sr_RS.UTF-8", {"eng", "srp"}},
      {unset, unset, unset, "uz_UZ@cyrillic", {"eng", "uzb_cyrl"}},
      {unset, unset, unset, "nb_NO.UTF-8", {"eng", "nor"}},
      {unset, unset, unset, "fil_PH", {"eng", "fil"}},
      {unset, unset, unset, "he_IL.UTF-8", {"eng", "heb"}},
      {unset, unset, unset, "DE_de.utf8", {"eng", "deu"}},
      {unset, unset, unset, "xx_YY.UTF-8", {"eng"}},  // no tesseract data for it
      // POSIX order: LC_ALL, then LC_MESSAGES, then LANG; an empty one counts as unset.
      {unset, "fr_FR.UTF-8", "de_DE.UTF-8", "es_ES.UTF-8", {"eng", "fra"}},
      {unset, unset, "de_DE.UTF-8", "es_ES.UTF-8", {"eng", "deu"}},
      {unset, "", "", "es_ES.UTF-8", {"eng", "spa"}},
      {unset, "C", "de_DE.UTF-8", unset, {"eng"}},
      // TAVRO_OCR_LANGS replaces the rule as it stands, order and all.
      {"eng+deu", unset, unset, "fr_FR.UTF-8", {"eng", "deu"}, true},
      {"deu", unset, unset, unset, {"deu"}, true},
      {"chi_sim+eng+chi_sim", unset, unset, unset, {"chi_sim", "eng"}, true},
      // A malformed value is ignored and the locale decides.
      {"", unset, unset, "fr_FR.UTF-8", {"eng", "fra"}, false, true},
      {"eng+", unset, unset, unset, {"eng"}, false, true},
      {"+deu", unset, unset, unset, {"eng"}, false, true},
      {"eng++deu", unset, unset, unset, {"eng"}, false, true},
      {"eng,deu", unset, unset, unset, {"eng"}, false, true},
      {"Eng", unset, unset, unset, {"eng"}, false, true},
      {"eng deu", unset, unset, unset, {"eng"}, false, true},
      {"script/Latin", unset, unset, unset, {"eng"}, false, true},
      {"../../etc/x", unset, unset, "de_DE", {"eng", "deu"}, false, true},
  };
  for (const auto& c : cases) {
    // Prints "(unset)" for nullopt so that a failure tells an absent variable apart from an empty
    // one.
    SCOPED_TRACE("TAVRO_OCR_LANGS=" + c.ocr_langs.value_or("(unset)") + " LC_ALL=" + c.lc_all.value_or("(unset)") +
                 " LC_MESSAGES=" + c.lc_messages.value_or("(unset)") + " LANG=" + c.lang.value_or("(unset)"));
    const auto request = ocr::requested_languages({c.ocr_langs, c.lc_all, c.lc_messages, c.lang});
    EXPECT_EQ(request.languages, c.languages);
    EXPECT_EQ(request.from_variable, c.from_variable);
    EXPECT_EQ(request.variable_invalid, c.variable_invalid);
  }
}

// With installed = {deu, eng, fra, ita, spa}, installed_choice keeps the requested order, drops
// codes that are not installed and lists those in missing in the same order. For example {"eng",
// "jpn", "deu", "chi_sim"} gives "eng+deu" with missing {"jpn", "chi_sim"}. When nothing survives,
// the result is "eng".
TEST(OcrLanguages, LeavesOutPacksThatAreNotInstalled) {
  const Codes installed = {"deu", "eng", "fra", "ita", "spa"};
  struct Case {
    Codes requested;
    std::string languages;
    Codes missing;
  };
  const std::vector<Case> cases = {
      {{"eng"}, "eng", {}},
      {{"eng", "deu"}, "eng+deu", {}},
      {{"eng", "deu", "fra", "spa", "ita"}, "eng+deu+fra+spa+ita", {}},
      {{"eng", "jpn"}, "eng", {"jpn"}},
      {{"eng", "jpn", "deu", "chi_sim"}, "eng+deu", {"jpn", "chi_sim"}},
      {{"jpn", "fra"}, "fra", {"jpn"}},
      {{"jpn"}, "eng", {"jpn"}},  // nothing left: English, which the program needs anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ocr::join_languages(c.requested));
    const auto choice = ocr::installed_choice(c.requested, installed);
    EXPECT_EQ(choice.languages, c.languages);
    EXPECT_EQ(choice.missing, c.missing);
  }
  // As the two examples show, the package name is "tesseract-ocr-" followed by the code with '_'
  // turned into '-'.
  EXPECT_EQ(ocr::language_package("chi_sim"), "tesseract-ocr-chi-sim");
  EXPECT_EQ(ocr::language_package("deu"), "tesseract-ocr-deu");
}

}  // namespace
