#include "storyboard/render/font_data.h"

#include <cairo-ft.h>
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <utility>

#include "turn/text/chars.h"

namespace share {
namespace {

const cairo_user_data_key_t kFontDataKey{};

// Metrics and outlines straight from the font's tables, never grid-fitted: the same numbers at
// every size, so a wrapped line measures the same as it is drawn.
constexpr FT_Int32 kUnscaled = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

}  // namespace

LoadedFont::Data::~Data() {
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
}

LoadedFont::LoadedFont(std::shared_ptr<Data> data) : data_(std::move(data)) {
  cairo_face_ = cairo_ft_font_face_create_for_ft_face(data_->face, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  // cairo may keep the face in its caches after we are gone; it then holds the data too.
  auto* keep = new std::shared_ptr<Data>(data_);
  if (cairo_font_face_set_user_data(cairo_face_, &kFontDataKey, keep,
                                    [](void* p) { delete static_cast<std::shared_ptr<Data>*>(p); }) !=
      CAIRO_STATUS_SUCCESS) {
    delete keep;
  }
}

LoadedFont::LoadedFont(LoadedFont&& other) noexcept
    : data_(std::move(other.data_)),
      cairo_face_(std::exchange(other.cairo_face_, nullptr)),
      glyphs_(std::move(other.glyphs_)),
      advances_(std::move(other.advances_)),
      outlines_(std::move(other.outlines_)) {}

LoadedFont::~LoadedFont() {
  if (cairo_face_) cairo_font_face_destroy(cairo_face_);
}

const std::string& LoadedFont::family() const { return data_->family; }
const std::filesystem::path& LoadedFont::file() const { return data_->file; }
std::size_t LoadedFont::file_size() const { return data_->bytes.size(); }

unsigned LoadedFont::glyph(char32_t c) const {
  auto [it, added] = glyphs_.try_emplace(c, 0);
  if (added) it->second = FT_Get_Char_Index(data_->face, c);
  return it->second;
}

long LoadedFont::advance(unsigned glyph) const {
  auto [it, added] = advances_.try_emplace(glyph, 0);
  if (added) {
    FT_Fixed units = 0;
    if (FT_Get_Advance(data_->face, glyph, kUnscaled, &units) == 0) it->second = units;
  }
  return it->second;
}

bool LoadedFont::has_outline(unsigned glyph) const {
  auto [it, added] = outlines_.try_emplace(glyph, false);
  if (added && FT_Load_Glyph(data_->face, glyph, kUnscaled) == 0) {
    const FT_GlyphSlot slot = data_->face->glyph;
    it->second = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_contours > 0;
  }
  return it->second;
}

long LoadedFont::kerning(unsigned left, unsigned right) const {
  if (!FT_HAS_KERNING(data_->face)) return 0;
  FT_Vector delta{};
  if (FT_Get_Kerning(data_->face, left, right, FT_KERNING_UNSCALED, &delta) != 0) return 0;
  return delta.x;
}

int LoadedFont::units_per_em() const { return data_->face->units_per_EM; }

int LoadedFont::ascent() const {
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(data_->face, FT_SFNT_HHEA));
  return hhea ? hhea->Ascender : data_->face->ascender;
}

int LoadedFont::descent() const {
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(data_->face, FT_SFNT_HHEA));
  return hhea ? hhea->Descender : data_->face->descender;
}

bool needs_cjk(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    text::Char c = text::char_at(text, pos);
    if (text::is_cjk_ideograph(c.value)) return true;
    pos = c.end();
  }
  return false;
}

}  // namespace share
