/*
 * Writes storyboard.pdf into `dir`. It picks the Latin or the CJK font from all the text, streams
 * a cairo PDF surface to the file through write_output, then lays out the header pages and one
 * page per scene shot through Document. Document keeps a baseline in millimetres that each drawn
 * line steps down by the line's step. Errors are reported in this order: the first write error's
 * errno, then cairo's status, then a failing fclose.
 */
#include "storyboard/render/pdf.h"

#include <cairo-pdf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "context/image/pixels.h"
#include "storyboard/render/cairo_handles.h"
#include "storyboard/render/font.h"
#include "storyboard/render/heap_policy.h"
#include "storyboard/render/line_layout.h"
#include "storyboard/render/pdf_picture.h"
#include "storyboard/render/pdf_text.h"
#include "storyboard/render/step_title.h"
#include "storyboard/share/source.h"
#include "turn/text/wrap.h"

namespace share {
namespace {

constexpr double kTextWidthPt = 180.0 * kPointsPerMm;
constexpr double kTopBaselineMm = 282.0;
constexpr double kBodySize = 10.0;
constexpr double kBodyStepMm = 4.6;
constexpr double kTitleSize = 12.0;
constexpr double kTitleStepMm = 5.98;
// Starting at 282 mm with 4.6 mm steps, the 58th line sits at 282 − 57 × 4.6 = 19.8 mm.
constexpr std::size_t kHeaderLinesPerPage = 58;

// One ideograph anywhere, in the header, a caption or a source, puts the whole document in the CJK
// font.
bool storyboard_needs_cjk(std::string_view header, std::span<const SceneShot> shots) {
  if (needs_cjk(header)) return true;
  for (const SceneShot& shot : shots) {
    if (needs_cjk(shot.caption) || (shot.source && needs_cjk(*shot.source))) return true;
  }
  return false;
}

// cairo writes the document as pages are finished; the first write error is kept so that the
// failure names the system's reason rather than cairo's generic one.
struct Output {
  std::FILE* file = nullptr;
  int error = 0;
};

cairo_status_t write_output(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<Output*>(closure);
  // Once a write has failed, later ones are refused without touching the file, so the kept errno
  // stays the first one.
  if (out->error) return CAIRO_STATUS_WRITE_ERROR;
  if (std::fwrite(data, 1, length, out->file) != length) {
    // EIO is reported when fwrite leaves errno at 0.
    out->error = errno ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

class Document {
 public:
  Document(cairo_t* cr, const LoadedFont& font) : cr_(cr), font_(font) {}

  // Lines at `size`, wrapped to 180 mm, each `step_mm` under the one before.
  void text_block(std::string_view text, double size, double step_mm) {
    // Lines are measured at the size they are drawn at, so a wrapped line fits the 180 mm it was
    // wrapped to.
    for (const std::string& line : text::wrap_measured(text, kTextWidthPt, points_measure(font_, size))) {
      pdf_text(cr_, line, font_, size, baseline_mm_);
      baseline_mm_ -= step_mm;
    }
  }

  void header_pages(std::string_view header_file_text) {
    auto lines = text::wrap_measured(header_file_text, kTextWidthPt, points_measure(font_, kBodySize));
    baseline_mm_ = kTopBaselineMm;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A page break comes before every 58th line; i > 0 keeps the first header lines on cairo's
      // first page rather than after an empty one.
      if (i > 0 && i % kHeaderLinesPerPage == 0) {
        cairo_show_page(cr_);
        baseline_mm_ = kTopBaselineMm;
      }
      pdf_text(cr_, lines[i], font_, kBodySize, baseline_mm_);
      baseline_mm_ -= kBodyStepMm;
    }
  }

  void scene_page(std::size_t k, const SceneShot& shot) {
    // The picture is prepared before the page break, so a shot whose JPEG cannot be prepared gets
    // no page, and its number k is still used up.
    auto picture = prepare_pdf_picture(shot.jpeg, decoded_);
    if (!picture) return;
    // Ends the previous page (the header's last one or the previous scene), so each scene starts a
    // fresh page.
    cairo_show_page(cr_);
    baseline_mm_ = kTopBaselineMm;
    text_block(step_title(k, shot.caption), kTitleSize, kTitleStepMm);
    if (auto shown = shot.source ? format_source(*shot.source) : std::nullopt) {
      text_block(*shown, kBodySize, kBodyStepMm);
    }
    place_pdf_picture(cr_, *picture, baseline_mm_);
  }

 private:
  cairo_t* cr_;
  // Held by reference: the Document must not outlive the LoadedFont it was built with.
  const LoadedFont& font_;
  double baseline_mm_ = kTopBaselineMm;
  // Decode buffer reused from one scene to the next.
  context::image::Image decoded_;
};

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

core::Status render_pdf(std::string_view header_file_text, std::span<const SceneShot> shots,
                        const std::filesystem::path& dir) {
  hold_mmap_threshold();
  auto font = load_font(storyboard_needs_cjk(header_file_text, shots));
  if (!font) return core::fail("No suitable system font for PDF");

  Output out;
  out.file = std::fopen((dir / "storyboard.pdf").c_str(), "wb");
  if (!out.file) return core::fail("pdf create: " + errno_text(errno));
  // Closes the file on every early return below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_owner(out.file, &std::fclose);

  CairoSurface surface(cairo_pdf_surface_create_for_stream(write_output, &out, kA4WidthMm * kPointsPerMm,
                                                           kA4HeightMm * kPointsPerMm));
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, "Tavro storyboard");
  Cairo cr(cairo_create(surface.get()));
  use_unhinted_fonts(cr.get(), CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_font_face(cr.get(), font->cairo_face());
  cairo_set_font_size(cr.get(), kBodySize);
  // Font errors are checked before any drawing, so they are reported as font failures rather than
  // surfacing only when the document is saved.
  if (cairo_status_t status = cairo_font_face_status(font->cairo_face()); status != CAIRO_STATUS_SUCCESS) {
    return core::fail(std::string("pdf font: ") + cairo_status_to_string(status));
  }
  if (cairo_status_t status = cairo_scaled_font_status(cairo_get_scaled_font(cr.get()));
      status != CAIRO_STATUS_SUCCESS) {
    return core::fail(std::string("pdf font: ") + cairo_status_to_string(status));
  }
  cairo_set_source_rgb(cr.get(), 0, 0, 0);

  Document document(cr.get(), *font);
  document.header_pages(header_file_text);
  for (std::size_t i = 0; i < shots.size(); ++i) document.scene_page(i + 1, shots[i]);

  // Read before the context is destroyed, since its status goes with it.
  cairo_status_t status = cairo_status(cr.get());
  cr.reset();
  // Finishing writes the remaining pages through write_output, so out.error is known only after
  // this.
  cairo_surface_finish(surface.get());
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
  surface.reset();
  if (out.error) return core::fail("pdf save: " + errno_text(out.error));
  if (status != CAIRO_STATUS_SUCCESS) return core::fail(std::string("pdf save: ") + cairo_status_to_string(status));
  // Released from the owner so that fclose's own result, which can include a failed flush of
  // buffered data, is checked.
  if (std::fclose(file_owner.release()) != 0) return core::fail("pdf save: " + errno_text(errno));
  return {};
}

}  // namespace share
