// ocr_helper: prints the text lines of one image, in reading order, one line each.
//
//   ocr_helper [--boxes] <image_path>
//
// With --boxes each line is followed by its pixel box (left, top, width, height; origin at the top
// left), tab-separated. Exit status 1 with one line on standard error when the arguments, the
// image or the recogniser fail; 0 otherwise, also when no text was found.
//
// Run it with OMP_THREAD_LIMIT=1 in its environment: tesseract's OpenMP threads make a screenshot
// 2-10 times slower on a small machine, and the variable is read before main() could set it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace {

constexpr const char* kUsage = "Usage: ocr_helper [--boxes] <image_path>\n";
// Screenshots carry no resolution; without one tesseract guesses 70 ppi, says so on standard
// error and sizes its text expectations wrongly for a screen.
constexpr int kScreenPpi = 96;

struct Arguments {
  bool boxes = false;
  const char* image_path = nullptr;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--boxes") {
      arguments.boxes = true;
    } else if (!argument.starts_with('-') && arguments.image_path == nullptr) {
      arguments.image_path = argv[i];
    }
  }
  return arguments;
}

[[noreturn]] void fail(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::exit(1);
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Languages beyond English that the user installed (Debian's tesseract-ocr-* packages put them
// into the one tessdata folder). "osd" detects orientation and "equ" maths; neither reads text.
std::string installed_languages(const tesseract::TessBaseAPI& api) {
  std::vector<std::string> available;
  api.GetAvailableLanguagesAsVector(&available);
  std::string languages = "eng";
  for (const auto& language : available) {
    // Subfolders hold script models (script/Latin, ...), which duplicate the languages above.
    if (language == "eng" || language == "osd" || language == "equ" || language.find('/') != std::string::npos) {
      continue;
    }
    languages += '+' + language;
  }
  return languages;
}

// English is loaded first: it is always there in practice, and it tells where the data folder is,
// so the full list costs a second load only when other languages are installed.
void init_recogniser(tesseract::TessBaseAPI& api) {
  // Without this, tesseract's own warnings ("Empty page!!", failed loads) land on standard error,
  // which callers show to the user when we fail.
  api.SetVariable("debug_file", "/dev/null");
  if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    fail("Tesseract error: cannot load the English language data (tesseract-ocr-eng)\n");
  }
  const std::string languages = installed_languages(api);
  if (languages != "eng" && api.Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    fail("Tesseract error: cannot load the language data " + languages + " from " + api.GetDatapath() + "\n");
  }
  // A screen is scattered text (title bars, side panels, buttons), not a page of paragraphs: the
  // page layouts (the library's one block, the command line's automatic analysis) drop the short
  // labels and light-on-dark text that sparse-text mode reads, at the same speed. Its lines still
  // come top to bottom.
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
}

std::string trimmed(const char* text) {
  std::string_view view = text ? text : "";
  const auto first = view.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = view.find_last_not_of(" \t\r\n");
  return std::string(view.substr(first, last - first + 1));
}

void print_lines(tesseract::TessBaseAPI& api, bool boxes) {
  std::unique_ptr<tesseract::ResultIterator> line(api.GetIterator());
  if (!line) return;  // nothing was found on the page
  constexpr auto level = tesseract::RIL_TEXTLINE;
  do {
    const std::unique_ptr<char[]> raw(line->GetUTF8Text(level));
    const std::string text = trimmed(raw.get());
    if (text.empty()) continue;
    if (!boxes) {
      std::printf("%s\n", text.c_str());
      continue;
    }
    int left = 0, top = 0, right = 0, bottom = 0;
    line->BoundingBox(level, &left, &top, &right, &bottom);
    std::printf("%s\t%d\t%d\t%d\t%d\n", text.c_str(), left, top, right - left, bottom - top);
  } while (line->Next(level));
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse_arguments(argc, argv);
  if (arguments.image_path == nullptr) fail(kUsage);

  // Leptonica reports a file it cannot read on standard error itself; we report it our way.
  setMsgSeverity(L_SEVERITY_NONE);
  const PixPtr image(pixRead(arguments.image_path));
  if (!image) fail(std::string("Failed to load image: ") + arguments.image_path + "\n");

  tesseract::TessBaseAPI api;
  init_recogniser(api);
  api.SetImage(image.get());
  api.SetSourceResolution(kScreenPpi);
  if (api.Recognize(nullptr) != 0) fail("Tesseract error: recognition failed\n");

  print_lines(api, arguments.boxes);
  api.End();
  return std::fflush(stdout) == 0 ? 0 : 1;
}
