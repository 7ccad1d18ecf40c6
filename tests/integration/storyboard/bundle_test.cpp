// A storyboard written to disk from fixed inputs, file by file, and read back.
#include <gtest/gtest.h>


#include "context/image/jpeg.h"
#include "core/base64.h"
#include "core/file_io.h"
#include "core/json.h"
#include "platform/process.h"
#include "storyboard/share/bundle.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// A fixed id, so the bundle's folder path and stored id are known in advance.
const std::string kId = "3f2b8c1e-9a4d-4e6f-8b2a-1c0d9e8f7a6b";

// Encodes an opaque 64 by 40 image of one colour as a JPEG at quality 90. This gives three
// distinct byte strings to match against the written shot files.
std::vector<uint8_t> solid_jpeg(uint8_t red, uint8_t green, uint8_t blue) {
  context::image::Image image;
  image.width = 64;
  image.height = 40;
  // Four bytes per pixel with alpha 255, so pixels ends up holding 64 * 40 * 4 = 10240 bytes.
  for (int i = 0; i < image.width * image.height; ++i) image.pixels.insert(image.pixels.end(), {red, green, blue, 255});
  return context::image::encode_jpeg(image.view(), 90).value();
}

// A file that cannot be read compares as "<unreadable>", so a missing file fails the equality with
// a visible value.
std::string read(const fs::path& path) { return core::read_file(path).value_or("<unreadable>"); }

// JSON-quotes text the way the compact writer does, for building the expected bundle.json.
std::string quoted(const std::string& text) { return core::to_compact(core::Json(text)); }

// Two leading spaces and a trailing "  \n" test trimming; 30 repeats make the transcript long.
std::string long_transcript() {
  std::string out = "  Move the \"Save\" button next to Cancel.";
  for (int i = 0; i < 30; ++i) out += " Then check that every dialog in the settings window uses the same order.";
  return out + "  \n";
}

// Sorted because directory_iterator gives no defined order.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fixture: a temporary home and three solid-colour JPEGs, made afresh for each test.
class StoryboardBundleTest : public ::testing::Test {
 protected:
  tavro_test::TempHome home;
  std::vector<uint8_t> red = solid_jpeg(220, 30, 30), green = solid_jpeg(30, 200, 30), blue = solid_jpeg(30, 30, 220);

  // Four scenes. The first has a caption with quotes and HTML characters and a web source. The
  // second has no picture. The third has an escaped non-ASCII caption and no source. The fourth
  // has a blank caption and a file URL with a host and a percent-escaped space.
  std::vector<share::SceneShot> shots() const {
    return {
        {"The \"Save\" button <b>&", red, "https://example.com/settings?tab=1"},
        {"  skipped: no picture  ", {}, "/never/shown"},
        {"\u8fd9\u91cc\u7684\u4e2d\u6587\u6807\u9898", green, std::nullopt},
        {"   ", blue, "file://localhost/home/a%20b/x.txt"},
    };
  }
};

// Checks every file generate_bundle writes for fixed inputs, then reads the bundle back with
// load_bundle.
TEST_F(StoryboardBundleTest, WritesEveryFileFromFixedInputs) {
  const std::string transcript = long_transcript();
  const std::string context = "\nApp: Text Editor\nWindow: notes.txt\n";
  // The recent-activity argument is whitespace only. It is left out of the header and clipboard
  // text, but bundle.json keeps it as given.
  auto made = share::generate_bundle(kId, transcript, context, "   ", shots());
  ASSERT_TRUE(made.has_value()) << made.error();
  const fs::path dir = home.path() / ".tavro-lite" / "storyboards" / kId;
  EXPECT_EQ(made->dir, dir);

  // substr(2, size - 5) drops the two leading spaces and the three trailing characters "  \n",
  // leaving the trimmed transcript.
  const std::string header = "I was looking at my screen and said:\n\"" +
                             transcript.substr(2, transcript.size() - 5) +
                             "\"\n\n## Where I am\nApp: Text Editor\nWindow: notes.txt";
  EXPECT_EQ(read(dir / "header.txt"),
            header + "\n\nPlease actually do this for me \u2014 carry out the steps below, don't just describe or "
                     "critique them.");
  // The scene without a picture is dropped, so the steps run 1 to 3. The blank caption shows as
  // empty quotes. The file URL is shown as a local path with its host removed and %20 decoded. A
  // scene without a source gets no source line.
  const std::string clipboard =
      header +
      "\n\n## What I pointed at, step by step\n"
      "1. \"The \"Save\" button <b>&\"\n"
      "   (Page: https://example.com/settings?tab=1)\n"
      "2. \"\u8fd9\u91cc\u7684\u4e2d\u6587\u6807\u9898\"\n"
      "3. \"\"\n"
      "   (Local file: /home/a b/x.txt)\n"
      "\nA screenshot of each step is attached (the red dot marks where my cursor was).\n"
      "\nPlease help me with this.\n";
  EXPECT_EQ(read(dir / "storyboard.md"), clipboard);
  // Only scenes with pictures are listed, with files numbered from shot-0 in that order, captions
  // untrimmed and null where no source was given.
  EXPECT_EQ(read(dir / "scenes.json"),
            "[{\"caption\":\"The \\\"Save\\\" button <b>&\",\"file\":\"shot-0.jpg\",\"source\":\"https://example.com/"
            "settings?tab=1\"},{\"caption\":\"\u8fd9\u91cc\u7684\u4e2d\u6587\u6807\u9898\",\"file\":\"shot-1.jpg\","
            "\"source\":null},{\"caption\":\"   \",\"file\":\"shot-2.jpg\",\"source\":\"file://localhost/home/a%20b/"
            "x.txt\"}]");
  // bundle.json keeps the transcript and context untrimmed, and share_link is a file URL to
  // storyboard.pdf inside the folder.
  EXPECT_EQ(read(dir / "bundle.json"),
            "{\"id\":\"" + kId + "\",\"dir\":" + quoted(dir.string()) + ",\"share_link\":" +
                quoted("file://" + (dir / "storyboard.pdf").string()) + ",\"clipboard_text\":" + quoted(clipboard) +
                ",\"screenshot_count\":3,\"transcript\":" + quoted(transcript) + ",\"system_context\":" +
                quoted(context) +
                ",\"recent_activity\":\"   \",\"image_files\":[\"shot-0.jpg\",\"shot-1.jpg\",\"shot-2.jpg\"],"
                "\"scene_captions\":[\"The \\\"Save\\\" button <b>&\",\"\u8fd9\u91cc\u7684\u4e2d\u6587\u6807\u9898\","
                "\"   \"],\"scene_sources\":[\"https://example.com/settings?tab=1\",null,\"file://localhost/home/"
                "a%20b/x.txt\"]}");
  EXPECT_EQ(made->clipboard_text, clipboard);
  EXPECT_EQ(read(dir / "shot-0.jpg"), std::string(red.begin(), red.end()));
  EXPECT_EQ(read(dir / "shot-1.jpg"), std::string(green.begin(), green.end()));
  EXPECT_EQ(read(dir / "shot-2.jpg"), std::string(blue.begin(), blue.end()));
  // Written whole: no temporary file is left beside bundle.json.
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"bundle.json", "header.txt", "index.html", "scenes.json",
                                                      "shot-0.jpg", "shot-1.jpg", "shot-2.jpg", "storyboard.md",
                                                      "storyboard.pdf"}));

  // load_bundle takes only the id, so it finds the folder under the home on its own.
  auto loaded = share::load_bundle(kId);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->share_link, made->share_link);
  EXPECT_EQ(loaded->transcript, transcript);
  EXPECT_EQ(loaded->scene_sources, made->scene_sources);
  EXPECT_EQ(loaded->scene_captions, made->scene_captions);
  EXPECT_EQ(loaded->screenshot_count, 3u);
}

// A real HTML parser reads the page; every picture must be inside it, nothing fetched.
TEST_F(StoryboardBundleTest, HtmlPageParsesAndInlinesEveryPicture) {
  // The page is written along with the other files; this test reads only index.html.
  ASSERT_TRUE(share::generate_bundle(kId, "hi", "", "", shots()).has_value());
  const fs::path page = home.path() / ".tavro-lite" / "storyboards" / kId / "index.html";
  // Python's standard html.parser reads the page. The script records each img as its src and alt,
  // and the text of title, h1, figcaption and div class "source" elements. It asserts that every
  // opened tag other than meta, img and doctype is closed in order, then prints the records as
  // JSON.
  const char* script = R"PY(
import html.parser, json, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.out = []; self.stack = []; self.text = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "img": self.out.append(["img", a.get("src", ""), a.get("alt", "")])
        if tag in ("figcaption", "h1", "title") or (tag == "div" and a.get("class") == "source"):
            self.text = [tag, ""]
        if tag not in ("meta", "img", "!doctype"): self.stack.append(tag)
    def handle_endtag(self, tag):
        assert self.stack and self.stack[-1] == tag, (self.stack, tag)
        self.stack.pop()
        if self.text and tag == self.text[0]: self.out.append(self.text); self.text = None
    def handle_data(self, data):
        if self.text: self.text[1] += data
p = P(); p.feed(open(sys.argv[1], encoding="utf-8").read()); p.close()
assert not p.stack, p.stack
print(json.dumps(p.out))
)PY";
  // Both streams are captured; stdout_text holds the JSON the script prints.
  platform::ProcessSpec parser;
  parser.program = "python3";
  parser.args = {"-c", script, page.string()};
  parser.stdout_mode = platform::Output::Capture;
  parser.stderr_mode = platform::Output::Capture;
  auto parsed = platform::run_checked(parser);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  auto items = core::parse_json(parsed->stdout_text).value();
  std::vector<std::string> texts;
  std::vector<std::string> pictures;
  for (const auto& item : items) {
    // Every img must carry alt "screenshot" and a base64 JPEG data URL, which inlines the picture.
    // Its decoded bytes must equal the matching shot file.
    if (item[0] == "img") {
      ASSERT_EQ(item[2], "screenshot");
      const std::string src = item[1].get<std::string>();
      const std::string prefix = "data:image/jpeg;base64,";
      ASSERT_TRUE(src.starts_with(prefix)) << src.substr(0, 40);
      auto bytes = core::base64_decode(std::string_view(src).substr(prefix.size())).value();
      pictures.emplace_back(bytes.begin(), bytes.end());
    } else {
      texts.push_back(item[0].get<std::string>() + ": " + item[1].get<std::string>());
    }
  }
  // Captions get a step number, an em dash and curly quotes. Step 3's blank caption gets no quoted
  // text. Sources become "Page:" or "Local file:" lines.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "title: Tavro storyboard",
                       "h1: Tavro storyboard",
                       "figcaption: Step 1 \u2014 \u201cThe \"Save\" button <b>&\u201d",
                       "div: Page: https://example.com/settings?tab=1",
                       "figcaption: Step 2 \u2014 \u201c\u8fd9\u91cc\u7684\u4e2d\u6587\u6807\u9898\u201d",
                       "figcaption: Step 3",
                       "div: Local file: /home/a b/x.txt",
                   }));
  EXPECT_EQ(pictures, (std::vector<std::string>{std::string(red.begin(), red.end()),
                                                std::string(green.begin(), green.end()),
                                                std::string(blue.begin(), blue.end())}));
  const std::string source = read(page);
  // The caption's <b>& must be escaped in the source, which is why the parser reads it as text
  // rather than as a tag.
  EXPECT_NE(source.find("&lt;b&gt;&amp;"), std::string::npos);
  EXPECT_NE(source.find("<html lang=\"en\">"), std::string::npos);
}

// A single scene with no picture yields no steps section at all. Context and activity that are
// only whitespace are left out, and the transcript is trimmed.
TEST_F(StoryboardBundleTest, NothingToShowStillMakesAStoryboard) {
  const std::vector<share::SceneShot> empty_picture = {{"caption", {}, std::nullopt}};
  auto made = share::generate_bundle(kId, "  just this  ", " \n ", "\t", empty_picture);
  ASSERT_TRUE(made.has_value()) << made.error();
  const fs::path dir = made->dir;
  EXPECT_EQ(made->clipboard_text, "I was looking at my screen and said:\n\"just this\"\n\nPlease help me with this.\n");
  EXPECT_EQ(read(dir / "scenes.json"), "[]");
  EXPECT_EQ(made->screenshot_count, 0u);
  EXPECT_TRUE(made->image_files.empty());
  // No figure element is written, and no shot file.
  EXPECT_EQ(read(dir / "index.html").find("<figure>"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "shot-0.jpg"));
}

// Generates a good bundle, then replaces bundle.json with broken variants and checks the message
// for each.
TEST_F(StoryboardBundleTest, LoadingChecksWhatIsStored) {
  ASSERT_TRUE(share::generate_bundle(kId, "hi", "", "", shots()).has_value());
  const fs::path stored = home.path() / ".tavro-lite" / "storyboards" / kId / "bundle.json";
  const std::string good = read(stored);
  // Replaces the first occurrence of from. If from were absent, find would return npos and replace
  // would throw.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string other = "0e1d2c3b-4a59-4867-b5a4-938271605f4e";
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nothing: no bundle.json at all
    std::string message;
  };
  // A missing file has its own message. Every JSON or shape problem shares "Invalid saved
  // storyboard.", and only an id mismatch is reported apart from those.
  const Case cases[] = {
      {"no file", std::nullopt, "This storyboard can't be re-uploaded. Record a new one."},
      {"not json", "{\"id\":", "Invalid saved storyboard."},
      {"not an object", "[]", "Invalid saved storyboard."},
      {"key missing", with("\"transcript\":", "\"transcript_\":"), "Invalid saved storyboard."},
      {"wrong type", with("\"screenshot_count\":3", "\"screenshot_count\":\"3\""), "Invalid saved storyboard."},
      {"another id", with(kId, other), "Storyboard ID mismatch."},
  };
  for (const Case& c : cases) {
    // Removing the file first makes the "no file" case a true absence and gives every other case a
    // fresh write.
    fs::remove(stored);
    if (c.content) {
      ASSERT_TRUE(core::write_file(stored, *c.content).has_value());
    }
    auto loaded = share::load_bundle(kId);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error(), c.message) << c.name;
  }
  // The extra key goes in before id, so the object is otherwise the good one.
  ASSERT_TRUE(core::write_file(stored, with("{\"id\"", "{\"extra\":1,\"id\"")).has_value());
  EXPECT_TRUE(share::load_bundle(kId).has_value()) << "other keys are ignored";
  // An id containing "../" is rejected with its own message.
  EXPECT_EQ(share::load_bundle("../" + kId).error(), "Invalid storyboard ID.");
}

// Two failure points, each reported with the name of the step that failed.
TEST_F(StoryboardBundleTest, FailuresNameTheStepThatFailed) {
  // The storyboards folder cannot be made where a file stands in its way.
  home.write(".tavro-lite/storyboards", "a file");
  auto blocked = share::generate_bundle(kId, "hi", "", "", shots());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("failed to create storyboard dir: ")) << blocked.error();

  // A folder where storyboard.md should go: the write fails even for root.
  fs::remove(home.path() / ".tavro-lite" / "storyboards");
  const fs::path dir = home.path() / ".tavro-lite" / "storyboards" / kId;
  // A directory at the storyboard.md path makes the write fail with the system error text.
  // bundle.json must still not exist afterwards, so this failure leaves no bundle record.
  fs::create_directories(dir / "storyboard.md");
  auto refused = share::generate_bundle(kId, "hi", "", "", shots());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "failed to write storyboard.md: Is a directory");
  EXPECT_FALSE(fs::exists(dir / "bundle.json"));
}

}  // namespace
