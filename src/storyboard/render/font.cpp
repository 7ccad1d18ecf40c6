/*
 * Opens a font file twice through FreeType, once for measuring and once for cairo to draw with,
 * and fills the shared record that every LoadedFont handle points to. parse_font_file reads units
 * per em and the hhea ascent and descent from the measuring face, then ties the drawing face's
 * life to the cairo face through its user data. The LoadedFont lookups take the shared mutex and
 * remember each answer per character or glyph, so FreeType is asked once per key; kerning is asked
 * every time.
 */
#include "storyboard/render/font_data.h"

#include <cairo-ft.h>
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <mutex>
#include <utility>

#include "turn/text/chars.h"

namespace share {
namespace {

// Only this key's address matters: it names the slot on the cairo face that holds the drawing
// face.
const cairo_user_data_key_t kDrawingFaceKey{};

// Metrics and outlines straight from the font's tables, never grid-fitted: the same numbers at
// every size, so a wrapped line measures the same as it is drawn.
constexpr FT_Int32 kUnscaled = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

}  // namespace

// Either pointer may be null after a failed open. The face is released before its library, because
// the face belongs to that library.
FtFace::~FtFace() {
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
}

std::unique_ptr<FtFace> open_face(const std::filesystem::path& file, int index) {
  auto owner = std::make_unique<FtFace>();
  if (FT_Init_FreeType(&owner->library) != 0) {
    // Nulled so that the destructor does not pass a failed handle to FT_Done_FreeType.
    owner->library = nullptr;
    return nullptr;
  }
  // FreeType maps the file rather than reading it, so both faces of a font share its pages.
  if (FT_New_Face(owner->library, file.c_str(), index, &owner->face) != 0) {
    owner->face = nullptr;
    return nullptr;
  }
  // Returning here lets the owner's destructor free both handles. A zero em size would make every
  // font-unit-to-size factor divide by zero.
  if (!FT_IS_SCALABLE(owner->face) || owner->face->units_per_EM == 0) return nullptr;
  return owner;
}

LoadedFont::Shared::~Shared() {
  if (cairo_face) cairo_font_face_destroy(cairo_face);
}

std::shared_ptr<LoadedFont::Shared> parse_font_file(const std::filesystem::path& file, int index, std::string family) {
  // Each open_face call makes its own library and face, so measuring never shares FreeType state
  // with cairo's drawing.
  auto measuring = open_face(file, index);
  if (!measuring) return nullptr;
  auto drawing = open_face(file, index);
  if (!drawing) return nullptr;

  auto shared = std::make_shared<LoadedFont::Shared>();
  shared->family = std::move(family);
  shared->file = file;
  const FT_Face face = measuring->face;
  shared->units_per_em = face->units_per_EM;
  // FreeType gives null when the font has no hhea table, and then its own ascender and descender
  // are used.
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  shared->ascent = hhea ? hhea->Ascender : face->ascender;
  shared->descent = hhea ? hhea->Descender : face->descender;
  shared->measuring = std::move(measuring);

  // Same hinting and bitmap flags as kUnscaled, without NO_SCALE because cairo scales, so the
  // drawn outlines are the measured ones.
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(drawing->face, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  if (cairo_font_face_status(cairo_face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairo_face);
    return nullptr;
  }
  // The drawing face goes when cairo lets go of the cairo face, which may be after we did.
  FtFace* owner = drawing.get();
  // On failure `drawing` still owns the face, so the early return frees it. On success cairo's
  // destroy callback becomes the only owner, which is why release follows.
  if (cairo_font_face_set_user_data(cairo_face, &kDrawingFaceKey, owner,
                                    [](void* p) { delete static_cast<FtFace*>(p); }) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairo_face);
    return nullptr;
  }
  (void)drawing.release();
  shared->cairo_face = cairo_face;
  return shared;
}

const std::string& LoadedFont::family() const { return shared_->family; }
const std::filesystem::path& LoadedFont::file() const { return shared_->file; }
int LoadedFont::units_per_em() const { return shared_->units_per_em; }
int LoadedFont::ascent() const { return shared_->ascent; }
int LoadedFont::descent() const { return shared_->descent; }
cairo_font_face_t* LoadedFont::cairo_face() const { return shared_->cairo_face; }

unsigned LoadedFont::glyph(char32_t c) const {
  std::lock_guard lock(shared_->mutex);
  // A character the font lacks is stored as 0 too, so it is not looked up again.
  auto [it, added] = shared_->glyphs.try_emplace(c, 0);
  if (added) it->second = FT_Get_Char_Index(shared_->measuring->face, c);
  return it->second;
}

long LoadedFont::advance(unsigned glyph) const {
  std::lock_guard lock(shared_->mutex);
  auto [it, added] = shared_->advances.try_emplace(glyph, 0);
  if (added) {
    FT_Fixed units = 0;
    // If FreeType fails, the stored 0 stays for good.
    if (FT_Get_Advance(shared_->measuring->face, glyph, kUnscaled, &units) == 0) it->second = units;
  }
  return it->second;
}

bool LoadedFont::has_outline(unsigned glyph) const {
  std::lock_guard lock(shared_->mutex);
  auto [it, added] = shared_->outlines.try_emplace(glyph, false);
  const FT_Face face = shared_->measuring->face;
  // A glyph counts as outlined only when it loads as an outline with at least one contour: a space
  // has none. A glyph that fails to load is stored as false.
  if (added && FT_Load_Glyph(face, glyph, kUnscaled) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    it->second = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_contours > 0;
  }
  return it->second;
}

long LoadedFont::kerning(unsigned left, unsigned right) const {
  std::lock_guard lock(shared_->mutex);
  const FT_Face face = shared_->measuring->face;
  // Not memoized; without kerning data, or on a FreeType error, the pair adds nothing.
  if (!FT_HAS_KERNING(face)) return 0;
  FT_Vector delta{};
  if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &delta) != 0) return 0;
  return delta.x;
}

bool needs_cjk(std::string_view text) {
  // Steps one character at a time and stops at the first ideograph; an empty text gives false.
  for (std::size_t pos = 0; pos < text.size();) {
    text::Char c = text::char_at(text, pos);
    if (text::is_cjk_ideograph(c.value)) return true;
    pos = c.end();
  }
  return false;
}

}  // namespace share
