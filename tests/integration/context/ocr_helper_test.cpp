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

constexpr std::string_view kUsage = "Usage: ocr_helper [--boxes] <image_path>\n";

platform::ProcessResult run_helper(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::string>> env = {}) {
  auto command = ocr_test::capturing(ocr_test::built_helper().string(), std::move(args));
  command.env = std::move(env);
  command.env.emplace_back("OMP_THREAD_LIMIT", "1");
  auto finished = platform::run(command);
  if (!finished) throw std::runtime_error(finished.error());
  return std::move(*finished);
}

int exit_code(const platform::ProcessResult& result) { return result.status.code.value_or(-1); }

TEST(OcrHelper, PrintsEachTextLineTopToBottom) {
  ScratchFolder folder;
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
  std::istringstream(measured->stdout_text) >> box.w >> x >> box.h >> box.x >> box.y;  // WxH+X+Y
  return box;
}

TEST(OcrHelper, BoxesAreWholePixelsFromTheTopLeftCorner) {
  ScratchFolder folder;
  const std::vector<std::pair<std::string, std::string>> words = {{"+0+0", "Corner"}, {"+420+190", "Middle"}};
  const auto page = folder.render("page.jpg", text_on_white("800x300", words));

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
    EXPECT_TRUE(fields.eof() || fields.peek() == EOF) << "more than five fields: " << line;
    EXPECT_EQ(text, word);

    const Box ink = ink_box(folder.render("alone.png", text_on_white("800x300", {words[i]})));
    constexpr int kSlack = 4;  // tesseract's box hugs the ink within a pixel or two
    EXPECT_NEAR(box.x, ink.x, kSlack);
    EXPECT_NEAR(box.y, ink.y, kSlack);
    EXPECT_NEAR(box.w, ink.w, kSlack);
    EXPECT_NEAR(box.h, ink.h, kSlack);
  }
  std::string extra;
  EXPECT_FALSE(std::getline(lines, extra)) << extra;
}

TEST(OcrHelper, ATextInTheTopLeftCornerHasItsBoxAtZeroZero) {
  ScratchFolder folder;
  // The word's ink cut out, then room added only to the right and below it.
  auto args = text_on_white("800x300", {{"+0+0", "Corner"}});
  args.insert(args.end(), {"-trim", "+repage", "-gravity", "SouthEast", "-splice", "300x200"});
  const auto image = folder.render("corner.png", args);
  const Box ink = ink_box(image);
  ASSERT_EQ(ink.x, 0);
  ASSERT_EQ(ink.y, 0);

  const auto result = run_helper({"--boxes", image.string()});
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

TEST(OcrHelper, ReportsARecogniserThatCannotStart) {
  ScratchFolder folder;
  const auto image = folder.render("words.jpg", text_on_white("400x100", {{"+10+10", "Words"}}));
  const auto no_languages = folder.path() / "tessdata";
  ocr_test::fs::create_directory(no_languages);

  const auto result = run_helper({image.string()}, {{"TESSDATA_PREFIX", no_languages.string()}});
  EXPECT_EQ(result.stderr_text, "Tesseract error: cannot load the English language data (tesseract-ocr-eng)\n");
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_EQ(exit_code(result), 1);
}

}  // namespace
