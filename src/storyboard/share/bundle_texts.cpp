/*
 * Builds each text of a storyboard bundle as a string in memory: the spoken header, the header
 * file with the instruction sentence, the Markdown clipboard text, the scene list JSON and a
 * self-contained HTML page. header_text's result is what header_file_text and clipboard_text take,
 * and html_page takes the header file text. Each per-shot text walks the shots in order. The
 * clipboard and HTML texts show a source through format_source, so a blank source shows nothing,
 * while the scene list keeps the raw source.
 */
#include "storyboard/share/bundle_texts.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/json.h"
#include "storyboard/render/step_title.h"
#include "storyboard/share/source.h"
#include "turn/text/chars.h"

namespace share {
namespace {

constexpr std::string_view kStyleSheet =
    "body { font: 15px/1.6 -apple-system, system-ui, sans-serif; max-width: 820px; margin: 40px auto; padding: 0 20px; "
    "color: #1a1a1a; }\n"
    "h1 { font-size: 18px; color: #555; font-weight: 600; }\n"
    "pre { white-space: pre-wrap; background: #f6f6f8; border-radius: 10px; padding: 16px; font: 13px/1.55 "
    "ui-monospace, monospace; }\n"
    "figure { margin: 28px 0; }\n"
    "figcaption { font-size: 16px; font-weight: 600; color: #111; margin-bottom: 4px; }\n"
    ".source { font-size: 13px; color: #555; margin-bottom: 8px; word-break: break-all; }\n"
    "img { max-width: 100%; border-radius: 10px; box-shadow: 0 1px 6px rgba(0,0,0,.12); }\n";

// Gives nothing both when the shot has no source and when format_source finds it blank after
// trimming.
std::optional<std::string> display_source(const SceneShot& shot) {
  if (!shot.source) return std::nullopt;
  return format_source(*shot.source);
}

}  // namespace

std::string header_text(std::string_view transcript, std::string_view system_context,
                        std::string_view recent_activity) {
  std::string out = "I was looking at my screen and said:\n";
  out += fmt::format("\"{}\"\n", text::trim(transcript));
  // A section is added only when its trimmed text is non-empty, so empty context or activity
  // leaves no heading behind.
  if (auto where = text::trim(system_context); !where.empty()) out += fmt::format("\n## Where I am\n{}\n", where);
  if (auto before = text::trim(recent_activity); !before.empty()) {
    out += fmt::format("\n## What I was doing just before\n{}\n", before);
  }
  // Drops the newline the last section ends with. For transcript " hi " and both others empty, the
  // result is the intro line and "\"hi\"" with nothing after it.
  out.resize(text::trim_end(out).size());
  return out;
}

std::string header_file_text(std::string_view header) { return fmt::format("{}\n\n{}", header, kInstructionSentence); }

std::string clipboard_text(std::string_view header, std::span<const SceneShot> shots) {
  std::string out = fmt::format("{}\n", header);
  if (!shots.empty()) {
    out += "\n## What I pointed at, step by step\n";
    // Steps are numbered from 1, and a source sits on its own line, indented three spaces under
    // its step.
    for (std::size_t i = 0; i < shots.size(); ++i) {
      out += fmt::format("{}. \"{}\"\n", i + 1, text::trim(shots[i].caption));
      if (auto source = display_source(shots[i])) out += fmt::format("   ({})\n", *source);
    }
    out += "\nA screenshot of each step is attached (the red dot marks where my cursor was).\n";
  }
  out += "\nPlease help me with this.\n";
  return out;
}

// Pairs shots[i] with files[i] by index without a bounds check, so files must hold a name for each
// shot. A shot without a source gets "source": null.
std::string scene_list_json(std::span<const SceneShot> shots, std::span<const std::string> files) {
  core::Json list = core::Json::array();
  for (std::size_t i = 0; i < shots.size(); ++i) {
    list.push_back({{"caption", shots[i].caption},
                    {"file", files[i]},
                    {"source", shots[i].source ? core::Json(*shots[i].source) : core::Json(nullptr)}});
  }
  return core::to_compact(list);
}

std::string html_page(std::string_view header_file, std::span<const SceneShot> shots) {
  std::string out;
  out += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>Tavro storyboard</title>\n<style>\n";
  out += kStyleSheet;
  out += "</style>\n</head>\n<body>\n<h1>Tavro storyboard</h1>\n";
  // The header, captions and sources go through html_escape and sit only in element content, never
  // in attribute values, where quotes would also need escaping.
  out += fmt::format("<pre>{}</pre>\n", html_escape(text::trim(header_file)));
  for (std::size_t i = 0; i < shots.size(); ++i) {
    out += "<figure>\n";
    out += fmt::format("<figcaption>{}</figcaption>\n", html_escape(step_title(i + 1, shots[i].caption)));
    if (auto source = display_source(shots[i])) out += fmt::format("<div class=\"source\">{}</div>\n", html_escape(*source));
    // Each JPEG is embedded as a data URL. This keeps the page readable on its own, at the cost of
    // about a third more bytes than the image.
    out += fmt::format("<img src=\"data:image/jpeg;base64,{}\" alt=\"screenshot\">\n", core::base64_encode(shots[i].jpeg));
    out += "</figure>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace share
