#pragma once
// The one font a storyboard rendering draws and measures with: two FreeType faces of the same
// font file, one we measure with and one cairo draws with (and the PDF embeds), so that what we
// measure for wrapping and what cairo draws are the same glyphs.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <cairo.h>

namespace share {

// Font families in order of intent. Latin: Arial when installed, else its metric-compatible
// stand-in, else the font every Debian has. CJK: families whose character map holds U+4E2D.
inline constexpr std::string_view kLatinFamilies[] = {"Arial", "Liberation Sans", "DejaVu Sans"};
inline constexpr std::string_view kCjkFamilies[] = {"Noto Sans CJK SC", "WenQuanYi Zen Hei",
                                                    "WenQuanYi Micro Hei"};

// A handle on a font face loaded once per process and shared by every rendering: cairo keeps the
// faces it has drawn with in its caches, so a face per rendering would stay in memory for good.
// Cheap to copy; safe to use from several threads at once.
class LoadedFont {
 public:
  struct Shared;  // the file's faces, the measurements made so far and the cairo face

  explicit LoadedFont(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  [[nodiscard]] const std::string& family() const;
  [[nodiscard]] const std::filesystem::path& file() const;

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

  // Unhinted cairo face of the same font file; it lives as long as the process.
  [[nodiscard]] cairo_font_face_t* cairo_face() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// The first of `families` that fontconfig has under exactly that family name (its substitutes
// do not count), whose file FreeType parses and, when `need_cjk`, that has a glyph for U+4E2D.
// A face is read from its file the first time it is chosen and shared from then on.
[[nodiscard]] std::optional<LoadedFont> load_font_from(std::span<const std::string_view> families, bool need_cjk);

// The storyboard font: the CJK families when the text needs them, else the Latin ones.
[[nodiscard]] std::optional<LoadedFont> load_font(bool cjk);

// Whether a text holds a CJK ideograph, and so needs the CJK font.
[[nodiscard]] bool needs_cjk(std::string_view text);

}  // namespace share
