// ocr_helper: prints the text lines of one image, in reading order, one line each.
//
//   ocr_helper [--boxes] <image_path>
//   ocr_helper --list-languages
//
// With --boxes each line is followed by its pixel box (left, top, width, height; origin at the top
// left), tab-separated. Exit status 1 with one line on standard error when the arguments, the
// image or the recogniser fail; 0 otherwise, also when no text was found. --list-languages prints
// the installed text languages, one code a line, and reads no image.
//
// The languages read are TAVRO_OCR_LANGS ("eng+deu") when it is a valid list, else English plus
// the language of the locale; packs that are not installed are left out without a word, since
// the app, which runs this program once per image, reports them once itself.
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

#include "context/ocr/ocr_languages.h"

namespace {

constexpr const char* kUsage = "Usage: ocr_helper [--boxes] <image_path>\n";
// Screenshots carry no resolution; without one tesseract guesses 70 ppi, says so on standard
// error and sizes its text expectations wrongly for a screen.
constexpr int kScreenPpi = 96;

struct Arguments {
  bool boxes = false;
  bool list_languages = false;
  const char* image_path = nullptr;
};

Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--boxes") {
      arguments.boxes = true;
    } else if (argument == "--list-languages") {
      arguments.list_languages = true;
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

// The text languages in tesseract's data folder (Debian's tesseract-ocr-* packages all install
// into the one folder). "osd" detects orientation and "equ" maths; neither reads text, and
// subfolders hold script models (script/Latin, ...) that duplicate the languages.
std::vector<std::string> installed_languages(const tesseract::TessBaseAPI& api) {
  std::vector<std::string> available;
  api.GetAvailableLanguagesAsVector(&available);
  std::erase_if(available, [](const std::string& language) {
    return language == "osd" || language == "equ" || language.find('/') != std::string::npos;
  });
  return available;
}

[[noreturn]] void fail_without_english() {
  fail("Tesseract error: cannot load the English language data (tesseract-ocr-eng)\n");
}

// tesseract skips a pack it cannot load as long as one of the list loads, so one Init serves a
// list with packs missing; only when none loads is English alone tried, to tell that it is missing.
void init_recogniser(tesseract::TessBaseAPI& api) {
  // Without this, tesseract's own warnings ("Empty page!!", failed loads) land on standard error,
  // which callers show to the user when we fail.
  api.SetVariable("debug_file", "/dev/null");
  const auto request = context::ocr::requested_languages(context::ocr::process_language_environment());
  const std::string languages = context::ocr::join_languages(request.languages);
  if (api.Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    if (languages == context::ocr::kEnglish || api.Init(nullptr, context::ocr::kEnglish, tesseract::OEM_LSTM_ONLY) != 0) {
      fail_without_english();
    }
  }
  // A screen is scattered text (title bars, side panels, buttons), not a page of paragraphs: the
  // page layouts (the library's one block, the command line's automatic analysis) drop the short
  // labels and light-on-dark text that sparse-text mode reads, at the same speed. Its lines still
  // come top to bottom.
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
}

// English is where the data folder is learnt; it is always there in practice.
void print_installed_languages() {
  tesseract::TessBaseAPI api;
  api.SetVariable("debug_file", "/dev/null");
  if (api.Init(nullptr, context::ocr::kEnglish, tesseract::OEM_LSTM_ONLY) != 0) fail_without_english();
  for (const auto& language : installed_languages(api)) std::printf("%s\n", language.c_str());
  api.End();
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
  if (arguments.list_languages) {
    print_installed_languages();
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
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
