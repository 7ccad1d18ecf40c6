#pragma once
// The one font a storyboard rendering draws and measures with: the file's bytes, the FreeType
// face parsed from them and a cairo face over the same FreeType face, so that what we measure
// for wrapping and what cairo draws (and the PDF embeds) are the same glyphs.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace share {

// Font families in order of intent. Latin: Arial when installed, else its metric-compatible
// stand-in, else the font every Debian has. CJK: families whose character map holds U+4E2D.
inline constexpr std::string_view kLatinFamilies[] = {"Arial", "Liberation Sans", "DejaVu Sans"};
inline constexpr std::string_view kCjkFamilies[] = {"Noto Sans CJK SC", "WenQuanYi Zen Hei",
                                                    "WenQuanYi Micro Hei"};

// Not thread-safe: a rendering loads its own font and uses it on its own thread.
class LoadedFont {
 public:
  struct Data;  // bytes, FreeType library and face; outlives us while cairo still holds the face

  explicit LoadedFont(std::shared_ptr<Data> data);
  LoadedFont(LoadedFont&& other) noexcept;
  LoadedFont& operator=(LoadedFont&&) = delete;
  LoadedFont(const LoadedFont&) = delete;
  LoadedFont& operator=(const LoadedFont&) = delete;
  ~LoadedFont();

  [[nodiscard]] const std::string& family() const;
  [[nodiscard]] const std::filesystem::path& file() const;
  [[nodiscard]] std::size_t file_size() const;

  // Glyph index of a character; 0 (the missing-glyph symbol) when the font has none.
  [[nodiscard]] unsigned glyph(char32_t c) const;
  [[nodiscard]] bool has_glyph(char32_t c) const { return glyph(c) != 0; }
  // Horizontal advance in font units.
  [[nodiscard]] long advance(unsigned glyph) const;
  [[nodiscard]] bool has_outline(unsigned glyph) const;
  // Pair kerning in font units (the 'kern' table FreeType reads), 0 when the font has none.
  [[nodiscard]] long kerning(unsigned left, unsigned right) const;

  [[nodiscard]] int units_per_em() const;
  // hhea ascender and descender (the descender is negative), in font units.
  [[nodiscard]] int ascent() const;
  [[nodiscard]] int descent() const;

  // Unhinted cairo face on the same FreeType face; valid as long as this object.
  [[nodiscard]] cairo_font_face_t* cairo_face() const { return cairo_face_; }

 private:
  std::shared_ptr<Data> data_;
  cairo_font_face_t* cairo_face_ = nullptr;
  mutable std::unordered_map<char32_t, unsigned> glyphs_;
  mutable std::unordered_map<unsigned, long> advances_;
  mutable std::unordered_map<unsigned, bool> outlines_;
};

// The first of `families` that fontconfig has under exactly that family name (its substitutes
// do not count), whose file FreeType parses and, when `need_cjk`, that has a glyph for U+4E2D.
[[nodiscard]] std::optional<LoadedFont> load_font_from(std::span<const std::string_view> families, bool need_cjk);

// The storyboard font: the CJK families when the text needs them, else the Latin ones.
[[nodiscard]] std::optional<LoadedFont> load_font(bool cjk);

// Whether a text holds a CJK ideograph, and so needs the CJK font.
[[nodiscard]] bool needs_cjk(std::string_view text);

}  // namespace share
