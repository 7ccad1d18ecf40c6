// context::ocr against the built OCR program and against small scripts standing in for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

#include "context/ocr/ocr.h"
#include "context/ocr/ocr_languages.h"
#include "core/runtime.h"
#include "ocr_test_support.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/waiting.h"

namespace {

namespace fs = std::filesystem;
namespace ocr = context::ocr;
using ocr_test::ScratchFolder;
using tavro_test::ScopedEnv;

template <typename T>
T await(core::Runtime& runtime, boost::asio::awaitable<T> work) {
  // Runs the coroutine on the runtime and blocks until it yields its value.
  return tavro_test::await_on(runtime, std::move(work));
}

// Results as text, so a failed comparison shows both sides readably.
std::string ok(const std::string& value) { return "ok: " + value; }
std::string error(const std::string& message) { return "error: " + message; }
// A path result is shown through `string()`; any other result type is used directly as the text.
template <typename T>
std::string shown(const core::Result<T>& result) {
  if (!result) return error(result.error());
  if constexpr (std::is_same_v<T, fs::path>) {
    return ok(result->string());
  } else {
    return ok(*result);
  }
}

class Ocr : public testing::Test {
 protected:
  std::string recognize(const fs::path& image) { return shown(await(runtime_, ocr::recognize_text(runtime_, image))); }
  // Only checks that the program configured for OCR exists and can be executed, returning its
  // path; nothing is run.
  std::string ensure() { return shown(await(runtime_, ocr::ensure_ocr_binary())); }

  ScratchFolder folder_;
  core::Runtime runtime_{2};
};

TEST_F(Ocr, ReadsAnImageWithTheBuiltProgram) {
  ScopedEnv helper(ocr::kHelperVariable, ocr_test::built_helper().string());
  const auto image = folder_.render("words.jpg", ocr_test::text_on_white("600x100", {{"+10+10", "Some words here"}}));

  // With the variable set, the ensured path is exactly the built helper's.
  EXPECT_EQ(ensure(), ok(ocr_test::built_helper().string()));
  EXPECT_EQ(recognize(image), ok("Some words here\n"));
}

TEST_F(Ocr, FindsTheProgramBesideTheRunningExecutableUnlessNamed) {
  // /proc/self/exe names this test executable, so the default is an `ocr_helper` in the same
  // folder.
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "ocr_helper";
  // Unset and set to empty both fall back to the default; only a non-empty value is taken as the
  // path.
  for (const auto& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScopedEnv unset(ocr::kHelperVariable, value);
    EXPECT_EQ(ocr::ocr_binary_path(), beside);
  }
  ScopedEnv named(ocr::kHelperVariable, "/opt/elsewhere/ocr_helper");
  EXPECT_EQ(ocr::ocr_binary_path(), fs::path("/opt/elsewhere/ocr_helper"));
}

TEST_F(Ocr, RunsTheProgramOnTheImageAloneWithOneOpenMpThread) {
  // The script prints each argument followed by `|`, then its own OMP_THREAD_LIMIT. Expecting
  // "/some where/shot 1.jpg|1" shows the path is passed as one argument, alone, and the 8 set here
  // is overridden by 1.
  const auto program = folder_.write_program("ocr_helper", R"(printf '%s|' "$@"; printf '%s\n' "$OMP_THREAD_LIMIT")");
  ScopedEnv helper(ocr::kHelperVariable, program.string());
  ScopedEnv ours("OMP_THREAD_LIMIT", "8");

  EXPECT_EQ(recognize("/some where/shot 1.jpg"), ok("/some where/shot 1.jpg|1\n"));
}

TEST_F(Ocr, ReportsAProgramThatIsMissingOrCannotRun) {
  const auto missing = folder_.path() / "missing";
  const auto not_executable = folder_.write("not_executable", "#!/bin/sh\necho hi\n");
  const auto not_a_program = folder_.write("not_a_program", "plain words, no interpreter line\n", fs::perms::owner_all);
  const auto no_interpreter = folder_.write("no_interpreter", "#!/no/such/shell\n", fs::perms::owner_all);
  struct Case {
    fs::path program;
    std::string ensured;  // empty: the program is found
    std::string recognised;
  };
  // Missing paths and folders fail both checks. A file lacking the execute bit fails both. The
  // last two pass `ensure` because it only checks the file and its bit, and fail when the kernel
  // refuses to start them: no interpreter line gives ENOEXEC, a missing shell gives ENOENT.
  const std::vector<Case> cases = {
      {missing, "OCR helper not found at " + missing.string(), "OCR helper not found at " + missing.string()},
      {folder_.path(), "OCR helper not found at " + folder_.path().string(),
       "OCR helper not found at " + folder_.path().string()},
      {not_executable, "OCR helper at " + not_executable.string() + " is not executable",
       "OCR helper at " + not_executable.string() + " is not executable"},
      {not_a_program, "", "OCR helper failed to run: failed to start " + not_a_program.string() + ": Exec format error"},
      {no_interpreter, "",
       "OCR helper failed to run: failed to start " + no_interpreter.string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ScopedEnv helper(ocr::kHelperVariable, c.program.string());
    EXPECT_EQ(ensure(), c.ensured.empty() ? ok(c.program.string()) : error(c.ensured));
    EXPECT_EQ(recognize(folder_.path() / "any.jpg"), error(c.recognised));
  }
}

TEST_F(Ocr, ReportsAProgramThatFailsOrHangs) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Standard output of a failed run is dropped and its standard error follows "OCR failed: ", with
  // byte 0xFF replaced by U+FFFD. A run killed by a signal leaves nothing after the prefix, and
  // one still going after 3 s is reported as timed out.
  const std::vector<Case> cases = {
      {"echo 'half a line' ; echo 'Failed to load image: x.jpg' >&2; exit 1", "OCR failed: Failed to load image: x.jpg\n"},
      {"printf 'bad \\377 byte' >&2; exit 3", "OCR failed: bad \xEF\xBF\xBD byte"},
      {"kill -KILL $$", "OCR failed: "},
      {"exec sleep 30", "OCR timed out (3s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto program = folder_.write_program("ocr_helper", c.body);
    ScopedEnv helper(ocr::kHelperVariable, program.string());
    EXPECT_EQ(recognize(folder_.path() / "any.jpg"), error(c.error));
  }
}

// Each ill-formed piece becomes one U+FFFD, as much of it as could start a character.
TEST_F(Ocr, ReplacesInvalidUtf8InTheRecognisedText) {
  // U+FFFD as UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Overlong C0 AF is two pieces, since C0 can never start a character. After E0 the next byte
  // must be A0–BF, so E0 80 AF is three, as are the surrogate ED A0 80 and, after F4, 90 80 80.
  // Truncated "E2 82" at the end or before "x" is one piece.
  const std::vector<Case> cases = {
      {"plain\ncaf\xC3\xA9 \xF0\x9F\x98\x80\n", "plain\ncaf\xC3\xA9 \xF0\x9F\x98\x80\n"},
      {"a\xFF" "b\n", "a" + r + "b\n"},
      {"cut \xE2\x82", "cut " + r},
      {"cut \xE2\x82x", "cut " + r + "x"},
      {"overlong \xC0\xAF \xE0\x80\xAF", "overlong " + r + r + " " + r + r + r},
      {"surrogate \xED\xA0\x80", "surrogate " + r + r + r},
      {"too high \xF4\x90\x80\x80", "too high " + r + r + r + r},
      {"stray \x80\x80", "stray " + r + r},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    // Each case writes its own file, and the script cats that file to produce the exact bytes as
    // the recognised text.
    const auto bytes = folder_.write("bytes" + std::to_string(i), cases[i].bytes);
    const auto program = folder_.write_program("ocr_helper", "cat '" + bytes.string() + "'");
    ScopedEnv helper(ocr::kHelperVariable, program.string());
    EXPECT_EQ(recognize(folder_.path() / "any.jpg"), ok(cases[i].text));
  }
}

// The languages are decided once per run of the app: a read is a child process of its own, and a
// missing pack must not fill the log with a warning per screenshot.
TEST_F(Ocr, TellsTheProgramItsLanguagesAndWarnsOnceOfAMissingPack) {
  const std::nullopt_t unset = std::nullopt;
  struct Case {
    std::optional<std::string> ocr_langs, lc_all, lc_messages, lang;
    bool lists = true;  // the program answers --list-languages (eng, deu, fra)
    bool asked = true;  // it is asked once: only when more than English is wanted
    std::string passed;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {unset, unset, unset, "C.UTF-8", true, false, "eng", {}},
      {unset, unset, unset, "en_US.UTF-8", true, false, "eng", {}},
      {unset, unset, unset, "de_DE.UTF-8", true, true, "eng+deu", {}},
      {unset, "fr_FR.UTF-8", "de_DE.UTF-8", "C", true, true, "eng+fra", {}},
      {unset, unset, unset, "ja_JP.UTF-8", true, true, "eng",
       {"warning OCR language data not installed, reading without it: jpn (Debian: tesseract-ocr-jpn)"}},
      {"deu+jpn+eng+chi_tra", unset, unset, "C", true, true, "deu+eng",
       {"warning OCR language data not installed, reading without it: jpn, chi_tra "
        "(Debian: tesseract-ocr-jpn tesseract-ocr-chi-tra)"}},
      {"eng+deu+", unset, unset, "fr_FR.UTF-8", true, true, "eng+fra",
       {"warning TAVRO_OCR_LANGS is not a list of OCR language codes such as \"eng+deu\", ignored: \"eng+deu+\""}},
      // A program that cannot list its packs is asked for the request as it is.
      {unset, unset, unset, "ja_JP.UTF-8", false, true, "eng+jpn", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.passed);
    const auto listings = folder_.path() / ("listings" + std::to_string(i));
    // On `--list-languages` the script appends a line to its listings file, then prints eng, deu
    // and fra or fails. Otherwise it echoes TAVRO_OCR_LANGS, so stdout shows which languages the
    // library handed it.
    const auto program = folder_.write_program(
        "ocr_helper" + std::to_string(i),
        "if [ \"$1\" = --list-languages ]; then echo >>'" + listings.string() + "'; " +
            (c.lists ? "printf 'eng\\ndeu\\nfra\\n'; exit 0; fi" : "exit 1; fi") + "\nprintf '%s\\n' \"$TAVRO_OCR_LANGS\"");
    ScopedEnv helper(ocr::kHelperVariable, program.string());
    ScopedEnv langs(ocr::kLanguagesVariable, c.ocr_langs);
    ScopedEnv lc_all("LC_ALL", c.lc_all);
    ScopedEnv lc_messages("LC_MESSAGES", c.lc_messages);
    ScopedEnv lang("LANG", c.lang);
    tavro_test::LogCapture log("tavro_lib::ocr");

    // Three reads in a row: each must see the same languages, while the listing count and warnings
    // below show the choice was made once.
    for (int read = 0; read < 3; ++read) EXPECT_EQ(recognize(folder_.path() / "any.jpg"), ok(c.passed + "\n"));

    std::vector<std::string> warnings;
    std::ranges::copy_if(log.lines(), std::back_inserter(warnings), [](const std::string& line) {
      return line.starts_with("warning");
    });
    EXPECT_EQ(warnings, c.warnings);
    std::ifstream listed(listings);
    // One newline per `--list-languages` run, so the count is how often the languages were asked
    // for.
    const auto asked = std::count(std::istreambuf_iterator<char>(listed), std::istreambuf_iterator<char>(), '\n');
    EXPECT_EQ(asked, c.asked ? 1 : 0) << "--list-languages runs";
  }
}

}  // namespace
