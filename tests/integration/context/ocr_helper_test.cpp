// The OCR program's command-line contract, on images rendered for each case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ocr_test_support.h"
#include "platform/process.h"

namespace {

using ocr_test::ScratchFolder;
using ocr_test::text_on_white;

// The whole standard-error text expected when no image path is given.
constexpr std::string_view kUsage = "Usage: ocr_helper [--boxes] <image_path>\n";

// The caller's variables go first, then OMP_THREAD_LIMIT=1 is always appended. A process that
// cannot be started throws, so every test sees only finished runs.
platform::ProcessResult run_helper(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::string>> env = {}) {
  auto command = ocr_test::capturing(ocr_test::built_helper().string(), std::move(args));
  command.env = std::move(env);
  command.env.emplace_back("OMP_THREAD_LIMIT", "1");
  auto finished = platform::run(command);
  if (!finished) throw std::runtime_error(finished.error());
  return std::move(*finished);
}

// A status without an exit code reads as -1, which matches neither the 0 nor the 1 the tests
// expect.
int exit_code(const platform::ProcessResult& result) { return result.status.code.value_or(-1); }

TEST(OcrHelper, PrintsEachTextLineTopToBottom) {
  ScratchFolder folder;
  // The same two-line picture is read as JPEG and as PNG, and the label case tries a one-line
  // image with stray options before the path.
  const auto two_lines = text_on_white("800x220", {{"+20+30", "Some words here"}, {"+20+120", "Second line below"}});
  auto label = ocr_test::kTextStyle;
  label.push_back("label:Some words here");
  struct Case {
    std::string name;
    std::vector<std::string> image;
    std::vector<std::string> options;  // around the path: "-" arguments other than --boxes are ignored
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"lines.jpg", two_lines, {}, "Some words here\nSecond line below\n"},
      {"lines.png", two_lines, {}, "Some words here\nSecond line below\n"},
      {"label.jpg", label, {"-x", "-"}, "Some words here\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.options;
    args.push_back(folder.render(c.name, c.image).string());
    // A trailing "-v" after the path must also be ignored, leaving stdout only the recognised
    // lines.
    args.push_back("-v");
    const auto result = run_helper(args);
    EXPECT_EQ(result.stdout_text, c.expected);
    EXPECT_EQ(result.stderr_text, "");
    EXPECT_EQ(exit_code(result), 0);
  }
}

TEST(OcrHelper, PrintsNothingAndSucceedsForImagesWithoutText) {
  ScratchFolder folder;
  const std::vector<std::pair<std::string, std::vector<std::string>>> images = {
      {"plain.jpg", {"-size", "640x480", "xc:#3366aa"}},
      {"gradient.jpg", {"-size", "640x480", "gradient:white-#224488"}},
      {"shapes.png",
       {"-size", "640x480", "xc:white", "-fill", "#3366aa", "-draw", "rectangle 40,40 200,200", "-fill", "#cc3333",
        "-draw", "circle 400,300 460,300"}},
  };
  for (const auto& [name, image] : images) {
    SCOPED_TRACE(name);
    // Both modes, plain and --boxes, must print nothing and succeed when the picture holds no
    // text.
    for (const auto& boxes : {std::vector<std::string>{}, std::vector<std::string>{"--boxes"}}) {
      auto args = boxes;
      args.push_back(folder.render(name, image).string());
      const auto result = run_helper(args);
      EXPECT_EQ(result.stdout_text, "");
      EXPECT_EQ(result.stderr_text, "");
      EXPECT_EQ(exit_code(result), 0);
    }
  }
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// ImageMagick's own measure of where the ink of a picture lies ("%@": the trim box).
Box ink_box(const ocr_test::fs::path& image) {
  const auto measured = platform::run_checked(ocr_test::capturing("convert", {image.string(), "-format", "%@", "info:"}));
  if (!measured) throw std::runtime_error(measured.error());
  Box box;
  char x = 0;
  // For "120x40+20+30", `x` swallows the letter x and the signed reads take "+20" and "+30",
  // giving w=120, h=40, x=20, y=30.
  std::istringstream(measured->stdout_text) >> box.w >> x >> box.h >> box.x >> box.y;  // WxH+X+Y
  return box;
}

TEST(OcrHelper, BoxesAreWholePixelsFromTheTopLeftCorner) {
  ScratchFolder folder;
  const std::vector<std::pair<std::string, std::string>> words = {{"+0+0", "Corner"}, {"+420+190", "Middle"}};
  const auto page = folder.render("page.jpg", text_on_white("800x300", words));

  // `--boxes` after the path shows option order does not matter. Each output line is the word, a
  // tab, then x, y, w and h separated by tabs.
  const auto result = run_helper({page.string(), "--boxes"});
  ASSERT_EQ(exit_code(result), 0) << result.stderr_text;
  std::istringstream lines(result.stdout_text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& [offset, word] = words[i];
    SCOPED_TRACE(word);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    std::string text;
    Box box;
    std::getline(fields, text, '\t');
    fields >> box.x >> box.y >> box.w >> box.h;
    ASSERT_TRUE(fields) << line;
    // Five fields were read; the stream must now be at its end, so no sixth field follows.
    EXPECT_TRUE(fields.eof() || fields.peek() == EOF) << "more than five fields: " << line;
    EXPECT_EQ(text, word);

    // Each word is rendered alone on an identical page so ImageMagick's trim box gives the ink's
    // true place to compare with the helper's box.
    const Box ink = ink_box(folder.render("alone.png", text_on_white("800x300", {words[i]})));
    constexpr int kSlack = 4;  // tesseract's box hugs the ink within a pixel or two
    EXPECT_NEAR(box.x, ink.x, kSlack);
    EXPECT_NEAR(box.y, ink.y, kSlack);
    EXPECT_NEAR(box.w, ink.w, kSlack);
    EXPECT_NEAR(box.h, ink.h, kSlack);
  }
  std::string extra;
  // Exactly one line per word: a further line fails the test and is printed.
  EXPECT_FALSE(std::getline(lines, extra)) << extra;
}

TEST(OcrHelper, ATextInTheTopLeftCornerHasItsBoxAtZeroZero) {
  ScratchFolder folder;
  // The word's ink cut out, then room added only to the right and below it.
  auto args = text_on_white("800x300", {{"+0+0", "Corner"}});
  // `-trim +repage` cuts away the white margin and resets the offset to 0,0. The SouthEast splice
  // then adds 300 columns and 200 rows only on the right and bottom, so the ink stays at the
  // corner.
  args.insert(args.end(), {"-trim", "+repage", "-gravity", "SouthEast", "-splice", "300x200"});
  const auto image = folder.render("corner.png", args);
  const Box ink = ink_box(image);
  ASSERT_EQ(ink.x, 0);
  ASSERT_EQ(ink.y, 0);

  const auto result = run_helper({"--boxes", image.string()});
  // Exact output, not within slack: a box at the corner must come out as 0 and 0, not shifted by
  // padding or rounding.
  EXPECT_EQ(result.stdout_text, "Corner\t0\t0\t" + std::to_string(ink.w) + "\t" + std::to_string(ink.h) + "\n");
  EXPECT_EQ(exit_code(result), 0) << result.stderr_text;
}

TEST(OcrHelper, FailsWithOneLineOnStandardError) {
  ScratchFolder folder;
  const auto missing = (folder.path() / "missing.jpg").string();
  const auto garbage = folder.write("garbage.jpg", "this is not a picture\n").string();
  const auto empty = folder.write("empty.png", "").string();
  const auto directory = folder.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string stderr_text;
  };
  // Only the first three cases lack a path, since "-" and "-x" are options, not images. Missing,
  // non-image, empty and folder paths all give the same load message naming the path.
  const std::vector<Case> cases = {
      {{}, std::string(kUsage)},
      {{"--boxes"}, std::string(kUsage)},
      {{"-x", "--boxes", "-"}, std::string(kUsage)},
      {{missing}, "Failed to load image: " + missing + "\n"},
      {{"--boxes", "-x", missing}, "Failed to load image: " + missing + "\n"},
      {{garbage}, "Failed to load image: " + garbage + "\n"},
      {{empty}, "Failed to load image: " + empty + "\n"},
      {{directory}, "Failed to load image: " + directory + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = run_helper(c.args);
    EXPECT_EQ(result.stderr_text, c.stderr_text);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(exit_code(result), 1);
  }
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// The data folder and one variable of the language choice set, the others neutral whatever the
// test runner's locale is (a child's variable can be emptied, not removed: empty counts as unset).
Environment language_setting(const ocr_test::fs::path& tessdata, const std::string& variable, const std::string& value) {
  // Only the named variable is replaced; a name not in the list leaves the neutral settings as
  // they are, with TESSDATA_PREFIX pointing at the given folder.
  Environment env = {{"TESSDATA_PREFIX", tessdata.string()}, {"TAVRO_OCR_LANGS", ""}, {"LC_ALL", ""},
                     {"LC_MESSAGES", ""}, {"LANG", "C"}};
  for (auto& [name, current] : env) {
    if (name == variable) current = value;
  }
  return env;
}

TEST(OcrHelper, ReportsARecogniserThatCannotStart) {
  ScratchFolder folder;
  const auto image = folder.render("words.jpg", text_on_white("400x100", {{"+10+10", "Words"}}));
  // An empty data folder: no language, English included, can load.
  const auto no_languages = folder.path() / "tessdata";
  ocr_test::fs::create_directory(no_languages);

  // Whatever languages are asked for, the one that is missing is English.
  for (const auto& [variable, value] :
       Environment{{"LANG", "C"}, {"LANG", "de_DE.UTF-8"}, {"TAVRO_OCR_LANGS", "deu+eng"}, {"TAVRO_OCR_LANGS", "deu"}}) {
    SCOPED_TRACE(variable + "=" + value);
    // Listing the languages fails the same way as reading an image when English is absent.
    for (const auto& args : {std::vector<std::string>{image.string()}, std::vector<std::string>{"--list-languages"}}) {
      const auto result = run_helper(args, language_setting(no_languages, variable, value));
      EXPECT_EQ(result.stderr_text, "Tesseract error: cannot load the English language data (tesseract-ocr-eng)\n");
      EXPECT_EQ(result.stdout_text, "");
      EXPECT_EQ(exit_code(result), 1);
    }
  }
}

// The system's tesseract data folder, as the tesseract command names it.
ocr_test::fs::path system_tessdata() {
  // Takes the first double-quoted text in `tesseract --list-langs` output as the folder; fewer
  // than two quotes throws with the output shown.
  const auto listed = platform::run_checked(ocr_test::capturing("tesseract", {"--list-langs"}));
  if (!listed) throw std::runtime_error(listed.error());
  const auto& text = listed->stdout_text;
  const auto open = text.find('"'), close = text.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) throw std::runtime_error("unexpected: " + text);
  return text.substr(open + 1, close - open - 1);
}

// A data folder with English and the orientation model from the system, and a "deu" pack that
// is broken: tesseract lists it, cannot load it, and must read on without it.
class OcrHelperLanguages : public testing::Test {
 protected:
  // English and the orientation model are linked from the system, and deu.traineddata is plain
  // text, a pack that is listed but fails to load.
  void SetUp() override {
    ocr_test::fs::create_directory(tessdata_);
    for (const auto* name : {"eng.traineddata", "osd.traineddata"}) {
      ocr_test::fs::create_symlink(system_tessdata() / name, tessdata_ / name);
    }
    folder_.write("tessdata/deu.traineddata", "not a language model\n");
  }

  ScratchFolder folder_;
  // Declared after `folder_`, so the scratch folder exists before this path is taken from it.
  ocr_test::fs::path tessdata_ = folder_.path() / "tessdata";
};

TEST_F(OcrHelperLanguages, ListsTheInstalledTextLanguages) {
  const auto result = run_helper({"--list-languages", "ignored.jpg"}, {{"TESSDATA_PREFIX", tessdata_.string()}});
  // The broken deu pack is still listed, the orientation model is not, and the image argument is
  // ignored when listing.
  EXPECT_EQ(result.stdout_text, "deu\neng\n");
  EXPECT_EQ(result.stderr_text, "");
  EXPECT_EQ(exit_code(result), 0);
}

TEST_F(OcrHelperLanguages, ReadsOnWithoutPacksThatDoNotLoad) {
  const auto image = folder_.render("words.jpg", text_on_white("600x100", {{"+10+10", "Some words here"}}));
  const Environment settings = {
      {"LANG", "C"},
      {"LANG", "de_DE.UTF-8"},       // eng+deu, deu broken
      {"LANG", "ja_JP.UTF-8"},       // eng+jpn, jpn absent
      {"TAVRO_OCR_LANGS", "eng"},
      {"TAVRO_OCR_LANGS", "deu+eng"},
      {"TAVRO_OCR_LANGS", "jpn+chi_sim"},  // none there: English alone
      {"TAVRO_OCR_LANGS", "eng+"},         // malformed: the locale's rule
  };
  for (const auto& [variable, value] : settings) {
    SCOPED_TRACE(variable + "=" + value);
    // Whatever the settings ask for, the broken or absent packs are skipped and English alone
    // still reads the words.
    const auto result = run_helper({image.string()}, language_setting(tessdata_, variable, value));
    EXPECT_EQ(result.stdout_text, "Some words here\n");
    EXPECT_EQ(result.stderr_text, "");
    EXPECT_EQ(exit_code(result), 0);
  }
}

}  // namespace
