// The storyboard PDF, read back with the poppler tools a person's viewer is built on.
#include <gtest/gtest.h>

#include <regex>

#include "render_fixture.h"
#include "storyboard/render/pdf.h"

using namespace render_test;
using share::SceneShot;

namespace {

const std::string kLatinHeader =
    "I was looking at my screen and said:\n\"Rename the quarterly report and send it to Dana\"\n\n"
    "Please actually do this for me \u2014 carry out the steps below, don't just describe or critique them.";

std::vector<SceneShot> latin_shots() {
  return {
      {"  Open the \u201CFiles\u201D window ", solid_jpeg(320, 200, 200, 30, 30), "https://example.org/files"},
      {"This one never decodes", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}, std::nullopt},
      {"Drag the report onto the mail", solid_jpeg(3000, 1000, 30, 30, 200), std::nullopt},
  };
}

struct Rendered {
  TempDir dir;
  fs::path pdf() const { return dir.path / "storyboard.pdf"; }
  std::string info() const { return run({"pdfinfo", pdf()}); }
  std::string text(int page = 0) const {
    if (page == 0) return run({"pdftotext", "-layout", pdf(), "-"});
    return run({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), pdf(), "-"});
  }
  std::string fonts() const { return run({"pdffonts", pdf()}); }
  std::string streams() const { return inflated_streams(read_file(pdf())); }
};

std::unique_ptr<Rendered> render(std::string_view header, const std::vector<SceneShot>& shots) {
  auto out = std::make_unique<Rendered>();
  auto status = share::render_pdf(header, shots, out->dir.path);
  if (!status) throw std::runtime_error(status.error());
  return out;
}

int page_count(const std::string& info) {
  std::smatch m;
  return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
}

// The font lines of pdffonts, without its two heading lines.
std::vector<std::string> font_lines(const std::string& fonts) {
  std::vector<std::string> lines;
  std::istringstream in(fonts);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    if (i >= 2 && !line.empty()) lines.push_back(line);
  }
  return lines;
}

// Positions of every word pdftotext finds: (page, xMin, yMin, xMax, yMax, word), in points from
// the page's top-left.
struct Word {
  int page;
  double x_min, y_min, x_max, y_max;
  std::string text;
};

std::vector<Word> words(const Rendered& r) {
  std::string html = run({"pdftotext", "-bbox", r.pdf(), "-"});
  std::vector<Word> out;
  int page = 0;
  std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::istringstream in(html);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) ++page;
    std::smatch m;
    if (std::regex_search(line, m, word)) {
      out.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
  }
  return out;
}

constexpr double kPt = 72.0 / 25.4;

}  // namespace

TEST(StoryboardPdf, LatinStoryboardIsA4TextInOrderWithOnlyTheLatinFontEmbedded) {
  auto r = render(kLatinHeader, latin_shots());

  const std::string info = r->info();
  EXPECT_NE(info.find("Title:           Tavro storyboard"), std::string::npos) << info;
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  // One header page; the shot that does not decode has no page but keeps its step number.
  EXPECT_EQ(page_count(info), 3);

  const std::string text = r->text();
  std::size_t at = 0;
  for (std::string_view expected :
       {"I was looking at my screen and said:", "\"Rename the quarterly report and send it to Dana\"",
        "Please actually do this for me \u2014 carry out the steps below",
        "Step 1 \u2014 \u201COpen the \u201CFiles\u201D window\u201D", "Page: https://example.org/files",
        "Step 3 \u2014 \u201CDrag the report onto the mail\u201D"}) {
    std::size_t found = text.find(expected, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << expected << "\n" << text;
    at = found + expected.size();
  }
  EXPECT_EQ(text.find("Step 2"), std::string::npos);

  auto fonts = font_lines(r->fonts());
  ASSERT_EQ(fonts.size(), 1u) << r->fonts();
  EXPECT_NE(fonts[0].find("LiberationSans"), std::string::npos) << fonts[0];
  EXPECT_NE(fonts[0].find(" yes yes "), std::string::npos) << "embedded subset: " << fonts[0];

  EXPECT_EQ(r->streams().find(" BDC\n"), std::string::npos) << "Latin lines carry no marked content";
}

TEST(StoryboardPdf, PicturesAreBoundedTo1400PixelsAndDrawn180mmWide) {
  auto r = render(kLatinHeader, latin_shots());
  // page, width, height, x-ppi: a small picture keeps its pixels, a large one is shrunk to fit
  // 1400 × 1400; both are 180 mm wide.
  std::string list = run({"pdfimages", "-list", r->pdf()});
  std::regex row(R"(^\s*(\d+)\s+\d+\s+image\s+(\d+)\s+(\d+)\s+\w+\s+\d+\s+\d+\s+\w+\s+\w+\s+\d+\s+\d+\s+(\d+))");
  std::vector<std::array<int, 4>> images;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) images.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])});
  }
  ASSERT_EQ(images.size(), 2u) << list;
  EXPECT_EQ(images[0], (std::array<int, 4>{2, 320, 200, 45})) << list;
  EXPECT_EQ(images[1], (std::array<int, 4>{3, 1400, 467, 198})) << list;
}

TEST(StoryboardPdf, PictureSitsUnderTheTitleButNeverBelow15mm) {
  struct Case {
    int width, height;
    double top_mm, bottom_mm;  // from the page's top
  };
  // One title line: baseline 282 mm, then 5.98 mm lower; the picture's top 3 mm under that.
  // 3000 × 1000 → 1400 × 467 at 197.6 dpi = 180 × 60.04 mm. 500 × 3000 → 233 × 1400 is 1081 mm
  // high at 180 mm wide: its bottom stays at 15 mm and it covers the whole page above.
  const Case cases[] = {{3000, 1000, 297 - 276.02 + 3, 297 - 276.02 + 3 + 60.04}, {500, 3000, 0, 297 - 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto r = render("x", {{"Blue", solid_jpeg(c.width, c.height, 0, 0, 255), std::nullopt}});
    // 127 dpi: five pixels a millimetre.
    run({"pdftoppm", "-r", "127", "-f", "2", "-l", "2", "-singlefile", r->pdf(), r->dir.path / "page"});
    Ppm page = read_ppm(r->dir.path / "page.ppm");
    auto box = page.box([](const std::uint8_t* p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; });
    ASSERT_TRUE(box) << "no picture drawn";
    EXPECT_NEAR(box->left, 15 * 5, 1);
    EXPECT_NEAR(box->right, 195 * 5, 1);
    EXPECT_NEAR(box->top, c.top_mm * 5, 1);
    EXPECT_NEAR(box->bottom, c.bottom_mm * 5, 1);
  }
}

TEST(StoryboardPdf, HeaderOf59LinesFillsAPageWith58AndStartsTheNextAtTheTop) {
  std::string header;
  for (int i = 1; i <= 59; ++i) header += "line" + std::to_string(i) + (i < 59 ? "\n" : "");
  auto r = render(header, {});

  EXPECT_EQ(page_count(r->info()), 2);
  EXPECT_EQ(r->text(2).substr(0, 7), "line59\n");
  auto all = words(*r);
  ASSERT_EQ(all.size(), 59u);
  // Baselines at 282 mm and 4.6 mm lower each line: the words' boxes follow the baselines
  // (yMax is the baseline plus the descent, the same for every line).
  const double descent = all[0].y_max - (297 - 282) * kPt;
  for (const Word& w : all) {
    int index = std::stoi(w.text.substr(4)) - 1;
    double baseline_mm = 282 - 4.6 * (index % 58);
    EXPECT_EQ(w.page, index < 58 ? 1 : 2) << w.text;
    EXPECT_NEAR(w.y_max - descent, (297 - baseline_mm) * kPt, 0.05) << w.text;
    EXPECT_NEAR(w.x_min, 15 * kPt, 0.05) << w.text;
  }
  EXPECT_GT(descent, 0);
  EXPECT_LT(descent, 4);
}

TEST(StoryboardPdf, LongHeaderWrapsAtTheMeasuredWidthAsDrawn) {
  std::string paragraph;
  for (int i = 0; i < 120; ++i) paragraph += (i % 7 == 0 ? "Wide-WWWWW " : "word ");
  auto r = render(paragraph, {});
  // Lines as drawn: words grouped by their top edge.
  std::vector<std::vector<Word>> lines;
  for (const Word& w : words(*r)) {
    if (lines.empty() || std::abs(lines.back().back().y_min - w.y_min) > 1) lines.emplace_back();
    lines.back().push_back(w);
  }
  ASSERT_GT(lines.size(), 3u);
  const double right_edge = (15 + 180) * kPt;
  const double space = 569.0 / 2048 * 10;  // Liberation Sans: 569 units of 2048 at 10 pt
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_LE(lines[i].back().x_max, right_edge + 0.01);
    // Full: the next line's first word would not have fitted after a space.
    if (i + 1 < lines.size()) {
      const Word& next = lines[i + 1].front();
      EXPECT_GT(lines[i].back().x_max + space + (next.x_max - next.x_min), right_edge - 0.01);
    }
  }
}

TEST(StoryboardPdf, ChineseCaptionSwitchesToTheCjkFontAndMarksEveryCjkLine) {
  std::vector<SceneShot> shots = {
      {"\u6253\u5F00\u8BBE\u7F6E", solid_jpeg(640, 400, 30, 160, 60), std::nullopt},
      {"Then press Save", solid_jpeg(640, 400, 30, 60, 160), "/home/user/report.txt"},
  };
  std::string header = "\"Save it\"\n\u4E2D";  // a line of a single ideograph is marked too
  auto r = render(header, shots);

  auto fonts = font_lines(r->fonts());
  ASSERT_EQ(fonts.size(), 1u) << r->fonts();
  EXPECT_NE(fonts[0].find("NotoSansCJK"), std::string::npos) << fonts[0];

  const std::string text = r->text();
  EXPECT_NE(text.find("\u4E2D"), std::string::npos) << text;
  EXPECT_NE(text.find("Step 1 \u2014 \u201C\u6253\u5F00\u8BBE\u7F6E\u201D"), std::string::npos) << text;
  EXPECT_NE(text.find("Step 2 \u2014 \u201CThen press Save\u201D"), std::string::npos) << text;
  EXPECT_NE(text.find("Local file: /home/user/report.txt"), std::string::npos) << text;

  // Exactly the two CJK lines, each spelled out as UTF-16BE after the byte-order mark.
  const std::string streams = r->streams();
  EXPECT_EQ(count(streams, ">> BDC\n"), 2u);
  EXPECT_EQ(count(streams, "\nEMC\n"), 2u);
  std::string lowered = streams;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
  EXPECT_NE(lowered.find("/span << /actualtext <feff4e2d> >> bdc"), std::string::npos);
  // "Step 1 — “打开设置”"
  EXPECT_NE(lowered.find("<feff005300740065007000200031002020140020201c62535f008bbe7f6e201d>"),
            std::string::npos);
}

TEST(StoryboardPdf, FailuresNameTheirStep) {
  auto status = share::render_pdf("x", {}, "/nonexistent-tavro-folder/sub");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "pdf create: No such file or directory");
}
