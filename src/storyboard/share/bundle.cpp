/*
 * Writes one storyboard into its own folder and reads its saved metadata back. generate_bundle
 * writes the screenshots first, so the texts, scene list, HTML page and PDF name only shots that
 * reached disk. bundle.json is written last. Failures writing header.txt and scenes.json are
 * ignored. Failures writing the Markdown, HTML, PDF or metadata end generation with an error.
 * load_bundle finds the folder through bundle_dir's ID check and parses bundle.json.
 */
#include "storyboard/share/bundle.h"

#include <fmt/format.h>

#include <system_error>

#include "core/file_io.h"
#include "core/json.h"
#include "core/replace_file.h"
#include "storyboard/render/pdf.h"
#include "storyboard/share/bundle_json.h"
#include "storyboard/share/bundle_texts.h"

namespace share {
namespace {

// Reinterprets the bytes as characters without copying; the span must outlive the view.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A screenshot that cannot be written is left out of the storyboard rather than failing it.
struct WrittenShots {
  std::vector<SceneShot> shots;
  std::vector<std::string> files;
};

// Names count only shots written so far, so there are no gaps: with three shots where the second
// fails, the third becomes shot-1.jpg. Empty shots consume no number.
WrittenShots write_shots(const std::filesystem::path& dir, std::span<const SceneShot> shots) {
  WrittenShots written;
  for (const SceneShot& shot : shots) {
    if (shot.jpeg.empty()) continue;
    std::string name = fmt::format("shot-{}.jpg", written.files.size());
    if (!core::write_file(dir / name, as_text(shot.jpeg))) continue;
    // Copies the whole shot, JPEG bytes included, so later steps see only what was written.
    written.shots.push_back(shot);
    written.files.push_back(std::move(name));
  }
  return written;
}

}  // namespace

core::Result<StoryboardBundle> generate_bundle(std::string_view id, std::string_view transcript,
                                               std::string_view system_context, std::string_view recent_activity,
                                               std::span<const SceneShot> shots) {
  // The ID is joined to the root as given here; load_bundle goes through bundle_dir instead.
  const std::filesystem::path dir = storyboards_root() / std::string(id);
  std::error_code ec;
  // An existing folder sets no error code, so regenerating under the same ID reuses it.
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail(fmt::format("failed to create storyboard dir: {}", ec.message()));

  const std::string header = header_text(transcript, system_context, recent_activity);
  const std::string header_file = header_file_text(header);
  WrittenShots written = write_shots(dir, shots);
  (void)core::write_file(dir / "header.txt", header_file);
  (void)core::write_file(dir / "scenes.json", scene_list_json(written.shots, written.files));

  std::string clipboard = clipboard_text(header, written.shots);
  if (auto saved = core::write_file(dir / "storyboard.md", clipboard); !saved) {
    return core::fail(fmt::format("failed to write storyboard.md: {}", saved.error()));
  }
  if (auto saved = core::write_file(dir / "index.html", html_page(header_file, written.shots)); !saved) {
    return core::fail(fmt::format("failed to write index.html: {}", saved.error()));
  }
  // The PDF is built from the same header text and written shots as the HTML page.
  if (auto rendered = render_pdf(header_file, written.shots, dir); !rendered) return core::fail(rendered.error());

  StoryboardBundle bundle;
  bundle.id = std::string(id);
  bundle.dir = dir;
  bundle.share_link = "file://" + (dir / "storyboard.pdf").string();
  bundle.clipboard_text = std::move(clipboard);
  // Counts files written, which can be fewer than the shots passed in.
  bundle.screenshot_count = written.files.size();
  bundle.transcript = std::string(transcript);
  bundle.system_context = std::string(system_context);
  bundle.recent_activity = std::string(recent_activity);
  bundle.image_files = written.files;
  for (const SceneShot& shot : written.shots) {
    bundle.scene_captions.push_back(shot.caption);
    bundle.scene_sources.push_back(shot.source);
  }
  // Written last, so a run that fails earlier leaves no new bundle.json.
  if (!core::replace_file(dir / "bundle.json", bundle_json(bundle))) return core::fail("Couldn't save upload metadata.");
  return bundle;
}

core::Result<StoryboardBundle> load_bundle(std::string_view id) {
  auto dir = bundle_dir(id);
  if (!dir) return core::fail(dir.error());
  auto stored = core::read_file(*dir / "bundle.json");
  // A missing or unreadable bundle.json is reported as not re-uploadable.
  if (!stored) return core::fail("This storyboard can't be re-uploaded. Record a new one.");
  auto bundle = parse_bundle_json(*stored);
  if (!bundle) return core::fail("Invalid saved storyboard.");
  // Rejects a bundle.json whose stored id differs from the ID of the folder it was read from.
  if (bundle->id != id) return core::fail("Storyboard ID mismatch.");
  return std::move(*bundle);
}

}  // namespace share
